// The tip messages that the topic notices put into the topic's chat.

#include <nlohmann/json.hpp>

#include "model/message/ZuBMMessage.h"

namespace quenda {
namespace {

// Turns an absent text into an empty one, so the param keys built from it are present and hold a
// string. A reader of the param can't tell an absent name from an empty one.
std::string noticeTextOf(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

// Gives one JSON object per member, in the order of the notice. Starting from an explicit array
// matters for an empty list: it yields [] and not null.
nlohmann::json membersParam(const std::vector<TopicNoticeMember>& members) {
    nlohmann::json out = nlohmann::json::array();
    for (const TopicNoticeMember& m : members) {
        out.push_back({{"uid", m.uid},
                       {"lid", noticeTextOf(m.lid)},
                       {"name", noticeTextOf(m.name)},
                       {"srcType", m.srcType},
                       {"srcId", m.srcId},
                       {"abi", m.abi}});
    }
    return out;
}

// The shared param of the add and delete notices. Since both have the same keys, only the sysType
// passed next to it tells them apart.
nlohmann::json membersChangeParam(const TopicMembersNotice& notice) {
    return {{"manager", notice.manager},
            {"manager_lid", noticeTextOf(notice.manager_lid)},
            {"manager_name", noticeTextOf(notice.manager_name)},
            {"topicName", noticeTextOf(notice.topicName)},
            {"members", membersParam(notice.members)}};
}

}  // namespace

// The common path of the topic notices below: each passes its topic id, base message id, sysType
// code and a JSON param, and gets back the tip that topicNoticeMessage builds for the topic's
// character.
std::shared_ptr<ZuBMMessage> ZuBMMessage::topicTipMessage(std::weak_ptr<IMessageServices> services,
                                                          int64_t topicID, int64_t s_basemsgid,
                                                          int32_t sysType,
                                                          const nlohmann::json& param) {
    // This message is used only to look up the character; the one returned comes from
    // topicNoticeMessage. The services pointer is copied here because it is still needed for that
    // call, where it is moved.
    auto message = std::make_shared<ZuBMMessage>(services);
    // The topic's own character when its manager knows it, else a bare one of that id.
    auto topic = message->characterById(topicID, ZUBMChatType::Topic, false);
    // The cast keeps non-negative ids as they are, while a negative one would wrap to a huge
    // value: -1 becomes 2^64 - 1.
    return topicNoticeMessage(std::move(services), topic, static_cast<uint64_t>(s_basemsgid),
                              sysType, param);
}

// The owner goes in under its own three keys, apart from the member list, which is passed on as
// received without adding or removing the owner.
std::shared_ptr<ZuBMMessage> ZuBMMessage::createWithTopicCreateNotify(
    std::weak_ptr<IMessageServices> services, const TopicCreateNotice& notice) {
    return topicTipMessage(std::move(services), notice.topicID, notice.s_basemsgid, 300,
                           {{"owner_uid", notice.owner_uid},
                            {"owner_lid", noticeTextOf(notice.owner_lid)},
                            {"owner_name", noticeTextOf(notice.owner_name)},
                            {"members", membersParam(notice.members)}});
}

// Both set_name and name are put in, each empty when the notice lacks it, and is_auto_name is
// passed through unchanged. Nothing here renames the topic character; the new values only travel
// in the param.
std::shared_ptr<ZuBMMessage> ZuBMMessage::setWithTopicInfoNotify(
    std::weak_ptr<IMessageServices> services, const TopicInfoNotice& notice) {
    return topicTipMessage(std::move(services), notice.topicID, notice.s_basemsgid, 301,
                           {{"uid", notice.uid},
                            {"lid", noticeTextOf(notice.lid)},
                            {"set_name", noticeTextOf(notice.set_name)},
                            {"name", noticeTextOf(notice.name)},
                            {"is_auto_name", notice.is_auto_name}});
}

// The person's name is stored under "nickname" here, while the member entries of the other notices
// use "name", so code that reads the param has to choose the key by sysType.
std::shared_ptr<ZuBMMessage> ZuBMMessage::updateWithTopicQuitNotify(
    std::weak_ptr<IMessageServices> services, const TopicQuitNotice& notice) {
    return topicTipMessage(std::move(services), notice.topicID, notice.s_basemsgid, 303,
                           {{"uid", notice.uid},
                            {"lid", noticeTextOf(notice.lid)},
                            {"nickname", noticeTextOf(notice.nickname)},
                            {"topicName", noticeTextOf(notice.topicName)}});
}

// With two members added, the tip is still a single message, whose "members" array has two
// entries.
std::shared_ptr<ZuBMMessage> ZuBMMessage::updateWithTopicAddMemberNotify(
    std::weak_ptr<IMessageServices> services, const TopicMembersNotice& notice) {
    return topicTipMessage(std::move(services), notice.topicID, notice.s_basemsgid, 304,
                           membersChangeParam(notice));
}

// The members listed are the ones removed, in the same layout as for an addition.
std::shared_ptr<ZuBMMessage> ZuBMMessage::updateWithTopicDeleteMemberNotify(
    std::weak_ptr<IMessageServices> services, const TopicMembersNotice& notice) {
    return topicTipMessage(std::move(services), notice.topicID, notice.s_basemsgid, 305,
                           membersChangeParam(notice));
}

// The name is taken from the notice and not from the topic character, so the param carries it even
// when only a bare character of that id was found.
std::shared_ptr<ZuBMMessage> ZuBMMessage::updateWithTopicDisbandNotify(
    std::weak_ptr<IMessageServices> services, const TopicDisbandNotice& notice) {
    return topicTipMessage(std::move(services), notice.topicID, notice.s_basemsgid, 306,
                           {{"topicName", noticeTextOf(notice.topicName)}});
}

// The param holds just the two values from the notice, with no topic name or member list.
std::shared_ptr<ZuBMMessage> ZuBMMessage::updateWithTopicLimitNotify(
    std::weak_ptr<IMessageServices> services, const TopicLimitNotice& notice) {
    return topicTipMessage(std::move(services), notice.topicID, notice.s_basemsgid, 306,
                           {{"max", notice.max}, {"collectCount", notice.collectCount}});
}

}  // namespace quenda
