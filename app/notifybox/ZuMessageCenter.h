#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "model/message/ZuBMMessage.h"
#include "runtime/base/ChatTypes.h"

namespace quenda {
class ZuBMSysMessage;
}

namespace quenda::app {

class INotifyBoxService;

// The application's single receiver of the core's new-message announcements that concern the
// notify box and the desktop: it stores the system messages of the box types in the box store
// (on the core's message-service queue), and raises the desktop notification of an unread chat
// message (GUI thread), whose click opens the chat.
class ZuMessageCenter {
  public:
    using UserInfo = std::map<std::string, int64_t>;

    // The parts of the application the centre reaches; set once at installation.
    struct Hooks {
        // The session's box service (null while nobody is signed in).
        std::function<std::shared_ptr<INotifyBoxService>()> service;
        // The chat list's one-line summary of a message; nothing when it has none.
        std::function<std::optional<std::string>(const ZuBMMessagePtr&)> summary;
        // Hands a notification to the desktop.
        std::function<void(const QString& title, const QString& body, UserInfo info)> deliver;
        // The main chat window is modal or shows a sheet: a click then opens nothing.
        std::function<bool()> mainWindowBusy;
        std::function<void(int64_t uid, ZuBMCharacterType type)> startChat;
        // A box message was stored (box chat type 5 or 6).
        std::function<void(ZUBMChatType box)> boxStored;
    };

    // The peer whose messages raise no notification.
    static constexpr int64_t kHiddenPeerUid = 1298465589;

    static ZuMessageCenter& sharedInstance();
    void setHooks(Hooks hooks);

    // A new system message: stored when a user is signed in and its type is a box type.
    void handleSysMessage(const std::shared_ptr<ZuBMSysMessage>& message);
    // A new unread chat message that should alert the user (GUI thread).
    void handleUnreadMessage(const ZuBMMessagePtr& message);
    // The user clicked a delivered notification.
    void startChatForUserNotification(const UserInfo& info);

    // The body and title a message's notification would get; nothing for none.
    struct Notification {
        QString title;
        QString body;
        UserInfo info;
    };
    std::optional<Notification> notificationFor(const ZuBMMessagePtr& message);

    // The box types, keyed "%d".
    const std::set<std::string>& actionDic() const { return actionDic_; }

  private:
    ZuMessageCenter();
    void dispatchSysMessage(const std::shared_ptr<ZuBMSysMessage>& message,
                            INotifyBoxService& service);
    void cacheNotifyPersonInfo(const std::shared_ptr<ZuBMSysMessage>& message,
                               INotifyBoxService& service);
    Hooks hooks() const;

    std::set<std::string> actionDic_;
    mutable std::mutex mutex_;
    Hooks hooks_;
};

}  // namespace quenda::app
