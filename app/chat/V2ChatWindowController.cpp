/*
 * Turns tab clicks, list selections and activation requests into one visible pane of the
 * right-hand stack, and tells the chat manager which chat is open. A click handler first brings
 * back the split view, then picks the left list with switchTab and the pane with switchRightTab. A
 * chat selection goes through setContext, which closes the old chat before opening the new one,
 * and then on to the chat view or the notify box. The handlers share context_, currentTab_ and the
 * two remembered pane indexes, which let the friend and group tabs reopen where the user left
 * them.
 */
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
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/base/AnyInteger.h"
#include "runtime/events/NotificationEvent.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

// Construction has two steps because shared_from_this works only once a shared_ptr owns the
// object, so doInit may use it and the constructor may not. The constructor is private, which also
// rules out make_shared here.
std::shared_ptr<V2ChatWindowController> V2ChatWindowController::create(Parts parts) {
    std::shared_ptr<V2ChatWindowController> controller(new V2ChatWindowController(std::move(parts)));
    controller->doInit();
    return controller;
}

V2ChatWindowController::V2ChatWindowController(Parts parts) : parts_(std::move(parts)) {
    // The check reads the member, since the parameter has been moved from by now.
    QUENDA_CHECK(parts_.actions != nullptr);
    // With a default clock in place setContext can call now() without a null check.
    if (!parts_.clock)
        parts_.clock = ChatClock::system();
}

// Observers and the delegate are taken off first, so that no event is delivered to a window that
// is half gone. The chat is closed next, while the chat manager and the panes still exist.
V2ChatWindowController::~V2ChatWindowController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (auto& m = parts_.chatManager) {
        m->removeEventObserver(events_.get());
        m->onUnEmployeeNotify()->removeEventObserver(this);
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
    titleBarSearch_.reset();
    leftPanel_.reset();
    // The QPointer is null if the widget has already been destroyed, and deleting null does
    // nothing.
    delete window_.data();
}

void V2ChatWindowController::setFocusOnSearchField() {
    // The app centre hides the left panel: its search is the one above the app centre.
    if (currentTab_ == 3 && titleBarSearch_)
        titleBarSearch_->searchFieldBecomeFirstResponder();
    else
        leftPanel_->searchFieldBecomeFirstResponder();
}

// Acts only while the chat list is on screen and a chat is open. context_ is not cleared here.
void V2ChatWindowController::performRemoveCurrentConversation() {
    if (leftPanel_->chatlistViewController().isVisibleView() && context_)
        leftPanel_->chatlistViewController().removeChat(context_);
}

void V2ChatWindowController::performTraverseConversation(int32_t direction) {
    if (leftPanel_->isChatListSelected())
        leftPanel_->chatlistViewController().selectNextChat(context_, direction);
}

QWidget* V2ChatWindowController::window() {
    return window_.data();
}

void V2ChatWindowController::updateHomePage() {
    if (homePage_)
        homePage_->updateHomePage();
}

// Gives -1 until the pane stack has been built.
int V2ChatWindowController::currentRightPane() const {
    return rightPanelTabView_ ? rightPanelTabView_->currentIndex() : -1;
}

// isHidden looks at the indicator's own flag, so an indicator that was switched on still counts as
// shown while the window around it is hidden; isVisible would say no.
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
    // Tabs 0 to 2 change only the left panel. They don't bring the split view back after the app
    // centre, so callers coming from there must run showSplitView first.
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
            // An unknown index leaves before the assignment below, so currentTab_ keeps the last
            // tab that was opened.
            return;
    }
    currentTab_ = index;
}

// The reverse of what tab 3 does to the two areas. When the split view is already showing nothing
// happens, so the search popover is closed just on the way out of the app centre.
void V2ChatWindowController::showSplitView() {
    if (splitView_->isHidden()) {
        if (titleBarSearch_)
            titleBarSearch_->closePopover();
        splitView_->show();
        appCenterView_->hide();
    }
}

// Showing a card pane also records it for its tab: index 4 (topic) is stored in
// lastSelectedGroupTopicTab_, and the next click on the group tab goes back to 4 if a topic is
// still set. The home, chat and notify box panes leave both records alone.
void V2ChatWindowController::switchRightTab(int index) {
    if (index == kGroupPane || index == kTopicPane)
        lastSelectedGroupTopicTab_ = index;
    if (index == kFriendPane || index == kPubPane)
        lastSelectedPersonPubTab_ = index;
    if (index == kHomePane && homePage_)
        homePage_->updateHomePage();
    // The destructor deletes the window, so a guard that is still set when the lambda runs also
    // means that `this` is alive. The other lambdas here that capture a guard rely on the same
    // rule.
    QPointer<QWidget> guard = window_;
    ui::onMainNow(guard, [this, guard, index] {
        if (!guard)
            return;
        rightPanelTabView_->setCurrentIndex(index);
        chatView_->refreshLayoutForChatRightPanelInit(index);
    });
}

// Remembers a pane for a left tab and shows it only if that tab's list is on screen. Unlike
// switchRightTab it can also remember the home pane: pane 0 with leftTab 2 stores 0, so the next
// group click opens the home page. Left tabs other than 1 and 2 are ignored.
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
    ui::onMainNow(guard, [this, guard, pane] {
        if (guard)
            rightPanelTabView_->setCurrentIndex(pane);
    });
}

void V2ChatWindowController::onChatSelectionChanged(const ChatUIContextPtr& context) {
    closePreviewPanel();
    // The copy is taken before setContext replaces context_; the comparison further down needs the
    // old chat.
    auto previous = context_;
    setContext(context);
    auto conversation = context ? context->conversation() : nullptr;
    const ZUBMChatType type = conversation ? conversation->chatType() : ZUBMChatType::None;
    // The notify boxes are entries of the chat list but have a pane of their own. The chat view is
    // not given their context and keeps the one it had.
    if (type == ZUBMChatType::GroupNotifyBox || type == ZUBMChatType::FriendNotifyBox) {
        switchRightTab(kNotifyBoxPane);
        notifyBox_->updateType(type);
        auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
        if (core && core->room) {
            // A failure to mark the box read is only logged; the pane stays open.
            if (auto read = core->room->setBoxMessagesRead(type); !read.ok())
                LogHelper::logError(*read.error());
        }
    } else {
        chatView_->setContext(context);
        // Selecting the chat that is already open, even through another context object, leaves the
        // current pane as it is.
        if (!previous || !previous->isEqualContext(context.get()))
            switchRightTab(kChatPane);
        chatView_->focusEditor();
        // Comes after the switch to the chat pane, so with no chat selected the home page is what
        // remains.
        if (!context)
            switchRightTab(kHomePane);
    }
    if (parts_.chatManager)
        parts_.chatManager->activeChat(context, true);
    // The hint is hidden at once because queryFormerEmployee can only turn it on, and does so
    // later; otherwise the previous chat's hint would stay.
    chatView_->showUnEmployeeHint(false, context ? context->uid() : 0);
    queryFormerEmployee(context);
}

// Asks the contacts service whether the other person is still valid staff. Only one-to-one chats
// of a signed-in user with a positive corp id are looked up, and the file assistant is left out.
void V2ChatWindowController::queryFormerEmployee(const ChatUIContextPtr& context) {
    if (!context || context->chatType() != ZUBMChatType::Person || context->uid() == 0 ||
        context->uid() == ChatUIContext::kFileAssistantUid)
        return;
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    auto user = core ? core->currentUser() : nullptr;
    auto contacts = parts_.services ? parts_.services->contacts() : nullptr;
    if (!user || !user->authed() || user->corp_id() <= 0 || !contacts)
        return;
    QPointer<QWidget> guard = window_;
    const int64_t uid = context->uid();
    contacts->staff(
        UserId(uid), Completion<std::shared_ptr<ZuBMStaff>>(
                         [this, guard, uid](std::shared_ptr<ZuBMStaff> staff, ErrorPtr) {
                             // A failed lookup arrives as null staff and is treated like valid
                             // staff: no hint.
                             if (!staff || staff->isValidStaff())
                                 return;
                             ui::onMain(
                                 guard.data(), [this, guard, uid] {
                                     // The answer may come after the user has moved on. If uid 5
                                     // was asked about and chat 7 is open by now, 5 differs from 7
                                     // and nothing is shown.
                                     if (guard && context_ &&
                                         context_->chatType() == ZUBMChatType::Person &&
                                         context_->uid() == uid)
                                         chatView_->showUnEmployeeHint(true, uid);
                                 });
                         }));
}

// Kinds 0 and 2 open the contact card and kind 1 the service-account card; other kinds change
// nothing. Each card gets its section and character before it is shown, and is refreshed last.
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

// The pane keeps the group it is given, and groupButtonOnClick later asks it whether there is one
// to return to. Topics work the same way.
void V2ChatWindowController::onGroupSelectionChanged(const std::shared_ptr<ZuBMGroup>& group) {
    switchRightTab(kGroupPane);
    groupInfo_->setGroup(group);
}

void V2ChatWindowController::onTopicSelectionChanged(const std::shared_ptr<ZuBMTopic>& topic) {
    switchRightTab(kTopicPane);
    topicInfo_->setTopic(topic);
}

// Brings the window to the front whatever the target is. The target's type only chooses the pane:
// context_ is not changed here, which is the work of onChatSelectionChanged.
void V2ChatWindowController::activateChat(const std::shared_ptr<ZuBMBaseCharacter>& target) {
    if (QWidget* win = window_.data()) {
        win->show();
        win->raise();
        win->activateWindow();
    }
    // Without a target the list is reloaded, and the tab and pane stay as they were.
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

// Compares pointers, not chats: another context object for the same chat is closed and opened
// anew. The manager is told of the old chat's end before it hears of the new one.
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

// Does nothing when no chat is open, so setContext and the destructor can both call it freely.
// context_ is reset last because closeContext still needs it.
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
    // The pane follows from the type of the open chat, not from a remembered index as on the
    // friend and group tabs.
    if (context_) {
        auto conversation = context_->conversation();
        const auto type = conversation ? conversation->chatType() : ZUBMChatType::None;
        switchRightTab(type == ZUBMChatType::GroupNotifyBox || type == ZUBMChatType::FriendNotifyBox
                           ? kNotifyBoxPane
                           : kChatPane);
    } else {
        switchRightTab(kHomePane);
    }
    // Must come after switchTab(0), since startCurrentChat returns early unless the chat list is
    // visible.
    startCurrentChat();
}

void V2ChatWindowController::friendButtonOnClick() {
    showSplitView();
    switchTab(1);
    // A remembered card is reopened only if it still has a character to show. The record starts at
    // 0, which is kHomePane, so a first click with nothing selected before shows the home page.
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

// The chat's layout is reset while the split view is still showing. The pane is made before the
// app list is requested, so the first opening gets its list too, and panelOpened follows once the
// page is visible.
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

// If the factory returns null, appCenter_ stays null and the next opening tries again. Once the
// pane exists, further calls return at once, so switchTab may repeat the call.
void V2ChatWindowController::ensureAppCenter() {
    if (appCenter_ || !parts_.windowSlots.appCenter)
        return;
    appCenter_ =
        parts_.windowSlots.appCenter(
        {parts_.chatManager, parts_.services, appCenterView_, parts_.navigator});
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

// The state is read on the calling thread and only the widget is touched in the lambda. A missing
// core or room counts as no red point, so the call can hide the point as well as show it.
void V2ChatWindowController::redPointAdd() {
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    const bool shown = core && core->room && core->room->isAppRedPoint();
    QPointer<QWidget> guard = window_;
    ui::onMainNow(guard, [this, guard, shown] {
        if (guard && unreadAppIndicator_)
            unreadAppIndicator_->setVisible(shown);
    });
}

bool V2ChatWindowController::isAppRedPointShown() const {
    return unreadAppIndicator_ && !unreadAppIndicator_->isHidden();
}

void V2ChatWindowController::startCurrentChat() {
    if (!leftPanel_->chatlistViewController().isVisibleView() || !context_)
        return;
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    auto chat = context_->rawContext();
    // A core that is set also proves that chatManager is, which the calls below rely on without
    // checking again.
    if (!core || !core->isOnLine() || !chat || !core->room || !core->room->hasChatList())
        return;
    auto target = context_->target();
    auto open = chat->character();
    // The read report goes out only when the context's target and the character of its raw chat
    // have the same uid. Its result is ignored, so a failure does not stop the local marking
    // below.
    if (target && open && target->uid() == open->uid()) {
        core->room->syncReadAck(target, Completion<void>([](ErrorPtr) {}));
        // Looked at again: what came while the application was inactive is read here too,
        // as a line that comes while it is active is (its desktop notifications close).
        parts_.chatManager->setShownChat(context_);
        parts_.chatManager->markMessagesAsReadForContext(context_);
    }
}

}  // namespace quenda::app
