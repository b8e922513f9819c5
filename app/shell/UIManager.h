#pragma once

#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/SessionEvents.h"
#include "app/shell/WindowSlots.h"

class QMessageBox;
class QObject;
class QRect;
class QString;
class QTimer;
class QWidget;

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMGroup;
class ZuBMPublicAccount;
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

class ArrowPopover;
class DicussionMemberContext;
class IGroupWindow;
class CheckUpdateController;
class Dock;
class StatusBar;
class StatusWindow;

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

// Owns every top-level window of the application and reacts to the core's session events:
// sign-in (chat window set up once, sign-in window hidden, update check, home-page refresh
// every 5 hours), sign-out, status changes, kick-off alerts and the relaunch when the user has
// to sign in from scratch. Closing the sign-in window while nobody is signed in quits. On a
// desktop without a system tray (still none a few seconds after start), a signed-in user without
// a main chat window gets the status window; a tray that appears later takes over. Created and used
// on the main thread; the event handlers may be called on any thread and move their window work to
// the main thread.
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
    WindowRegistry& windows() { return windows_; }
    StatusBar* statusBar() const { return statusBar_.get(); }
    Dock* dockTile() const { return dockTile_.get(); }
    QTimer* updateHomePageTimer() const { return updateHomePageTimer_; }
    CheckUpdateController* updateView() const { return updateView_.get(); }
    // The window that stands in for the tray item (null until first needed).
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
    // The texts of those alerts so far.
    const QStringList& savedAccountAlerts() const { return savedAccountAlerts_; }

    void checkHomePageUpdate();
    void delayCheckAuthed();
    void showBindDeviceWindow();
    // Shows `text` (a localisation key or free text) and relaunches whatever the answer.
    void restartSelf(const std::string& text);
    // Starts a new instance and terminates this one; when the new one cannot be started, logs,
    // tells the user and keeps running. True when the new instance started.
    bool terminateAndLaunchNewInstance();

    // The window that hosts alerts: the main chat window, else the sign-in window.
    QWidget* sheetHost() const;

    // ---- Telling the user something (texts already localised, shown as plain text)
    // An OK-only error sheet on the main chat window, or on `window` with the answer to `handler`.
    void showErrorTipSheetModalForChatWindow(const QString& text);
    void showErrorTipSheetModalForWindow(const QString& text, QWidget* window,
                                         std::function<void(int)> handler = {});
    // An application-modal alert with a title and a text over the main chat window (any thread).
    void showCommonForAlertSomeTips(const QString& title, const QString& text);
    // A text toast centred over the main window that closes itself after 1.5 s (any thread); a
    // new toast closes the shown one at once and keeps its own full time.
    void ShowMainWindowToast(const QString& text);
    static constexpr int kToastMs = 1500;
    // The custom-emoticon tips: the failure tip (272 x 30, top left 280 right of and 358 above
    // the bottom left of the view's frame) and the "saved" tip (34 x 14, its bottom left at the
    // view's bottom left less reWidth and reHeight). Each show closes the tip 1 s later.
    void addFailTipPopover(const QString& text);
    void showFailTipAddEmotion(QWidget* view);
    void addTipPopover();
    void showTipAddEmotion(QWidget* view, float reHeight, float reWidth);
    std::shared_ptr<ArrowPopover> mainWindowTipToast;
    std::shared_ptr<ArrowPopover> tipPopover;
    std::shared_ptr<ArrowPopover> tipFailPopover;
    // Adds the picture to the user's custom emoticons and shows it in the emoticon picker's
    // page (an earlier entry of the same picture leaves the page first). The new entry, or none
    // when nothing was added: the "saved" tip is for an entry only. Main thread.
    std::optional<nlohmann::json> handleAddEmotionFile(const std::string& path);

    // ---- Operations that ask first (main thread)
    // The confirmation alert over the main chat window: "Note", OK and Cancel; the answer's code.
    int confirmOperation(const QString& informative);
    // Leaving a discussion group; disbanding a group (a failure shows the text for its server
    // code); unfollowing a service account (a failure shows its sheet).
    void onQuitTopic(const std::shared_ptr<ZuBMTopic>& topic);
    // Renames the discussion group; its current name sends nothing.
    void updateTopicName(const QString& name, const std::shared_ptr<ZuBMTopic>& topic);
    void disbandGroup(const std::shared_ptr<ZuBMGroup>& group);
    void deletePubNo(const std::shared_ptr<ZuBMPublicAccount>& account);
    // The sheet for a failed group operation: 451, 500, or any other code.
    void processCommonExceptionCode(int64_t code);

    // ---- The groups' windows (main thread)
    // The friend-team choice as a sheet of the main chat window; `done` gets the return code
    // (1 OK, 0 Cancel) and the chosen team's id as text (null unless OK).
    void showSelectTeamForModalForChatWindow(std::function<void(int code, QString team)> done);
    // The discussion-group window: creating one with the people given (the user fixed, a chat's
    // peer chosen), adding people to one (its current members fixed, fetched first; without
    // them the window does not open), or either with the entries given. One window at a time;
    // a new one replaces the open one.
    void CreateDiscussGroup(std::vector<std::shared_ptr<DicussionMemberContext>> entries);
    void createDiscussGroupWithPeer(const std::shared_ptr<ZuBMBaseCharacter>& peer);
    void addTopicMember(const std::shared_ptr<ZuBMTopic>& topic);
    void showTopicAddMemberView(const std::shared_ptr<ZuBMTopic>& topic,
                                std::vector<std::shared_ptr<DicussionMemberContext>> entries);
    // Forgets the discussion-group window when it is the one kept.
    void closeWindow(IGroupWindow* window);
    IGroupWindow* discussGroupWindow() const { return discussGroupWindow_.get(); }
    // The rename sheet on `parent` with the discussion group's name; OK renames it.
    void modifyTopicName(const std::shared_ptr<ZuBMTopic>& topic, QWidget* parent);

  private:
    void onMain(std::function<void(UIManager&)> work);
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

    WindowRegistry windows_;
    std::unique_ptr<CheckUpdateController> updateView_;
    QTimer* updateHomePageTimer_ = nullptr;  // owned, deleted with the manager
    std::unique_ptr<StatusWindow> statusWindow_;
    std::unique_ptr<QTimer> trayWatch_;
    std::unique_ptr<QObject> loginCloseWatch_;
    bool trayWaitOver_ = false;
    bool trayWasAvailable_ = false;
    bool statusWindowWanted_ = false;
    QStringList savedAccountAlerts_;
    bool chatWindowSetUp_ = false;
    int chatWindowSetups_ = 0;
    bool loaded_ = false;
    std::unique_ptr<IGroupWindow> discussGroupWindow_;
};

}  // namespace quenda::app
