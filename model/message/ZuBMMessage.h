#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/IConversationMessage.h"
#include "model/message/MsgRequestFields.h"
#include "model/message/TopicNotices.h"
#include "model/message/ZuBMMessageBody.h"
#include "runtime/base/ChatTypes.h"
#include "runtime/base/Date.h"
#include "runtime/base/Ids.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDAOMessage.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class IMessageServices;
class ZuBMBaseCharacter;

// The message status codes.
namespace ZuBMMessageStatus {
inline constexpr int32_t Waiting = 1;   // waiting to be sent
inline constexpr int32_t Sending = -1;  // in flight
inline constexpr int32_t Sent = 2;
inline constexpr int32_t Failed = 3;
inline constexpr int32_t Received = 4;  // received, not yet complete
inline constexpr int32_t GroupNotice = 5;
inline constexpr int32_t TopicNotice = 6;
}  // namespace ZuBMMessageStatus

// One chat message (or one part of a split one): its ids, parties, times, status and body.
// A message is filled on one queue and then handed on; it is not meant to be written from two
// threads at once. The store id, the status and the server ids are the exception: the store and
// the send acknowledgement set them on their own queues after the message was handed to the
// conversation list and the chat, which read them meanwhile; those fields are atomic.
class ZuBMMessage : public IConversationMessage, public std::enable_shared_from_this<ZuBMMessage> {
  public:
    using CharacterPtr = std::shared_ptr<ZuBMBaseCharacter>;

    explicit ZuBMMessage(std::weak_ptr<IMessageServices> bizFacadeImp = {});
    ~ZuBMMessage() override;

    // --- ids and kinds -----------------------------------------------------------------------
    int64_t messageId() const override { return messageId_; }
    void setMessageId(int64_t id) { messageId_ = id; }
    ZUBMChatType chatType() const { return chatType_; }
    void setChatType(ZUBMChatType chatType) { chatType_ = chatType; }
    int32_t messageType() const override { return messageType_; }
    void setMessageType(int32_t type) { messageType_ = type; }
    int32_t status() const { return status_; }
    void setStatus(int32_t status) { status_ = status; }
    uint64_t s_basemsgid() const override { return s_basemsgid_; }
    void setS_basemsgid(uint64_t id) { s_basemsgid_ = id; }
    uint64_t s_msgid() const { return s_msgid_; }
    void setS_msgid(uint64_t id) { s_msgid_ = id; }
    uint64_t s_msgid2() const override { return s_msgid2_; }
    void setS_msgid2(uint64_t id) { s_msgid2_ = id; }
    uint64_t c_basemsgid() const { return c_basemsgid_; }
    void setC_basemsgid(uint64_t id) { c_basemsgid_ = id; }
    uint64_t c_msgid() const { return c_msgid_; }
    void setC_msgid(uint64_t id) { c_msgid_ = id; }
    // The part chain of a split message: this part's number and the next one's (0: last).
    int64_t subId() const { return subId_; }
    void setSubId(int64_t id) { subId_ = id; }
    int64_t nextSubId() const { return nextSubId_; }
    void setNextSubId(int64_t id) { nextSubId_ = id; }
    int64_t mid() const { return mid_; }
    void setMid(int64_t mid) { mid_ = mid; }
    int64_t unReceived() const { return unReceived_; }
    void setUnReceived(int64_t value) { unReceived_ = value; }
    bool isReadPubOffline() const { return isReadPubOffline_; }
    void setIsReadPubOffline(bool value) { isReadPubOffline_ = value; }
    // The message was recalled.
    bool isCancel() const { return isCancel_; }
    void setIsCancel(bool value) { isCancel_ = value; }
    // The user's message that the store refused to keep (a full disk), so it was not sent
    // either: it lives on screen only, while its chat is open, and may be sent again from there.
    bool isUnstored() const { return isUnstored_; }
    void setIsUnstored(bool value) { isUnstored_ = value; }

    // --- times -------------------------------------------------------------------------------
    std::optional<Date> sendTime() const override { return sendTime_; }
    void setSendTime(std::optional<Date> time) { sendTime_ = time; }
    // The date shown: its own when set, else the send time.
    std::optional<Date> displayTime() const override;
    void setDisplayTime(std::optional<Date> time) { displayTime_ = time; }

    // --- parties -----------------------------------------------------------------------------
    const CharacterPtr& addresser() const { return addresser_; }
    void setAddresser(CharacterPtr character) { addresser_ = std::move(character); }
    const CharacterPtr& addressee() const { return addressee_; }
    void setAddressee(CharacterPtr character) { addressee_ = std::move(character); }
    // The peer of the chat.
    const CharacterPtr& opposite() const { return opposite_; }
    void setOpposite(CharacterPtr character) { opposite_ = std::move(character); }

    // --- body --------------------------------------------------------------------------------
    const ZuBMMessageBody& content() const { return content_; }
    const std::vector<ZuBMMessageContentPtr>& contents() const { return content_.contents(); }
    // Replaces the contents; the kept body text is dropped.
    void setContents(std::vector<ZuBMMessageContentPtr> contents);
    int32_t bodyType() const override { return content_.bodyType(); }
    // The body text as received or stored, without characters XML does not allow; absent until
    // a body was read or getDAOMessage worked one out.
    const std::optional<std::string>& normalBody() const { return normalBody_; }
    // The body text in the stored form: the JSON of the system content of a system body, else
    // the XML body.
    std::string getBodyText() const;
    // Reads a body text (XML, or the JSON of a system content) into the contents and keeps it
    // as the normal body. An error when the text is neither; the contents are then empty.
    Result<void> setBodyText(std::string_view text);
    // The uids of the mentioned users, in body order.
    std::vector<UserId> atUids() const;

    // --- conversions -------------------------------------------------------------------------
    MsgRequestFields getMsgRequestObj() const;
    // The request of a temporary message to a stranger: chat type 4 with the verification.
    MsgRequestFields getTempMsgRequestObj(const SecurityVerification& verification) const;
    ZuBMDAOMessage getDAOMessage();
    // Fills the message from a stored record, then calls the completion (an error when the
    // stored body could not be read; the other fields are filled all the same).
    virtual void updateWithDAOMessage(const ZuBMDAOMessage& record, Completion<void> result);
    // Fills the message from a notice of a received (or synchronised) message: ids, chat type,
    // parties, send time, "mid", "unreceived", the recalled state and the body. An error when
    // the body does not read; the other fields are filled all the same.
    Result<void> updateWithMsgNotify(const MsgNotifyFields& notice);
    // A change keyed by property names as one keyed by the message tables' columns; keys that
    // name no column are dropped.
    static SqlChange getDAOChangeWithChange(const SqlChange& change);

    // "你撤回了一条消息" for the user's own message, else "%@撤回了一条消息" with the sender's
    // name card in the group (group chats) or display name.
    std::string recallDesc() const;
    // Whether the message is the user's own (its recall line speaks to the user).
    bool isRecalledByCurrentUser() const;
    // The sender's name card in the group (group chats), else the sender's display name; empty
    // when neither is known.
    std::string recallerName() const;

    // --- chat type tables ----------------------------------------------------------------------
    static ZUBMChatType getChatTypeByChatCharacterType(ZuBMCharacterType type);
    static EChatType getEChatTypeByByCharacter(const ZuBMBaseCharacter& character);

    // --- IConversationMessage ----------------------------------------------------------------
    bool isSysMessage() const override { return false; }
    bool hasAddresser() const override { return addresser_ != nullptr; }

    // Resets the message as a new one of that message type: no ids, status waiting, sent now.
    void setupMessage(int32_t messageType);

    // The tip and system message of a group notice, of message type 1, whose only content is
    // the system content; opposite and addressee are the group.
    static std::shared_ptr<ZuBMMessage> sysMessageWithGroupNotify(
        std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
        int32_t ackType, const nlohmann::json& param, std::optional<Date> sendTime);
    static std::shared_ptr<ZuBMMessage> sysMessageWithGroupNotify(
        std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
        const nlohmann::json& param, std::optional<Date> sendTime);
    static std::shared_ptr<ZuBMMessage> sysMessageWithGroupNotify(
        std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
        bool agree, const nlohmann::json& param, std::optional<Date> sendTime);
    // The tip message of a topic notice: system type (300 created, 301 info set, 303 quit,
    // 304 members added, 305 members removed, 306 disbanded or limit reached) with its param.
    static std::shared_ptr<ZuBMMessage> topicNoticeMessage(std::weak_ptr<IMessageServices> services,
                                                           const CharacterPtr& topic,
                                                           uint64_t s_basemsgid, int32_t sysType,
                                                           const nlohmann::json& param);

    // The tip messages of the topic notices, in the topic's chat (the topic character found by
    // the notice's topic id), with the notice's values as the param.
    // 300: "owner_uid", "owner_lid", "owner_name", "members".
    static std::shared_ptr<ZuBMMessage> createWithTopicCreateNotify(
        std::weak_ptr<IMessageServices> services, const TopicCreateNotice& notice);
    // 301: "uid", "lid", "set_name", "name", "is_auto_name".
    static std::shared_ptr<ZuBMMessage> setWithTopicInfoNotify(
        std::weak_ptr<IMessageServices> services, const TopicInfoNotice& notice);
    // 303: "uid", "lid", "nickname", "topicName".
    static std::shared_ptr<ZuBMMessage> updateWithTopicQuitNotify(
        std::weak_ptr<IMessageServices> services, const TopicQuitNotice& notice);
    // 304 and 305: "manager", "manager_lid", "manager_name", "topicName", "members".
    static std::shared_ptr<ZuBMMessage> updateWithTopicAddMemberNotify(
        std::weak_ptr<IMessageServices> services, const TopicMembersNotice& notice);
    static std::shared_ptr<ZuBMMessage> updateWithTopicDeleteMemberNotify(
        std::weak_ptr<IMessageServices> services, const TopicMembersNotice& notice);
    // 306: "topicName"; and 306 for a limit: "max", "collectCount".
    static std::shared_ptr<ZuBMMessage> updateWithTopicDisbandNotify(
        std::weak_ptr<IMessageServices> services, const TopicDisbandNotice& notice);
    static std::shared_ptr<ZuBMMessage> updateWithTopicLimitNotify(
        std::weak_ptr<IMessageServices> services, const TopicLimitNotice& notice);

    std::weak_ptr<IMessageServices> bizFacadeImp() const { return bizFacadeImp_; }

  protected:
    std::shared_ptr<IMessageServices> services() const { return bizFacadeImp_.lock(); }
    CharacterPtr characterById(int64_t uid, ZUBMChatType chatType, bool isFrom) const;
    CharacterPtr systemCharacter() const;
    int64_t currentUserId() const;

  private:
    // The tip message of a topic notice in the chat of the topic `topicID`.
    static std::shared_ptr<ZuBMMessage> topicTipMessage(std::weak_ptr<IMessageServices> services,
                                                        int64_t topicID, int64_t s_basemsgid,
                                                        int32_t sysType,
                                                        const nlohmann::json& param);

    std::weak_ptr<IMessageServices> bizFacadeImp_;
    std::atomic<int64_t> messageId_ = 0;
    ZUBMChatType chatType_ = ZUBMChatType::None;
    int32_t messageType_ = 0;
    std::atomic<int32_t> status_ = 0;
    std::atomic<uint64_t> s_basemsgid_ = 0;
    std::atomic<uint64_t> s_msgid_ = 0;
    std::atomic<uint64_t> s_msgid2_ = 0;
    uint64_t c_basemsgid_ = 0;
    uint64_t c_msgid_ = 0;
    int64_t subId_ = 0;
    int64_t nextSubId_ = 0;
    int64_t mid_ = 0;
    int64_t unReceived_ = 0;
    bool isReadPubOffline_ = false;
    std::atomic<bool> isCancel_ = false;
    std::atomic<bool> isUnstored_ = false;
    std::optional<Date> sendTime_;
    std::optional<Date> displayTime_;
    CharacterPtr addresser_;
    CharacterPtr addressee_;
    CharacterPtr opposite_;
    ZuBMMessageBody content_;
    std::optional<std::string> normalBody_;
};

using ZuBMMessagePtr = std::shared_ptr<ZuBMMessage>;

// The provisional base id of a message sent at `time`: its milliseconds shifted left by 20.
uint64_t provisionalBaseMsgId(Date time);

}  // namespace quenda
