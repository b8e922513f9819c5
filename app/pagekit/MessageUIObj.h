#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/base/ChatTypes.h"
#include "runtime/base/Date.h"

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

// The file request of an upload into a chat (made by the cloud-file code); the record only
// carries it.
class UploadFileRequest;

// The data of a line that exists only in the page: its text and level (0 plain, otherwise an
// error line).
struct OneTimeMessageData {
    std::string info;
    int64_t msgLevel = 0;
};

// Where a record's one-line description comes from besides the record itself: the chat
// manager's chat-list texts of a message, and the cloud-file manager's text of an upload.
class IMessageUIObjTexts {
  public:
    virtual ~IMessageUIObjTexts() = default;
    // The chat-list text of a message whose first content is a system content, and of any
    // other message; nullopt when there is none.
    virtual std::optional<std::string> sysMessageToChatList(const ZuBMMessagePtr& message) = 0;
    virtual std::optional<std::string> commonMessageToChatList(const ZuBMMessagePtr& message) = 0;
    // The one-line text of the upload registered under the base message id; nullopt when no
    // upload is registered under it.
    virtual std::optional<std::string> uploadDescription(uint64_t s_basemsgid) = 0;
};

// The record the chat page keeps for one of its lines: a core message with the further parts of
// a message that was split on sending, a file being uploaded into the chat, or a one-time
// information line. Made, merged and read on the GUI thread only; it carries no lock.
class MessageUIObj {
  public:
    enum Type : int32_t { CoreMessage = 0, FileToUpload = 1, Information = 2 };
    // How a part is matched to a record: by base message id, by second message id, by send
    // time.
    enum MergeMode : int32_t { ByBaseMsgId = 0, ByMsgId2 = 1, BySendTime = 2 };

    // A core message: base id and send time copied from it, the message as its first part.
    static std::shared_ptr<MessageUIObj> withMessage(ZuBMMessagePtr message);
    // A file the user is uploading: its request with the request's base id and time; the
    // record's own second id is -1.
    static std::shared_ptr<MessageUIObj> withFileToUpload(std::shared_ptr<UploadFileRequest> request,
                                                          uint64_t s_basemsgid,
                                                          std::optional<Date> sendTime);
    // A one-time line: `s_basemsgid` a newly generated base message id and `sendTime` the
    // current server time (both from the login manager).
    static std::shared_ptr<MessageUIObj> withInfo(std::string info, int64_t level,
                                                  uint64_t s_basemsgid,
                                                  std::optional<Date> sendTime);

    MessageUIObj(const MessageUIObj&) = delete;
    MessageUIObj& operator=(const MessageUIObj&) = delete;

    int32_t type() const { return type_; }
    // The data by type: the core message (type 0), the upload request (type 1), the one-time
    // data (type 2); null for the other types.
    const ZuBMMessagePtr& message() const { return message_; }
    const std::shared_ptr<UploadFileRequest>& fileToUpload() const { return upload_; }
    const OneTimeMessageData* information() const {
        return type_ == Information ? &info_ : nullptr;
    }

    uint64_t s_basemsgid() const { return s_basemsgid_; }
    void setS_basemsgid(uint64_t id) { s_basemsgid_ = id; }
    int64_t s_msgid2() const { return s_msgid2_; }
    void setS_msgid2(int64_t id) { s_msgid2_ = id; }
    const std::optional<Date>& sendTime() const { return sendTime_; }
    void setSendTime(std::optional<Date> time) { sendTime_ = time; }

    // Type 0: the parts of the message by subId ascending, the first one given at creation
    // included; empty for the other types.
    const std::vector<ZuBMMessagePtr>& messageList() const { return messageList_; }
    // The contents of every part, parts in list order.
    std::vector<ZuBMMessageContentPtr> contents() const;

    // The core message's fields (type 0); 0 or null for the other types.
    int32_t messageType() const;
    ZUBMChatType chatType() const;
    std::shared_ptr<ZuBMBaseCharacter> addresser() const;
    std::shared_ptr<ZuBMBaseCharacter> addressee() const;
    std::shared_ptr<ZuBMBaseCharacter> opposite() const;
    int32_t status() const;

    // Adds a later part of the same split message when the mode matches it to this record
    // and no part with its subId is held yet. True when the part was added.
    bool mergeSubMessage(const ZuBMMessagePtr& part, int32_t mode);

    // The record in one line, for the chat list and the reply action: the recall text of a
    // recalled message, the chat-list text (trimmed; " " when there is none; nullopt for a
    // message without contents), the upload's text (empty when its upload is no longer
    // registered) or the one-time text.
    std::optional<std::string> dataDesc(IMessageUIObjTexts& texts) const;

  private:
    MessageUIObj() = default;

    int32_t type_ = CoreMessage;
    ZuBMMessagePtr message_;
    std::shared_ptr<UploadFileRequest> upload_;
    OneTimeMessageData info_;
    uint64_t s_basemsgid_ = 0;
    int64_t s_msgid2_ = 0;
    std::optional<Date> sendTime_;
    std::vector<ZuBMMessagePtr> messageList_;
};

using MessageUIObjPtr = std::shared_ptr<MessageUIObj>;

}  // namespace quenda::app
