#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "model/message/IChatMessageService.h"
#include "model/message/MessageChange.h"
#include "model/message/ZuBMMessage.h"
#include "model/messaging/MessagingEnvironment.h"
#include "model/messaging/StoreWritesNotice.h"
#include "model/session/ConsoleServiceRegistry.h"
#include "model/session/ZuBMConsoleService.h"
#include "model/session/ZuServerEventHandler.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMBaseCharacter;
class ZuBMChat;
class ZuBMChatContext;
class ZuBMMsgOfflineManager;
class ZuBMMsgSendManager;
class MessageSearchIndexer;
class ZUIMSEvent;
class ZUIMSMsgNotifyObject;

// The signed-in user's message pipeline (a console service): stores and sends the user's
// messages through its send manager, takes in received, synchronised and offline messages,
// reports reads and recalls, and tells the chat listeners and the message listeners (the
// conversation manager) of everything that changed. Its work runs on its own serial queue;
// the notice handlers move their work there and return at once. The listeners hear every
// change from that queue: a message's send status changes (made by the send manager on its
// timer's or the protocol client's threads) are posted there in the order they were made.
class ZuBMMessageService : public ZuBMBasicConsoleService,
                           public IChatMessageService,
                           public IZuServerEventHandler,
                           public std::enable_shared_from_this<ZuBMMessageService> {
  public:
    // The source of live, synchronised and offline messages, of the user's own outgoing ones
    // ("send": stored to go out) and of the rest ("other").
    static constexpr const char* kSourceNotify = "msg_notify";
    static constexpr const char* kSourceSend = "send";
    static constexpr const char* kSourceSync = "msg_sync";
    static constexpr const char* kSourceOffline = "offlineMsg";
    static constexpr const char* kSourceOther = "other";
    static constexpr const char* kSourceHistory = "history";
    // The newest messages of the server's recent chats at sign-in: shown in the conversation
    // list like offline ones, their unread count the server's (told after them).
    static constexpr const char* kSourceRecentChats = "recentChats";
    // Messages per history request.
    static constexpr int32_t kHistoryPage = 15;
    // While the store refuses writes, how often a write is tried again.
    static constexpr std::chrono::milliseconds kStoreRetry{15000};
    // After received messages were refused for a reason that passes (the store busy or
    // locked), the pause before their page is asked for again.
    static constexpr std::chrono::milliseconds kStoreBusyRetry{2000};
    // The error code of a message of the user's that was not sent because it could not be
    // stored (the store's own error follows in the description).
    static constexpr int64_t kNotStoredCode = kMessageNotStoredCode;

    static std::shared_ptr<ZuBMMessageService> create(MessagingEnvironment environment);
    // The console-service factory (registered under the class name).
    static std::shared_ptr<ZuBMBasicConsoleService> createConsoleService(
        const ConsoleServiceContext& context);
    ~ZuBMMessageService() override;

    const MessagingEnvironment& environment() const { return environment_; }

    void addMessageListener(std::weak_ptr<IMessageListener> listener);
    // Tells the send manager to log out: everything queued fails.
    void logout() override;

    // --- received messages ------------------------------------------------------------------
    // On the service queue: stores the message once and, unless the source is "offlineMsg" or
    // "recentChats", delivers it to the chat listener of its chat; the message listeners hear of every new
    // message. A message already stored is not delivered again, but for a live notice of a
    // message that one of those two stored while its chat was open: that chat hears of it then.
    // The callback runs once.
    void receivedMessage(const ZuBMMessagePtr& message, const std::string& source,
                         Completion<void> callback);
    void receivedMessage(const ZuBMMessagePtr& message, Completion<void> callback) {
        receivedMessage(message, kSourceOther, std::move(callback));
    }
    // The synchronisation road: on the service queue stores the message (once) and tells the
    // listeners to set its chat's unread count; the callback runs once.
    void syncMessage(const ZuBMMessagePtr& message, bool backg, int64_t unreadCount,
                     Completion<void> callback);

    // Tells a service account that the user has seen its messages up to `sBasemsgid` (the
    // "seen" event); the callback runs once.
    void sendSeenEvent(int64_t accountId, MessageId sBasemsgid, Completion<void> callback);

    // Stores fetched history (once each, in one transaction) without telling the listeners.
    void storeHistory(std::vector<ZuBMMessagePtr> messages, Completion<void> callback);

    // What the service asks of the topic manager about a received topic message.
    struct TopicHooks {
        // Whether the topic is in the manager's latest list.
        std::function<bool(int64_t topicId)> isLatestTopic;
        // Takes in a topic the user was added to.
        std::function<void(int64_t topicId)> handleTopicAdd;
    };
    void setTopicHooks(TopicHooks hooks);
    // The group system-message types that belong in the group notify box.
    static bool isGroupNotifyType(int32_t sysType);

    // A message notice as a message (the fields, the parties and the body).
    ZuBMMessagePtr messageFromNotify(const ZUIMSMsgNotifyObject& notice) const;

    // --- notices (the data of the protocol client's server events) ------------------------------
    void msg_notify(const std::any& data);
    void msg_sync(const std::any& data);
    void tmsg_request(const std::any& data);
    void msg_read_ack_notify(const std::any& data);
    void msg_cancel_notify(const std::any& data);
    // Calls the notice handler named by the event's function; false when none is.
    bool handleServerEvent(const ZUIMSEvent& event);
    // The server manager's routing of the "msg" namespace ("msg_notify:" and the rest).
    bool respondsToNotice(const std::string& selector) const override;
    void handleNotice(const std::string& selector, const std::any& data) override;

    // At sign-in (and after a reconnect): the offline messages, the recalls made meanwhile and
    // the user's messages that were waiting or in flight when the program last stopped (sent
    // again, or failed when they waited 600 s). `done` runs when the offline fetch ended.
    void prepareLoginReady(Completion<void> done);

    // What keeps the store's message search index caught up (null without a store).
    const std::shared_ptr<MessageSearchIndexer>& searchIndexer() const { return searchIndexer_; }

    // Local chat type to wire chat type: 2 to 1, 3 to 2, 4 to 6, anything else 0.
    static EChatType ZUBMChatTypeToEChatType(ZUBMChatType chatType);

    std::shared_ptr<ZuBMChatContext> getChatContextByCharacter(
        const std::shared_ptr<ZuBMBaseCharacter>& character);
    std::shared_ptr<ZuBMChat> getChatByCharacter(
        const std::shared_ptr<ZuBMBaseCharacter>& character);
    // The stored message of that row of the chat (on the service queue); null when there is
    // none.
    void getMessageById(ChatKey chat, int64_t rowId, Completion<ZuBMMessagePtr> result);
    // The chat context that registered last and is still registered, or null.
    std::shared_ptr<ZuBMChatContext> currentChatTarget() const;

    // Recalls one of the user's sent messages: on acknowledgement 200 the stored message is
    // marked recalled; otherwise the error carries the acknowledgement code.
    void recallMessage(ChatKey chat, MessageId sbasemsgid, ServerMessageId smsgid2,
                       Completion<void> callback);

    // Stores a page of offline or fetched messages in order (one transaction) and tells the
    // listeners of the new ones. `stored` (may be empty) runs once the page is durably in the
    // store, before the listeners are told; `callback` once they were told.
    void receivedMessages(std::vector<ZuBMMessagePtr> messages, const std::string& source,
                          Completion<void> callback, std::function<void()> stored = {});

    // --- IChatMessageService ----------------------------------------------------------------
    void addChatListener(const std::shared_ptr<ZuBMChatContext>& context) override;
    void removeChatListener(const ZuBMChatContext* context) override;
    void syncReadAck(ChatKey chat, Completion<void> done) override;
    void sendMessage(const std::shared_ptr<ZuBMMessage>& part,
                     std::optional<SecurityVerification> verification,
                     Completion<MsgRequestAck> answer) override;
    Result<std::vector<ZuBMDAOMessage>> getLocalMessagesBefore(ChatKey chat,
                                                               MessageId beforeBaseMsgId,
                                                               int64_t count) override;
    void fetchServerMessagesBefore(ChatKey chat, MessageId beforeBaseMsgId, int64_t count,
                                   int32_t loadWay,
                                   Completion<std::vector<ZuBMDAOMessage>> done) override;
    // Above every client id of the user's stored messages (read from the store at the first
    // call) and of every id handed out since.
    MessageId reserveClientIds(MessageId wanted, uint64_t count) override;

    ZuBMMsgSendManager& sendManager() const { return *sendManager_; }
    ZuBMMsgOfflineManager& offlineManager() const { return *offlineManager_; }

    explicit ZuBMMessageService(MessagingEnvironment environment);

  private:
    std::vector<std::shared_ptr<IMessageListener>> listeners() const;
    std::shared_ptr<ZuBMChatContext> chatListener(ChatKey key) const;
    // Stores one message on the service queue: true when it is new, the store's error when it
    // could not be stored.
    Result<bool> store(const ZuBMMessagePtr& message);
    // Stores one of the user's new messages as a row of its own: when another stored message
    // has its ids, it takes new ones first (a stored row is never taken over by another message).
    // The store's error when it could not be stored (then it must not go out).
    ErrorPtr storeOutgoing(const ZuBMMessagePtr& message);
    // On the service queue, after each write that failed: a store that takes no writes (a full
    // disk) is told to the user once, and a write is tried again every kStoreRetry until one
    // succeeds, which is told too and fetches the received messages the store refused.
    void noteWriteFailure(const ErrorPtr& error);
    void scheduleStoreRetry();
    void retryStoreWrite();
    // Received messages the store refused for a reason that passes are asked for again after
    // kStoreBusyRetry, in the same session (on the service queue).
    void scheduleBusyRetry();
    // The highest client id of the user's own stored messages (0 when none).
    uint64_t storedClientIdCeiling();
    void deliver(const ZuBMMessagePtr& message, const std::string& source);
    // A send status change of one of the user's messages, on the service queue: the row takes
    // the final status (and the server's ids) in one update; the chat and the listeners are
    // told.
    void onSendStatus(const ZuBMMessagePtr& message, const MessageChange& change);
    // Tells the chat and the listeners of a send status change (on the service queue).
    void tellSendStatus(const ZuBMMessagePtr& message, const MessageChange& change);
    // Writes the send statuses the store refused (those it refuses again stay); false when it
    // refused one again.
    bool writeUnwrittenStatuses();
    void resendPending();
    void applyRecall(ZUBMChatType chatType, int64_t chatId, uint64_t sbasemsgid, uint64_t smsgid2);
    // The user read the chat up to this message on another client: an open chat hears it.
    void tellReadElsewhere(ZUBMChatType chatType, int64_t chatId, uint64_t sbasemsgid);
    void fetchOpList(Completion<void> done);
    // `stored` (may be empty) runs once the batch is committed, before any listener is told.
    ErrorPtr storeBatch(const std::vector<ZuBMMessagePtr>& messages, const std::string& source,
                        bool tell = true, const std::function<void()>& stored = {});
    void fetchHistoryPage(ZUBMChatType chatType, int64_t oppositeId, uint64_t before, int64_t count,
                          std::vector<ZuBMDAOMessage> gathered,
                          Completion<std::vector<ZuBMDAOMessage>> done);
    // `acknowledge` (may be empty) tells the server the message is kept: it runs once the
    // message is in the store.
    void enqueueReceived(ZuBMMessagePtr message, const std::string& source,
                         std::function<void()> acknowledge = {});
    template <class Entry, class Each>
    void onEntries(const std::any& data, Each each);
    void drainReceived();
    // An error once a read of the store met damage (the marker is written): what is received is
    // then stored and shown as usual but not acknowledged, so that the server keeps it for the
    // sign-in that sets the store aside and fetches it into the new one. Nothing otherwise.
    ErrorPtr damagedStoreHold() const;
    // A group system message of a notify-box type gets the group notify box as its peer.
    static void applyGroupNotifyPeer(const ZuBMMessagePtr& message);
    // Hands a received topic message's unknown topic to the topic manager.
    void noticeTopic(const ZuBMMessagePtr& message);

    MessagingEnvironment environment_;
    std::shared_ptr<ZuBMMsgSendManager> sendManager_;
    std::shared_ptr<ZuBMMsgOfflineManager> offlineManager_;
    std::shared_ptr<MessageSearchIndexer> searchIndexer_;
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<IMessageListener>> listeners_;
    std::vector<std::pair<ChatKey, std::weak_ptr<ZuBMChatContext>>> chatListeners_;
    struct Received {
        ZuBMMessagePtr message;
        std::string source;
        std::function<void()> acknowledge;
    };
    std::vector<Received> pendingReceived_;
    bool drainScheduled_ = false;
    // The messages of an open chat that the offline fetch or the recent chats stored, which
    // tell no chat: a live notice of one of them, which finds it stored already, tells the
    // chat instead (the notice is the road that reaches the open chat). Oldest first, a few
    // hundred at most, forgotten at sign-out. On the service queue.
    using StoredKey = std::tuple<int32_t, int64_t, uint64_t, uint64_t, int64_t>;
    std::deque<StoredKey> untoldToChat_;
    std::mutex clientIdMutex_;
    std::optional<uint64_t> lastClientId_;
    // Whether the store refuses writes, and meanwhile the pending retry of a write (both on the
    // service queue).
    bool storeRefusing_ = false;
    std::shared_ptr<void> storeRetry_;
    std::shared_ptr<void> busyRetry_;
    // The send statuses the store refused while it took no writes, written once it takes them
    // again (a row left waiting would show a delivered text as unsent).
    struct UnwrittenStatus {
        int64_t messageId = 0;
        int64_t opposite = 0;
        ZUBMChatType chatType{};
        SqlChange columns;
    };
    std::vector<UnwrittenStatus> unwrittenStatuses_;
    TopicHooks topicHooks_;
};

}  // namespace quenda
