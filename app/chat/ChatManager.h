#pragma once

#include <QString>
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/chat/ChatEvents.h"
#include "app/chat/ChatSession.h"
#include "app/chat/ChatUIContext.h"
#include "app/kernel/SessionEvents.h"
#include "app/services/ChatService.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/session/SessionRequests.h"
#include "runtime/base/ChatTypes.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Error.h"

namespace quenda {
class NotificationEvent;
class ResourceHost;
class ZUIMSSecurityResult;
class ZuBMBaseCharacter;
}  // namespace quenda

namespace quenda::app {

class ChatServices;

// What the chat manager asks of the main chat window.
class IChatManagerDelegate {
  public:
    virtual ~IChatManagerDelegate() = default;
    // A message to a stranger needs a verification code from the user; `context` is the chat
    // that sends (the code goes with it, whichever chat is shown when it is typed). Called on
    // the protocol client's thread.
    virtual void onVerificationRequired(std::shared_ptr<ZUIMSSecurityResult> result,
                                        std::vector<ZuBMMessageContentPtr> contents,
                                        ChatUIContextPtr context) = 0;
    virtual bool isMessageOfCurrentContext(const ZuBMMessagePtr& message) = 0;
};

// The application's single entry to chats: the chat list (session), opening and closing the
// core's chats behind each ChatUIContext, sending (with the stranger verification), history
// pages (one load per open chat at a time), read reports, one-time lines, pins, unread routing
// and the system-message text. Its twelve events are NotificationEvents fired on the threads
// the comments name. Made once by the application facade; lives as long as the process; the
// core it works on is attached at every sign-in and detached at the sign-out.
class ChatManager : public std::enable_shared_from_this<ChatManager> {
  public:
    // The error of a second history load while one is in flight.
    static constexpr const char* kLoadInProgressDomain =
        "Message list retrieving already in progress.";
    static constexpr int64_t kLoadInProgressCode = 999;
    // The domain of the other errors the manager reports itself.
    static constexpr const char* kErrorDomain = "org.quenda.chatmanager";
    // The reserved account whose conversations never show in the list.
    static constexpr int64_t kHiddenAccountUid = 1298465589;
    // The recent conversations asked of the core per refresh (besides the pinned ones).
    static constexpr size_t kRecentCount = 100;

    // A send's answer, once: after its last part, with the first part's error (null when every
    // part went); at once for a chat that is not open or a stranger's verification that failed.
    // A message to a stranger that goes as a temporary message is not followed further: its
    // answer reports "lost" once it is handed on.
    using SendCallback = Completion<void>;
    // The page of one history load (a completion: runs once).
    using HistoryCallback = Completion<ChatPage>;
    // Reports what a toast would say (pins): the main window's toast once it exists.
    using ToastSink = std::function<void(const QString& text)>;
    // Shows the desktop notification of an unread message (the system-message centre's).
    using DesktopNotifier = std::function<void(const ZuBMMessagePtr& message)>;
    // The text of a verification box's newest message (5 or 6) for its chat-list row.
    using BoxLastLine = std::function<std::optional<std::string>(ZUBMChatType box)>;

    static std::shared_ptr<ChatManager> create();
    ~ChatManager();
    ChatManager(const ChatManager&) = delete;
    ChatManager& operator=(const ChatManager&) = delete;

    // The signed-in core (binds the login and conversation events); detaching resets the
    // session and drops every binding.
    void attach(std::shared_ptr<const ChatServices> core);
    void detach();
    std::shared_ptr<const ChatServices> core() const;

    // Events.
    std::shared_ptr<NotificationEvent> onChatActivated() const { return onChatActivated_; }
    std::shared_ptr<NotificationEvent> onRecentChatsReceived() const {
        return onRecentChatsReceived_;
    }
    std::shared_ptr<NotificationEvent> onNewMessageReceived() const {
        return onNewMessageReceived_;
    }
    std::shared_ptr<NotificationEvent> onMessagesSending() const { return onMessagesSending_; }
    std::shared_ptr<NotificationEvent> onMessagesSent() const { return onMessagesSent_; }
    std::shared_ptr<NotificationEvent> onUnreadMessageReceived() const {
        return onUnreadMessageReceived_;
    }
    std::shared_ptr<NotificationEvent> onMessageMarkedAsRead() const {
        return onMessageMarkedAsRead_;
    }
    std::shared_ptr<NotificationEvent> onJavascriptExecution() const {
        return onJavascriptExecution_;
    }
    std::shared_ptr<NotificationEvent> onMessageWithoutDb() const { return onMessageWithoutDb_; }
    std::shared_ptr<NotificationEvent> onNeedUpdateLastMessage() const {
        return onNeedUpdateLastMessage_;
    }
    std::shared_ptr<NotificationEvent> onChatViewNeedRefresh() const {
        return onChatViewNeedRefresh_;
    }
    std::shared_ptr<NotificationEvent> onUnEmployeeNotify() const { return onUnEmployeeNotify_; }

    // The windows' typed ear on the events above (held weakly); the named events carry the
    // same values.
    void addEventObserver(const std::shared_ptr<IChatEventObserver>& observer) {
        eventObservers_.add(observer);
    }
    void removeEventObserver(const IChatEventObserver* observer) {
        eventObservers_.remove(observer);
    }
    // Tells an event: its typed observers first, then the observers of the named event that
    // carries it (a change of a shown message has no named event).
    template <class Event>
    void tell(const Event& event) {
        eventObservers_.tell(event);
        if constexpr (requires { event.payload(); })
            fire(namedEvent(event), event.payload());
    }

    const std::shared_ptr<ChatSession>& session() const { return session_; }
    std::shared_ptr<IChatManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<IChatManagerDelegate> delegate);
    void setToastSink(ToastSink sink);
    void setDesktopNotifier(DesktopNotifier notifier);
    void setBoxLastLine(BoxLastLine line);

    // Starting and showing chats.
    void startChat(const std::shared_ptr<ZuBMBaseCharacter>& target);
    void startChat(const std::shared_ptr<ZuBMBaseCharacter>& target, bool makeActivated);
    void activeChat(const ChatUIContextPtr& context, bool updateUI);
    void startFirstChatWithUnreadMessage();
    void startChatWithTargetUid(int64_t uid, ZuBMCharacterType type);

    // Pins.
    void setChatStick(const ChatUIContextPtr& context, bool isStick);
    void setChatStick(const ChatUIContextPtr& context, bool isStick, bool needToast);

    // The core's chat behind a context.
    void openContext(const ChatUIContextPtr& context);
    void closeContext(const ChatUIContextPtr& context);
    void resetSyncFlags(const ChatUIContextPtr& context);

    // A page of `num` messages older than `base` (null: the newest). One load per open chat at
    // a time: a second one is answered at once with error 999. The callback runs on the GUI
    // thread, always queued, except for that refusal; a load whose page the server's
    // synchronised page stood in for is answered with the "lost" error.
    void messageListBeforeBaseMessage(const ZuBMMessagePtr& base, int64_t num, int32_t loadWay,
                                      HistoryCallback callback, const ChatUIContextPtr& context);

    // Sending.
    void sendMessages(std::vector<ZuBMMessageContentPtr> contents,
                      const ChatUIContextPtr& context, SendCallback callback);
    void sendMessagesInNormalWay(std::vector<ZuBMMessageContentPtr> contents,
                                 const ChatUIContextPtr& context, SendCallback callback);
    void sendTempMessages(std::vector<ZuBMMessageContentPtr> contents,
                          const std::shared_ptr<ZUIMSSecurityResult>& vcode,
                          const ChatUIContextPtr& context);

    // Marks the chat read: its unread count is cleared on this client and onMessageMarkedAsRead
    // fires.
    void markMessagesAsReadForContext(const ChatUIContextPtr& context);
    // The chat the user looks at (the main window's current chat), or null. While the
    // application is active its unread count stays 0: it is cleared when the chat is shown and
    // whenever a message of it comes while it is shown. GUI thread.
    void setShownChat(const ChatUIContextPtr& context);
    ChatUIContextPtr shownChat() const;
    // A line shown in the chat only (never stored). Level 0 plain information, 2 from the
    // cloud-file errors. Both insert on the GUI thread.
    void addOnetimeMessage(const QString& text, const ChatUIContextPtr& context);
    void addOnetimeMessage(const QString& text, int32_t level, const ChatUIContextPtr& context);
    // The same on the GUI thread, at once: answers the line's record (null without a chat).
    std::shared_ptr<MessageUIObj> addOnetimeLine(const QString& text, int32_t level,
                                                 const ChatUIContextPtr& context);
    void updateLastMessage(const ChatUIContextPtr& context);
    // A user message the core reported unread: desktop notification when due, then
    // onUnreadMessageReceived.
    void handleUnreadMessage(const ZuBMMessagePtr& message, const std::string& source);

    // The chat list rebuilt from the core's recent conversations.
    void refreshRecentChats();
    void refreshRecentChat(const std::shared_ptr<ZuBMBaseCharacter>& character,
                           bool listChanged);

    // The persons' records as the server's contact query answers them, their presence among
    // them: the answer and error reach `result` as the protocol client gives them, on its
    // thread. Without a connection `result` gets an error at once.
    void getMemberOnlineStateWithParam(ZUIMSConQueryObject& param,
                                       Completion<std::shared_ptr<ZuIMSContactResponse>> result);

    // System messages of groups and topics as local text.
    ZuBMMessagePtr changeSysMessageToLocal(const ZuBMMessagePtr& message);
    bool isSysMessage(const ZuBMMessagePtr& message) const;
    std::string getSysMessageToChatList(const ZuBMMessagePtr& message);
    // The class name handling a system type, empty for none.
    std::string handlerClassForSysType(int32_t sysType) const;

  private:
    // The context's open core chat, opened again when a sign-out or a move closed it; null when
    // it cannot be opened (signed out).
    std::shared_ptr<IChat> openedChat(const ChatUIContextPtr& context);
    class ContextObserver;
    ChatManager();
    void makeEvents();
    void addActionObjToDic();
    void fire(const std::shared_ptr<NotificationEvent>& event, Dictionary payload);
    // The named event of each typed one.
    using Named = std::shared_ptr<NotificationEvent>;
    const Named& namedEvent(const ChatEvent::Activated&) const { return onChatActivated_; }
    const Named& namedEvent(const ChatEvent::RecentChats&) const { return onRecentChatsReceived_; }
    const Named& namedEvent(const ChatEvent::NewMessage&) const { return onNewMessageReceived_; }
    const Named& namedEvent(const ChatEvent::Sending&) const { return onMessagesSending_; }
    const Named& namedEvent(const ChatEvent::Sent&) const { return onMessagesSent_; }
    const Named& namedEvent(const ChatEvent::Unread&) const { return onUnreadMessageReceived_; }
    const Named& namedEvent(const ChatEvent::MarkedRead&) const { return onMessageMarkedAsRead_; }
    const Named& namedEvent(const ChatEvent::Script&) const { return onJavascriptExecution_; }
    const Named& namedEvent(const ChatEvent::PageLine&) const { return onMessageWithoutDb_; }
    const Named& namedEvent(const ChatEvent::LastLine&) const { return onNeedUpdateLastMessage_; }
    const Named& namedEvent(const ChatEvent::PageRefresh&) const { return onChatViewNeedRefresh_; }
    void onMainThread(std::function<void(ChatManager&)> work);
    void handleGroupSysMessage(const ZuBMMessagePtr& message, bool group);
    // The core's own events this manager follows, while it is attached to that core.
    struct CoreEars;
    void onRecentChatsChanged(const RecentChatsChanged& change);
    // Clears the unread count of the shown chat when the character is its peer and the
    // application is active; whether a count was cleared.
    bool clearShownChatUnread(const std::shared_ptr<ZuBMBaseCharacter>& character);
    void toast(const char* key);
    BoxLastLine boxLastLine() const;

    std::shared_ptr<NotificationEvent> onChatActivated_;
    std::shared_ptr<NotificationEvent> onRecentChatsReceived_;
    std::shared_ptr<NotificationEvent> onNewMessageReceived_;
    std::shared_ptr<NotificationEvent> onMessagesSending_;
    std::shared_ptr<NotificationEvent> onMessagesSent_;
    std::shared_ptr<NotificationEvent> onUnreadMessageReceived_;
    std::shared_ptr<NotificationEvent> onMessageMarkedAsRead_;
    std::shared_ptr<NotificationEvent> onJavascriptExecution_;
    std::shared_ptr<NotificationEvent> onMessageWithoutDb_;
    std::shared_ptr<NotificationEvent> onNeedUpdateLastMessage_;
    std::shared_ptr<NotificationEvent> onChatViewNeedRefresh_;
    std::shared_ptr<NotificationEvent> onUnEmployeeNotify_;

    ChatEventObservers eventObservers_;
    std::map<std::string, std::string> messageHandleActionDic_;
    std::shared_ptr<ChatSession> session_;

    mutable std::mutex mutex_;  // core_, delegate_, toast_, ears_
    std::shared_ptr<const ChatServices> core_;
    std::weak_ptr<IChatManagerDelegate> delegate_;
    ToastSink toast_;
    DesktopNotifier notifier_;
    BoxLastLine boxLastLine_;
    std::shared_ptr<CoreEars> ears_;
    std::weak_ptr<ChatUIContext> shownChat_;  // GUI thread

    std::mutex onGoingMutex_;
    std::set<const IChat*> onGoingContext_;
    std::map<const IChat*, std::shared_ptr<ContextObserver>> observers_;  // under mutex_
};

}  // namespace quenda::app
