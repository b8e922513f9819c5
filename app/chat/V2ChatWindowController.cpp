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
#include <nlohmann/json.hpp>

#include "app/capture/CaptureHotKeyHandler.h"
#include "app/capture/SnipManager.h"
#include "app/chat/ChatCore.h"
#include "app/chat/ChatHeaderIcons.h"
#include "app/chat/ChatSplitView.h"
#include "app/chat/ChatWindowActions.h"
#include "app/chat/FilePreviewPanel.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chatpage/MessageUIObj.h"
#include "app/services/ContactsService.h"
#include "app/shell/SessionServices.h"
#include "app/signin/SignInSheets.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupDataProvider.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/events/IEventSource.h"
#include "runtime/log/LogHelper.h"
#include "runtime/events/NotificationEvent.h"
#include "runtime/events/ResourceHost.h"
#include "model/session/LoginManager.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

template <class T>
const T* valueIn(const Dictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : std::any_cast<T>(&it->second);
}

std::optional<int64_t> numberOf(const std::any& v) {
    if (auto p = std::any_cast<int64_t>(&v))
        return *p;
    if (auto p = std::any_cast<int32_t>(&v))
        return *p;
    if (auto p = std::any_cast<uint64_t>(&v))
        return static_cast<int64_t>(*p);
    if (auto p = std::any_cast<std::string>(&v)) {
        try {
            return std::stoll(*p);
        } catch (...) {
        }
    }
    return std::nullopt;
}

// The window of the controller; it closes its controller's chat when it goes.
class MainWindow : public QWidget {
  public:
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
        if (event->type() == QEvent::WindowStateChange && isMinimized() && onMiniaturize)
            onMiniaturize();
    }
    void closeEvent(QCloseEvent* event) override {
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
    button->setFixedSize(48, 44);
    button->setStyleSheet(QStringLiteral(
        "QToolButton{color:#c8ccd2;border:none;font-size:11px;}"
        "QToolButton:checked{color:white;background:#3a4350;border-radius:6px;}"));
    return button;
}

}  // namespace

std::shared_ptr<V2ChatWindowController> V2ChatWindowController::create(Parts parts) {
    std::shared_ptr<V2ChatWindowController> controller(new V2ChatWindowController(std::move(parts)));
    controller->doInit();
    return controller;
}

V2ChatWindowController::V2ChatWindowController(Parts parts) : parts_(std::move(parts)) {
    QUENDA_CHECK(parts_.actions != nullptr);
    if (!parts_.clock)
        parts_.clock = ChatClock::system();
}

V2ChatWindowController::~V2ChatWindowController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (auto& m = parts_.chatManager) {
        for (const auto& event :
             {m->onChatActivated(), m->onRecentChatsReceived(), m->onMessagesSending(),
              m->onNewMessageReceived(), m->onMessageWithoutDb(), m->onNeedUpdateLastMessage(),
              m->onUnEmployeeNotify()})
            event->removeEventObserver(this);
        m->setDelegate({});
    }
    closeCurrentContext();
    if (resourceHost_)
        resourceHost_->disposeResources();
    // The hosted controllers go before the window: one that is a widget itself sits in the
    // window and would otherwise be deleted twice, once with the window and once here.
    publicInfo_.reset();
    notifyBox_.reset();
    topicInfo_.reset();
    groupInfo_.reset();
    friendInfo_.reset();
    homePage_.reset();
    appCenter_.reset();
    leftPanel_.reset();
    delete window_.data();
}

void V2ChatWindowController::doInit() {
    resourceHost_ = std::make_shared<ResourceHost>();
    auto manager = parts_.chatManager;
    buildWindow();
    if (!manager)
        return;
    manager->setDelegate(std::static_pointer_cast<IChatManagerDelegate>(shared_from_this()));
    using Handler = void (V2ChatWindowController::*)(const NotificationCenter::Notification&);
    auto observe = [this](const std::shared_ptr<NotificationEvent>& event, Handler handler) {
        QPointer<QWidget> guard = window_;
        event->addEventObserver(this, [this, guard, handler](const NotificationCenter::Notification& n) {
            if (guard)
                (this->*handler)(n);
        });
    };
    observe(manager->onChatActivated(), &V2ChatWindowController::onChatActivatedEventHandler);
    observe(manager->onRecentChatsReceived(),
            &V2ChatWindowController::onRecentChatsReceivedEventHandler);
    observe(manager->onMessagesSending(), &V2ChatWindowController::onMessagesSendingEventHandler);
    {
        // Every message reaches handleNewMessage on the main thread, in order, also when it is
        // told on the main thread; a burst takes one main-queue item.
        QPointer<QWidget> guard = window_;
        incomingMessages_ =
            std::make_shared<IncomingMessages>([this, guard](IncomingMessage& incoming) {
                if (guard)
                    handleNewMessage(incoming.message, incoming.source);
            });
        manager->onNewMessageReceived()->addEventObserver(
            this, [stream = incomingMessages_](const NotificationCenter::Notification& n) {
                onNewMessageReceivedEventHandler(*stream, n);
            });
    }
    observe(manager->onMessageWithoutDb(), &V2ChatWindowController::onMessageWithoutDbEventHandler);
    observe(manager->onNeedUpdateLastMessage(),
            &V2ChatWindowController::onNeedUpdateLastMessageHandler);
    observe(manager->onUnEmployeeNotify(), &V2ChatWindowController::onUnEmployeeNotifyHandler);

    auto core = manager->core();
    QPointer<QWidget> guard = window_;
    auto bind = [&](const std::shared_ptr<IEventSource>& source,
                    std::function<void(const std::any&)> handler) {
        if (!source)
            return;
        source->bindEventListener(
            Block_IEventListener::create(
                [guard, handler](const EventObject&, const std::any& data) {
                    ui::onMain(guard.data(), [guard, handler, data] {
                        if (guard)
                            handler(data);
                    });
                }),
            resourceHost_.get());
    };
    if (core) {
        // A recalled message's video leaves the preview panel.
        if (core->conversations)
            bind(std::static_pointer_cast<IEventSource>(core->conversations->onRecallReceived()),
                 [this](const std::any& d) {
                     const auto* recall = std::any_cast<nlohmann::json>(&d);
                     if (recall == nullptr || !recall->is_object())
                         return;
                     const auto base = recall->find("sbasemsgid");
                     if (base != recall->end() && base->is_number_integer())
                         closePreviewPanelwithMsgId(base->get<int64_t>());
                 });
        if (core->persons)
            bind(core->persons->onPersonChanged(), [this](const std::any& d) {
                onRemoval(kFriendPane, "remove", "remove", "personId", d);
            });
        if (core->login) {
            bind(core->login->onLogin(), [this](const std::any&) { onLoginEventHandler(); });
            bind(core->login->onLogout(), [this](const std::any&) { onLogoutEventHandler(); });
        }
        if (core->groups)
            bind(core->groups->onGroupChanged(), [this](const std::any& d) {
                onRemoval(kGroupPane, "remove", "remove", "groupId", d);
            });
        if (core->topics)
            bind(core->topics->onTopicChanged(), [this](const std::any& d) {
                onRemoval(kTopicPane, "remove", "remove", "topicId", d);
            });
        if (core->publicAccounts) {
            bind(std::static_pointer_cast<IEventSource>(core->publicAccounts->onPubListLoad()), [this](const std::any& d) {
                onRemoval(kPubPane, "delete", "delete", "pubId", d);
            });
            bind(std::static_pointer_cast<IEventSource>(core->publicAccounts->onStaffInfoRefreshed()),
                 [this](const std::any&) { onStaffInfoRefreshedEventHandler(); });
            // Every app change refreshes the red point, whatever its kind.
            bind(std::static_pointer_cast<IEventSource>(core->publicAccounts->onAppChanged()),
                 [this](const std::any& d) {
                     if (appCenter_) {
                         const auto* data = std::any_cast<Dictionary>(&d);
                         appCenter_->onAppChanged(data ? *data : Dictionary());
                     }
                     redPointAdd();
                 });
        }
    }
    // The capture key works from anywhere for the rest of the run.
    CaptureHotKeyHandler::registerHotKey();
    NotificationCenter::defaultCenter().addObserver(
        this, kNotifyCaptureEnd, nullptr, [this, guard](const NotificationCenter::Notification& n) {
            if (guard)
                onEndCapture(n);
        });
}

void V2ChatWindowController::buildWindow() {
    auto* win = new MainWindow();
    window_ = win;
    // Miniaturised: the application counts as hidden and inactive.
    win->onClose = [this] { closeEmotionWindowController(); };
    win->onMiniaturize = [this] {
        closeEmotionWindowController();
        if (parts_.onMiniaturize)
            parts_.onMiniaturize();
        auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
        if (core && core->conversations)
            core->conversations->setIsApplicationActive(false);
    };
    auto* outer = new QHBoxLayout(win);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* toolbar = new QWidget(win);
    toolbar->setObjectName(QStringLiteral("leftToolbar"));
    toolbar->setFixedWidth(64);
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
    if (parts_.windowSlots.userInfo) {
        userInfo_ = parts_.windowSlots.userInfo({parts_.chatManager, parts_.services, win},
                                                portrait, status);
    } else {
        auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
        auto user = core && core->login ? core->login->currentUser() : nullptr;
        auto me =
            user && core ? core->cachedCharacter(ZuBMCharacterType::Person, user->uid()) : nullptr;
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
    const Tab tabs[] = {{"v2ChatWindowController_ChatsTab", "chatButton"},
                        {"v2ChatWindowController_ContactsTab", "friendButton"},
                        {"v2ChatWindowController_GroupsTab", "groupButton"},
                        {"v2ChatWindowController_AppCenterTab", "appCenterButton"}};
    for (const Tab& t : tabs) {
        auto* button = tabButton(toolbar, ui::localized(QString::fromUtf8(t.key)),
                                 QString::fromUtf8(t.name));
        tabButtonList_.push_back(button);
        bar->addWidget(button, 0, Qt::AlignHCenter);
    }
    QObject::connect(tabButtonList_[0], &QToolButton::clicked, win, [this] { chatButtonOnClick(); });
    QObject::connect(tabButtonList_[1], &QToolButton::clicked, win, [this] { friendButtonOnClick(); });
    QObject::connect(tabButtonList_[2], &QToolButton::clicked, win, [this] { groupButtonOnClick(); });
    QObject::connect(tabButtonList_[3], &QToolButton::clicked, win,
                     [this] { appCenterButtonOnClick(); });
    unreadMessageIndicator_ = new QWidget(tabButtonList_[0]);
    unreadMessageIndicator_->setObjectName(QStringLiteral("unreadMessageIndicator"));
    unreadMessageIndicator_->setGeometry(38, 4, 8, 8);
    unreadMessageIndicator_->setStyleSheet(QStringLiteral("background:#e74c3c;border-radius:4px;"));
    unreadMessageIndicator_->hide();
    unreadAppIndicator_ = new QWidget(tabButtonList_[3]);
    unreadAppIndicator_->setObjectName(QStringLiteral("unreadAppIndicator"));
    unreadAppIndicator_->setGeometry(38, 4, 8, 8);
    unreadAppIndicator_->setStyleSheet(QStringLiteral("background:#e74c3c;border-radius:4px;"));
    unreadAppIndicator_->hide();
    bar->addStretch(1);
    buildAddMenu(toolbar, bar);
    outer->addWidget(toolbar);

    ChatSlotDeps deps{parts_.chatManager, parts_.services, win};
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
    view.mainWindowRect = [guard] { return guard ? guard->geometry() : QRect(); };
    view.isMainWindowZoomed = [guard] { return guard && guard->isMaximized(); };
    view.moveMainWindow = [guard](const QRect& frame) {
        if (guard)
            guard->setGeometry(frame);
    };
    chatView_ = new V2ChatViewController(std::move(view), rightPanelTabView_);
    friendInfo_ = factories.friendInfo(deps);
    groupInfo_ = factories.groupInfo(deps);
    topicInfo_ = factories.topicInfo(deps);
    notifyBox_ = factories.notifyBox(deps);
    publicInfo_ = factories.publicInfo(deps);
    for (QWidget* pane : {homePage_->view(), static_cast<QWidget*>(chatView_), friendInfo_->view(),
                          groupInfo_->view(), topicInfo_->view(), notifyBox_->view(),
                          publicInfo_->view()})
        rightPanelTabView_->addWidget(pane);
    splitView_->addWidget(rightPanelTabView_);
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    splitView_->setSizes({260, 720});
    outer->addWidget(splitView_, 1);
    // The app centre's page is made when its tab first opens (ensureAppCenter).
    appCenterView_ = new QWidget(win);
    appCenterView_->setObjectName(QStringLiteral("appCenterArea"));
    auto* centre = new QVBoxLayout(appCenterView_);
    centre->setContentsMargins(0, 0, 0, 0);
    appCenterView_->hide();
    outer->addWidget(appCenterView_, 1);
    initLeftPanel();
    rightPanelTabView_->setCurrentIndex(kHomePane);
    redPointAdd();
    auto key = [win](QKeySequence sequence, std::function<void()> action) {
        auto* shortcut = new QShortcut(sequence, win);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, win, std::move(action));
    };
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { setFocusOnSearchField(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_W), [this] { performRemoveCurrentConversation(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { performTraverseConversation(1); });
    key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
        [this] { performTraverseConversation(-1); });
    // Quits also where no tray is there to hold the Quit (the add menu shows the key).
    key(QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { parts_.actions->quitApplication(); });
}

void V2ChatWindowController::setFocusOnSearchField() {
    leftPanel_->searchFieldBecomeFirstResponder();
}

void V2ChatWindowController::performRemoveCurrentConversation() {
    if (leftPanel_->chatlistViewController().isVisibleView() && context_)
        leftPanel_->chatlistViewController().removeChat(context_);
}

void V2ChatWindowController::performTraverseConversation(int32_t direction) {
    if (leftPanel_->isChatListSelected())
        leftPanel_->chatlistViewController().selectNextChat(context_, direction);
}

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
            if (auto group = std::dynamic_pointer_cast<ZuBMGroup>(item))
                onGroupSelectionChanged(group);
            else if (auto topic = std::dynamic_pointer_cast<ZuBMTopic>(item))
                onTopicSelectionChanged(topic);
        });
    switchTab(0);
}

QWidget* V2ChatWindowController::window() {
    return window_.data();
}

void V2ChatWindowController::updateHomePage() {
    if (homePage_)
        homePage_->updateHomePage();
}

int V2ChatWindowController::currentRightPane() const {
    return rightPanelTabView_ ? rightPanelTabView_->currentIndex() : -1;
}

bool V2ChatWindowController::isUnreadIndicatorShown() const {
    return unreadMessageIndicator_ && !unreadMessageIndicator_->isHidden();
}

int32_t V2ChatWindowController::getChatRightSelectPanelIndex() const {
    return chatView_->chatRightPanelViewController().currentPanelSelect();
}

// ---- Tabs and panes

void V2ChatWindowController::switchTab(int index) {
    for (size_t i = 0; i < tabButtonList_.size(); ++i)
        tabButtonList_[i]->setChecked(static_cast<int>(i) == index);
    switch (index) {
        case 0:
            leftPanel_->switchToChatList();
            break;
        case 1:
            leftPanel_->switchToFriendList();
            break;
        case 2:
            leftPanel_->switchToGroupList();
            break;
        case 3:
            ensureAppCenter();
            leftPanel_->switchToAppcenter();
            splitView_->hide();
            appCenterView_->show();
            break;
        default:
            return;
    }
    currentTab_ = index;
}

void V2ChatWindowController::showSplitView() {
    if (splitView_->isHidden()) {
        splitView_->show();
        appCenterView_->hide();
    }
}

void V2ChatWindowController::switchRightTab(int index) {
    if (index == kGroupPane || index == kTopicPane)
        lastSelectedGroupTopicTab_ = index;
    if (index == kFriendPane || index == kPubPane)
        lastSelectedPersonPubTab_ = index;
    if (index == kHomePane && homePage_)
        homePage_->updateHomePage();
    QPointer<QWidget> guard = window_;
    ExecutionHelper::invokeOnMainThread([this, guard, index] {
        if (!guard)
            return;
        rightPanelTabView_->setCurrentIndex(index);
        chatView_->refreshLayoutForChatRightPanelInit(index);
    });
}

void V2ChatWindowController::setRightTab(int pane, int leftTab) {
    bool visible = false;
    if (leftTab == 2) {
        if (pane == kHomePane || pane == kGroupPane || pane == kTopicPane)
            lastSelectedGroupTopicTab_ = pane;
        visible = leftPanel_->topicGroupListViewController().isVisibleView();
    } else if (leftTab == 1) {
        if (pane == kHomePane || pane == kFriendPane || pane == kPubPane)
            lastSelectedPersonPubTab_ = pane;
        visible = leftPanel_->friendListViewController().isVisibleView();
    } else {
        return;
    }
    if (!visible)
        return;
    QPointer<QWidget> guard = window_;
    ExecutionHelper::invokeOnMainThread([this, guard, pane] {
        if (guard)
            rightPanelTabView_->setCurrentIndex(pane);
    });
}

void V2ChatWindowController::onChatSelectionChanged(const ChatUIContextPtr& context) {
    closePreviewPanel();
    auto previous = context_;
    setContext(context);
    auto conversation = context ? context->conversation() : nullptr;
    const ZUBMChatType type = conversation ? conversation->chatType() : ZUBMChatType::None;
    if (type == ZUBMChatType::GroupNotifyBox || type == ZUBMChatType::FriendNotifyBox) {
        switchRightTab(kNotifyBoxPane);
        notifyBox_->updateType(type);
        auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
        if (core && core->groups) {
            if (auto read = core->groups->dataProvider().setBoxMessageReadByChatType(type);
                !read.ok())
                LogHelper::logError(*read.error());
        }
    } else {
        chatView_->setContext(context);
        if (!previous || !previous->isEqualContext(context.get()))
            switchRightTab(kChatPane);
        chatView_->focusEditor();
        if (!context)
            switchRightTab(kHomePane);
    }
    if (parts_.chatManager)
        parts_.chatManager->activeChat(context, true);
    chatView_->showUnEmployeeHint(false, context ? context->uid() : 0);
    queryFormerEmployee(context);
}

void V2ChatWindowController::queryFormerEmployee(const ChatUIContextPtr& context) {
    if (!context || context->chatType() != ZUBMChatType::Person || context->uid() == 0 ||
        context->uid() == ChatUIContext::kFileAssistantUid)
        return;
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    auto user = core && core->login ? core->login->currentUser() : nullptr;
    auto contacts = parts_.services ? parts_.services->contacts() : nullptr;
    if (!user || !user->authed() || user->corp_id() <= 0 || !contacts)
        return;
    QPointer<QWidget> guard = window_;
    const int64_t uid = context->uid();
    contacts->staff(uid, Completion<std::shared_ptr<ZuBMStaff>>(
                             [this, guard, uid](std::shared_ptr<ZuBMStaff> staff, ErrorPtr) {
                                 if (!staff || staff->isValidStaff())
                                     return;
                                 ui::onMain(guard.data(), [this, guard, uid] {
                                     if (guard && context_ &&
                                         context_->chatType() == ZUBMChatType::Person &&
                                         context_->uid() == uid)
                                         chatView_->showUnEmployeeHint(true, uid);
                                 });
                             }));
}

void V2ChatWindowController::onFriendInfoSelectionChanged(
    const ContactListSection& section, const std::shared_ptr<ZuBMBaseCharacter>& character) {
    switch (section.kind) {
        case 0:
        case 2:
            showFriendInfo(section, character);
            break;
        case 1:
            publicInfo_->setTeamCharatcer(section);
            publicInfo_->setSelectedCharacter(character);
            switchRightTab(kPubPane);
            publicInfo_->refreshInfo();
            break;
        default:
            break;
    }
}

void V2ChatWindowController::showFriendInfo(const ContactListSection& section,
                                            const std::shared_ptr<ZuBMBaseCharacter>& character) {
    friendInfo_->setTeamCharatcer(section);
    friendInfo_->setSelectedCharacter(character);
    switchRightTab(kFriendPane);
    friendInfo_->refreshInfo();
}

void V2ChatWindowController::onGroupSelectionChanged(const std::shared_ptr<ZuBMGroup>& group) {
    switchRightTab(kGroupPane);
    groupInfo_->setGroup(group);
}

void V2ChatWindowController::onTopicSelectionChanged(const std::shared_ptr<ZuBMTopic>& topic) {
    switchRightTab(kTopicPane);
    topicInfo_->setTopic(topic);
}

void V2ChatWindowController::activateChat(const std::shared_ptr<ZuBMBaseCharacter>& target) {
    if (QWidget* win = window_.data()) {
        win->show();
        win->raise();
        win->activateWindow();
    }
    if (!target) {
        leftPanel_->chatlistViewController().reloadTable();
        return;
    }
    showSplitView();
    switchTab(0);
    if (target->type() == ZuBMCharacterType::FriendNotifyBox) {
        switchRightTab(kNotifyBoxPane);
        notifyBox_->updateType(ZUBMChatType::FriendNotifyBox);
    } else if (target->type() == ZuBMCharacterType::GroupNotifyBox) {
        switchRightTab(kNotifyBoxPane);
        notifyBox_->updateType(ZUBMChatType::GroupNotifyBox);
    } else {
        switchRightTab(kChatPane);
        chatView_->focusEditor();
    }
}

void V2ChatWindowController::setContext(const ChatUIContextPtr& context) {
    if (context == context_)
        return;
    closeCurrentContext();
    context_ = context;
    if (parts_.chatManager) {
        parts_.chatManager->openContext(context);
        parts_.chatManager->setShownChat(context);
    }
    lastReadAckDate_ = parts_.clock->now();
}

void V2ChatWindowController::closeCurrentContext() {
    if (!context_)
        return;
    if (parts_.chatManager) {
        parts_.chatManager->setShownChat(nullptr);
        parts_.chatManager->closeContext(context_);
    }
    context_.reset();
}

void V2ChatWindowController::chatButtonOnClick() {
    showSplitView();
    switchTab(0);
    if (context_) {
        auto conversation = context_->conversation();
        const auto type = conversation ? conversation->chatType() : ZUBMChatType::None;
        switchRightTab(type == ZUBMChatType::GroupNotifyBox || type == ZUBMChatType::FriendNotifyBox
                           ? kNotifyBoxPane
                           : kChatPane);
    } else {
        switchRightTab(kHomePane);
    }
    startCurrentChat();
}

void V2ChatWindowController::friendButtonOnClick() {
    showSplitView();
    switchTab(1);
    if ((lastSelectedPersonPubTab_ == kFriendPane && !friendInfo_->selectedCharacter()) ||
        (lastSelectedPersonPubTab_ == kPubPane && !publicInfo_->selectedCharacter()))
        switchRightTab(kHomePane);
    else
        switchRightTab(static_cast<int>(lastSelectedPersonPubTab_));
}

void V2ChatWindowController::groupButtonOnClick() {
    showSplitView();
    switchTab(2);
    if ((lastSelectedGroupTopicTab_ == kTopicPane && !topicInfo_->topic()) ||
        (lastSelectedGroupTopicTab_ == kGroupPane && !groupInfo_->group()))
        switchRightTab(kHomePane);
    else
        switchRightTab(static_cast<int>(lastSelectedGroupTopicTab_));
}

void V2ChatWindowController::appCenterButtonOnClick() {
    if (!splitView_->isHidden() && chatView_) {
        chatView_->refreshLayoutForChatRightPanelInit(0);
    }
    splitView_->hide();
    ensureAppCenter();
    if (appCenter_)
        appCenter_->callJsGetAppList();
    switchTab(3);
    appCenterView_->show();
    if (appCenter_)
        appCenter_->panelOpened();
}

void V2ChatWindowController::ensureAppCenter() {
    if (appCenter_ || !parts_.windowSlots.appCenter)
        return;
    appCenter_ =
        parts_.windowSlots.appCenter({parts_.chatManager, parts_.services, appCenterView_});
    if (!appCenter_)
        return;
    appCenterView_->layout()->addWidget(appCenter_->view());
    QPointer<QWidget> guard = window_;
    appCenter_->setRedPointRefresh([this, guard] {
        if (guard)
            redPointAdd();
    });
}

void V2ChatWindowController::closeEmotionWindowController() {
    if (parts_.windowSlots.closeEmotionPicker)
        parts_.windowSlots.closeEmotionPicker();
}

void V2ChatWindowController::redPointAdd() {
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    const bool shown = core && core->publicAccounts && core->publicAccounts->isRedPoint();
    QPointer<QWidget> guard = window_;
    ExecutionHelper::invokeOnMainThread([this, guard, shown] {
        if (guard && unreadAppIndicator_)
            unreadAppIndicator_->setVisible(shown);
    });
}

bool V2ChatWindowController::isAppRedPointShown() const {
    return unreadAppIndicator_ && !unreadAppIndicator_->isHidden();
}

// ---- The chat manager's events (14.121)

void V2ChatWindowController::onChatActivatedEventHandler(const NotificationCenter::Notification& n) {
    const auto* target = valueIn<std::shared_ptr<ZuBMBaseCharacter>>(n.userInfo, ChatEventKey::kTarget);
    auto character = target ? *target : nullptr;
    QPointer<QWidget> guard = window_;
    ExecutionHelper::invokeOnMainThread([this, guard, character] {
        if (guard)
            activateChat(character);
    });
}

void V2ChatWindowController::onRecentChatsReceivedEventHandler(
    const NotificationCenter::Notification& n) {
    const auto* unread = valueIn<int64_t>(n.userInfo, ChatEventKey::kUnread);
    const int64_t count = unread ? *unread : 0;
    QPointer<QWidget> guard = window_;
    ExecutionHelper::invokeOnMainThread([this, guard, count] {
        if (guard)
            unreadMessageIndicator_->setVisible(count >= 1);
    });
}

void V2ChatWindowController::onMessagesSendingEventHandler(const NotificationCenter::Notification& n) {
    const auto* context = valueIn<ChatUIContextPtr>(n.userInfo, ChatEventKey::kContext);
    auto sending = context ? *context : nullptr;
    QPointer<QWidget> guard = window_;
    ExecutionHelper::invokeOnMainThread([this, guard, sending] {
        if (!guard || !sending || !parts_.chatManager)
            return;
        auto selected = leftPanel_->chatlistViewController().selectedItem();
        if (selected && sending->isEqualContext(selected.get()))
            parts_.chatManager->session()->activateChat(sending, true);
    });
}

void V2ChatWindowController::onNewMessageReceivedEventHandler(
    IncomingMessages& stream, const NotificationCenter::Notification& n) {
    const auto* message = valueIn<ZuBMMessagePtr>(n.userInfo, ChatEventKey::kMessage);
    const auto* source = valueIn<std::string>(n.userInfo, ChatEventKey::kSource);
    if (!message || !*message)
        return;
    // Always queued, also from the GUI thread.
    stream.post(IncomingMessage{*message, source ? *source : std::string()});
}

void V2ChatWindowController::handleNewMessage(const ZuBMMessagePtr& message,
                                              const std::string& source) {
    // The chat on screen: the same peer and the same kind of chat. The character the context
    // was given has the peer's uid and kind (its cached copy, the same), read in one step.
    const auto given = context_ ? context_->locktarget() : nullptr;
    const auto& opposite = message->opposite();
    if (!given || !opposite || opposite->uid() != given->uid() ||
        message->chatType() != ChatUIContext::getChatTypeByChatCharacterType(given->type()))
        return;
    // The manager is held, not copied: its count is what the core thread's notification takes.
    const auto& manager = parts_.chatManager;
    auto core = manager ? manager->core() : nullptr;
    if (core && core->conversations && core->conversations->isApplicationActive()) {
        manager->markMessagesAsReadForContext(context_);
        if (message->chatType() == ZUBMChatType::PublicAccount)
            core->conversations->syncReadAckCharacter(
                opposite, Completion<void>([](ErrorPtr error) {
                    if (error)
                        LogHelper::log("service account read report: " + error->description);
                }));
    }
    if (source == kOfflineSource || source == ZuBMMessageService::kSourceOffline)
        return;
    auto shown = manager ? manager->changeSysMessageToLocal(message) : message;
    if (!shown)
        return;
    chatView_->chatMessageViewController().addMessage(shown);
    const int32_t status = static_cast<int32_t>(message->status());
    if (status == -1 || status == 1 || !lastReadAckDate_)
        return;
    const Date now = parts_.clock->now();
    if (std::fabs(now.timeIntervalSince1970 - lastReadAckDate_->timeIntervalSince1970) <
        kReadReportInterval)
        return;
    auto conversation = context_->conversation();
    if (conversation && conversation->unReadCount() != 0)
        return;
    lastReadAckDate_ = now;
    if (core && core->conversations)
        core->conversations->syncReadAckCharacter(context_->target(),
                                                  Completion<void>([](ErrorPtr) {}));
}

void V2ChatWindowController::onMessageWithoutDbEventHandler(
    const NotificationCenter::Notification& n) {
    const auto* context = valueIn<ChatUIContextPtr>(n.userInfo, ChatEventKey::kContext);
    const auto* message = valueIn<std::shared_ptr<MessageUIObj>>(n.userInfo, ChatEventKey::kMessage);
    if (!context || !*context || !message || !*message)
        return;
    auto lineContext = *context;
    auto line = *message;
    QPointer<QWidget> guard = window_;
    ExecutionHelper::invokeOnMainThread([this, guard, lineContext, line] {
        if (!guard || !context_)
            return;
        auto shown = context_->target();
        auto of = lineContext->target();
        if (shown && of && shown->uid() == of->uid())
            chatView_->chatMessageViewController().addMessageUIObj(line, true);
    });
}

void V2ChatWindowController::onNeedUpdateLastMessageHandler(const NotificationCenter::Notification& n) {
    const auto* context = valueIn<ChatUIContextPtr>(n.userInfo, ChatEventKey::kContext);
    if (!context || !*context)
        return;
    auto c = *context;
    QPointer<QWidget> guard = window_;
    ExecutionHelper::invokeOnMainThread([this, guard, c] {
        if (guard)
            leftPanel_->chatlistViewController().updateChat(c);
    });
}

void V2ChatWindowController::onUnEmployeeNotifyHandler(const NotificationCenter::Notification&) {
    // Nothing fires it; it is observed for the former-employee notice of the server.
}

bool V2ChatWindowController::isMessageOfCurrentContext(const ZuBMMessagePtr& message) {
    QWidget* win = window_.data();
    if (!win || !message || !context_)
        return false;
    auto target = context_->target();
    auto opposite = message->opposite();
    return leftPanel_->chatlistViewController().isVisibleView() && win->isActiveWindow() &&
           target && opposite && target->uid() == opposite->uid();
}

void V2ChatWindowController::onVerificationRequired(std::shared_ptr<ZUIMSSecurityResult> result,
                                                    std::vector<ZuBMMessageContentPtr> contents,
                                                    ChatUIContextPtr context) {
    QPointer<QWidget> guard = window_;
    auto manager = parts_.chatManager;
    auto sheets = parts_.sheets;
    ui::onMain(guard.data(), [guard, manager, sheets, result, contents, context] {
        if (!guard || !sheets || !result)
            return;
        sheets->showVerifyCodeWindow(
            ui::localized(QStringLiteral("v2ChatWindowController_VerifyCodeWindowTip")),
            QString::fromStdString(result->url.value_or("")), guard.data(), false,
            [manager, result, contents, context](const QString& code) {
                result->code = code.toStdString();
                // Sent with the chat that asked for the code, whichever chat is shown now.
                if (manager)
                    manager->sendTempMessages(contents, result, context);
            });
    });
}

// ---- Core events

void V2ChatWindowController::onLoginEventHandler() {
    refreshMenuItem();
    if (!context_ || !context_->target() || currentRightPane() != kChatPane || !parts_.chatManager)
        return;
    // After a reconnection the chat shown gets a new core chat.
    auto context = context_;
    parts_.chatManager->closeContext(context);
    parts_.chatManager->openContext(context);
    onChatSelectionChanged(context);
}

void V2ChatWindowController::onLogoutEventHandler() {
    refreshMenuItem();
    groupInfo_->setGroup(nullptr);
    topicInfo_->setTopic(nullptr);
    friendInfo_->setSelectedCharacter(nullptr);
    showSplitView();
    switchTab(0);
    switchRightTab(kHomePane);
}

void V2ChatWindowController::onRemoval(int pane, const std::string&, const std::string& wanted,
                                       const std::string& idKey, const std::any& data) {
    const auto* d = std::any_cast<Dictionary>(&data);
    if (!d)
        return;
    const auto* type = valueIn<std::string>(*d, "type");
    auto idIt = d->find(idKey);
    if (!type || *type != wanted || idIt == d->end())
        return;
    const auto id = numberOf(idIt->second);
    if (!id)
        return;
    bool cleared = false;
    bool contactsList = false;
    switch (pane) {
        case kFriendPane:
            if (auto c = friendInfo_->selectedCharacter(); c && c->uid() == *id) {
                friendInfo_->setSelectedCharacter(nullptr);
                cleared = true;
            }
            contactsList = true;
            break;
        case kPubPane:
            if (auto c = publicInfo_->selectedCharacter(); c && c->uid() == *id) {
                publicInfo_->setSelectedCharacter(nullptr);
                cleared = true;
            }
            contactsList = true;
            break;
        case kGroupPane:
            if (auto g = groupInfo_->group(); g && g->uid() == *id) {
                groupInfo_->setGroup(nullptr);
                cleared = true;
            }
            break;
        case kTopicPane:
            if (auto t = topicInfo_->topic(); t && t->uid() == *id) {
                topicInfo_->setTopic(nullptr);
                cleared = true;
            }
            break;
        default:
            return;
    }
    const bool visible = contactsList ? leftPanel_->friendListViewController().isVisibleView()
                                      : leftPanel_->topicGroupListViewController().isVisibleView();
    if (cleared && visible)
        switchRightTab(kHomePane);
}

void V2ChatWindowController::onStaffInfoRefreshedEventHandler() {
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    auto user = core && core->login ? core->login->currentUser() : nullptr;
    if (user && !user->authed() && lastSelectedPersonPubTab_ == kFriendPane)
        setRightTab(kHomePane, 1);
}

void V2ChatWindowController::onEndCapture(const NotificationCenter::Notification& n) {
    const auto* image = valueIn<QImage>(n.userInfo, "image");
    if (!image || image->isNull())
        return;
    QImage captured = *image;
    QPointer<QWidget> guard = window_;
    MainQueue::post([this, guard, captured] {
        if (!guard)
            return;
        IChatEditor* editor = chatView_->editorViewController().editor();
        if (!editor || !editor->isEditable() || editor->friendType() == QStringLiteral("user_stranger"))
            return;
        // The picture is kept in the user's cache folder (the folder made when missing; only
        // the user may read it).
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (!QDir().mkpath(dir)) {
            LogHelper::logWithLevel(2, "capture", "no cache folder for the captured picture");
            return;
        }
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
        const QString path = dir + QStringLiteral("/capture-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) +
                             QStringLiteral(".png");
        if (!captured.save(path, "PNG")) {
            LogHelper::logWithLevel(2, "capture", "the captured picture could not be kept");
            return;
        }
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        editor->appendImageByPath(path, QStringLiteral("capture"));
    });
}

void V2ChatWindowController::startCurrentChat() {
    if (!leftPanel_->chatlistViewController().isVisibleView() || !context_)
        return;
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    auto chat = context_->rawContext();
    if (!core || !core->isOnLine() || !chat || !core->conversations)
        return;
    auto target = context_->target();
    auto open = chat->character();
    if (target && open && target->uid() == open->uid()) {
        core->conversations->syncReadAckCharacter(target, Completion<void>([](ErrorPtr) {}));
        // Looked at again: what came while the application was inactive is read here too,
        // as a line that comes while it is active is (its desktop notifications close).
        parts_.chatManager->setShownChat(context_);
        parts_.chatManager->markMessagesAsReadForContext(context_);
    }
}

}  // namespace quenda::app
