/*
 * Ties session events, the tray item and the application's windows together. load() registers an
 * observer with the event hub, builds the tray item, the launcher tile and the status window, and
 * opens the sign-in window; from then on events and clicks reach the manager through weak
 * references. Handlers that touch windows wrap that work in onMain, which runs it with a live
 * manager or drops it. The status window follows one decision, updateStatusWindow, that the tray
 * poll, the main window's show and hide events and the sign-in and sign-out handlers call again.
 * The manager has to be owned by a shared_ptr before load(), because its callbacks start from
 * weak_from_this().
 */
#include "app/shell/UIManager.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <utility>

#include "app/capture/SnipManager.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/LogSettings.h"
#include "app/shell/ShellKeyText.h"
#include "app/shell/StartWindow.h"
#include "app/shell/StatusBar.h"
#include "app/shell/StatusWindow.h"
#include "app/shell/UIOperations.h"
#include "app/shell/UpdateCheck.h"
#include "model/groups/GroupManager.h"
#include "platform/ui/Alert.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// Moves the window so that its middle falls on the middle of the screen area left free by panels.
// rect() starts at 0,0, so its centre is the offset from the window's corner to its middle. An
// area of 1920x1040 at the origin has its centre at 959,519; a 400x300 window has 199,149, so it
// moves to 760,370.
void centre(QWidget* window) {
    if (window == nullptr)
        return;
    if (QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - window->rect().center());
    }
}

// Null is accepted, so callers can pass the result of a window lookup directly. The three calls do
// different things: show() makes a hidden window visible, raise() puts it on top of the stack and
// activateWindow() asks for the keyboard focus.
void bringToFront(QWidget* window) {
    if (window == nullptr)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

// Runs `closed` after the user closed the watched window (the close button or the desktop's).
class CloseWatch : public QObject {
  public:
    // The callback may be empty; the filter then only passes events on.
    explicit CloseWatch(std::function<void()> closed) : closed_(std::move(closed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && closed_) {
            // After the close has run its course, never inside it.
            QTimer::singleShot(0, this, closed_);
        }
        // The base class does not consume the event, so the window still handles its own close and
        // can refuse it. That is why the callback has to look at whether the window is really
        // gone.
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> closed_;
};

// Calls back after a watched window was shown or hidden (or closed), once that has run its course.
class ShownWatch : public QObject {
  public:
    explicit ShownWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        // Closing a visible window delivers both a Close and a Hide event, so one user action can
        // cause two calls. The callback must bear repeats; updateStatusWindow does, as it acts
        // only on a change.
        if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::Close) && changed_)
            QTimer::singleShot(0, this, changed_);
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> changed_;
};

}  // namespace

// The session's events, passed to the manager while it lives.
class UIManager::Events : public ISessionObserver {
  public:
    // Holds the manager weakly, so being registered with the hub does not keep it alive. Each
    // handler locks the pointer, which also keeps the manager alive until the forwarded call
    // returns.
    explicit Events(std::weak_ptr<UIManager> manager) : manager_(std::move(manager)) {}
    void onSignedIn(const SignedIn&) override {
        if (auto m = manager_.lock())
            m->onLoginEventHandler();
    }
    void onSignedOut(const SignedOut&) override {
        if (auto m = manager_.lock())
            m->onLogoutEventHandler();
    }
    void onKickedOff(const KickedOff& e) override {
        if (auto m = manager_.lock())
            m->onKickedOffEventHandler(e);
    }
    void onPresenceChanged(const PresenceChanged& e) override {
        if (auto m = manager_.lock())
            m->onStatusChangeHandler(e);
    }
    void onRecentChatsReceived(const RecentChatsReceived& e) override {
        if (auto m = manager_.lock())
            m->onRecentChatsReceived(e);
    }
    void onStaffInfoRefreshed(const StaffInfoRefreshed&) override {
        if (auto m = manager_.lock())
            m->onStaffInfoRefreshedEventHandler();
    }
    void onCorpGroupInfoRefreshed(const CorpGroupInfoRefreshed&) override {
        if (auto m = manager_.lock())
            m->onCorpGroupInfoRefreshed();
    }
    void onHomePageUpdated(const HomePageUpdated&) override {
        if (auto m = manager_.lock())
            m->onUpdateHomePageHandler();
    }
    void onSavedAccountFailed(const SavedAccountFailed& e) override {
        if (auto m = manager_.lock())
            m->onSavedAccountFailed(e.error);
    }
    // Refused writes and writes that work again share one handler; the flag tells which of them
    // happened, and the reason is empty for the second.
    void onStoreWritesRefused(const StoreWritesRefused& e) override {
        if (auto m = manager_.lock())
            m->onStoreWrites(false, e.reason);
    }
    void onStoreWritesBack(const StoreWritesBack&) override {
        if (auto m = manager_.lock())
            m->onStoreWrites(true, {});
    }
    void onLocalHistoryDamaged(const LocalHistoryDamaged& e) override {
        if (auto m = manager_.lock())
            m->onLocalHistoryDamaged(e.backupPath);
    }
    void onLocalHistoryUnprotected(const LocalHistoryUnprotected&) override {
        if (auto m = manager_.lock())
            m->onLocalHistoryUnprotected();
    }

  private:
    std::weak_ptr<UIManager> manager_;
};

// Sets up only what works without shared ownership. weak_from_this() yields nothing useful inside
// a constructor, so the observer and the tray callbacks wait for load().
UIManager::UIManager(UIManagerHooks hooks, SessionEventHub& events)
    : hooks_(std::move(hooks)),
      events_(events),
      windows_(std::make_shared<AppWindows>([](int64_t groupId) {
          // Looks the group manager up at each call instead of keeping it, so the answer follows
          // the current core. Without a group manager no group counts as the user's own.
          auto groups = CoreAccess::current().groups;
          return groups && groups->isMyGroup(GroupId(groupId));
      })),
      operations_(std::make_shared<UIOperations>(windows_)) {
    LogSettings::checkLogSettings();
    updateHomePageTimer_ = new QTimer();
    // Single shot: after it fires, checkHomePageUpdate arms it again, so the next interval starts
    // with a check and not with a fixed rhythm.
    updateHomePageTimer_->setSingleShot(true);
    updateHomePageTimer_->setInterval(std::chrono::milliseconds(kHomePageIntervalMs));
    // The raw `this` is valid here because the destructor deletes the timer, which ends the
    // connection.
    QObject::connect(updateHomePageTimer_, &QTimer::timeout, [this] { checkHomePageUpdate(); });
}

UIManager::~UIManager() {
    // There is no observer when load() never ran.
    if (observer_)
        events_.removeObserver(observer_.get());
    delete updateHomePageTimer_;
}

// Runs `work` on the main thread with a manager that stays alive for the length of the call. If
// the manager is gone by then, or was never owned by a shared_ptr, the work is silently dropped.
// Callers must therefore capture values, not references to their own arguments.
void UIManager::onMain(std::function<void(UIManager&)> work) {
    std::weak_ptr<UIManager> weak = weak_from_this();
    ui::onMainNow(weak, [weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

void UIManager::load() {
    std::weak_ptr<UIManager> weak = weak_from_this();
    // Registered before the tray item and the launcher exist, so the handlers test those pointers
    // before they use them.
    observer_ = std::make_shared<Events>(weak);
    events_.addObserver(observer_);

    // The actions capture the manager weakly: the manager owns the tray item and the status window
    // that hold them, and a strong capture would form a cycle that never frees it.
    StatusBar::Actions actions;
    actions.showWindows = [weak] {
        if (auto self = weak.lock())
            self->showWindows();
    };
    actions.startFirstChatWithUnreadMessage = hooks_.startFirstChatWithUnreadMessage;
    actions.quit = [weak] {
        if (auto self = weak.lock())
            self->quitApplication();
    };
    actions.reconnect = [weak] {
        if (auto self = weak.lock(); self && self->hooks_.reloginByLastUserStatus)
            self->hooks_.reloginByLastUserStatus();
    };
    actions.startCapture = [] { SnipManager::sharedInstance().startCapture(); };
    actions.bindEmail = [weak] {
        auto self = weak.lock();
        if (!self || !self->signedIn())
            return;
        // Without an operator site there is no page to open: the user is told so.
        if (operatorWebSite().isEmpty()) {
            QWidget* host = self->sheetHost();
            // sheetHost() can return a main window that is currently closed. The alert then gets
            // no parent, so that it does not hang from a window nobody sees.
            ui::Alert::beginSheet({tr("global_Tip"), tr("global_OK"), {}, {},
                                   tr("statusBar_BindEmailUnavailable")},
                                  host != nullptr && host->isVisible() ? host : nullptr, nullptr);
            return;
        }
        bindKorvaEmail();
    };
    statusBar_ = std::make_unique<StatusBar>(actions);
    statusBar_->show();
    // Whatever changes in the tray item is copied to the status window through this listener, so
    // the two show the same account, presence and count.
    statusBar_->setChangeListener([weak] {
        if (auto self = weak.lock())
            self->updateStatusWindow();
    });
    dockTile_ = std::make_unique<Dock>(*statusBar_);
    dockTile_->show();
    // Gets the same callbacks as the tray item, so Quit, Reconnect and Open behave alike in both
    // places.
    statusWindow_ =
        std::make_unique<StatusWindow>(actions.quit, actions.reconnect, actions.showWindows);
    mainWindowWatch_ = std::make_unique<ShownWatch>([weak] {
        if (auto self = weak.lock())
            self->updateStatusWindow();
    });

    // No tray host now: wait a little for one before the status window stands in; keep
    // watching, so that a tray that comes later takes over.
    const auto trayAvailable = [weak] {
        auto self = weak.lock();
        if (!self)
            return false;
        return self->hooks_.isSystemTrayAvailable ? self->hooks_.isSystemTrayAvailable()
                                                  : QSystemTrayIcon::isSystemTrayAvailable();
    };
    // Taken before the first tick, so that a tray present from the start is not mistaken for one
    // that has just appeared.
    trayWasAvailable_ = trayAvailable();
    trayWatch_ = std::make_unique<QTimer>();
    trayWatch_->setInterval(kTrayCheckMs);
    QObject::connect(trayWatch_.get(), &QTimer::timeout, [weak, trayAvailable] {
        auto self = weak.lock();
        if (!self)
            return;
        const bool available = trayAvailable();
        // Holds only on the step from no tray to a tray. While the tray stays, later ticks leave
        // the item alone, so it does not flicker once a second.
        if (available && !self->trayWasAvailable_ && self->statusBar_ &&
            self->statusBar_->barItem() != nullptr) {
            // The item is shown again, so that the new tray takes it in.
            self->statusBar_->barItem()->hide();
            self->statusBar_->barItem()->show();
            LogHelper::logWithLevel(1, "a system tray appeared: the tray item takes over");
        }
        // Stored before the update, because updateStatusWindow reads this field and does not ask
        // the platform again.
        self->trayWasAvailable_ = available;
        self->updateStatusWindow();
    });
    trayWatch_->start();
    // The tray watch is the context object, so clearSesion, which destroys it, also cancels this
    // wait. The 3000 ms span about three polls of 1000 ms, and a tray found in that time keeps the
    // status window from showing at all.
    QTimer::singleShot(kTrayWaitMs, trayWatch_.get(), [weak] {
        if (auto self = weak.lock()) {
            self->trayWaitOver_ = true;
            self->updateStatusWindow();
        }
    });

    ensureSignInWindowKind();
    windows_->registry().open(WindowKinds::kSignIn);
    if (QWidget* window = loginWindow()) {
        // Closing the sign-in window while nobody is signed in ends the application: there is
        // no dock to bring it back from.
        loginCloseWatch_ = std::make_unique<CloseWatch>([weak] {
            // A sign-in hides this window with hide(), which sends no Close event, so it does not
            // lead here. The state is read one turn after the close and thus includes a sign-in
            // that finished meanwhile.
            auto self = weak.lock();
            if (!self || self->signedIn())
                return;
            QWidget* login = self->loginWindow();
            if (login != nullptr && login->isVisible())
                return;  // the close was refused
            LogHelper::logWithLevel(1, "sign-in window closed while signed out: quitting");
            if (self->hooks_.terminate)
                self->hooks_.terminate();
        });
        window->installEventFilter(loginCloseWatch_.get());
        centre(window);
        bringToFront(window);
    }
    // Arms the device-binding prompt. It stays armed until showBindDeviceWindow really goes ahead
    // and clears it.
    isShowBindTipWhenStart = true;
    loaded_ = true;
}

void UIManager::quitApplication() {
    // Written at once, as the exit's own lines are: it stands before them in the log.
    LogHelper::synclogWithLevel(1, "quit asked by the user");
    if (hooks_.terminate)
        hooks_.terminate();
}

// Takes the windows down first and then the objects that watch them. Afterwards the status window
// is null, so updateStatusWindow returns at once if an event still calls it.
void UIManager::clearSesion() {
    CloseAllWindow();
    windows_->registry().closeAll();
    trayWatch_.reset();
    statusWindow_.reset();
    // watchedMainWindow_ is a QPointer and turns null by itself when the window is destroyed, so
    // the filter is removed only from a window that still exists.
    if (watchedMainWindow_ != nullptr && mainWindowWatch_)
        watchedMainWindow_->removeEventFilter(mainWindowWatch_.get());
    watchedMainWindow_ = nullptr;
    mainWindowWatch_.reset();
    // Destroying the watch also discards a call that closing the sign-in window above may have
    // queued; otherwise that call could ask the application to terminate.
    loginCloseWatch_.reset();
}

// Shows one tip and records its text. `told` is a pointer to a member, such as
// &UIManager::storeWriteAlerts_, so one function serves the separate lists. It may be called on
// any thread, since both the alert and the list are touched inside onMain.
void UIManager::tellTip(QString text, QStringList UIManager::*told) {
    // Texts from outside (an error, a path, the store's reason) are shown as plain text: the
    // alert's texts are never read as markup.
    onMain([text = std::move(text), told](UIManager& m) {
        QMessageBox* box = ui::Alert::beginSheet({tr("global_Tip"), tr("global_OK"), {}, {}, text},
                                                 m.sheetHost(), nullptr);
        // Titled as a tip, not with the application's name that the main window bears.
        box->setWindowTitle(tr("global_Tip"));
        // Tips already destroyed have become null pointers; they are dropped here so that the list
        // does not grow with each alert.
        m.openTips_.removeAll(nullptr);
        m.openTips_ << box;
        (m.*told) << text;
    });
}

// Needed at sign-in: a tip parented to the sign-in window would otherwise stay tied to a window
// that has just been hidden. Tips that are destroyed, dismissed or already on `window` are
// skipped.
void UIManager::moveTipsOnto(QWidget* window) {
    for (const QPointer<QMessageBox>& tip : std::as_const(openTips_)) {
        if (tip == nullptr || !tip->isVisible() || tip->parentWidget() == window)
            continue;
        // The flags are passed again because setParent without them would turn the box into a
        // plain child drawn inside the main window. Changing the parent also hides the widget, so
        // it has to be shown again below.
        tip->setParent(window, tip->windowFlags());
        ui::Sheet::begin(tip, window, nullptr);
        // Shown again, a window keeps its place in the stack: below the newer main window.
        bringToFront(tip);
    }
}

void UIManager::onSavedAccountFailed(const std::string& error) {
    tellTip(tr("loginWindowController_SavePasswordFailed").arg(QString::fromStdString(error)),
            &UIManager::savedAccountAlerts_);
}

void UIManager::onLocalHistoryDamaged(const std::string& backupPath) {
    tellTip(tr("global_LocalHistoryDamagedTip").arg(QString::fromStdString(backupPath)),
            &UIManager::damagedHistoryAlerts_);
}

// `reason` is used only when writes are refused; the message that they work again takes no
// argument.
void UIManager::onStoreWrites(bool back, const std::string& reason) {
    tellTip(back ? tr("global_StoreWritesBackTip")
                 : tr("global_StoreWritesRefusedTip").arg(QString::fromStdString(reason)),
            &UIManager::storeWriteAlerts_);
}

void UIManager::onLocalHistoryUnprotected() {
    tellTip(tr("global_LocalHistoryUnprotectedTip"), &UIManager::unprotectedHistoryAlerts_);
}

// A missing hook counts as signed out.
bool UIManager::signedIn() const {
    return hooks_.isInMainWindow && hooks_.isInMainWindow();
}

// Works out from the current state whether the status window is needed, then acts only if that
// differs from the last result. It can therefore be called as often as wanted, from any event that
// might matter. Before load() and after clearSesion it does nothing.
void UIManager::updateStatusWindow() {
    if (!statusWindow_ || !statusBar_)
        return;
    const bool trayAvailable = trayWasAvailable_;
    QWidget* main = mainChatWindow();
    // The main window comes into being at the first sign-in, long after the watch, so the filter
    // is attached here when a new window is first seen. Comparing with the stored pointer keeps
    // the same window from being handled at each call.
    if (main != watchedMainWindow_ && mainWindowWatch_) {
        if (main != nullptr)
            main->installEventFilter(mainWindowWatch_.get());
        watchedMainWindow_ = main;
    }
    // It stands in until the main window exists and again once that window was closed; then
    // its Open brings the main window back.
    const bool mainShown = main != nullptr && main->isVisible();
    // Signed in, no tray, wait over and main window closed gives true. The same state one second
    // after the start gives false, since the wait is still running, and so does a tray that
    // appears or a main window that opens.
    const bool wanted = trayWaitOver_ && !trayAvailable && signedIn() && !mainShown;
    // Filled in before adjustSize(), so that the window is measured with its current texts. It is
    // refreshed while hidden too.
    statusWindow_->showState(*statusBar_);
    statusWindow_->openButton()->setVisible(main != nullptr);
    // Shown when it becomes needed and hidden when it is not; a user who closed it gets it back
    // from a second start of the application (showWindows).
    if (wanted && !statusWindowWanted_) {
        statusWindow_->adjustSize();
        centre(statusWindow_.get());
        bringToFront(statusWindow_.get());
        // Return on the stand-in brings the closed main window back.
        if (main != nullptr)
            statusWindow_->openButton()->setFocus();
    } else if (!wanted && statusWindowWanted_) {
        statusWindow_->hide();
    }
    // Records the need, not the visibility: after the user closes the window this stays true,
    // which stops the next tick from showing it again and lets showWindows bring it back.
    statusWindowWanted_ = wanted;
}

// Opens the main chat window on the first call only; later sign-ins find it set up and get false.
bool UIManager::setupChatWindow() {
    if (chatWindowSetUp_) {
        return false;
    }
    // Set before the window opens, so a call that arrives during the opening does not start a
    // second one.
    chatWindowSetUp_ = true;
    ++chatWindowSetups_;
    windows_->registry().open(WindowKinds::kMainChat);
    return true;
}

IChatWindowController* UIManager::chatWindowController() const {
    return windows_->chatWindowController();
}

ILoginWindowController* UIManager::loginWindowController() const {
    return windows_->loginWindowController();
}

QWidget* UIManager::mainChatWindow() const {
    return windows_->mainChatWindow();
}

void UIManager::activeCurrentChat() {
    if (auto* chat = chatWindowController())
        chat->startCurrentChat();
}

QRect UIManager::getMainWindowRect() const {
    return windows_->mainWindowFrame();
}

// The whole screen, panels included, unlike the free area that centre() uses.
QRect UIManager::getMainWindowsScreeRect() const {
    QWidget* chat = mainChatWindow();
    QScreen* screen = chat != nullptr ? chat->screen() : nullptr;
    return screen != nullptr ? screen->geometry() : QRect();
}

bool UIManager::isMainWindowZoomed() const {
    QWidget* chat = mainChatWindow();
    return chat != nullptr && chat->isMaximized();
}

void UIManager::moveMainWindow(const QRect& frame) {
    if (QWidget* chat = mainChatWindow())
        chat->setGeometry(frame);
}

QWidget* UIManager::loginWindow() const {
    return windows_->loginWindow();
}

// The main window is returned even when it is closed, while the sign-in window counts only when
// visible. Null means that the alert stands on its own.
QWidget* UIManager::sheetHost() const {
    if (QWidget* chat = mainChatWindow())
        return chat;
    QWidget* login = loginWindow();
    return login != nullptr && login->isVisible() ? login : nullptr;
}

std::shared_ptr<ISignInSheets> UIManager::sheets() const {
    return operations_->sheets();
}

namespace {
// Set at start-up, read on the main thread.
QString& webSite() {
    static QString site;
    return site;
}
}  // namespace

// Keeps scheme, host and path of a usable address and drops user info, query and fragment. A host
// followed by "/app//?x=1" is kept as the host with "/app". An unusable address replaces an
// earlier one with the empty string.
void UIManager::setOperatorWebSite(const QString& site) {
    const QUrl url(site);
    const bool usable = url.scheme() == QLatin1String("https") && !url.host().isEmpty();
    // An empty setting simply means that no site is configured and is not logged.
    if (!site.isEmpty() && !usable)
        LogHelper::logWithLevel(2, LogHelper::makeTag("UIManager", __LINE__),
                                "the web site is not an https address: its pages stay closed");
    QString kept =
        usable ? url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                     .toString()
               : QString();
    // bindKorvaEmail appends a path that begins with a slash, so none may remain at the end here.
    while (kept.endsWith(QLatin1Char('/')))
        kept.chop(1);
    webSite() = kept;
}

QString UIManager::operatorWebSite() {
    return webSite();
}

bool UIManager::bindKorvaEmail() {
    const QString site = operatorWebSite();
    if (site.isEmpty()) {
        LogHelper::logWithLevel(2, LogHelper::makeTag("UIManager", __LINE__),
                                "no operator web site: the mail-binding page cannot open");
        return false;
    }
    // The desktop's browser, without our cookies: the site may ask to sign in.
    return ui::workspace().openURL(QUrl(site + QStringLiteral("/emailbind/webindex")));
}

void UIManager::setUpdateView(std::unique_ptr<CheckUpdateController> view) {
    updateView_ = std::move(view);
}

// Brings up the window that fits the session: the main window when signed in, else the status
// window if it is needed, else the sign-in window.
void UIManager::showWindows() {
    // Cleared at once, which is why reopenApp copies the flag before it calls this.
    isHidden = false;
    onMain([](UIManager& m) {
        const bool signedIn = m.hooks_.isInMainWindow && m.hooks_.isInMainWindow();
        QWidget* chat = m.mainChatWindow();
        if (signedIn && chat != nullptr) {
            // Read before startChat, which may itself show the window; afterwards it could not be
            // told whether the window had been closed.
            const bool wasVisible = chat->isVisible();
            // After a kick-off the window is only raised, and no chat is started for a session
            // that has ended.
            if (m.hooks_.isKickedOff && m.hooks_.isKickedOff()) {
                bringToFront(chat);
            } else if (m.hooks_.startChat) {
                m.hooks_.startChat();
            } else {
                bringToFront(chat);
            }
            // A closed window comes back on screen whatever opening the chat did.
            if (!wasVisible) {
                centre(chat);
                bringToFront(chat);
            }
            return;
        }
        if (signedIn) {
            // Signed in without a chat window yet: the tray item, or the status window that
            // stands in for it.
            if (m.statusWindowWanted_ && m.statusWindow_)
                bringToFront(m.statusWindow_.get());
            return;
        }
        QWidget* login = m.loginWindow();
        if (login == nullptr)
            return;
        // A window already on screen keeps the place the user gave it; only one that was hidden is
        // centred.
        const bool wasVisible = login->isVisible();
        bringToFront(login);
        if (!wasVisible)
            centre(login);
    });
}

// Goes on to the first unread chat only when the main window is on screen and the application was
// not marked hidden before the call.
void UIManager::reopenApp() {
    const bool wasHidden = isHidden;
    showWindows();
    QWidget* chat = mainChatWindow();
    if (chat != nullptr && chat->isVisible() && !wasHidden &&
        hooks_.startFirstChatWithUnreadMessage) {
        hooks_.startFirstChatWithUnreadMessage();
    }
}

void UIManager::CloseAllWindow() {
    if (QWidget* chat = mainChatWindow(); chat != nullptr && chat->isVisible()) {
        chat->close();
    }
    if (updateView_) {
        updateView_->closeWithoutTerminating();
    }
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
    }
    windows_->closeDiscussGroupWindow();
}

// ---- session events ------------------------------------------------------------------------

void UIManager::onLoginEventHandler() {
    LogHelper::logWithLevel(1, "show main window is called");
    onMain([](UIManager& m) {
        // True at the first sign-in only, so a window the user has moved is not centred again by a
        // later one.
        if (m.setupChatWindow()) {
            if (QWidget* chat = m.mainChatWindow()) {
                bringToFront(chat);
                centre(chat);
            }
        }
        // Hidden and not closed, so the close watch stays quiet and the window can be shown again
        // after a sign-out.
        if (QWidget* login = m.loginWindow()) {
            login->hide();
        }
        // Comes after the main window is set up and the sign-in window is hidden, as tips opened
        // during the sign-in may still hang from the latter.
        if (QWidget* chat = m.mainChatWindow())
            m.moveTipsOnto(chat);
        if (m.statusBar_) {
            m.statusBar_->setAccount(m.hooks_.currentAccount
                                         ? QString::fromStdString(m.hooks_.currentAccount())
                                         : QString());
            m.statusBar_->setReconnectable(false);
            m.statusBar_->setOnline(true);
        }
        // Runs after the tray item has its new account and presence, which the status window
        // copies.
        m.updateStatusWindow();
        LogHelper::logWithLevel(1, "show main window is called $$$$$$$$$$$$$$$");
        if (m.hooks_.checkUpdate)
            m.hooks_.checkUpdate();
    });
    checkHomePageUpdate();
}

// Starts a download in the background and arms the timer for the next one. When it succeeds, the
// main thread is asked to refresh the page; when it fails, the old page stays until the next
// check.
void UIManager::checkHomePageUpdate() {
    if (hooks_.downloadHomePage) {
        std::weak_ptr<UIManager> weak = weak_from_this();
        // The hook is copied so that the worker can run it without reaching into the manager.
        auto download = hooks_.downloadHomePage;
        // The download ends on a worker thread, which never holds the manager: the last hold
        // of it there would destroy it, and its timer, off the GUI thread.
        ExecutionHelper::invoke(
            [weak, download] {
                download([weak](bool failed) {
                    if (failed)
                        return;
                    ui::onMain(weak, [weak] {
                        if (auto self = weak.lock())
                            self->onUpdateHomePageHandler();
                    });
                });
            },
            ExecutionHelper::defaultQueue());
    }
    // The timer starts without waiting for the download, and also when there is no download hook.
    onMain([](UIManager& m) { m.armHomePageTimer(); });
}

void UIManager::armHomePageTimer() {
    updateHomePageTimer_->stop();
    updateHomePageTimer_->start();
}

void UIManager::stopHomePageTimer() {
    updateHomePageTimer_->stop();
}

void UIManager::onRecentChatsReceived(const RecentChatsReceived& event) {
    // The tray item and the launcher count move to the main thread themselves.
    if (statusBar_)
        statusBar_->handleUnread(event.unread);
    if (dockTile_)
        dockTile_->onRecentChatsReceived(event.unread);
}

void UIManager::onStatusChangeHandler(const PresenceChanged& event) {
    const int64_t status = event.current;
    // Other values leave the tray item as it is. Within the range every value but the last,
    // offline, counts as online.
    if (status >= 1 && status <= SessionEvents::kStatusOffline) {
        const bool online = status != SessionEvents::kStatusOffline;
        // Only the flag is captured: the event is a reference and may be gone when the work runs.
        onMain([online](UIManager& m) {
            if (m.statusBar_) {
                // A signed-in user whose connection is down may reconnect by hand.
                m.statusBar_->setReconnectable(!online && m.signedIn());
                m.statusBar_->setOnline(online);
            }
            // The timer belongs to the main thread (the event may come from any thread); it
            // stops in the same turn that shows the user offline, never a turn later.
            if (!online)
                m.stopHomePageTimer();
        });
    }
    // The cached preview pages are deleted only on going offline. This runs on the caller's
    // thread, outside the work passed to onMain.
    if (status != SessionEvents::kStatusOffline) {
        return;
    }
    if (hooks_.deletePreviewPageHtml)
        hooks_.deletePreviewPageHtml();
}

void UIManager::onUpdateHomePageHandler() {
    onMain([](UIManager& m) {
        // Before the first sign-in there is no chat window, and the refresh is dropped; the same
        // holds for a late download.
        if (auto* chat = m.chatWindowController())
            chat->updateHomePage();
    });
}

void UIManager::onCorpGroupInfoRefreshed() {
    onMain([](UIManager&) {
        if (const auto& refresh = GroupWindowSlots::shared().refreshGroupInfoWindow)
            refresh();
    });
}

void UIManager::onStaffInfoRefreshedEventHandler() {
    LogHelper::logWithLevel(0, "onStaffInfoRefreshedEventHandler");
    std::weak_ptr<UIManager> weak = weak_from_this();
    // A single-shot timer needs the event loop of the thread that starts it, and the event may
    // come from a thread without one, so the timer is started on the main thread.
    onMain([weak](UIManager&) {
        QTimer::singleShot(kStaffCheckDelayMs, [weak] {
            if (auto self = weak.lock())
                self->delayCheckAuthed();
        });
    });
}

// Runs a few seconds after each staff refresh. If the authorisation is unknown or needs no prompt,
// the flag stays set and the next refresh checks again.
void UIManager::delayCheckAuthed() {
    if (!isShowBindTipWhenStart || !hooks_.currentUserAuth) {
        return;
    }
    const auto auth = hooks_.currentUserAuth();
    if (!auth)
        return;
    LogHelper::logWithLevelAndFormat(1, "检查企业验证: auth=%d corp_id=%lld", auth->first ? 1 : 0,
                                     static_cast<long long>(auth->second));
    // An unauthorised device with a company id of 42 leads to the window; an authorised one, or a
    // company id of 0, does not.
    if (!auth->first && auth->second > 0) {
        showBindDeviceWindow();
    }
}

// Asks for the authorisation afresh, since it can also be called directly and the state may have
// changed since the delayed check.
void UIManager::showBindDeviceWindow() {
    const auto auth = hooks_.currentUserAuth ? hooks_.currentUserAuth() : std::nullopt;
    if (!auth || auth->first || auth->second <= 0) {
        return;
    }
    // Cleared before the window opens, so a refresh that arrives while it is open does not prompt
    // a second time.
    isShowBindTipWhenStart = false;
    if (hooks_.openBindDeviceWindow)
        hooks_.openBindDeviceWindow();
}

void UIManager::onLogoutEventHandler() {
    onMain([](UIManager& m) {
        // The user's windows go first, then the tray item and launcher are reset, and the sign-in
        // window is raised last so that it ends up in front.
        m.CloseAllWindow();
        m.windows_->registry().closeUserWindows();
        if (m.statusBar_) {
            m.statusBar_->changeIcon(false);
            m.statusBar_->setAccount(QString());
            m.statusBar_->setReconnectable(false);
        }
        // After the tray item is cleared, so the status window does not keep the old account's
        // name.
        m.updateStatusWindow();
        if (m.dockTile_)
            m.dockTile_->onLogout();
        if (auto* login = m.loginWindowController()) {
            // Reset before it is raised, so the window comes up ready for a new sign-in.
            login->reset();
            bringToFront(m.loginWindow());
        }
    });
}

void UIManager::onKickedOffEventHandler(const KickedOff& event) {
    // Copied out because the work may run after the event object is gone.
    const bool clearAcc = event.clearAccount;
    onMain([clearAcc](UIManager& m) {
        std::weak_ptr<UIManager> weak = m.weak_from_this();
        // With the account cleared there is nothing to sign in again with, so the only way on is
        // the relaunch. Otherwise the user may choose to sign in again, and any other answer
        // leaves the session kicked off.
        if (clearAcc) {
            m.relaunchAfterAlert(tr("uiManager_ForceKick"));
            return;
        }
        ui::Alert::beginSheet({tr("global_SystemTip"),
                               tr("appDelegate_relogin"),
                               tr("global_Cancel"),
                               {},
                               tr("uiManager_DidLoginByOther")},
                              m.sheetHost(), [weak](int answer) {
                                  // The alert can stay open for long, so the manager is locked
                                  // only when the answer arrives.
                                  auto self = weak.lock();
                                  if (self && answer == ui::kAlertDefaultReturn &&
                                      self->hooks_.reloginByLastUserStatus) {
                                      self->hooks_.reloginByLastUserStatus();
                                  }
                              });
    });
}

void UIManager::restartSelf(const std::string& text) {
    // A text that is a known key is translated here; the result is captured by value for the main
    // thread.
    const QString informative = ui::localized(QString::fromStdString(text));
    onMain([informative](UIManager& m) { m.relaunchAfterAlert(informative); });
}

// The alert offers no way to decline; its answer is ignored.
void UIManager::relaunchAfterAlert(const QString& informative) {
    std::weak_ptr<UIManager> weak = weak_from_this();
    ui::Alert::beginSheet({tr("global_SystemTip"), tr("global_OK"), {}, {}, informative},
                          sheetHost(), [weak](int) {
                              // Whichever way the alert closes: transfers end, then the relaunch.
                              auto self = weak.lock();
                              if (!self)
                                  return;
                              // Transfers are cancelled before the new instance starts, so that
                              // they do not run on beside it.
                              if (self->hooks_.clearAllFileRequest) {
                                  self->hooks_.clearAllFileRequest();
                              }
                              self->terminateAndLaunchNewInstance();
                          });
}

bool UIManager::terminateAndLaunchNewInstance() {
    // The new instance is started before this one ends: if that fails, nothing has been shut down
    // yet and the user can work on.
    if (!ui::workspace().relaunch()) {
        LogHelper::logWithLevel(3, "relaunch failed: the new instance did not start");
        ui::Alert::beginSheet(
            {tr("global_SystemTip"), tr("global_OK"), {}, {}, tr("uiManager_RelaunchFailed")},
            sheetHost(), nullptr);
        return false;
    }
    LogHelper::logWithLevel(1, "relaunch: new instance started, terminating");
    // terminate asks for the normal exit. The result is true even without this hook, as it reports
    // only that the new instance started.
    if (hooks_.terminate) {
        hooks_.terminate();
    }
    return true;
}

}  // namespace quenda::app
