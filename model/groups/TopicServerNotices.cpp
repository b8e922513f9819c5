// The topic notices of the server: cache upkeep, events and the tip message of each notice.
#include "model/entity/ZuBMTopic.h"
#include "model/groups/MemberLists.h"
#include "model/groups/TopicDataProvider.h"
#include "model/groups/TopicManager.h"
#include "model/message/TopicNotices.h"
#include "model/message/ZuBMMessage.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Exception.h"

namespace quenda {

namespace {

// An absent member list becomes an empty one, so the message builders need not tell the two apart.
// The initializer is positional and must follow the field order of TopicNoticeMember.
std::vector<TopicNoticeMember> membersOf(
    const std::optional<std::vector<ZuIMSTopicMemberObject>>& members) {
    std::vector<TopicNoticeMember> out;
    for (const auto& m : members.value_or(std::vector<ZuIMSTopicMemberObject>{}))
        out.push_back({m.uid, m.lid, m.name, m.srcType, m.srcID, m.abi});
    return out;
}

// Serves both the add and the delete notice, which arrive as the same protocol type. The fields
// are positional here too.
TopicMembersNotice membersNotice(const ZuIMSTopicAddMemeberNotify& n) {
    return {n.topicID,      n.s_basemsgid, n.manager,           n.manager_lid,
            n.manager_name, n.topicName,   membersOf(n.members)};
}

}  // namespace

void TopicManager::setMessageSink(MessageSink sink) {
    std::lock_guard lock(mutex_);
    messageSink_ = std::move(sink);
}

void TopicManager::setMessageServices(std::weak_ptr<IMessageServices> services) {
    std::lock_guard lock(mutex_);
    messageServices_ = std::move(services);
}

// Hands out a copy, so the lock is already released when a handler builds its message with it.
std::weak_ptr<IMessageServices> TopicManager::messageServices() const {
    std::lock_guard lock(mutex_);
    return messageServices_;
}

void TopicManager::dispatchSysMessage(const std::shared_ptr<ZuBMMessage>& message) {
    MessageSink sink;
    {
        // The sink is copied under the lock and called after it, so a sink that calls
        // setMessageSink or messageServices does not meet a mutex held by this thread.
        std::lock_guard lock(mutex_);
        sink = messageSink_;
    }
    // A null message is ignored silently, before the sink is checked, so the log entry below
    // appears only when a real message is lost.
    if (!message)
        return;
    if (!sink) {
        QUENDA_LOG(3, "no message service: a topic notice message is dropped");
        return;
    }
    sink(message);
}

void TopicManager::server_modify_info_notify(const ZuIMSTopicServerModifyInfoNotify* notice) {
    if (!notice)
        return;
    runNoticeStep("handleTopicUpdate", [&] { handleTopicUpdate(notice->topicID); });
}

void TopicManager::personal_notify(const ZuIMSTopicSetMsgSchemeNotify* notice) {
    if (!notice)
        return;
    runNoticeStep("handleTopicUpdate", [&] { handleTopicUpdate(notice->topicID); });
}

void TopicManager::set_info_notify(const ZuIMSSetInfoNotify* notice) {
    if (!notice)
        return;
    // The topic update step runs before the message is dispatched. The message is built from the
    // notice alone, not from the cached topic, so it needs no result of that step.
    runNoticeStep("handleTopicUpdate", [&] { handleTopicUpdate(notice->topicID); });
    dispatchSysMessage(ZuBMMessage::setWithTopicInfoNotify(
        messageServices(), {notice->topicID, notice->s_basemsgid, notice->uid, notice->lid,
                            notice->set_name, notice->name, notice->is_auto_name}));
}

void TopicManager::create_notify(const ZuIMSCreateTopicNotify* notice) {
    if (!notice)
        return;
    runNoticeStep("getTopicById", [&] {
        auto topic = topicById(notice->topicID);
        // Only the owner adds the topic on this notice. For any other user, or when the topic
        // cannot be found, the cache step does nothing and the message is still dispatched.
        if (topic && topic->owner() == signedInUserId())
            handleTopicAdd(notice->topicID);
    });
    dispatchSysMessage(ZuBMMessage::createWithTopicCreateNotify(
        messageServices(), {notice->topicID, notice->s_basemsgid, notice->owner_uid,
                            notice->owner_lid, notice->owner_name, membersOf(notice->members)}));
}

void TopicManager::add_member_notify(const ZuIMSTopicAddMemeberNotify* notice) {
    // A notice without members or without the manager's lid is dropped whole: no cache change and
    // no message. The delete notice is less strict and goes on with an absent list.
    if (!notice || !notice->members || notice->members->empty() || !notice->manager_lid ||
        notice->manager_lid->empty())
        return;
    const int64_t me = signedInUserId();
    std::vector<int64_t> ids;
    bool addsMe = false;
    for (const auto& member : *notice->members) {
        ids.push_back(member.uid);
        // The signed-in user stays in ids as well. For user 7 and members {5, 7}, ids is {5, 7}
        // and addsMe is true, so the topic is added first and then both members.
        addsMe = addsMe || member.uid == me;
    }
    // This must stay ahead of the member step, so that a topic new to this user is added before
    // its members are handled.
    if (addsMe)
        runNoticeStep("handleTopicAdd", [&] { handleTopicAdd(notice->topicID); });
    runNoticeStep("handleTopicAddMembers",
                  [&] { handleTopicAddMembers(notice->topicID, ids, addsMe); });
    dispatchSysMessage(
        ZuBMMessage::updateWithTopicAddMemberNotify(messageServices(), membersNotice(*notice)));
}

void TopicManager::delete_member_notify(const ZuIMSTopicAddMemeberNotify* notice) {
    if (!notice)
        return;
    const int64_t me = signedInUserId();
    // Every listed member leaves the cached list, also those after the signed-in user.
    std::vector<int64_t> ids;
    bool removesMe = false;
    // An absent list counts as empty: ids stays empty, the topic is kept and the message is still
    // dispatched.
    for (const auto& member : notice->members.value_or(std::vector<ZuIMSTopicMemberObject>{})) {
        ids.push_back(member.uid);
        removesMe = removesMe || member.uid == me;
    }
    // The topic goes only if the signed-in user is among the removed. The flag is false here,
    // whereas a quit or a disband passes true.
    if (removesMe)
        runNoticeStep("handleTopicRemove", [&] { handleTopicRemove(notice->topicID, false); });
    handleTopicRemoveMembers(notice->topicID, ids);
    dispatchSysMessage(
        ZuBMMessage::updateWithTopicDeleteMemberNotify(messageServices(), membersNotice(*notice)));
}

void TopicManager::quit_notify(const ZuIMSTopicQuitNotify* notice) {
    if (!notice)
        return;
    // The user's own quit removes the topic and then also the member entry; someone else's quit
    // only takes that one uid off the member list.
    if (notice->uid == signedInUserId())
        runNoticeStep("handleTopicRemove", [&] { handleTopicRemove(notice->topicID, true); });
    handleTopicRemoveMembers(notice->topicID, {notice->uid});
    dispatchSysMessage(ZuBMMessage::updateWithTopicQuitNotify(
        messageServices(), {notice->topicID, notice->s_basemsgid, notice->uid, notice->lid,
                            notice->nickname, notice->topicName}));
}

void TopicManager::disband_notify(const TopicDisbandNotice* notice) {
    if (!notice)
        return;
    // Only a cached topic needs upkeep, but the message goes out either way. The topic is marked
    // as no longer existing before its removal, so the removal step already finds the mark on it.
    if (auto topic = getCachedTopicById(TopicId(notice->topicID))) {
        topic->setIsExisting(false);
        runNoticeStep("handleTopicRemove", [&] { handleTopicRemove(notice->topicID, true); });
    }
    dispatchSysMessage(ZuBMMessage::updateWithTopicDisbandNotify(messageServices(), *notice));
}

void TopicManager::limit_notify(const TopicLimitNotice* notice) {
    if (!notice)
        return;
    // A limit notice changes no cached state, so it has no upkeep step and ends in the message
    // alone.
    dispatchSysMessage(ZuBMMessage::updateWithTopicLimitNotify(messageServices(), *notice));
}

}  // namespace quenda
