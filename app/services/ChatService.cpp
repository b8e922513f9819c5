/*
 * Opens a chat over a message context and carries traffic both ways between that context and a
 * chat window. Outgoing calls go through the chat object to the context, or to the message manager
 * for a recall and the conversation manager for a read report. Incoming news comes back through a
 * delegate that holds the window's observer weakly, so a closed window simply stops hearing it.
 * The chat object keeps the delegate alive and closes the context when it is destroyed, so the
 * caller must hold the chat for as long as it wants news.
 */
#include "app/services/ChatService.h"

#include <mutex>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMChatContext.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/MessageManager.h"
#include "model/messaging/ZuBMMessageService.h"

namespace quenda::app {
namespace {

// The errors made here share this domain and the code -1, so only their text tells them apart.
constexpr const char* kChatDomain = "org.quenda.chat";

// The chat context's delegate, passing its news to the window's observer.
class ContextDelegate : public ZuBMChatContextDelegate {
  public:
    explicit ContextDelegate(std::weak_ptr<IChatObserver> observer)
        : observer_(std::move(observer)) {}

    // The result tells the context whether an observer was still there to take the message; false
    // means the window has gone.
    bool onNewMessageReceived(const ZuBMMessagePtr& message, int64_t,
                              const std::string& source) override {
        auto observer = observer_.lock();
        if (!observer)
            return false;
        observer->onNewMessageFrom(message, source);
        return true;
    }
    void onMessageChangedWithMessage(const ZuBMMessagePtr& message,
                                     const MessageChange& change) override {
        if (auto observer = observer_.lock())
            observer->onMessageChange(message, change);
    }
    // The observer hears only of synchronised pages, but the completion is answered either way,
    // even when the observer has gone, so whoever asked for the page is not left waiting.
    void onMessageSyncFinish(bool synchronised, const std::shared_ptr<ZuBMChatContext>&,
                             const ZuBMMessagePtr& before, const MessagePage& page, int64_t,
                             Completion<MessagePage> result) override {
        if (synchronised) {
            if (auto observer = observer_.lock())
                observer->onHistorySynced(before, page);
        }
        // A page the server completed is handed here to be answered.
        if (result)
            result(page, nullptr);
    }

  private:
    std::weak_ptr<IChatObserver> observer_;
};

// What one send waits for: an answer for each of its parts.
struct SendGroup {
    // Guards the fields below while answers come in, since they may arrive on different threads.
    std::mutex mutex;
    size_t waiting = 0;
    // Filled in the order the answers arrive, which need not be the order of the contents. Failed
    // parts are added too.
    ChatPage parts;
    ErrorPtr firstError;
    Completion<ChatPage> done;
};

class CoreChat : public IChat {
  public:
    CoreChat(std::shared_ptr<ZuBMChatContext> context, std::shared_ptr<ContextDelegate> delegate,
             std::shared_ptr<MessageManager> messageManager,
             std::shared_ptr<ConversationManager> conversations)
        : context_(std::move(context)),
          delegate_(std::move(delegate)),
          messageManager_(std::move(messageManager)),
          conversations_(std::move(conversations)) {}
    ~CoreChat() override { context_->close(); }

    std::shared_ptr<ZuBMBaseCharacter> character() const override {
        return context_->chatCharacter();
    }

    void send(std::vector<ZuBMMessageContentPtr> contents, Completion<ChatPage> done) override {
        // Counted before the contents are moved into the context below. The count must match the
        // number of answers the context gives: with a higher count the completion would never run.
        const size_t parts = ZuBMChatContext::splitIntoParts(contents).size();
        if (parts == 0) {
            done.fail(makeError(kChatDomain, -1, "nothing to send"));
            return;
        }
        auto group = std::make_shared<SendGroup>();
        // Set before sending, because an answer may come before sendMessage returns.
        group->waiting = parts;
        group->done = std::move(done);
        // Each answer lowers the count, and the one that reaches zero takes the completion. With
        // three parts of which the second fails, waiting goes 3, 2, 1, 0 and the caller is
        // answered once, with all three parts and the second's error.
        context_->sendMessage(std::move(contents),
                              [group](ZuBMMessagePtr part, MessageId, ErrorPtr error) {
                                  Completion<ChatPage> finished;
                                  {
                                      std::lock_guard lock(group->mutex);
                                      group->parts.push_back(part);
                                      if (error && !group->firstError)
                                          group->firstError = error;
                                      if (--group->waiting == 0)
                                          finished = std::move(group->done);
                                  }
                                  // Called after the lock is released, so the caller's code never
                                  // runs while the mutex is held.
                                  if (finished)
                                      finished(group->parts, group->firstError);
                              });
    }

    // Unlike send, this does no gathering: each part's answer goes straight to the caller with its
    // own error, and empty contents are not refused here.
    void sendParts(std::vector<ZuBMMessageContentPtr> contents, PartAnswer answer) override {
        context_->sendMessage(std::move(contents),
                              [answer = std::move(answer)](ZuBMMessagePtr part, MessageId sending,
                                                           ErrorPtr error) {
                                  if (answer)
                                      answer(std::move(part), sending, std::move(error));
                              });
    }

    void sendTemp(std::vector<ZuBMMessageContentPtr> contents,
                  SecurityVerification verification) override {
        context_->sendTempMessage(std::move(contents), std::move(verification));
    }

    void historyPage(ZuBMMessagePtr before, int64_t count, Completion<ChatPage> done,
                     int32_t loadWay) override {
        context_->messageListBeforeBaseMessage(std::move(before), count, loadWay,
                                               std::move(done));
    }

    void resetSyncFlags() override { context_->resetSyncFlags(); }

    // Without a message manager or a message, the completion fails at once and nothing is asked of
    // the server.
    void recall(const ZuBMMessagePtr& message, Completion<void> done) override {
        if (!messageManager_ || !message) {
            done.fail(makeError(kChatDomain, -1, "no message to recall"));
            return;
        }
        messageManager_->recallMessage(context_->chatKey(), MessageId(message->s_basemsgid()),
                                       ServerMessageId(message->s_msgid2()), std::move(done));
    }

    void markRead(Completion<void> done) override {
        if (!conversations_) {
            done.fail(makeError(kChatDomain, -1, "no conversation list"));
            return;
        }
        conversations_->syncReadAckCharacter(context_->chatCharacter(), std::move(done));
    }

  private:
    std::shared_ptr<ZuBMChatContext> context_;
    std::shared_ptr<ContextDelegate> delegate_;  // the context holds it weakly
    std::shared_ptr<MessageManager> messageManager_;
    std::shared_ptr<ConversationManager> conversations_;
};

}  // namespace

CoreChatService::CoreChatService(std::shared_ptr<ZuBMMessageService> messages,
                                 std::shared_ptr<MessageManager> messageManager,
                                 std::shared_ptr<ConversationManager> conversations)
    : messages_(std::move(messages)),
      messageManager_(std::move(messageManager)),
      conversations_(std::move(conversations)) {}

// Gives null without a message service or a character. A missing message manager or conversation
// manager does not stop the chat from opening; only recall or markRead then fails.
std::shared_ptr<IChat> CoreChatService::openChat(std::shared_ptr<ZuBMBaseCharacter> character,
                                                 std::weak_ptr<IChatObserver> observer) {
    if (!messages_ || !character)
        return nullptr;
    auto context = messages_->getChatContextByCharacter(character);
    auto delegate = std::make_shared<ContextDelegate>(std::move(observer));
    // Set before start, so that news arriving as soon as the context registers already has a
    // receiver.
    context->setDelegate(delegate);
    // Registering needs no answer: the context hears the service from here on.
    context->start(false, Completion<void>([](ErrorPtr) {}));
    return std::make_shared<CoreChat>(std::move(context), std::move(delegate), messageManager_,
                                      conversations_);
}

}  // namespace quenda::app
