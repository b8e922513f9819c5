// The user's group operations, the notify-box answers and the corporate information of groups.
#include <nlohmann/json.hpp>

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupDataProvider.h"
#include "model/groups/GroupManager.h"
#include "model/groups/GroupServiceAgent.h"
#include "model/groups/OperationResult.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/protocol/ZUIMSGroupModule.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/base/JsonReader.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpRequestHeaderModifier.h"
#include "runtime/http/HttpRequestModifier.h"
#include "runtime/http/HttpRequestStringBodyModifier.h"
#include "runtime/http/URLResponse.h"
#include "runtime/http/URLResponseWrapper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

namespace {

// These values pick the verification for one operation each and go to
// securityObjectWithVerifyCodeType. Changing one changes which verification that operation asks
// for.
constexpr int32_t kJoinSecurityType = 8;
constexpr int32_t kCreateSecurityType = 5;
constexpr int32_t kQuitSecurityType = 9;
constexpr int32_t kTransferSecurityType = 4;
constexpr const char* kCorpInfoPath = "get/groupcorpinfo";
constexpr const char* kCorpInfoErrorDomain = "loadCorpIDByInfo";

// Reads an id that may arrive as a JSON number or as a string, so 42 and "42" both give 42. A
// non-object, a missing key, a value of another type or text without a number gives 0, which
// callers cannot tell from a real 0.
int64_t idIn(const nlohmann::json& param, const char* key) {
    if (!param.is_object())
        return 0;
    auto value = param.find(key);
    if (value == param.end())
        return 0;
    if (value->is_number())
        return value->get<int64_t>();
    if (value->is_string()) {
        // std::stoll throws when the text does not start with a number or does not fit the type;
        // both cases fall through to the final 0.
        try {
            return std::stoll(value->get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return 0;
}

// A message without content yields an empty object rather than null, so idIn can be used on the
// result and reads 0 for each key.
nlohmann::json paramOf(const ZuBMSysMessage& message) {
    auto content = message.contentSys();
    return content ? content->param() : nlohmann::json::object();
}

// The HTTP status of a failed request, or 0 when no response came.
int64_t statusOf(const Exception& e) {
    const auto found = e.userInfo().find(HttpHelper::kResponseKey);
    if (found == e.userInfo().end())
        return 0;
    // The pointer form of any_cast gives null for a value of another type instead of throwing, so
    // a foreign entry under the response key also ends as 0.
    const auto* wrapper = std::any_cast<URLResponseWrapperPtr>(&found->second);
    auto response = wrapper && *wrapper ? (*wrapper)->httpResponse() : nullptr;
    return response ? response->statusCode() : 0;
}

}  // namespace

// Turns the service's code into the join result that callers see. 410 and 411 share result 3, and
// a code not listed, such as 500, becomes 1, so a new code stays at 1 until it gets its own case.
int32_t GroupManager::joinResultForCode(int32_t code) {
    switch (code) {
        case 200:
            return 0;
        case 201:
            return 2;
        case 410:
        case 411:
            return 3;
        case 481:
            return 4;
        case 452:
            return 5;
        case 457:
            return 6;
        case 402:
            return 7;
        case 453:
            return 8;
        default:
            return 1;
    }
}

// The verification has to come first, because its result is an argument of the join request. The
// returned value is the mapped number: an answer of 402 reaches the caller as 7, not as 402.
Result<int32_t> GroupManager::joinGroup(GroupId groupId,
                                        const std::optional<std::string>& requestNote) {
    return userOperationResult([&] {
        auto object = ZUIMSSecurityObject::securityObjectWithVerifyCodeType(kJoinSecurityType);
        auto security = serviceAgent_->verifySecurityObject(object);
        return joinResultForCode(serviceAgent_->joinGroup(groupId.value(), requestNote, security));
    });
}

Result<int32_t> GroupManager::queryGroupCreationPermission() {
    return userOperationResult([&] { return serviceAgent_->queryGroupCreationPermission(); });
}

namespace {
// Shared by the create, quit and transfer checks. The user name is filled in as lid before the
// object is sent; without a user the object goes out with its type alone.
std::shared_ptr<ZUIMSSecurityResult> verifyWithLoginId(GroupServiceAgent& agent, int32_t type,
                                                       const std::shared_ptr<ZuBMUser>& user) {
    auto object = ZUIMSSecurityObject::securityObjectWithVerifyCodeType(type);
    if (user)
        object.lid = user->userName();
    return agent.verifySecurityObject(object);
}
}  // namespace

Result<std::shared_ptr<ZUIMSSecurityResult>> GroupManager::requestSecurityResultForCreateGroup() {
    return userOperationResult([&] {
        // A user source set through setUserSource takes precedence; currentUser() is asked only
        // when none is set.
        return verifyWithLoginId(*serviceAgent_, kCreateSecurityType,
                                 userSource_ ? userSource_() : currentUser());
    });
}

// Obtains the kind of result that quitGroup takes as its security argument, so it is called before
// quitting.
Result<std::shared_ptr<ZUIMSSecurityResult>> GroupManager::requestSecurityResultForQuitGroup() {
    return userOperationResult([&] {
        return verifyWithLoginId(*serviceAgent_, kQuitSecurityType,
                                 userSource_ ? userSource_() : currentUser());
    });
}

// The counterpart for transferGroup, which takes such a result as its security argument.
Result<std::shared_ptr<ZUIMSSecurityResult>> GroupManager::requestSecurityResultForTransferGroup() {
    return userOperationResult([&] {
        return verifyWithLoginId(*serviceAgent_, kTransferSecurityType,
                                 userSource_ ? userSource_() : currentUser());
    });
}

// The new id comes from the service, so the local steps follow the request: handleGroupAdd takes
// in the id, then the group is retrieved, cached and returned. If the request throws, neither
// local step runs.
Result<std::shared_ptr<ZuBMGroup>> GroupManager::createGroup(
    const CreateGroupParameterInput* input) {
    return userOperationResult([&] {
        const int64_t groupId = serviceAgent_->createGroup(input);
        handleGroupAdd(groupId);
        return retrieveAndCacheGroup(groupId);
    });
}

// Reports through the completion instead of a Result. The completion is moved into the agent,
// which owns it from then on.
void GroupManager::convertToExternalGroup(GroupId groupId,
                                          const std::map<std::string, std::string>& info,
                                          Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    serviceAgent_->convertToExternalGroup(groupId.value(), info, std::move(result));
}

// Only the request is made here; this method itself changes no cached group. The same holds for
// quitting and transferring below.
Result<void> GroupManager::disbandGroup(GroupId groupId) {
    return userOperationResult([&] { serviceAgent_->disbandGroup(groupId.value()); });
}

Result<void> GroupManager::quitGroup(GroupId groupId,
                                     const std::shared_ptr<const ZUIMSSecurityResult>& security) {
    return userOperationResult([&] { serviceAgent_->quitGroup(groupId.value(), security); });
}

Result<void> GroupManager::transferGroup(
    GroupId groupId, UserId personId, const std::shared_ptr<const ZUIMSSecurityResult>& security) {
    return userOperationResult(
        [&] { serviceAgent_->transferGroup(groupId.value(), personId.value(), security); });
}

Result<void> GroupManager::updateGroupScheme(GroupId groupId, int32_t scheme) {
    return userOperationResult([&] {
        // The request comes before handleGroupUpdate, so a throwing request leaves the local
        // update undone.
        serviceAgent_->updateGroupScheme(groupId.value(), scheme);
        handleGroupUpdate(groupId.value());
    });
}

Result<void> GroupManager::updateGroupRemark(GroupId groupId,
                                             const std::optional<std::string>& remark) {
    // An absent remark is passed on as absent, not turned into an empty string.
    return userOperationResult([&] { serviceAgent_->updateGroupRemark(groupId.value(), remark); });
}

Result<void> GroupManager::updateGroupInfo(GroupId groupId,
                                           const std::map<std::string, std::string>& info) {
    return userOperationResult([&] { serviceAgent_->updateGroupInfo(groupId.value(), info); });
}

Result<void> GroupManager::addGroupMembers(GroupId groupId, const std::vector<UserId>& memberIds) {
    // The agent works with bare integers, so plainIds unwraps the typed ids first.
    return userOperationResult(
        [&] { serviceAgent_->addGroupMemebers(groupId.value(), plainIds(memberIds)); });
}

Result<void> GroupManager::removeGroupMember(GroupId groupId, UserId memberId) {
    return userOperationResult(
        [&] { serviceAgent_->removeGroupMember(groupId.value(), memberId.value()); });
}

Result<void> GroupManager::addGroupManager(GroupId groupId, UserId memberId) {
    return userOperationResult(
        [&] { serviceAgent_->addGroupManager(groupId.value(), memberId.value()); });
}

Result<void> GroupManager::removeGroupManager(GroupId groupId, UserId memberId) {
    return userOperationResult(
        [&] { serviceAgent_->removeGroupManager(groupId.value(), memberId.value()); });
}

// The ids are taken out of the notice's own parameters. For example, {"groupId": "77", "reqSeqID":
// 5} sends group 77, sequence 5 and applicant 0, since idIn accepts strings and gives 0 for the
// missing key.
Result<void> GroupManager::replyGroupAdditionInBox(const nlohmann::json& param, bool agree,
                                                   const std::optional<std::string>& reason) {
    return userOperationResult([&] {
        serviceAgent_->replyGroupAddition(idIn(param, "groupId"), idIn(param, "reqSeqID"),
                                          idIn(param, "applicantId"), agree, reason);
    });
}

Result<void> GroupManager::replyGroupTransferInBox(const nlohmann::json& param, bool agree) {
    return userOperationResult([&] {
        serviceAgent_->replyGroupTransfer(idIn(param, "groupId"), idIn(param, "reqSeqID"), agree);
    });
}

// Unpacks the message's parameters and goes through the box variant, so both ways of answering
// read the ids alike.
Result<void> GroupManager::replyGroupAdditionSysMessage(const ZuBMSysMessage& message, bool agree,
                                                        const std::optional<std::string>& reason) {
    return replyGroupAdditionInBox(paramOf(message), agree, reason);
}

Result<void> GroupManager::replyGroupTransferSysMessage(const ZuBMSysMessage& message, bool agree) {
    return replyGroupTransferInBox(paramOf(message), agree);
}

Result<bool> GroupManager::updateGroupMemberCardInfo(
    GroupId groupId, UserId memberId, const std::map<std::string, std::string>& card) {
    return userOperationResult([&] {
        const bool accepted =
            serviceAgent_->updateGroupMemberCardInfo(groupId.value(), memberId.value(), card);
        // The cached card follows the server: it changes only after an accepted update. A refusal
        // leaves the cache alone and comes back as false.
        if (accepted)
            modifyCachedUserGroupCardInfoById(groupId, memberId, card);
        return accepted;
    });
}

// ---- corporate information --------------------------------------------------------------------

void GroupManager::setCorporateBaseURL(std::string url) {
    std::lock_guard lock(mutex_);
    corporateBaseURL_ = std::move(url);
}

// The renewal is given a completion and has to run it, since the repeated request starts only from
// there.
void GroupManager::setPassportRenewal(PassportRenewal renewal) {
    std::lock_guard lock(mutex_);
    passportRenewal_ = std::move(renewal);
}

void GroupManager::setURLSigner(std::function<std::string(const std::string&)> signer) {
    std::lock_guard lock(mutex_);
    urlSigner_ = std::move(signer);
}

void GroupManager::setUserSource(std::function<std::shared_ptr<ZuBMUser>()> source) {
    std::lock_guard lock(mutex_);
    userSource_ = std::move(source);
}

void GroupManager::getCorpInfobyGroupIds() {
    std::vector<GroupId> ids;
    {
        // The ids are copied in a scope of their own so that the lock is released before the load,
        // which takes mutex_ itself.
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : groupIdListCache_)
            ids.emplace_back(id);
    }
    getCorpInfobyGroupIds(ids);
}

void GroupManager::getCorpInfobyGroupIds(const std::vector<GroupId>& groupIds) {
    if (groupIds.empty())
        return;
    // The answer comes later on the queue, and the weak pointer keeps a pending load from
    // prolonging the manager's life. shared_from_this requires that the manager is already owned
    // by a shared_ptr.
    std::weak_ptr<GroupManager> weak = std::static_pointer_cast<GroupManager>(shared_from_this());
    loadCorpIDByInfo(groupIds, true, [weak](std::optional<nlohmann::json> info, ErrorPtr error) {
        ExecutionHelper::runGuarded([&] {
            auto self = weak.lock();
            if (!self || error || !info || !info->is_array())
                return;
            for (const auto& entry : *info) {
                const int64_t groupId = idIn(entry, "gid");
                // Only groups already in the cache are updated; an entry for any other group is
                // skipped, not fetched.
                auto group = self->dataProvider_->getCachedGroupById(groupId);
                if (!group)
                    continue;
                // An entry {"gid": "12", "corpid": 7} sets 7 on cached group 12; without a corpid
                // the group gets 0. The group is cached again before the change is announced, so
                // listeners that look it up find the new value.
                group->setCorpID(idIn(entry, "corpid"));
                self->dataProvider_->cacheGroup(group);
                self->fireGroupChanged(groupId, "update");
                self->dataProvider_->saveToDB();
            }
        });
    });
}

// On success the callback gets the "corpinfo" value, or nothing if the answer lacks it, and no
// error; on failure it gets no value and an error with code -1. needRetry allows one repeat after
// a 403.
void GroupManager::loadCorpIDByInfo(const std::vector<GroupId>& groupIds, bool needRetry,
                                    Completion<std::optional<nlohmann::json>> callback) {
    std::string base;
    std::function<std::string(const std::string&)> signer;
    std::shared_ptr<ZuBMUser> user;
    // One queue for the process: a request may hold the last reference to its manager, which
    // must not take the queue it runs on down with it.
    static const std::shared_ptr<OperationQueue> queue =
        OperationQueue::create("GroupManager.corpinfo", 3);
    {
        // The settings are copied under the lock and used after it, so the signer runs without
        // mutex_ held.
        std::lock_guard lock(mutex_);
        base = corporateBaseURL_;
        signer = urlSigner_;
    }
    // The source is copied under the lock but called outside it, so it may use the manager's
    // locking methods itself.
    user = [&] {
        std::function<std::shared_ptr<ZuBMUser>()> source;
        {
            std::lock_guard lock(mutex_);
            source = userSource_;
        }
        return source ? source() : currentUser();
    }();
    const std::string url = base + kCorpInfoPath;
    // The name is URL-encoded, and the address is completed before signing because the signer
    // receives it with its query. Without a user the zu parameter is empty.
    const std::string fullURL = url + "?zu=" +
                                StringHelper::stringByEncodingURLFormat(
                                    user ? user->userName().value_or("") : std::string());
    HttpRequestModifier::HeaderModifierList headers{
        HttpRequestHeaderModifier::modifierWithKey("Content-Type", "application/json"),
        HttpRequestHeaderModifier::modifierWithKey("zuencoding", "0")};
    if (signer)
        headers.push_back(HttpRequestHeaderModifier::modifierWithKey("zusign", signer(fullURL)));
    // The passport goes only to the corporate service the request is built for, and only where
    // it cannot be read on the way.
    if (auto token = user ? user->passportToken() : std::nullopt;
        token && !token->empty() && HttpHelper::mayCarrySecrets(fullURL))
        headers.push_back(HttpRequestHeaderModifier::modifierWithKey("Cookie", "KRSID=" + *token));
    // Groups 12 and 34 give the body {"gids":[12,34]}. The headers are attached to this body
    // modifier, which is why the list below holds just one entry.
    auto body = std::make_shared<HttpRequestStringBodyModifier>(
        nlohmann::json{{"gids", plainIds(groupIds)}}.dump());
    body->setHeaderModifiers(std::move(headers));
    const HttpRequestModifierList modifiers{body};

    std::weak_ptr<GroupManager> weak = std::static_pointer_cast<GroupManager>(shared_from_this());
    queue->addOperation(
        [weak, fullURL, modifiers, groupIds, needRetry, callback = std::move(callback)]() mutable {
            // This lock is only a check and is released at once, so a request whose manager is
            // already gone is not sent.
            if (!weak.lock())
                return;
            int64_t status = -1;
            std::optional<nlohmann::json> info;
            try {
                auto wrapper = HttpHelper::sendRequest(fullURL, "POST", modifiers, nullptr);
                const std::any result = wrapper ? wrapper->resultData() : std::any();
                const auto* bytes = std::any_cast<BytesPtr>(&result);
                // A send that returns without throwing counts as 200. An Exception, even one
                // raised while reading the body, replaces this with the response's status, or 0 if
                // there was none.
                status = 200;
                if (bytes && *bytes) {
                    auto json = JsonReader::read(std::string_view(
                        reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size()));
                    if (json.is_object() && json.contains("corpinfo"))
                        info = json["corpinfo"];
                }
            } catch (const Exception& e) {
                status = statusOf(e);
                LogHelper::logException(e);
            }
            // The manager may have gone while the request was under way, so it is locked again,
            // and this time kept for the steps below.
            auto self = weak.lock();
            if (!self)
                return;
            if (status == 200) {
                ExecutionHelper::runGuarded([&] { callback(std::move(info), nullptr); });
                return;
            }
            // The repeat passes needRetry as false, so a first 403 leads to renewal and a second
            // one falls through to the error: at most two requests per call.
            if (status == 403 && needRetry) {
                PassportRenewal renewal;
                {
                    // The renewal is copied out and called after the lock is released, because it
                    // may run the repeat at once, and the repeat takes mutex_.
                    std::lock_guard lock(self->mutex_);
                    renewal = self->passportRenewal_;
                }
                // The one owner of the caller's completion from here: the repeat. A manager
                // gone before the renewal ends drops it, and the caller hears "lost".
                Completion<void> again(
                    [weak, groupIds, callback = std::move(callback)](ErrorPtr) mutable {
                        // The renewal's error is ignored and the request is repeated either way.
                        // Going through the whole method again rebuilds the headers, so the token
                        // is read afresh from the user.
                        if (auto manager = weak.lock())
                            manager->loadCorpIDByInfo(groupIds, false, std::move(callback));
                    });
                if (renewal)
                    renewal(std::move(again));
                else
                    again(nullptr);
                return;
            }
            // Reached by every other status, such as 0 without a response, 500 or a second 403.
            // The callback sees the same code -1 for all of them; the exception itself goes only
            // to the log.
            ExecutionHelper::runGuarded(
                [&] { callback(std::nullopt, makeError(kCorpInfoErrorDomain, -1)); });
        });
}

}  // namespace quenda
