#pragma once

#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/kernel/SessionEvents.h"
#include "app/kernel/WindowSlots.h"

class QMessageBox;
class QObject;
class QRect;
class QString;
class QTimer;
class QWidget;

namespace quenda {
struct Error;
class ZUIMSSecurityResult;
class ZuBMBaseCharacter;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMPublicAccount;
class ZuBMTopic;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class ArrowPopover;
class DicussionMemberContext;
class IGroupWindow;
class IManagedWindow;
class CheckUpdateController;
class Dock;
class ISignInSheets;
class SignInSheets;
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

    // ---- Leaving a group, a service account's messages, deleting a friend (main thread)
    // Asks, then leaves the group behind the server's code challenge: a challenge that comes
    // with its code leaves at once, otherwise the code sheet asks; a wrong code (410) asks again
    // with a fresh challenge, marked invalid.
    void showQuitGroupAlert(const std::shared_ptr<ZuBMGroup>& group);
    void quitGroup(const std::shared_ptr<ZuBMGroup>& group, bool isError);
    void doQuitGroup(const std::shared_ptr<ZuBMGroup>& group,
                     const std::shared_ptr<ZUIMSSecurityResult>& security);
    // Switches the account's messages between received (1) and blocked (3); offline, `result`
    // gets error 210 at once. `result` runs on the thread the core answers on.
    void setPubScheme(const std::shared_ptr<ZuBMPublicAccount>& account,
                      std::function<void(std::optional<int64_t>, std::shared_ptr<const Error>)> result);
    // The delete-or-block sheet for the person over the main chat window.
    void deleteFriend(const std::shared_ptr<ZuBMPerson>& person);
    // The code sheet the server asked for before a friend is deleted (any thread); `callback`
    // gets the typed code, which is also stored in `security`.
    void onDeleteFriendVerificationRequired(const std::shared_ptr<ZUIMSSecurityResult>& security,
                                            std::function<void(const QString&)> callback);

    // ---- The code and user-name sheets (main thread)
    // The picture-code sheet on `host` for the challenge key: one at a time, a new one closes
    // the shown one without calling its `done`; `done` gets the code the user confirmed.
    void showVerifyCodeWindow(const QString& title, const QString& key, QWidget* host,
                              bool invalid, std::function<void(const QString&)> done);
    // The user-name sheet (one for the whole run, so it remembers the last account it had).
    void showFillUserNameWindow(const QString& account, int64_t code, QWidget* host,
                                std::function<void(const QString&)> done);
    // Both sheets as the sign-in window, the chat window and the profile windows ask for them.
    std::shared_ptr<ISignInSheets> sheets() const;
    // The operator's web site ("https://host"), only an https address with a host; empty when
    // none is configured.
    static void setOperatorWebSite(const QString& site);
    static QString operatorWebSite();
    // Opens the operator's mail-binding page in the desktop's browser; false when no web site
    // is configured or nothing took it.
    static bool bindKorvaEmail();
    // The picture-code sheet on show, or null.
    QWidget* verifyCodeController() const;

    // ---- Windows for people, groups and service accounts (main thread)
    // One add window at a time for people and groups: a new one closes the shown one. With a
    // person its search step is skipped.
    void showAddFriendWindow();
    void showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMPerson>& person);
    void showAddFriendWindowWithFriendInfo(const std::shared_ptr<ZuBMPerson>& person, bool fastskip);
    void showAddGroupWindowWithGroupInfo(const std::shared_ptr<ZuBMGroup>& group, bool fastskip);
    void showAddPublicNoWindow();
    // The message-history window (made once), shown first, then searching.
    void showMessageManagerWindow(const QString& search,
                                  const std::shared_ptr<ZuBMBaseCharacter>& character);
    // The information window of the user's own group (one, reused) or of another group (made
    // anew, only for a group with a name); the other group's window is closed first.
    void showGroupInfoWindow(const std::shared_ptr<ZuBMGroup>& group, int32_t tab);
    void showPubInfoWindow(const std::shared_ptr<ZuBMPublicAccount>& account);
    void showPersonInfoWindow(const std::shared_ptr<ZuBMPerson>& person);
    void showUserInfoWindow(const std::shared_ptr<ZuBMUser>& user);
    void showCreateGroupWindow();
    // The add-members window of the group: the window of the very same group object is brought
    // forward, otherwise a new one with the group's members fixed.
    void showAddGroupMember(const std::shared_ptr<ZuBMGroup>& group);
    // The cloud-file preview window, placed once when made: centred over the main window, bottom
    // edges level.
    void openCloudFileWithPreviewWindow(const QString& url, const QString& title);
    // The window the preview is in while it is kept (made on the first preview), or null.
    QWidget* cloudFilePreviewWindow() const;
    // Forwarded to the main chat window: its preview panel for a message's local file (the same
    // file again closes it) and the closing when that message is recalled; which pane its
    // right panel shows.
    void openFileWithPreviewPanel(const QString& path, const QRect& frameOnScreen, int64_t msgId);
    void closePreviewPanelwithMsgId(int64_t msgId);
    int64_t getChatRightSelectPanelIndex() const;

    // ---- Mail to a group's staff
    bool isShowMailButtonForGroup(const std::shared_ptr<ZuBMGroup>& group) const;
    bool isShowMailButtonForTopic(const std::shared_ptr<ZuBMTopic>& topic) const;
    void sendMailsForGroup(int64_t groupId);
    void sendMailsForTopic(int64_t topicId);
    // Puts the staff's addresses on the clipboard and, for 1 to 100 of them, opens the mail
    // client; answers the number of addresses, or -1 when nobody is staff. Main thread.
    static constexpr int kMaxMailRecipients = 100;
    int32_t writeStaffMailToPasteboardAndClient(const std::vector<nlohmann::json>& records,
                                                int64_t id, bool isGroup);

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
    std::shared_ptr<SignInSheets> sheets_;
    std::unique_ptr<IManagedWindow> cloudFilePreviewController_;
};

}  // namespace quenda::app
