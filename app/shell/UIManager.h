#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/kernel/AppWindows.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/WindowSlots.h"

class QMessageBox;
class QObject;
class QRect;
class QString;
class QTimer;
class QWidget;

namespace quenda::app {

class AppWindows;
class CheckUpdateController;
class Dock;
class ISignInSheets;
class StatusBar;
class StatusWindow;
class UIOperations;

// What the UI manager asks of the rest of the application. Each is a seam with a sound default
// (an empty function does nothing, a missing answer counts as "no").
struct UIManagerHooks {
    // Ends the process along the normal termination road (the quit question, then shutdown).
    std::function<void()> terminate;
    // Cancels every cloud-file transfer.
    std::function<void()> clearAllFileRequest;
    // Downloads the enterprise home page; the completion gets true when it failed.
    std::function<void(std::function<void(bool failed)>)> downloadHomePage;
    std::function<void()> deletePreviewPageHtml;
    // Signs in again with the status the user had before.
    std::function<void()> reloginByLastUserStatus;
    // A signed-in user object exists, and it was kicked off.
    std::function<bool()> isInMainWindow;
    std::function<bool()> isKickedOff;
    // Shows the main chat window with its current chat; opens the first unread chat.
    std::function<void()> startChat;
    std::function<void()> startFirstChatWithUnreadMessage;
    // The check for a newer client after each sign-in.
    std::function<void()> checkUpdate;
    // The signed-in user's device authorisation and company id.
    std::function<std::optional<std::pair<bool, int64_t>>()> currentUserAuth;
    // Runs the account authorisation window.
    std::function<void()> openBindDeviceWindow;
    // The signed-in account's name (the tray item's tooltip and the status window).
    std::function<std::string()> currentAccount;
    // A system tray can show the item now (by default: Qt's answer).
    std::function<bool()> isSystemTrayAvailable;
};

// The root of the application's windows: it wires the windows (AppWindows, which keeps them)
// and what is asked of the user (UIOperations) together, holds the tray item, the launcher and the
// status window, and reacts to the core's session events: sign-in (chat window set up once,
// sign-in window hidden, update check, home-page refresh every 5 hours), sign-out, status
// changes, kick-off alerts and the relaunch when the user has to sign in from scratch. Closing the
// sign-in window while nobody is signed in quits. On a desktop without a system tray (still none a
// few seconds after start), a signed-in user without a main chat window gets the status window; a
// tray that appears later takes over. Created and used on the main thread; the event handlers may
// be called on any thread and move their window work to the main thread.
class UIManager : public std::enable_shared_from_this<UIManager> {
  public:
    static constexpr int64_t kHomePageIntervalMs = 18000LL * 1000;
    static constexpr int kStaffCheckDelayMs = 5000;

    explicit UIManager(UIManagerHooks hooks, SessionEventHub& events = SessionEventHub::shared());
    ~UIManager();
    UIManager(const UIManager&) = delete;
    UIManager& operator=(const UIManager&) = delete;

    // Binds the session events, shows the tray item and the sign-in window.
    void load();
    // Closes the windows and drops the sign-in window.
    void clearSesion();
    // True when it created the main chat window now (the first sign-in of the process).
    bool setupChatWindow();
    void showWindows();
    void reopenApp();
    void CloseAllWindow();

    void activeCurrentChat();
    QWidget* mainChatWindow() const;
    // The main chat window's frame and its screen's (empty without a window or screen).
    QRect getMainWindowRect() const;
    QRect getMainWindowsScreeRect() const;
    bool isMainWindowZoomed() const;
    void moveMainWindow(const QRect& frame);
    QWidget* loginWindow() const;
    ILoginWindowController* loginWindowController() const;
    // The open windows, one per (kind, key).
    WindowRegistry& windows() { return windows_->registry(); }
    // The application's windows and the operations that show, find, raise and close them.
    AppWindows& appWindows() { return *windows_; }
    // What is asked of and told to the user over those windows.
    UIOperations& operations() { return *operations_; }
    StatusBar* statusBar() const { return statusBar_.get(); }
    Dock* dockTile() const { return dockTile_.get(); }
    QTimer* updateHomePageTimer() const { return updateHomePageTimer_; }
    CheckUpdateController* updateView() const { return updateView_.get(); }
    // The window that stands in for the tray item on a desktop without a tray, while the user
    // is signed in and no main chat window shows (null until loaded).
    StatusWindow* statusWindow() const { return statusWindow_.get(); }
    // How long a missing tray is waited for before the status window stands in.
    static constexpr int kTrayWaitMs = 3000;
    static constexpr int kTrayCheckMs = 1000;
    void setUpdateView(std::unique_ptr<CheckUpdateController> view);

    bool isHidden = false;
    bool isShowBindTipWhenStart = false;
    // How many times the chat window was set up (once per process).
    int chatWindowSetups() const { return chatWindowSetups_; }

    // Session events (any thread).
    void onLoginEventHandler();
    void onLogoutEventHandler();
    void onKickedOffEventHandler(const KickedOff& event);
    void onStatusChangeHandler(const PresenceChanged& event);
    void onUpdateHomePageHandler();
    void onStaffInfoRefreshedEventHandler();
    // The open group information window shows its group again (its organisation mark).
    void onCorpGroupInfoRefreshed();
    void onRecentChatsReceived(const RecentChatsReceived& event);
    // The password of the sign-in could not be remembered: an alert says why (any thread).
    void onSavedAccountFailed(const std::string& error);
    // The local history took no write (a full disk; `back` false, with the store's reason) or
    // takes writes again: an alert says so, each once as the core tells it.
    void onStoreWrites(bool back, const std::string& reason);
    const QStringList& storeWriteAlerts() const { return storeWriteAlerts_; }
    // The texts of those alerts so far.
    const QStringList& savedAccountAlerts() const { return savedAccountAlerts_; }
    // The local history was found damaged at the sign-in: an alert names the backup (any
    // thread).
    void onLocalHistoryDamaged(const std::string& backupPath);
    void onLocalHistoryUnprotected();
    const QStringList& damagedHistoryAlerts() const { return damagedHistoryAlerts_; }
    const QStringList& unprotectedHistoryAlerts() const { return unprotectedHistoryAlerts_; }

    void checkHomePageUpdate();
    // The user's Quit (the tray menu, the status window, the main window): the one ordered
    // shutdown of the application.
    void quitApplication();
    void delayCheckAuthed();
    void showBindDeviceWindow();
    // Shows `text` (a localisation key or free text) and relaunches whatever the answer.
    void restartSelf(const std::string& text);
    // Starts a new instance and terminates this one; when the new one cannot be started, logs,
    // tells the user and keeps running. True when the new instance started.
    bool terminateAndLaunchNewInstance();

    // The window that hosts alerts: the main chat window, else the sign-in window.
    QWidget* sheetHost() const;

    // The code and user-name sheets as the sign-in window, the chat window and the profile
    // windows ask for them (the operations' own).
    std::shared_ptr<ISignInSheets> sheets() const;
    // The operator's web site ("https://host"), only an https address with a host; empty when
    // none is configured.
    static void setOperatorWebSite(const QString& site);
    static QString operatorWebSite();
    // Opens the operator's mail-binding page in the desktop's browser; false when no web site
    // is configured or nothing took it.
    static bool bindKorvaEmail();

  private:
    void onMain(std::function<void(UIManager&)> work);
    // An OK-only tip with `text` on the GUI thread, kept in the list `told` names.
    void tellTip(QString text, QStringList UIManager::*told);
    // The tips still open that hang from another window (the sign-in window the main window
    // replaced, or none) move onto `window`, over it.
    void moveTipsOnto(QWidget* window);
    // Main thread: an OK-only alert, then the relaunch.
    void relaunchAfterAlert(const QString& informative);
    void armHomePageTimer();
    void stopHomePageTimer();
    // Shows or hides the status window for the tray item, as the tray and the session stand.
    void updateStatusWindow();
    bool signedIn() const;

    class Events;

    UIManagerHooks hooks_;
    SessionEventHub& events_;
    std::shared_ptr<Events> observer_;
    std::unique_ptr<StatusBar> statusBar_;
    std::unique_ptr<Dock> dockTile_;
    IChatWindowController* chatWindowController() const;

    std::shared_ptr<AppWindows> windows_;
    std::shared_ptr<UIOperations> operations_;
    std::unique_ptr<CheckUpdateController> updateView_;
    QTimer* updateHomePageTimer_ = nullptr;  // owned, deleted with the manager
    std::unique_ptr<StatusWindow> statusWindow_;
    std::unique_ptr<QTimer> trayWatch_;
    std::unique_ptr<QObject> loginCloseWatch_;
    // Hears the main chat window shown and hidden, for the status window that stands in for it.
    std::unique_ptr<QObject> mainWindowWatch_;
    QPointer<QWidget> watchedMainWindow_;
    bool trayWaitOver_ = false;
    bool trayWasAvailable_ = false;
    bool statusWindowWanted_ = false;
    QStringList savedAccountAlerts_;
    QStringList storeWriteAlerts_;
    QStringList damagedHistoryAlerts_;
    QStringList unprotectedHistoryAlerts_;
    QList<QPointer<QMessageBox>> openTips_;
    bool chatWindowSetUp_ = false;
    int chatWindowSetups_ = 0;
    bool loaded_ = false;
};

}  // namespace quenda::app
