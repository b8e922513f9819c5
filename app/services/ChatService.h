#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/message/MessageChange.h"
#include "model/message/MsgRequestFields.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/base/Ids.h"
#include "platform/foundation/Completion.h"

namespace quenda {
class ConversationManager;
class MessageManager;
class ZuBMBaseCharacter;
class ZuBMMessageService;
}  // namespace quenda

namespace quenda::app {

using ChatPage = std::vector<ZuBMMessagePtr>;

// What a chat window hears of its chat. Called on the core's threads; the window hops to the
// GUI thread itself (ui::onMain).
class IChatObserver {
  public:
    virtual ~IChatObserver() = default;
    // A new message of the chat, the user's own outgoing ones included.
    virtual void onNewMessage(const ZuBMMessagePtr& message) = 0;
    // The same with the road that delivered it (the message service's source text).
    virtual void onNewMessageFrom(const ZuBMMessagePtr& message, const std::string& source) {
        (void)source;
        onNewMessage(message);
    }
    // A message of the chat changed: what changed, with the new values.
    virtual void onMessageChange(const ZuBMMessagePtr& message, const MessageChange& change) = 0;
    // A history load that needed the server has its page (told before the load's completion
    // runs); `before` is the load's base message, null for the newest page.
    virtual void onHistorySynced(const ZuBMMessagePtr& before, const ChatPage& page) {
        (void)before;
        (void)page;
    }
};

// One open chat. Dropping the handle closes the chat (its read state is reported and it stops
// telling its observer). Completions may run on any thread.
class IChat {
  public:
    virtual ~IChat() = default;
    virtual std::shared_ptr<ZuBMBaseCharacter> character() const = 0;
    // Sends the contents (cut into parts where a body would be too long); `done` gets the
    // parts once the server answered for each, with the first part's error if any failed.
    virtual void send(std::vector<ZuBMMessageContentPtr> contents, Completion<ChatPage> done) = 0;
    // The answer for one part of a send: the part, the provisional id it had while it was
    // being sent, and the error (null when the server took it).
    using PartAnswer =
        std::function<void(ZuBMMessagePtr part, MessageId sendingId, ErrorPtr error)>;
    // Sends the contents and answers once per part.
    virtual void sendParts(std::vector<ZuBMMessageContentPtr> contents, PartAnswer answer) = 0;
    // Sends the contents to a stranger as temporary messages carrying the verification; no
    // answer per part.
    virtual void sendTemp(std::vector<ZuBMMessageContentPtr> contents,
                          SecurityVerification verification) = 0;
    // Up to `count` messages older than `before` (null: the newest), newest first; from the
    // store, completed from the server while the stored history runs short.
    // `loadWay` is handed to the server when it completes the page.
    virtual void historyPage(ZuBMMessagePtr before, int64_t count, Completion<ChatPage> done,
                             int32_t loadWay = 0) = 0;
    // The next history page asks the server again, as after a reconnection.
    virtual void resetSyncFlags() = 0;
    // Recalls one of the user's sent messages.
    virtual void recall(const ZuBMMessagePtr& message, Completion<void> done) = 0;
    // Reports the chat read up to its newest message.
    virtual void markRead(Completion<void> done) = 0;
};

// The chats of the signed-in user, for the chat windows.
class IChatService {
  public:
    virtual ~IChatService() = default;
    // Opens the chat with a person, group, topic or service account; null when no user is
    // signed in. `observer` is told of the chat's news until the handle goes.
    virtual std::shared_ptr<IChat> openChat(std::shared_ptr<ZuBMBaseCharacter> character,
                                            std::weak_ptr<IChatObserver> observer) = 0;
};

// The chats through the core's message service (chat contexts), message manager (recalls) and
// conversation list (read state).
class CoreChatService : public IChatService {
  public:
    CoreChatService(std::shared_ptr<ZuBMMessageService> messages,
                    std::shared_ptr<MessageManager> messageManager,
                    std::shared_ptr<ConversationManager> conversations);
    std::shared_ptr<IChat> openChat(std::shared_ptr<ZuBMBaseCharacter> character,
                                    std::weak_ptr<IChatObserver> observer) override;

  private:
    std::shared_ptr<ZuBMMessageService> messages_;
    std::shared_ptr<MessageManager> messageManager_;
    std::shared_ptr<ConversationManager> conversations_;
};

}  // namespace quenda::app
