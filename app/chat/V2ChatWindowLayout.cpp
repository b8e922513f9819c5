// The main chat window's widgets: the window, its left toolbar with the tabs and the add menu's
// button, the split view with the left panel and the stack of right panes, and its keys.

#include "app/chat/V2ChatWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <cmath>
#include "app/capture/CaptureHotKeyHandler.h"
#include "app/capture/SnipManager.h"
#include "app/chat/ChatHeaderIcons.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatSplitView.h"
#include "app/chat/ChatWindowActions.h"
#include "app/chat/FilePreviewPanel.h"
#include "app/chat/V2ChatViewController.h"
#include "app/kernel/SessionServices.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/services/ChatRoomService.h"
#include "app/services/ContactsService.h"
#include "app/sheets/SignInSheets.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/session/ServerReplies.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/base/AnyInteger.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

namespace {

// The window of the controller; it closes its controller's chat when it goes.
class MainWindow : public QWidget {
  public:
    // Both callbacks are filled in by buildWindow after construction, so the event handlers test
    // them before calling.
    std::function<void()> onMiniaturize;
    std::function<void()> onClose;
    MainWindow() {
        setObjectName(QStringLiteral("mainChatWindow"));
        setWindowTitle(QStringLiteral("Quenda"));
        resize(980, 660);
        setMinimumSize(760, 520);
    }

  protected:
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // The same event type also comes when the window is maximised or restored, so isMinimized
        // picks out the one case wanted.
        if (event->type() == QEvent::WindowStateChange && isMinimized() && onMiniaturize)
            onMiniaturize();
    }
    void closeEvent(QCloseEvent* event) override {
        // Runs before the base class handles the event, while the window is still open.
        if (onClose)
            onClose();
        QWidget::closeEvent(event);
    }
};

QToolButton* tabButton(QWidget* parent, const QString& text, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    // The width fits the toolbar exactly: 64 pixels less the margins of 8 on each side leaves 48.
    // A change to either number needs the other looked at.
    button->setFixedSize(48, 44);
    button->setStyleSheet(QStringLiteral(
        "QToolButton{color:#c8ccd2;border:none;font-size:11px;}"
        "QToolButton:checked{color:white;background:#3a4350;border-radius:6px;}"));
    return button;
}

// The width of the title-bar search above the app centre.
constexpr int kTitleBarSearchWidth = 320;

}  // namespace

void V2ChatWindowController::buildWindow() {
    auto* win = new MainWindow();
    // Set at once, because the guards copied from window_ further down would otherwise be null and
    // their callbacks would do nothing.
    window_ = win;
    // Miniaturised: the application counts as hidden and inactive.
    win->onClose = [this] { closeEmotionWindowController(); };
    win->onMiniaturize = [this] {
        closeEmotionWindowController();
        if (parts_.onMiniaturize)
            parts_.onMiniaturize();
        // The core is asked for when the window is minimised, not when it is built, so a core that
        // came later is still found.
        auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
        if (core && core->room)
            core->room->setIsApplicationActive(false);
    };
    auto* outer = new QHBoxLayout(win);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* toolbar = new QWidget(win);
    toolbar->setObjectName(QStringLiteral("leftToolbar"));
    toolbar->setFixedWidth(64);
    // A plain child widget does not paint its palette's window colour unless this is on; the dark
    // colour set below would not be seen.
    toolbar->setAutoFillBackground(true);
    QPalette dark = toolbar->palette();
    dark.setColor(QPalette::Window, QColor(0x2b, 0x32, 0x3b));
    toolbar->setPalette(dark);
    auto* bar = new QVBoxLayout(toolbar);
    bar->setContentsMargins(8, 16, 8, 16);
    bar->setSpacing(10);
    auto* portrait = new QLabel(toolbar);
    portrait->setObjectName(QStringLiteral("ownPortrait"));
    portrait->setFixedSize(40, 40);
    portrait->setAlignment(Qt::AlignCenter);
    bar->addWidget(portrait, 0, Qt::AlignHCenter);
    auto* status = new QToolButton(toolbar);
    status->setObjectName(QStringLiteral("statusButton"));
    status->setFixedSize(22, 22);
    status->setAutoRaise(true);
    bar->addWidget(status, 0, Qt::AlignHCenter);
    // With a user-info slot, the portrait and the status button are handed over to it. Without
    // one, a placeholder is drawn once from the name, and the status button is hidden because
    // nothing would serve it.
    if (parts_.windowSlots.userInfo) {
        userInfo_ = parts_.windowSlots.userInfo(
            {parts_.chatManager, parts_.services, win, parts_.navigator}, portrait, status);
    } else {
        auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
        auto user = core ? core->currentUser() : nullptr;
        auto me =
            user && core ? core->cachedCharacter(ZuBMCharacterType::Person, user->uid()) : nullptr;
        // The name comes from the cached person if there is one, else from the signed-in user,
        // else there is none and the placeholder is drawn from an empty text.
        const auto myName = me ? me->displayName() : user ? user->displayName() : std::nullopt;
        portrait->setPixmap(
            portraitPlaceholder(myName ? QString::fromStdString(*myName) : QString(), 40));
        status->hide();
    }
    bar->addSpacing(10);
    struct Tab {
        const char* key;
        const char* name;
    };
    // The order matters: the clicks and the unread dots below reach the buttons by their places 0
    // to 3. A new tab in the middle would shift them all.
    const Tab tabs[] = {{"v2ChatWindowController_ChatsTab", "chatButton"},
                        {"v2ChatWindowController_ContactsTab", "friendButton"},
                        {"v2ChatWindowController_GroupsTab", "groupButton"},
                        {"v2ChatWindowController_AppCenterTab", "appCenterButton"}};
    for (const Tab& t : tabs) {
        auto* button = tabButton(toolbar, ui::localized(QString::fromUtf8(t.key)),
                                 QString::fromUtf8(t.name));
        // Expects an empty list, so this method must run only once for a controller. On a second
        // run the new buttons would land at 4 to 7, and the connections below would go to the old
        // ones.
        tabButtonList_.push_back(button);
        bar->addWidget(button, 0, Qt::AlignHCenter);
    }
    // The window is the context object of these connections, so Qt drops them when it is destroyed
    // and the lambdas are not called after that.
    QObject::connect(tabButtonList_[0], &QToolButton::clicked, win, [this] { chatButtonOnClick(); });
    QObject::connect(tabButtonList_[1], &QToolButton::clicked, win, [this] { friendButtonOnClick(); });
    QObject::connect(tabButtonList_[2], &QToolButton::clicked, win, [this] { groupButtonOnClick(); });
    QObject::connect(tabButtonList_[3], &QToolButton::clicked, win,
                     [this] { appCenterButtonOnClick(); });
    unreadMessageIndicator_ = new QWidget(tabButtonList_[0]);
    unreadMessageIndicator_->setObjectName(QStringLiteral("unreadMessageIndicator"));
    // The dot is a child of the button and sits in no layout, so its place is fixed by hand: from
    // x 38 to 46 on a button 48 wide, in the upper right corner.
    unreadMessageIndicator_->setGeometry(38, 4, 8, 8);
    unreadMessageIndicator_->setStyleSheet(QStringLiteral("background:#e74c3c;border-radius:4px;"));
    unreadMessageIndicator_->hide();
    unreadAppIndicator_ = new QWidget(tabButtonList_[3]);
    unreadAppIndicator_->setObjectName(QStringLiteral("unreadAppIndicator"));
    unreadAppIndicator_->setGeometry(38, 4, 8, 8);
    unreadAppIndicator_->setStyleSheet(QStringLiteral("background:#e74c3c;border-radius:4px;"));
    unreadAppIndicator_->hide();
    // The stretch takes the free height, which pushes the add menu's button to the bottom of the
    // toolbar.
    bar->addStretch(1);
    buildAddMenu(toolbar, bar);
    outer->addWidget(toolbar);

    ChatSlotDeps deps{parts_.chatManager, parts_.services, win, parts_.navigator};
    // The slots called without a test must be filled by whoever sets up the parts. Those that may
    // be absent are tested before use: user info, group members, topic members and the title-bar
    // search.
    auto& factories = parts_.windowSlots;
    splitView_ = new ChatSplitView(Qt::Horizontal, win);
    leftPanel_ = factories.leftPanel(deps);
    splitView_->addWidget(leftPanel_->view());
    rightPanelTabView_ = new QStackedWidget(splitView_);
    rightPanelTabView_->setObjectName(QStringLiteral("rightPanelTabView"));
    homePage_ = factories.homePage(deps);

    V2ChatViewController::Parts view;
    view.chatManager = parts_.chatManager;
    view.page = factories.chatPage(deps);
    view.compose = factories.compose(deps);
    view.rightPanel = factories.rightPanel(deps);
    view.actions = parts_.actions;
    view.clock = parts_.clock;
    if (factories.groupMembers)
        view.groupMembers = factories.groupMembers(deps);
    if (factories.topicMembers)
        view.topicMembers = factories.topicMembers(deps);
    QPointer<QWidget> guard = window_;
    // The chat view reaches the window only through these three functions. They hold the guard, so
    // once the window is gone they give an empty rectangle or false, and moving does nothing.
    view.mainWindowRect = [guard] { return guard ? guard->geometry() : QRect(); };
    view.isMainWindowZoomed = [guard] { return guard && guard->isMaximized(); };
    view.moveMainWindow = [guard](const QRect& frame) {
        if (guard)
            guard->setGeometry(frame);
    };
    // The parts are moved away here, so every field must be set before this line.
    chatView_ = new V2ChatViewController(std::move(view), rightPanelTabView_);
    friendInfo_ = factories.friendInfo(deps);
    groupInfo_ = factories.groupInfo(deps);
    topicInfo_ = factories.topicInfo(deps);
    notifyBox_ = factories.notifyBox(deps);
    publicInfo_ = factories.publicInfo(deps);
    // The pane constants are used as indexes into this stack, so the order of this list must match
    // their numbering; otherwise a switch would show the wrong pane. The cast gives the list one
    // element type, which the loop needs.
    for (QWidget* pane : {homePage_->view(), static_cast<QWidget*>(chatView_), friendInfo_->view(),
                          groupInfo_->view(), topicInfo_->view(), notifyBox_->view(),
                          publicInfo_->view()})
        rightPanelTabView_->addWidget(pane);
    splitView_->addWidget(rightPanelTabView_);
    splitView_->setStretchFactor(0, 0);
    // When the window grows, the extra width goes to the right pane and the left list keeps its
    // own.
    splitView_->setStretchFactor(1, 1);
    splitView_->setSizes({260, 720});
    outer->addWidget(splitView_, 1);
    // The app centre's page is made when its tab first opens (ensureAppCenter).
    appCenterView_ = new QWidget(win);
    appCenterView_->setObjectName(QStringLiteral("appCenterArea"));
    auto* centre = new QVBoxLayout(appCenterView_);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    // Above the app centre, where the left panel and its search are hidden, a title bar with
    // a search of its own: it opens a chat without leaving the app centre first.
    if (factories.titleBarSearch)
        titleBarSearch_ = factories.titleBarSearch(
            {parts_.chatManager, parts_.services, appCenterView_, parts_.navigator});
    // Covers both a missing slot and a slot that returned nothing; in either case the area has no
    // title bar.
    if (titleBarSearch_) {
        auto* titleBar = new QWidget(appCenterView_);
        titleBar->setObjectName(QStringLiteral("appCenterTitleBar"));
        titleBar->setStyleSheet(QStringLiteral(
            "#appCenterTitleBar{background:#f3f4f6;border-bottom:1px solid #dcdfe3;}"));
        titleBar->setAttribute(Qt::WA_StyledBackground);
        // The fixed height keeps the bar as tall as its contents ask, and leaves the rest of the
        // area to the page added under it.
        titleBar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(titleBar);
        row->setContentsMargins(0, 4, 0, 4);
        QWidget* search = titleBarSearch_->view();
        // The search was made as a child of the whole area; it has to move into the bar before the
        // bar's layout can place it.
        search->setParent(titleBar);
        search->setFixedWidth(kTitleBarSearchWidth);
        // Equal stretches on both sides centre the search. In an area 916 wide, the 320 of the
        // search leave roughly 298 on each side.
        row->addStretch(1);
        row->addWidget(search);
        row->addStretch(1);
        centre->addWidget(titleBar);
    }
    appCenterView_->hide();
    outer->addWidget(appCenterView_, 1);
    // Comes after the panes are made, because the selection callbacks and switchTab may reach
    // them. The home pane is chosen afterwards, so the window starts there whatever the first tab
    // selected.
    initLeftPanel();
    rightPanelTabView_->setCurrentIndex(kHomePane);
    redPointAdd();
    auto key = [win](QKeySequence sequence, std::function<void()> action) {
        auto* shortcut = new QShortcut(sequence, win);
        // The key works only while this window is the active one, whichever of its children has
        // the focus.
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, win, std::move(action));
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { setFocusOnSearchField(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { performRemoveCurrentConversation(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { performTraverseConversation(1); });
    // Qt reports Tab with Shift held as Backtab, so a sequence written with Key_Tab might not
    // match. The argument gives the direction: 1 forwards, -1 backwards.
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
        [this] { performTraverseConversation(-1); });
    // Quits also where no tray is there to hold the Quit (the add menu shows the key).
    key(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { parts_.actions->quitApplication(); });
}

// Hands the three lists their callbacks and only then selects the first tab, so that a selection
// made by the switch is already heard.
void V2ChatWindowController::initLeftPanel() {
    QPointer<QWidget> guard = window_;
    leftPanel_->chatlistViewController().setChatSelectionChangeBlock(
        [this, guard](ChatUIContextPtr context) {
            if (guard)
                onChatSelectionChanged(context);
        });
    leftPanel_->friendListViewController().setContactSelectionChangedBlock(
        [this, guard](ContactListSection section, std::shared_ptr<ZuBMBaseCharacter> character) {
            if (guard)
                onFriendInfoSelectionChanged(section, character);
        });
    leftPanel_->topicGroupListViewController().setSelectionChangedBlock(
        [this, guard](std::shared_ptr<ZuBMBaseCharacter> item) {
            if (!guard)
                return;
            // One list holds both groups and topics, so the kind is found by trying each in turn.
            // An item that is neither is ignored.
            if (auto group = asGroup(item))
                onGroupSelectionChanged(group);
            else if (auto topic = asTopic(item))
                onTopicSelectionChanged(topic);
        });
    switchTab(0);
}

}  // namespace quenda::app
