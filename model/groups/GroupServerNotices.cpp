// The group notices of the server: cache upkeep through the change handlers, then the box or
// tip message of the notice for the message service.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/groups/GroupDataProvider.h"
#include "model/groups/GroupManager.h"
#include "model/groups/MemberLists.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/protocol/ZUIMSGroupNotices.h"
#include "runtime/base/Date.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Exception.h"

namespace quenda {

namespace {

// These codes go to groupMessage as its type argument and from there, unchanged, to
// sysMessageWithGroupNotify of either message class, so box and tip messages for the same notice
// share one code.
constexpr int32_t kJoinRequest = 200, kJoinAnswer = 201, kMemberQuit = 210, kManagersAdded = 220,
                  kManagersRemoved = 221, kMembersAdded = 225, kMembersRemoved = 226,
                  kTransferRequest = 230, kTransferAnswer = 231, kOwnerChanged = 232,
                  kDisbanded = 240;

bool contains(const std::vector<int64_t>& ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// dispatchMessage copies the sink under this same mutex, so a replacement takes effect from the
// next message that is sent.
void GroupManager::setMessageSink(MessageSink sink) {
    std::lock_guard lock(mutex_);
    messageSink_ = std::move(sink);
}

// Held weakly, so the manager does not keep the message services alive. groupMessage hands the
// weak pointer on as it is, without locking it.
void GroupManager::setMessageServices(std::weak_ptr<IMessageServices> services) {
    std::lock_guard lock(mutex_);
    messageServices_ = std::move(services);
}

// Tries the person cache, then one fetch followed by a second look in the cache, and falls back to
// the id as text. With uid 42 neither cached nor found by the fetch, the result is "42", so
// callers always have something to show.
std::string GroupManager::displayNameOf(int64_t uid) {
    GroupPersonSource persons;
    {
        // The callbacks are copied here and called after the lock is released, so neither a fetch
        // nor a cache lookup runs while mutex_ is held.
        std::lock_guard lock(mutex_);
        persons = persons_;
    }
    // Either callback may be unset. Calling an empty std::function would throw, hence the test
    // before each use.
    auto person = persons.cachedPerson ? persons.cachedPerson(uid) : nullptr;
    if (!person && persons.retrievePersons) {
        runNoticeStep("retrievePersons", [&] { persons.retrievePersons({uid}, {0}); });
        person = persons.cachedPerson ? persons.cachedPerson(uid) : nullptr;
    }
    // A person who has no name, or an empty one, is treated like an unknown person and shown by
    // number.
    const auto name = person ? person->displayName() : std::nullopt;
    return name && !name->empty() ? *name : std::to_string(uid);
}

// Tries groupById first and turns to the display cache when that leaves no group. Several handlers
// ignore the result and call this only so that the lookup has happened before groupMessage reads
// the group from the display cache.
std::shared_ptr<ZuBMGroup> GroupManager::noticeGroup(int64_t groupId) {
    std::shared_ptr<ZuBMGroup> group;
    runNoticeStep("getGroupById", [&] { group = groupById(groupId); });
    return group ? group : getCachedGroupByIdForUIDisplay(GroupId(groupId));
}

// The names are thrown away; what counts is that displayNameOf fetches each person who is not
// cached yet. Ids are handled one by one, so three uncached members mean three retrievePersons
// calls.
void GroupManager::lookUpPersons(const std::vector<int64_t>& ids) {
    for (int64_t id : ids)
        displayNameOf(id);
}

// Builds the message without sending it; dispatchMessage does that. The box flag picks
// ZuBMSysMessage over ZuBMMessage, and without a noticeTime the send time is passed on empty.
std::shared_ptr<ZuBMMessage> GroupManager::groupMessage(bool box, int64_t groupId, int32_t type,
                                                        std::optional<bool> agree,
                                                        const nlohmann::json& param,
                                                        std::optional<int64_t> noticeTime) {
    std::weak_ptr<IMessageServices> services;
    {
        std::lock_guard lock(mutex_);
        services = messageServices_;
    }
    auto group = getCachedGroupByIdForUIDisplay(GroupId(groupId));
    std::optional<Date> sendTime;
    if (noticeTime)
        sendTime = Date(static_cast<double>(*noticeTime));
    if (box) {
        // The test asks whether an answer is present, not whether it is yes: an agree holding
        // false still takes the overload with the answer, and only std::nullopt takes the one
        // without.
        return agree ? ZuBMSysMessage::sysMessageWithGroupNotify(services, group, type, *agree,
                                                                 param, sendTime)
                     : ZuBMSysMessage::sysMessageWithGroupNotify(services, group, type, param,
                                                                 sendTime);
    }
    return agree ? ZuBMMessage::sysMessageWithGroupNotify(services, group, type, *agree, param,
                                                          sendTime)
                 : ZuBMMessage::sysMessageWithGroupNotify(services, group, type, param, sendTime);
}

// Last step of the handlers that tell the user something. A null message ends here silently, while
// a message without a sink is logged and dropped, not kept for a sink set later.
void GroupManager::dispatchMessage(const std::shared_ptr<ZuBMMessage>& message, int64_t baseId) {
    if (!message)
        return;
    // Zero stands for no base message id, so the setter is skipped and the message keeps what it
    // was built with. Handlers whose notice supplies no such id pass 0.
    if (baseId != 0)
        message->setS_basemsgid(static_cast<uint64_t>(baseId));
    MessageSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = messageSink_;
    }
    if (!sink) {
        QUENDA_LOG(3, "no message service: a group notice message is dropped");
        return;
    }
    // Called on a copy after the lock is released, so a sink that calls back into the manager does
    // not meet a mutex_ held by this method.
    sink(message);
}

// Refreshes the group and sends no message. When the list of changed properties names inner_group,
// the switch to an external group is handled before the general update.
void GroupManager::set_info_notify(const ZuIMSSetInfoNotifyResult* notice) {
    if (!notice)
        return;
    const auto& changed = notice->changedProperties;
    if (std::find(changed.begin(), changed.end(), "inner_group") != changed.end())
        handleCorpGroupToExternal(notice->gid);
    runNoticeStep("handleGroupUpdate", [&] { handleGroupUpdate(notice->gid); });
}

// Passes on the monicker and scheme carried by the notice itself, where the other update handlers
// pass only the group id. No message is sent.
void GroupManager::personal_notify(const ZuIMSGroupPersonalNotifyResponse* notice) {
    if (!notice)
        return;
    runNoticeStep("handleUserGroupUpdate",
                  [&] { handleUserGroupUpdate(notice->gid, notice->monicker, notice->scheme); });
}

void GroupManager::info_notify(const ZuIMSGroupInfoNotify* notice) {
    if (!notice)
        return;
    runNoticeStep("handleGroupUpdate", [&] { handleGroupUpdate(notice->gid); });
}

// Whether the signed-in user is among the new members decides three things: handleGroupAdd or at
// most an update, box or tip message, and the flag given to handleGroupAddMembers. For user 7 and
// members {7, 9} the group is added and a box message goes out; for members {9} it is a tip.
void GroupManager::add_member_notify(const ZuIMSGroupAddMemberNotifyObject* notice) {
    if (!notice || notice->members.empty())
        return;
    const int64_t gid = notice->gid;
    const bool addsMe = contains(notice->members, signedInUserId());
    auto group = noticeGroup(gid);
    lookUpPersons({notice->manager});
    lookUpPersons(notice->members);
    if (addsMe) {
        runNoticeStep("handleGroupAdd", [&] { handleGroupAdd(gid); });
    } else {
        // Only a new member who is also a manager calls for a group update. One update covers the
        // whole group, so the loop stops at the first match.
        for (int64_t id : notice->members) {
            if (group->isManager(id)) {
                runNoticeStep("handleGroupUpdate", [&] { handleGroupUpdate(gid); });
                break;
            }
        }
    }
    const nlohmann::json param{{"managerId", notice->manager},
                               {"memberIdList", notice->members},
                               {"needIdList", notice->members},
                               {"isQuiet", notice->quiet},
                               {"type", notice->type}};
    // The message is built before the member change is applied but sent after it, so the sink
    // receives it once that step has run.
    auto message = groupMessage(addsMe, gid, kMembersAdded, std::nullopt, param, std::nullopt);
    runNoticeStep("handleGroupAddMembers",
                  [&] { handleGroupAddMembers(gid, notice->members, addsMe); });
    dispatchMessage(message, notice->s_basemsgid);
}

// If the signed-in user is among those removed, the whole group goes first and the message becomes
// a box message. The member removal runs in both cases, and sending comes last.
void GroupManager::delete_member_notify(const ZuIMSGroupDeleteMemberNotifyObject* notice) {
    if (!notice)
        return;
    const int64_t gid = notice->gid;
    const bool removesMe = contains(notice->members, signedInUserId());
    noticeGroup(gid);
    lookUpPersons({notice->manager});
    lookUpPersons(notice->members);
    if (removesMe)
        handleGroupRemove(gid);
    const nlohmann::json param{{"managerId", notice->manager},
                               {"needIdList", notice->members},
                               {"memberIdList", notice->members}};
    auto message = groupMessage(removesMe, gid, kMembersRemoved, std::nullopt, param, std::nullopt);
    handleGroupRemoveMembers(gid, notice->members);
    dispatchMessage(message, notice->s_basemsgid);
}

// Always a box message, stamped with the time of the notice. No separate person lookup is needed,
// since displayNameOf already fetches the applicant while the parameters are built.
void GroupManager::join_notify(const ZuIMSGroupJoinNotifyObject* notice) {
    if (!notice)
        return;
    noticeGroup(notice->gid);
    nlohmann::json param{{"applicantId", notice->applicant},
                         {"needIdList", std::vector<int64_t>{notice->applicant}},
                         {"applicantDisplayName", displayNameOf(notice->applicant)},
                         {"reqSeqID", notice->reqSeqID}};
    // The key is added only when the applicant wrote a note, so a reader of the parameters must
    // expect it to be absent.
    if (notice->requestNote)
        param["requestNote"] = *notice->requestNote;
    dispatchMessage(
        groupMessage(true, notice->gid, kJoinRequest, std::nullopt, param, notice->time), 0);
}

// There are four outcomes. Joined and me: group and member are added, box message. Joined and
// someone else: member added, tip. Refused and me: box message only. Refused and someone else:
// nothing is sent.
void GroupManager::join_ack_notify(const ZuIMSGroupJoinAckNotifyObject* notice) {
    if (!notice)
        return;
    const int64_t gid = notice->gid;
    const bool isMe = notice->applicant == signedInUserId();
    // Joined when the managers agreed or the group lets anyone in.
    const bool joined = notice->agree || notice->autoJoin;
    noticeGroup(gid);
    std::vector<int64_t> need{notice->applicant};
    // Manager 0 means that no manager is named, so it must not be looked up as a person. With
    // applicant 5, needIdList is [5] for manager 0 and [5, 8] for manager 8.
    if (notice->manager != 0) {
        need.push_back(notice->manager);
        lookUpPersons({notice->manager});
    }
    const nlohmann::json param{{"agreeValue", joined},
                               {"applicantId", notice->applicant},
                               {"applicantDisplayName", displayNameOf(notice->applicant)},
                               {"needIdList", need},
                               {"managerId", notice->manager}};
    if (joined) {
        if (isMe)
            runNoticeStep("handleGroupAdd", [&] { handleGroupAdd(gid); });
        runNoticeStep("handleGroupAddMembers",
                      [&] { handleGroupAddMembers(gid, {notice->applicant}, isMe); });
    } else if (!isMe) {
        return;  // another user's refused request: nothing to tell
    }
    // Passes joined rather than notice->agree, so an automatic join is reported as accepted even
    // if agree is false.
    dispatchMessage(groupMessage(isMe, gid, kJoinAnswer, joined, param, notice->time), 0);
}

// The notice supplies the group and the request id; the owner comes from the group object. The
// reqSeqID travels along because an answer through GroupServiceAgent::replyGroupTransfer takes
// such an id.
void GroupManager::transfer_notify(const ZuIMSGroupTransferNotifyObject* notice) {
    if (!notice)
        return;
    auto group = noticeGroup(notice->gid);
    const nlohmann::json param{{"ownerId", group->owner()},
                               {"needIdList", std::vector<int64_t>{group->owner()}},
                               {"reqSeqID", notice->reqSeqID}};
    dispatchMessage(
        groupMessage(true, notice->gid, kTransferRequest, std::nullopt, param, std::nullopt), 0);
}

// A refusal is a box message and an acceptance a tip, hence the negated flag. Nothing is updated
// here; transfer_success_notify does that.
void GroupManager::transfer_ack_notify(const ZuIMSGroupTransferAckNotifyObject* notice) {
    if (!notice)
        return;
    noticeGroup(notice->gid);
    const nlohmann::json param{{"agreeValue", notice->agree},
                               {"acceptorId", notice->acceptor},
                               {"needIdList", std::vector<int64_t>{notice->acceptor}},
                               {"acceptorDisplayName", displayNameOf(notice->acceptor)}};
    dispatchMessage(groupMessage(!notice->agree, notice->gid, kTransferAnswer, notice->agree, param,
                                 std::nullopt),
                    0);
}

// The group update runs before the message is built, and the message is a tip for whoever receives
// the notice, the new owner included.
void GroupManager::transfer_success_notify(const ZuIMSGroupTransferSuccessAckNotifyObject* notice) {
    if (!notice)
        return;
    noticeGroup(notice->gid);
    lookUpPersons({notice->newOwner});
    runNoticeStep("handleGroupUpdate", [&] { handleGroupUpdate(notice->gid); });
    const nlohmann::json param{{"needIdList", std::vector<int64_t>{notice->newOwner}},
                               {"newOwnerId", notice->newOwner}};
    dispatchMessage(
        groupMessage(false, notice->gid, kOwnerChanged, std::nullopt, param, std::nullopt), 0);
}

void GroupManager::quit_notify(const ZuIMSGroupQuitNotifyObject* notice) {
    if (!notice)
        return;
    const bool isMe = notice->imid == signedInUserId();
    if (isMe)
        handleGroupRemove(notice->gid);
    noticeGroup(notice->gid);
    lookUpPersons({notice->imid});
    handleGroupRemoveMembers(notice->gid, {notice->imid});
    const nlohmann::json param{{"needIdList", std::vector<int64_t>{notice->imid}},
                               {"memberId", notice->imid}};
    dispatchMessage(groupMessage(isMe, notice->gid, kMemberQuit, std::nullopt, param, std::nullopt),
                    0);
}

// The name is taken from the notice, so the text does not depend on the group that has just been
// removed. A missing name becomes an empty string.
void GroupManager::disband_notify(const ZuIMSGroupDisbandNotifyObject* notice) {
    if (!notice)
        return;
    noticeGroup(notice->gid);
    handleGroupRemove(notice->gid);
    const nlohmann::json param{{"name", notice->name.value_or("")}};
    dispatchMessage(groupMessage(true, notice->gid, kDisbanded, std::nullopt, param, std::nullopt),
                    0);
}

// The group update always runs, but a signed-in owner gets no message. Anyone else gets one: a box
// message if they are among the new managers, otherwise a tip.
void GroupManager::add_manager_notify(const ZuIMSGroupManagerNotifyObject* notice) {
    if (!notice)
        return;
    const int64_t me = signedInUserId();
    runNoticeStep("handleGroupUpdate", [&] { handleGroupUpdate(notice->gid); });
    noticeGroup(notice->gid);
    lookUpPersons({notice->owner});
    lookUpPersons(notice->managers);
    if (notice->owner == me)
        return;
    const nlohmann::json param{{"ownerId", notice->owner},
                               {"needIdList", notice->managers},
                               {"managerIdList", notice->managers}};
    dispatchMessage(groupMessage(contains(notice->managers, me), notice->gid, kManagersAdded,
                                 std::nullopt, param, std::nullopt),
                    notice->s_basemsgid);
}

// Narrower than add_manager_notify: after the update, only a user who lost the manager role is
// told, and by a tip rather than a box message.
void GroupManager::delete_manager_notify(const ZuIMSGroupManagerNotifyObject* notice) {
    if (!notice)
        return;
    runNoticeStep("handleGroupUpdate", [&] { handleGroupUpdate(notice->gid); });
    noticeGroup(notice->gid);
    lookUpPersons({notice->owner});
    lookUpPersons(notice->managers);
    if (!contains(notice->managers, signedInUserId()))
        return;
    const nlohmann::json param{{"ownerId", notice->owner},
                               {"needIdList", notice->managers},
                               {"managerIdList", notice->managers}};
    dispatchMessage(
        groupMessage(false, notice->gid, kManagersRemoved, std::nullopt, param, std::nullopt),
        notice->s_basemsgid);
}

}  // namespace quenda
