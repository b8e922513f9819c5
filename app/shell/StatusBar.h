#pragma once

#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quenda::app {

// The application's presence outside its windows: a tray icon with its menu ("open", "new
// messages", "reconnect" while a signed-in user is offline, "quit") whose icon gains a mark and
// whose second entry is enabled while messages are unread. Follows the unread total of the
// recent-chats event; a sign-out returns it to the nothing-unread look. Its tooltip names the
// signed-in account ("Quenda — <account>"), so that two accounts' items are told apart. Lives on
// the main thread.
class StatusBar {
  public:
    struct Actions {
        std::function<void()> showWindows;
        std::function<void()> startFirstChatWithUnreadMessage;
        // The application's ordered shutdown (the same as on SIGTERM).
        std::function<void()> quit;
        // Signs in again after the connection was given up.
        std::function<void()> reconnect;
        // Starts a screen capture (the way to it where no key can be grabbed).
        std::function<void()> startCapture;
        // Opens the operator's mail-binding page (none: no such item).
        std::function<void()> bindEmail;
    };
    explicit StatusBar(Actions actions);
    ~StatusBar();

    void show();
    // Any thread: the change is queued on the main thread.
    void changeIcon(bool hasUnread);
    void handleUnread(int64_t unread);

    QSystemTrayIcon* barItem() const { return barItem_.get(); }
    QAction* openMenuItem() const { return openItem_; }
    QAction* msgMenuItem() const { return msgItem_; }
    QAction* reconnectMenuItem() const { return reconnectItem_; }
    QAction* quitMenuItem() const { return quitItem_; }
    QMenu* menu() const { return menu_.get(); }
    // The signed-in account ("" when none): named in the tooltip.
    void setAccount(const QString& account);
    QString account() const { return account_; }
    // A signed-in user whose connection is down: the menu offers to reconnect.
    void setReconnectable(bool reconnectable);
    bool reconnectable() const { return reconnectable_; }
    QString toolTip() const;
    // The unread total behind the badge.
    void setUnreadCount(int64_t count);
    int64_t unreadCount() const { return unreadCount_; }
    // Called on the main thread after every change of what the item shows.
    void setChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }
    bool showsUnreadMark() const { return unreadShown_; }
    // Signed in and online: the icon is in colour; otherwise grey. Main thread.
    void setOnline(bool online);
    bool showsOnline() const { return online_; }
    // The badge drawn over the icon ("" when none).
    QString badgeLabel() const { return badge_; }
    void setBadgeLabel(const QString& label);

  private:
    void applyIcon();

    Actions actions_;
    // Work queued on the main thread does nothing once this object is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> barItem_;
    QAction* openItem_ = nullptr;
    QAction* msgItem_ = nullptr;
    QAction* reconnectItem_ = nullptr;
    QAction* quitItem_ = nullptr;
    bool unreadShown_ = false;
    bool online_ = false;
    bool reconnectable_ = false;
    int64_t unreadCount_ = 0;
    QString badge_;
    QString account_;
    std::function<void()> changed_;
};

// The unread badge: on the tray icon, and as the launcher-entry count on the session bus
// (com.canonical.Unity.LauncherEntry) for the desktops whose launchers show one.
class Dock {
  public:
    explicit Dock(StatusBar& statusBar, QString desktopFileName = QStringLiteral("quenda.desktop"));

    // Nothing below 1, the number up to 99, "99+" from 100 on.
    static QString badgeLabelForUnread(int64_t unread);

    void show() {}
    // Any thread; applied on the main thread.
    void onRecentChatsReceived(int64_t unread);
    void onLogout();
    void setBadgeLabel(const QString& label, int64_t count);

  private:
    StatusBar& statusBar_;
    QString desktopFileName_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quenda::app
