#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/message/MessageChange.h"
#include "model/message/MsgRequestFields.h"
#include "model/message/ZuBMMessage.h"
#include "runtime/base/ChatKey.h"
#include "runtime/base/ChatTypes.h"
#include "runtime/base/Ids.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class DispatchQueue;
class IChatMessageService;
class IMessageServices;
class ZuBMBaseCharacter;
class ZuBMChatContext;

// One chat: the business facade and the peer character it is with.
class ZuBMChat {
  public:
    explicit ZuBMChat(std::weak_ptr<IMessageServices> bizFacadeImp = {});
    virtual ~ZuBMChat();

    void setChatCharacter(std::shared_ptr<ZuBMBaseCharacter> character);
    std::shared_ptr<ZuBMBaseCharacter> chatCharacter() const;
    // The local chat type of the character's kind.
    ZUBMChatType chatType() const;
    // The peer's id (a person, group, topic, ... by the chat type).
    int64_t oppositeId() const;
    // The chat as the message service names it: its type and the peer's id.
    ChatKey chatKey() const;

  protected:
    std::shared_ptr<IMessageServices> services() const { return bizFacadeImp_.lock(); }
    std::weak_ptr<IMessageServices> bizFacadeImp_;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<ZuBMBaseCharacter> character_;
};

using MessagePage = std::vector<ZuBMMessagePtr>;

// What the owner of a chat context (the chat window) is told.
class ZuBMChatContextDelegate {
  public:
    virtual ~ZuBMChatContextDelegate() = default;
    // Every new message of the chat, the user's own outgoing ones included; called on the
    // delivering thread before the call that delivers returns.
    // `source` names the road that delivered it (the message service's source text).
    virtual bool onNewMessageReceived(const ZuBMMessagePtr& message, int64_t afterMessageId,
                                      const std::string& source) = 0;
    // A message of the chat changed (its send status and server ids, ...): what changed, with
    // the new values.
    virtual void onMessageChangedWithMessage(const ZuBMMessagePtr& message,
                                             const MessageChange& change) = 0;
    // The end of a page load. `synchronised` false: the page was local and `result` has been
    // called already; true: the page needed the server and `result` is handed on to be called.
    virtual void onMessageSyncFinish(bool synchronised,
                                     const std::shared_ptr<ZuBMChatContext>& context,
                                     const ZuBMMessagePtr& baseMsg, const MessagePage& msgArray,
                                     int64_t num, Completion<MessagePage> result) = 0;
};

// The core side of one open chat: sends the user's messages in parts, pages through the
// history and passes the message service's news on to its delegate. Its work runs on its own
// serial queue "chat_context_queue". Create with std::make_shared.
class ZuBMChatContext : public ZuBMChat, public std::enable_shared_from_this<ZuBMChatContext> {
  public:
    // The callback of one sent part: the part, its provisional base id and the error (null when
    // the server accepted it). Runs once per part.
    using PartCallback =
        std::function<void(ZuBMMessagePtr part, MessageId provisionalId, ErrorPtr error)>;

    // The largest body of one part, in UTF-8 bytes of its XML text; longer texts are split.
    static constexpr size_t kMaxPartBodyBytes = 8192;

    explicit ZuBMChatContext(std::weak_ptr<IMessageServices> bizFacadeImp = {});
    ~ZuBMChatContext() override;

    void setDelegate(std::weak_ptr<ZuBMChatContextDelegate> delegate);
    std::shared_ptr<ZuBMChatContextDelegate> delegate() const;

    // Registers with the message service; with syncRead the chat's read acknowledgements are
    // synchronised first, and `callback` runs after them.
    void start(bool syncRead, Completion<void> callback);
    // Drops the delegate, synchronises the read acknowledgements and leaves the service.
    void close();

    void sendMessage(std::vector<ZuBMMessageContentPtr> contents, PartCallback callback);
    // The same as temporary messages to a stranger, with the verification; no part callback.
    void sendTempMessage(std::vector<ZuBMMessageContentPtr> contents, SecurityVerification vcode);
    void resetSyncFlags();
    void messageListBeforeBaseMessage(ZuBMMessagePtr baseMessage, int64_t num, int32_t loadWay,
                                      Completion<MessagePage> result);
    // 0 for no contents; else the UTF-8 byte length of the body text they make.
    static size_t getBodyLength(const std::vector<ZuBMMessageContentPtr>& contents);

    // The message service's news (called on its thread).
    bool onNewMessageReceived(const ZuBMMessagePtr& message, int64_t afterMessageId,
                              const std::string& source);
    void onMessageChanged(const ZuBMMessagePtr& message, const MessageChange& change);
    // A stored message changed by a notice (recalled, read elsewhere): the delegate hears it
    // as the message read back from its row.
    void onStoredMessageChanged(const ZuBMDAOMessage& row, const MessageChange& change);

    // The contents cut into the contents of parts whose bodies stay within maxBodyBytes: texts
    // are cut between characters (never inside a UTF-8 sequence); a single content larger
    // than the limit that is no text gets a part of its own.
    static std::vector<std::vector<ZuBMMessageContentPtr>> splitIntoParts(
        const std::vector<ZuBMMessageContentPtr>& contents,
        size_t maxBodyBytes = kMaxPartBodyBytes);

    // The parts of one send, stamped: ids and send time from `serverTime`, parties set, status
    // waiting.
    std::vector<ZuBMMessagePtr> buildParts(const std::vector<ZuBMMessageContentPtr>& contents,
                                           Date serverTime) const;

    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  private:
    void sendParts(std::vector<ZuBMMessageContentPtr> contents,
                   std::optional<SecurityVerification> vcode, PartCallback callback);
    ZuBMMessagePtr messageFromRow(const ZuBMDAOMessage& row) const;
    std::shared_ptr<IChatMessageService> messageService() const;

    std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::weak_ptr<ZuBMChatContextDelegate> delegate_;
    bool historySynchronised_ = false;  // on the queue only
};

}  // namespace quenda
