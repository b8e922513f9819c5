/*
 * Answers questions and requests from the entity classes by passing them on to the managers of the
 * signed-in session. Callers hand in plain integers and strings; a method locks or looks up the
 * manager it needs, wraps ids in typed form where the manager takes them so, and hands back the
 * answer. Without the manager, a method gives a neutral value, does nothing, or calls the base
 * class version, while the two download methods report an error. The shared state is the weak
 * pointers in Managers, filled by the constructor alone, so the facade's managers must exist
 * before of() first builds the object.
 */
#include "model/assembly/SessionEntityServices.h"

#include "model/assembly/LinkHelpers.h"
#include "runtime/base/ChatTypes.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/groups/TopicServiceAgent.h"
#include "model/media/ZuBMImageManager.h"
#include "model/message/ZuBMMessage.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/ZuBMConfigManager.h"
#include "model/session/ZuBMContext.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"

namespace quenda {

using assembly::managerOf;

// Two kinds of lookup meet here. The weak pointers are fixed at construction and locked per call,
// while images(), contacts() and messages() start from the server each time and so see the context
// or message service it has at that moment. The weak hold also matters for ownership: of() puts
// the services into the user context, and a strong pointer back to the server could keep both
// alive after sign-out.
struct SessionEntityServices::Managers {
    std::weak_ptr<ZuServerManager> server;
    std::weak_ptr<PersonManager> persons;
    std::weak_ptr<StaffManager> staff;
    std::weak_ptr<GroupManager> groups;
    std::weak_ptr<TopicManager> topics;
    std::weak_ptr<PublicAccountManager> accounts;

    // Null covers both a server that is gone and one without a signed-in context, so the code
    // built on it needs one test for the two.
    std::shared_ptr<ZuBMContext> context() const {
        auto s = server.lock();
        return s ? s->loginUserContext() : nullptr;
    }
    std::shared_ptr<ZuBMImageManager> images() const {
        return heldManager<ZuBMImageManager>(context(), "ZuBMImageManager");
    }
    std::shared_ptr<ZuBMContactManager> contacts() const {
        auto c = context();
        // The cast gives null for an absent manager and also for one of another type registered
        // under this name.
        return c ? std::dynamic_pointer_cast<ZuBMContactManager>(c->manager("ZuBMContactManager"))
                 : nullptr;
    }
    std::shared_ptr<ZuBMMessageService> messages() const {
        auto s = server.lock();
        return s ? std::dynamic_pointer_cast<ZuBMMessageService>(s->messageService()) : nullptr;
    }
    // Without a topic manager this is a default-made set of operations. The callers test the
    // operation they want before using it, so that one test covers a lost manager as well as an
    // operation that was not set.
    TopicContactOperations topicOperations() const {
        auto t = topics.lock();
        return t ? t->contactOperations() : TopicContactOperations{};
    }
};

SessionEntityServices::SessionEntityServices(const std::shared_ptr<BizFacadeImp>& facade,
                                             std::weak_ptr<ZuServerManager> server)
    : managers_(std::make_unique<Managers>()) {
    managers_->server = std::move(server);
    // These lookups happen once. A manager the facade lacks at this point stays an empty weak
    // pointer for the life of the object, because nothing fills it again.
    managers_->persons = managerOf<PersonManager>(facade, "PersonManager");
    managers_->staff = managerOf<StaffManager>(facade, "StaffManager");
    managers_->groups = managerOf<GroupManager>(facade, "GroupManager");
    managers_->topics = managerOf<TopicManager>(facade, "TopicManager");
    managers_->accounts = managerOf<PublicAccountManager>(facade, "PublicAccountManager");
}

// Defined here because the header only declares Managers, and unique_ptr needs the complete type
// to delete it.
SessionEntityServices::~SessionEntityServices() = default;

// The facade counts only for the call that builds the object: later calls in the same sign-in get
// that first object, with the managers of the facade given then. Without a signed-in context the
// result is null and nothing is made.
std::shared_ptr<SessionEntityServices> SessionEntityServices::of(
    const std::shared_ptr<BizFacadeImp>& facade, const std::shared_ptr<ZuServerManager>& server) {
    auto context = server ? server->loginUserContext() : nullptr;
    if (!context)
        return nullptr;
    if (auto made = heldManager<SessionEntityServices>(context, kContextName))
        return made;
    auto made = std::make_shared<SessionEntityServices>(facade, server);
    // The name used for storing must be the one used for the lookup above, otherwise the next call
    // would not find the object and would build another.
    context->addManager(kContextName, std::make_shared<ZuBMHeldManager<SessionEntityServices>>(
                                          kContextName, made));
    // Read back from the context instead of returning the local pointer, so the caller gets what
    // the context really holds under this name.
    return heldManager<SessionEntityServices>(context, kContextName);
}

std::optional<std::string> SessionEntityServices::getStaffForDisplayById(int64_t uid) {
    auto staff = managers_->staff.lock();
    auto record = staff ? staff->getStaffForDisplayById(UserId(uid)) : nullptr;
    // A record that is not valid staff is treated like no record, so its name is not handed out
    // for display.
    if (!record || !record->isValidStaff())
        return std::nullopt;
    return record->staffName();
}

std::optional<std::string> SessionEntityServices::getCachedUserGroupCardInfoById(
    int64_t groupId, int64_t memberId, const std::string& field) {
    auto groups = managers_->groups.lock();
    return groups
               ? groups->getCachedUserGroupCardInfoById(GroupId(groupId), UserId(memberId), field)
               : std::nullopt;
}

bool SessionEntityServices::isMyGroup(int64_t groupId) {
    auto groups = managers_->groups.lock();
    return groups && groups->isMyGroup(GroupId(groupId));
}

std::optional<std::string> SessionEntityServices::getCachedUserGroupInfoById(
    int64_t groupId, const std::string& field) {
    auto groups = managers_->groups.lock();
    return groups ? groups->getCachedUserGroupInfoById(GroupId(groupId), field) : std::nullopt;
}

// With the group manager gone the value is dropped, and the void return gives the caller no sign
// of it.
void SessionEntityServices::updateCachedUserGroupInfoById(int64_t groupId,
                                                          const std::string& field,
                                                          const std::string& value) {
    if (auto groups = managers_->groups.lock())
        groups->updateCachedUserGroupInfoById(GroupId(groupId), field, value);
}

bool SessionEntityServices::isMyTopic(int64_t topicId) {
    auto topics = managers_->topics.lock();
    return topics && topics->isMyTopic(TopicId(topicId));
}

int64_t SessionEntityServices::getPersonTeamId(int64_t uid) {
    auto persons = managers_->persons.lock();
    const auto team = persons ? persons->getPersonTeamId(UserId(uid)) : std::nullopt;
    // -1 means either that the person manager is gone or that it knows no team for this person; a
    // team with value 7 comes back as 7.
    return team ? team->value() : -1;
}

void SessionEntityServices::notifyPersonPortraitUpdate(int64_t uid) {
    if (auto persons = managers_->persons.lock())
        persons->notifyPortraitUpdate(UserId(uid));
}

void SessionEntityServices::notifyPublicAccountPortraitUpdate(int64_t uid) {
    if (auto accounts = managers_->accounts.lock())
        accounts->notifyPortraitUpdate(PublicAccountId(uid));
}

std::optional<std::string> SessionEntityServices::getHeadResourcePath(const std::string& headPic) {
    auto images = managers_->images();
    return images ? images->getHeadResourcePath(headPic) : std::nullopt;
}

std::optional<std::string> SessionEntityServices::getHttpResource(const std::string& name) {
    auto images = managers_->images();
    return images ? images->getHttpResource(name) : std::nullopt;
}

void SessionEntityServices::downloadHeadResource(const std::string& headPic,
                                                 PathCallback callback) {
    if (auto images = managers_->images()) {
        images->downloadHeadResource(headPic, std::move(callback));
    } else if (callback) {
        // Runs the callback before the method returns, with no path and error code -1, so a caller
        // waiting for an answer still gets one.
        callback(std::nullopt, makeError(kLibraryErrorDomain, -1, "no image manager"));
    }
}

void SessionEntityServices::downloadHeadResourceWithHttp(const std::string& url,
                                                         PathCallback callback) {
    if (auto images = managers_->images()) {
        images->downloadHeadResourceWithHttp(url, std::move(callback));
    } else if (callback) {
        callback(std::nullopt, makeError(kLibraryErrorDomain, -1, "no image manager"));
    }
}

void SessionEntityServices::getFriendType(int64_t uid, NumberCallback callback) {
    auto contacts = managers_->contacts();
    if (!contacts) {
        // The callback is moved away in this branch, so the return is needed to keep the lambda
        // below from capturing a moved-from one.
        IEntityServices::getFriendType(uid, std::move(callback));
        return;
    }
    // Widens the 32-bit type to the 64-bit number the callback takes: 2 stays 2, and a missing
    // type stays missing instead of becoming 0.
    contacts->getFriendType(UserId(uid), [callback = std::move(callback)](
                                             std::optional<int32_t> type, ErrorPtr error) mutable {
        if (callback)
            callback(type ? std::optional<int64_t>(*type) : std::nullopt, std::move(error));
    });
}

void SessionEntityServices::getMessageById(int64_t messageId, int64_t toId, ZUBMChatType chatType,
                                           MessageCallback callback) {
    auto service = managers_->messages();
    if (!service) {
        IEntityServices::getMessageById(messageId, toId, chatType, std::move(callback));
        return;
    }
    // Chat type and toId together form the key, in the reverse of this method's parameter order,
    // so the same toId under another chat type names a different chat.
    service->getMessageById(
        ChatKey{chatType, toId}, messageId,
        Completion<ZuBMMessagePtr>(
            [callback = std::move(callback)](ZuBMMessagePtr message, ErrorPtr error) mutable {
                if (callback)
                    callback(std::move(message), std::move(error));
            }));
}

std::optional<std::string> SessionEntityServices::getConfigValueByCharId(int64_t charId,
                                                                         int32_t type,
                                                                         const std::string& key) {
    auto context = managers_->context();
    auto config = context ? context->configManager() : nullptr;
    // A failed read is folded into "no value", so the caller cannot tell it from a setting that is
    // not there.
    return config
               ? config->getConfigValueByCharId(charId, static_cast<ZuBMCharacterType>(type), key)
                     .valueOr(std::nullopt)
               : std::nullopt;
}

bool SessionEntityServices::updateConfigByCharId(int64_t charId, int32_t type,
                                                 const std::string& key,
                                                 const std::optional<std::string>& value) {
    auto context = managers_->context();
    auto config = context ? context->configManager() : nullptr;
    // A value taken away is stored empty: reading it back gives no setting.
    return config && config
                         ->updateConfigByCharId(charId, static_cast<ZuBMCharacterType>(type), key,
                                                value.value_or(""))
                         .ok();
}

void SessionEntityServices::modifyTopic(const ZuBMTopicInfo& topic, DoneCallback callback) {
    auto ops = managers_->topicOperations();
    // Just one branch is evaluated, so moving the callback in both is sound.
    ops.modifyTopic ? ops.modifyTopic(topic, std::move(callback))
                    : IEntityServices::modifyTopic(topic, std::move(callback));
}

void SessionEntityServices::addTopicMembers(const std::vector<int64_t>& memberIds,
                                            int64_t topicId, DoneCallback callback) {
    // The manager itself is needed here, not just its operations, because its service agent turns
    // the ids into member objects. Holding it first also keeps it alive for the second lock inside
    // topicOperations().
    auto topics = managers_->topics.lock();
    auto ops = managers_->topicOperations();
    if (!topics || !ops.addMembers) {
        IEntityServices::addTopicMembers(memberIds, topicId, std::move(callback));
        return;
    }
    ops.addMembers(topics->serviceAgent().convertMemberIdListToTopicMemberObjectList(memberIds),
                   topicId, std::move(callback));
}

void SessionEntityServices::deleteTopicMembers(const std::vector<int64_t>& memberIds,
                                               int64_t topicId, DoneCallback callback) {
    auto ops = managers_->topicOperations();
    // Unlike adding, deleting passes the plain ids on without converting them to member objects.
    ops.deleteMembers ? ops.deleteMembers(memberIds, topicId, std::move(callback))
                      : IEntityServices::deleteTopicMembers(memberIds, topicId, std::move(callback));
}

void SessionEntityServices::quitTopic(int64_t topicId, DoneCallback callback) {
    auto ops = managers_->topicOperations();
    ops.quitTopic ? ops.quitTopic(topicId, std::move(callback))
                  : IEntityServices::quitTopic(topicId, std::move(callback));
}

std::shared_ptr<ZuBMUser> SessionEntityServices::currentUser() {
    auto server = managers_->server.lock();
    return server ? server->loginUser() : nullptr;
}

}  // namespace quenda
