/*
 * Turns group operations into requests to the group module of the protocol client and maps the
 * replies to groups, member lists, drafts or plain codes. The usual path is module() to find the
 * module, call() to send the request and wait for the reply, and verifyResponse with the arguments
 * as error details. Without a module, the two single-group queries throw through requireModule,
 * while methods that test module() themselves give up with an empty, zero or false result. Long
 * member and card lists are read page by page until the ack code stops announcing more. Only
 * convertToExternalGroup and queryGetListChange hand their completion on instead of waiting.
 */
#include "model/groups/GroupServiceAgent.h"

#include <chrono>
#include <mutex>

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/CreateGroupParameterInput.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSGroupModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

namespace {

Dictionary details(std::initializer_list<std::pair<const std::string, std::any>> values) {
    return Dictionary(values);
}

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Works for any request type that has these four fields. A null result leaves them as they were,
// which joinGroup relies on because its security result is optional; quitGroup has already turned
// null away.
void copySecurity(const std::shared_ptr<const ZUIMSSecurityResult>& result, auto& request) {
    if (!result)
        return;
    request.vUrl = result->url;
    request.vTime = result->time;
    request.vPeriod = result->period;
    request.vCode = result->code;
}

// Callers run this check before they look for the module, so a missing argument is reported even
// without a connection. Being noreturn, it lets them use the argument afterwards without another
// test.
[[noreturn]] void throwInvalidArgument(const std::string& reason) {
    throw ExceptionHelper::exceptionWithName(GroupServiceAgent::kInvalidArgumentException, reason,
                                             Dictionary{}, nullptr);
}

// Used by createGroup when no creatorName_ callback is set. The server, the login user and the
// display name may each be missing, and any gap ends in an empty name.
std::string defaultCreatorName() {
    auto server = BizFacade::sharedInstance().zuServerManager();
    auto user = server ? server->loginUser() : nullptr;
    auto name = user ? user->displayName() : std::nullopt;
    return name.value_or("");
}

}  // namespace

// Null covers two cases: there is no client, or what it has registered under "group" is not a
// ZUIMSGroupModule. The caller does not own the pointer.
ZUIMSGroupModule* GroupServiceAgent::module() const {
    auto client = zuServer();
    return client ? dynamic_cast<ZUIMSGroupModule*>(client->moduleForNamespace("group")) : nullptr;
}

// For queries whose result becomes a group object. The methods that use module() directly return
// quietly instead, so choosing between the two decides whether a missing connection is an
// exception or an empty result.
ZUIMSGroupModule& GroupServiceAgent::requireModule() const {
    auto* found = module();
    if (!found) {
        // An empty reply would make a group with id 0 that the manager caches.
        throw ExceptionHelper::exceptionWithError(
            makeError(kLibraryErrorDomain, -1, "not connected"), kPacketIOException,
            "Failed to receive ack packet.", Dictionary{});
    }
    return *found;
}

// Makes a completion-based module method look synchronous: send receives the completion, and
// waitForReply returns what it was completed with. processResponse runs before the reply is handed
// out, so callers see its corrections. The reply can be null, so callers test it before reading
// fields.
template <class R, class Send>
std::shared_ptr<R> GroupServiceAgent::call(ZUIMSGroupModule& module, Send&& send) {
    auto [reply, error] = waitForReply<R>(
        [&](Completion<std::shared_ptr<R>> done) { send(module, std::move(done)); });
    processResponse(reply, error);
    return reply;
}

void GroupServiceAgent::processResponse(const std::shared_ptr<ZUIMSResponseObject>& reply,
                                        const ErrorPtr& error) {
    // The base class goes first so that the error cleared below stays cleared. Code 281 is excused
    // only for a member card reply; any other reply type with that code keeps its error.
    BaseZuBMServiceAgent::processResponse(reply, error);
    if (reply && reply->ackCode == 281 &&
        dynamic_cast<ZuIMSGroupMemberCardResponse*>(reply.get()) != nullptr) {
        reply->error = nullptr;  // no cards for this group: no failure
    }
}

// std::nullopt means that no list was obtained, because there was no module, reply or data. An
// empty vector means that the server sent a list with no groups in it. Callers must keep the two
// apart before dropping cached groups.
std::optional<std::vector<GroupDraft>> GroupServiceAgent::queryGroupDraftListForCurrentUser() {
    auto* m = module();
    if (!m)
        return std::nullopt;
    auto reply = call<ZuIMSGroupListResponse>(*m, [](ZUIMSGroupModule& g, auto done) {
        g.groupGetListWithTimestamp(0, std::move(done));
    });
    verifyResponse(reply, Dictionary{});
    if (!reply || !reply->data)
        return std::nullopt;
    std::vector<GroupDraft> drafts;
    for (const auto& entry : *reply->data)
        drafts.push_back({entry.gid, entry.remark});
    return drafts;
}

// The timestamp exists on every reply, the other fields only on a ZuIMSGroupGetResult. Any other
// reply type would give a group without an id, so processGroupResponse must be fed from a query of
// that type, as both of its callers do.
std::shared_ptr<ZuBMGroup> GroupServiceAgent::createZuBMGroupByGroupResult(
    const ZUIMSResponseObject& reply) const {
    auto group = std::make_shared<ZuBMGroup>(services_);
    group->setTimeStamp(reply.timestamp);
    if (const auto* info = dynamic_cast<const wire::ZuIMSGroupGetResult*>(&reply)) {
        group->setUid(info->gid);
        group->setInner_group(info->inner_group);
        group->setGroupName(info->name);
        group->setOwner(info->owner);
        group->setHeadPic(info->head);
        group->setBulletin(info->bulletin);
        group->setDesc(info->desc);
        group->setFriendlyLevel(info->friendly_level);
        group->setManagersUID(info->managersUID);
        group->setScheme(info->scheme);
    }
    return group;
}

// Code 455 has to be tested before verifyResponse, because an unknown group is an ordinary answer
// here: it is logged and returned as null instead of being handled as a failed request.
std::shared_ptr<ZuBMGroup> GroupServiceAgent::processGroupResponse(
    const std::shared_ptr<ZUIMSResponseObject>& reply, int64_t gid) {
    if (reply && reply->ackCode == 455) {
        QUENDA_LOG(1, "group %lld not found.", static_cast<long long>(gid));
        return nullptr;
    }
    verifyResponse(reply, details({{"groupId", gid}}));
    if (!reply)
        return nullptr;
    return createZuBMGroupByGroupResult(*reply);
}

// Takes one request and keeps the scheme from the reply, whereas queryDetailGroupInfo asks for the
// scheme separately. The module expects the id as text for this lookup.
std::shared_ptr<ZuBMGroup> GroupServiceAgent::queryGeneralGroupInfo(int64_t gid) {
    auto& m = requireModule();
    auto reply = call<wire::ZuIMSGroupGetResult>(m, [gid](ZUIMSGroupModule& g, auto done) {
        g.groupFindWithGroupID(std::to_string(gid), std::move(done));
    });
    return processGroupResponse(reply, gid);
}

std::shared_ptr<ZuBMGroup> GroupServiceAgent::queryDetailGroupInfo(int64_t gid) {
    auto& m = requireModule();
    auto reply = call<wire::ZuIMSGroupGetResult>(m, [gid](ZUIMSGroupModule& g, auto done) {
        g.groupGetWithParam({gid, 0}, std::move(done));
    });
    auto group = processGroupResponse(reply, gid);
    // A second round trip, made only for a group that was found. Its answer replaces the scheme
    // that processGroupResponse copied from the first reply.
    if (group)
        group->setScheme(queryGroupScheme(gid));
    return group;
}

// Runs queryDetailGroupInfo once per id and collects whatever succeeds. Groups appear in the order
// they finish, not in the order of gids, and ids without a group are left out: for {1, 2, 3}, with
// 2 unknown and 3 answering first, the result is {3, 1}. Match by group id, never by position.
std::vector<std::shared_ptr<ZuBMGroup>> GroupServiceAgent::queryDetailGroupInfoList(
    const std::vector<int64_t>& gids, const std::shared_ptr<IExecutionControl>& control) {
    struct Found {
        std::mutex mutex;
        std::vector<std::shared_ptr<ZuBMGroup>> groups;
    };
    auto found = std::make_shared<Found>();
    if (gids.empty())
        return {};
    std::vector<ExecutionHelper::Block> blocks;
    for (int64_t gid : gids) {
        // The block holds the collection weakly, so one that finishes after this method has
        // returned finds it gone and drops its group.
        blocks.push_back([this, gid, weakFound = std::weak_ptr<Found>(found)] {
            ExecutionHelper::runGuarded([&] {
                auto group = queryDetailGroupInfo(gid);
                auto into = weakFound.lock();
                if (group && into) {
                    std::lock_guard lock(into->mutex);
                    into->groups.push_back(std::move(group));
                }
            });
        });
    }
    ExecutionHelper::executeMultiBlocks(blocks, 10, control);
    // Keeps the copy from overlapping with a block that is still adding its group. Being declared
    // after found, the lock is released before found lets go of the mutex.
    std::lock_guard lock(found->mutex);
    return found->groups;
}

// Zero is also the answer when there is no module or no reply, so a caller cannot tell those cases
// from a scheme that really is 0.
int32_t GroupServiceAgent::queryGroupScheme(int64_t gid) {
    auto* m = module();
    if (!m)
        return 0;
    auto reply = call<ZuIMSGropuMsgSehemeResponse>(*m, [gid](ZUIMSGroupModule& g, auto done) {
        g.groupGetMsgSchemeWithGID(gid, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}}));
    return reply ? reply->scheme : 0;
}

// The ack code is itself the result, so the reply is not passed to verifyResponse and a refusal
// comes back as its code. Zero means that no reply was received.
int32_t GroupServiceAgent::queryGroupCreationPermission() {
    auto* m = module();
    if (!m)
        return 0;
    auto reply = call<ZUIMSResponseObject>(
        *m, [](ZUIMSGroupModule& g, auto done) { g.groupQueryCreate(std::move(done)); });
    return reply ? reply->ackCode : 0;
}

// Returns the id of the new group, or 0 when there is no module or no reply, so 0 must not be used
// as a group id. Null input throws before anything is sent.
int64_t GroupServiceAgent::createGroup(const CreateGroupParameterInput* input) {
    if (!input)
        throwInvalidArgument("input cannot be empty.");
    ZUIMSGroupCreateRequest request;
    request.name = input->name;
    request.desc = input->desc;
    request.friendly_level = input->friendly_level;
    request.idcard = input->idcard;
    request.mphone = input->mphone;
    request.email = input->email;
    request.tag = input->tag;
    request.class1 = input->class1;
    request.class2 = input->class2;
    request.web_visible = input->web_visible;
    request.securityResult = input->securityResult;
    request.uCorpID = input->uCorpID;
    // A creatorName_ callback, when set, takes precedence over the name of the login user.
    request.creatorName = creatorName_ ? creatorName_() : defaultCreatorName();
    auto* m = module();
    if (!m)
        return 0;
    auto reply = call<ZUIMSGroupCreateResponse>(
        *m, [&](ZUIMSGroupModule& g, auto done) { g.groupCreate(request, std::move(done)); });
    Dictionary info;
    info["input"] = input;
    verifyResponse(reply, info);
    return reply ? reply->gid : 0;
}

// An empty map returns without a request, just as a missing module does, so a normal return does
// not prove that anything was sent.
void GroupServiceAgent::updateGroupInfo(int64_t gid,
                                        const std::map<std::string, std::string>& info) {
    auto* m = module();
    if (!m || info.empty())
        return;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupSetInfoWithParam({gid, info}, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}, {"infoDict", info}}));
}

void GroupServiceAgent::updateGroupRemark(int64_t gid, const std::optional<std::string>& remark) {
    auto* m = module();
    if (!m)
        return;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupSetPersonalWithParam({gid, remark}, std::move(done));
    });
    // The request carries the remark as given, missing or not. The "<nil>" text appears only in
    // the error details, where it tells a missing remark from an empty one.
    verifyResponse(reply,
                   details({{"groupId", gid}, {"remark", remark.value_or(std::string("<nil>"))}}));
}

void GroupServiceAgent::updateGroupScheme(int64_t gid, int32_t scheme) {
    auto* m = module();
    if (!m)
        return;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupSetMsgSchemeWithParam({gid, scheme}, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}, {"scheme", scheme}}));
}

// The security result is mandatory here and in transferGroup, unlike in joinGroup. It is checked
// before the module, and its fields are copied into the request one by one.
void GroupServiceAgent::quitGroup(
    int64_t gid, const std::shared_ptr<const ZUIMSSecurityResult>& securityResult) {
    if (!securityResult)
        throwInvalidArgument("securityResult cannot be empty.");
    auto* m = module();
    if (!m)
        return;
    ZuIMSGroupQuitRequest request;
    request.gid = gid;
    copySecurity(securityResult, request);
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupQuitWithParam(request, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}, {"securityResult", securityResult}}));
}

void GroupServiceAgent::disbandGroup(int64_t gid) {
    auto* m = module();
    if (!m)
        return;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupDisbandWithGroupID(std::to_string(gid), std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}}));
}

// Returns the ack code without verifying the reply, so the caller has to interpret refusals
// itself; 0 means that nothing was sent or no reply came. The security result may be null.
int32_t GroupServiceAgent::joinGroup(
    int64_t gid, const std::optional<std::string>& requestNote,
    const std::shared_ptr<const ZUIMSSecurityResult>& securityResult) {
    auto* m = module();
    if (!m)
        return 0;
    ZuIMSGropuJoinRequestObject request;
    request.gid = gid;
    // In seconds, while replyGroupAddition sends its time in milliseconds. The two requests must
    // not share a value.
    request.time = nowSeconds();
    request.requestNote = requestNote;
    copySecurity(securityResult, request);
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupJoinWithParam(request, std::move(done));
    });
    return reply ? reply->ackCode : 0;
}

// Sends the same request as updateGroupInfo but does not wait: the reply goes straight to the
// given completion, bypassing call() and with it processResponse and verifyResponse.
void GroupServiceAgent::convertToExternalGroup(
    int64_t gid, const std::map<std::string, std::string>& info,
    Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    auto* m = module();
    if (!m || info.empty())
        return;  // nothing sent: the completion reports itself lost
    m->groupSetInfoWithParam({gid, info}, std::move(result));
}

// Answers one join request, identified by reqSeqId, the value that GroupManager::join_notify puts
// into its message as reqSeqID.
void GroupServiceAgent::replyGroupAddition(int64_t gid, int64_t reqSeqId, int64_t memberId,
                                           bool agree, const std::optional<std::string>& reason) {
    auto* m = module();
    if (!m)
        return;
    ZuIMSGropuJoinAckRequestObject request;
    request.gid = gid;
    request.reqSeqID = reqSeqId;
    // Milliseconds: 1700000000 seconds become 1700000000000. The product is formed unsigned
    // because signed overflow would be undefined.
    request.time = static_cast<int64_t>(static_cast<uint64_t>(nowSeconds()) * 1000);
    request.imid = memberId;
    request.agree = agree;
    // A reason given together with an approval is not sent, although it still shows up in the
    // error details below.
    if (!agree)
        request.rejectReason = reason;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupJoinAckWithParam(request, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid},
                                   {"reqSeqId", reqSeqId},
                                   {"memberId", memberId},
                                   {"agree", agree},
                                   {"reason", reason.value_or(std::string())}}));
}

void GroupServiceAgent::replyGroupTransfer(int64_t gid, int64_t reqSeqId, bool agree) {
    auto* m = module();
    if (!m)
        return;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupTransferAckWithParam({gid, agree, reqSeqId}, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}, {"reqSeqId", reqSeqId}, {"agree", agree}}));
}

// Reads a single page, with the first one at index 0. The reply is returned whole because the
// overload below needs its ack code and timestamp to decide whether to go on.
std::shared_ptr<ZuIMSGroupMemberListPage> GroupServiceAgent::queryGroupMembers(int64_t gid,
                                                                               uint32_t pageIndex,
                                                                               int64_t timestamp) {
    auto* m = module();
    if (!m)
        return nullptr;
    auto reply = call<ZuIMSGroupMemberListResponse>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupGetMemberWithParam({gid, pageIndex, timestamp}, std::move(done));
    });
    verifyResponse(reply,
                   details({{"groupId", gid}, {"pageIndex", static_cast<int64_t>(pageIndex)}}));
    return reply;
}

// Collects the member pages in order. Ack code 210 announces another page: replies of 210, 210 and
// 200 make it read pages 0, 1 and 2. The timestamp of the last reply is returned with the members
// for the caller to compare or reuse.
GroupMemberWalk GroupServiceAgent::queryGroupMembers(int64_t gid, int64_t timestamp) {
    GroupMemberWalk walk;
    for (uint32_t page = 0;; ++page) {
        auto reply = queryGroupMembers(gid, page, timestamp);
        // Appended before the end test, so the members of the final page are included as well.
        if (reply && reply->data)
            walk.member.insert(walk.member.end(), reply->data->begin(), reply->data->end());
        walk.timestamp = reply ? reply->timestamp : 0;
        // A reply carrying the same timestamp as the request ends the walk even with code 210. A
        // missing reply ends it with timestamp 0 and keeps the pages read so far, so the list may
        // then be incomplete.
        if (!reply || walk.timestamp == timestamp || reply->ackCode != 210)
            break;
    }
    return walk;
}

// The request wants the ids as text, while the error details keep them as numbers. An empty list
// sends nothing.
void GroupServiceAgent::addGroupMemebers(int64_t gid, const std::vector<int64_t>& members) {
    auto* m = module();
    if (!m || members.empty())
        return;
    ZUIMSGroupAddMembersRequest request;
    request.gid = gid;
    for (int64_t id : members)
        request.arMembers.push_back(std::to_string(id));
    auto reply = call<ZUIMSGroupAddMembersResponse>(
        *m, [&](ZUIMSGroupModule& g, auto done) { g.groupAddMembers(request, std::move(done)); });
    verifyResponse(reply, details({{"groupId", gid}, {"memberIdList", members}}));
}

// The module method takes a list of ids; this wraps a single one. addGroupManager and
// removeGroupManager do the same.
void GroupServiceAgent::removeGroupMember(int64_t gid, int64_t memberId) {
    auto* m = module();
    if (!m)
        return;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupDeleteMemberWithParam({gid, {memberId}}, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}, {"memberId", memberId}}));
}

void GroupServiceAgent::addGroupManager(int64_t gid, int64_t managerId) {
    auto* m = module();
    if (!m)
        return;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupAddManager({gid, {managerId}}, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}, {"managerId", managerId}}));
}

void GroupServiceAgent::removeGroupManager(int64_t gid, int64_t managerId) {
    auto* m = module();
    if (!m)
        return;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupDeleteManager({gid, {managerId}}, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}, {"managerId", managerId}}));
}

// Only sends the request and changes no local group. The new owner is picked up when
// GroupManager::transfer_success_notify handles the later notice.
void GroupServiceAgent::transferGroup(
    int64_t gid, int64_t acceptorId,
    const std::shared_ptr<const ZUIMSSecurityResult>& securityResult) {
    if (!securityResult)
        throwInvalidArgument("securityResult cannot be empty.");
    auto* m = module();
    if (!m)
        return;
    auto reply = call<ZUIMSResponseObject>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupTransferWithParam({gid, acceptorId, securityResult}, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid},
                                   {"acceptorId", acceptorId},
                                   {"securityResult", securityResult}}));
}

// Reads one page of cards. A group without cards answers 281, whose error processResponse has
// already cleared by the time the reply is verified here.
std::shared_ptr<ZuIMSGroupMemberCardResponse> GroupServiceAgent::queryGroupMemberCardInfo(
    int64_t gid, int64_t timestamp, int64_t pageIndex) {
    auto* m = module();
    if (!m)
        return nullptr;
    auto reply = call<ZuIMSGroupMemberCardResponse>(*m, [&](ZUIMSGroupModule& g, auto done) {
        // The module takes the page before the timestamp, the reverse of this method's own
        // parameters. Both are int64_t, so the compiler would not notice a swap.
        g.groupGetCard2WithParam({gid, pageIndex, timestamp}, std::move(done));
    });
    verifyResponse(reply, details({{"groupId", gid}, {"pageIndex", pageIndex}}));
    return reply;
}

// Reads all card pages into one reply and passes it to result after the loop, on the calling
// thread. The combined stamp_time is that of the last reply, or -1 if a page got no reply; cards
// read before that point are still included.
void GroupServiceAgent::queryGroupMemberCardInfo(
    int64_t gid, int64_t timestamp,
    const std::function<void(std::shared_ptr<ZuIMSGroupMemberCardResponse>)>& result) {
    auto combined = std::make_shared<ZuIMSGroupMemberCardResponse>();
    combined->gid = gid;
    // Creates the list up front, so the insert below has something to append to and the receiver
    // gets an empty list rather than a missing one.
    combined->arrInfo.emplace();
    for (int64_t page = 0;; ++page) {
        auto reply = queryGroupMemberCardInfo(gid, timestamp, page);
        if (!reply) {
            combined->stamp_time = -1;
            break;
        }
        combined->stamp_time = reply->stamp_time;
        const bool more = reply->ackCode == 210;
        // Code 210 means cards with more to follow, 200 the last cards. Any other code, such as
        // 281, adds nothing and ends the loop.
        if ((reply->ackCode == 200 || more) && reply->arrInfo)
            combined->arrInfo->insert(combined->arrInfo->end(), reply->arrInfo->begin(),
                                      reply->arrInfo->end());
        if (!more)
            break;
    }
    if (result)
        result(combined);
}

// True says that a reply arrived, whatever its ack code; false means no module or no reply.
bool GroupServiceAgent::updateGroupMemberCardInfo(int64_t gid, int64_t memberId,
                                                  const std::map<std::string, std::string>& card) {
    auto* m = module();
    if (!m)
        return false;
    auto reply = call<ZuIMSGroupMemberCardRequest>(*m, [&](ZUIMSGroupModule& g, auto done) {
        g.groupSetCard2WithParam({gid, memberId, card}, std::move(done));
    });
    return reply != nullptr;
}

// This goes through the query module, so it starts from the client instead of module(). Without a
// client the completion is failed explicitly, and the caller gets an error rather than silence.
void GroupServiceAgent::queryGetListChange(
    int64_t timestamp, Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    auto client = zuServer();
    if (!client) {
        result.fail(makeError(kLibraryErrorDomain, -1, "no protocol client"));
        return;
    }
    client->qureyModule().queryGetListChange({timestamp, kGroupListType}, std::move(result));
}

}  // namespace quenda
