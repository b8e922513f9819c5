#pragma once

// What the chat manager tells the windows, one struct per event. The windows hear the structs
// themselves (IChatEventObserver); the named notifications of the manager carry the same
// values as dictionaries, built from the struct and read back into it here only.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/ChatUIContext.h"
#include "app/services/ChatService.h"
#include "model/message/MessageChange.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Error.h"

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

class MessageUIObj;

// The keys of the chat manager's event payloads.
namespace ChatEventKey {
inline constexpr const char* kTarget = "target";
inline constexpr const char* kList = "list";
inline constexpr const char* kUnread = "unread";
inline constexpr const char* kMessage = "message";
inline constexpr const char* kAfterMessageId = "afterMessageId";
inline constexpr const char* kSource = "source";
inline constexpr const char* kMessageContents = "message-contents";
inline constexpr const char* kMessages = "messages";
inline constexpr const char* kContext = "context";
inline constexpr const char* kSendingId = "s_basemsgid_sending";
inline constexpr const char* kError = "error";
inline constexpr const char* kMessageList = "msglist";
inline constexpr const char* kJavascript = "javascript";
}  // namespace ChatEventKey

namespace ChatEvent {

// "onChatActivated": a chat was started (null target: the list is shown again; no payload).
struct Activated {
    std::shared_ptr<ZuBMBaseCharacter> target;
    Dictionary payload() const;
    static Activated from(const Dictionary& payload);
};

// "onRecentChatsReceived": the chat list was rebuilt, with the unread count over its chats.
struct RecentChats {
    std::vector<ChatUIContextPtr> list;
    int64_t unread = 0;
    Dictionary payload() const;
    static RecentChats from(const Dictionary& payload);
};

// "onNewMessageReceived": a new message of an open chat, the user's own outgoing ones
// included, with the road that delivered it.
struct NewMessage {
    ZuBMMessagePtr message;
    std::string afterMessageId;
    std::string source;
    Dictionary payload() const;
    static std::optional<NewMessage> from(const Dictionary& payload);
};

// A shown message of an open chat changed (its send status and server ids, a recall, a read
// report, its body, its transfer): `change` says what, with the new values. No named
// notification carries it.
struct Changed {
    ChatUIContextPtr context;
    ZuBMMessagePtr message;
    MessageChange change;
};

// "onMessagesSending": the contents are on their way (`temporary`: to a stranger, with a
// verification code; the payload then names them "messages").
struct Sending {
    std::vector<ZuBMMessageContentPtr> contents;
    ChatUIContextPtr context;
    bool temporary = false;
    Dictionary payload() const;
    static Sending from(const Dictionary& payload);
};

// "onMessagesSent": the server's answer for one part of a send: the part, the provisional id
// it had while it was being sent, and the error (null when the server took it).
struct Sent {
    ZuBMMessagePtr message;
    uint64_t sendingId = 0;
    ChatUIContextPtr context;
    ErrorPtr error;
    Dictionary payload() const;
    static std::optional<Sent> from(const Dictionary& payload);
};

// "onUnreadMessageReceived": a message the core reported unread.
struct Unread {
    ZuBMMessagePtr message;
    std::string source;
    Dictionary payload() const;
    static std::optional<Unread> from(const Dictionary& payload);
};

// "onMessageMarkedAsRead": the chat was marked read.
struct MarkedRead {
    ChatUIContextPtr context;
    Dictionary payload() const;
    static MarkedRead from(const Dictionary& payload);
};

// "onJavascriptExecution": a call of one of the chat page's functions.
struct Script {
    std::string javascript;
    Dictionary payload() const;
    static std::optional<Script> from(const Dictionary& payload);
};

// "onMessageWithoutDb": a line shown in the chat only (never stored).
struct PageLine {
    std::shared_ptr<MessageUIObj> line;
    ChatUIContextPtr context;
    Dictionary payload() const;
    static std::optional<PageLine> from(const Dictionary& payload);
};

// "onNeedUpdateLastMessage": the chat's row shows its newest line again.
struct LastLine {
    ChatUIContextPtr context;
    Dictionary payload() const;
    static LastLine from(const Dictionary& payload);
};

// "onChatViewNeedRefresh": the newest page of a chat as the server synchronised it.
struct PageRefresh {
    std::shared_ptr<IChat> chat;
    ChatPage page;
    Dictionary payload() const;
    static std::optional<PageRefresh> from(const Dictionary& payload);
};

// "ZU_SEND_FILE" of the notification centre: the compose area hands files to the chat page of
// `context` ("files", "context"); `direct`: sent without asking ("direct").
struct FilesHandedOver {
    static constexpr const char* kName = "ZU_SEND_FILE";
    std::vector<std::string> files;
    ChatUIContextPtr context;
    bool direct = false;
    Dictionary payload() const;
    static std::optional<FilesHandedOver> from(const Dictionary& payload);
};

}  // namespace ChatEvent

// Told of the chat manager's events, on the thread that fired them; a window moves its work to
// the GUI thread itself (ui::onMain). Every method is optional.
class IChatEventObserver {
  public:
    virtual ~IChatEventObserver() = default;
    virtual void onChatEvent(const ChatEvent::Activated&) {}
    virtual void onChatEvent(const ChatEvent::RecentChats&) {}
    virtual void onChatEvent(const ChatEvent::NewMessage&) {}
    virtual void onChatEvent(const ChatEvent::Changed&) {}
    virtual void onChatEvent(const ChatEvent::Sending&) {}
    virtual void onChatEvent(const ChatEvent::Sent&) {}
    virtual void onChatEvent(const ChatEvent::Unread&) {}
    virtual void onChatEvent(const ChatEvent::MarkedRead&) {}
    virtual void onChatEvent(const ChatEvent::Script&) {}
    virtual void onChatEvent(const ChatEvent::PageLine&) {}
    virtual void onChatEvent(const ChatEvent::LastLine&) {}
    virtual void onChatEvent(const ChatEvent::PageRefresh&) {}
};

// The observers of one chat manager, held weakly and called in the order they were added,
// after the list was copied (none is called under the lock). Any thread.
class ChatEventObservers {
  public:
    void add(const std::shared_ptr<IChatEventObserver>& observer);
    void remove(const IChatEventObserver* observer);

    template <class Event>
    void tell(const Event& event) {
        std::vector<std::weak_ptr<IChatEventObserver>> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        for (const auto& weak : observers) {
            if (auto observer = weak.lock())
                observer->onChatEvent(event);
        }
    }

  private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<IChatEventObserver>> observers_;
};

}  // namespace quenda::app
