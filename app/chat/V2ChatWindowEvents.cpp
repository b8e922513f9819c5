// What the main chat window hears: the chat manager's events (its ear on them), the core's
// events (sign-in and sign-out, removals, the staff information, recalls, app changes) and the
// end of a screen capture.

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
#include "runtime/events/NotificationEvent.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

// The window's ear on the chat manager's events, told on the thread that fired them; each
// handler moves its work to the GUI thread. Nothing reaches a window that is gone.
class V2ChatWindowController::WindowEvents : public IChatEventObserver {
  public:
    // The owner is a bare pointer that keeps nothing alive, so the handlers that call it test the
    // guard first. The queue is shared with the controller, and a message posted to it needs no
    // look at the owner.
    WindowEvents(V2ChatWindowController* owner, QPointer<QWidget> guard,
                 std::shared_ptr<IncomingMessages> incoming)
        : owner_(owner), guard_(std::move(guard)), incoming_(std::move(incoming)) {}

    void onChatEvent(const ChatEvent::Activated& event) override {
        if (guard_)
            owner_->onChatActivatedEventHandler(event);
    }
    void onChatEvent(const ChatEvent::RecentChats& event) override {
        if (guard_)
            owner_->onRecentChatsReceivedEventHandler(event);
    }
    void onChatEvent(const ChatEvent::Sending& event) override {
        if (guard_)
            owner_->onMessagesSendingEventHandler(event);
    }
    // There is no guard test here, because the queue's own callback in doInit tests the window
    // when the message is taken out. A null message is dropped at this point, and handleNewMessage
    // relies on that: it reads the message without a check of its own.
    void onChatEvent(const ChatEvent::NewMessage& event) override {
        // Always queued, also from the GUI thread.
        if (event.message)
            incoming_->post(IncomingMessage{event.message, event.source});
    }
    void onChatEvent(const ChatEvent::PageLine& event) override {
        if (guard_)
            owner_->onMessageWithoutDbEventHandler(event);
    }
    void onChatEvent(const ChatEvent::LastLine& event) override {
        if (guard_)
            owner_->onNeedUpdateLastMessageHandler(event);
    }

  private:
    V2ChatWindowController* owner_;
    // Becomes null by itself when the window is destroyed, which is what stops the calls through
    // owner_.
    QPointer<QWidget> guard_;
    std::shared_ptr<IncomingMessages> incoming_;
};

// Builds the window first, since the guards below are copies of window_ and would be null if taken
// earlier. With no chat manager the window is still built, but no event is subscribed and the
// capture key is not registered.
void V2ChatWindowController::doInit() {
    resourceHost_ = std::make_shared<ResourceHost>();
    auto manager = parts_.chatManager;
    buildWindow();
    if (!manager)
        return;
    // shared_from_this needs a controller that a shared_ptr already owns, so doInit cannot be
    // called from the constructor.
    manager->setDelegate(std::static_pointer_cast<IChatManagerDelegate>(shared_from_this()));
    {
        // Every message reaches handleNewMessage on the main thread, in order, also when it is
        // told on the main thread; a burst takes one main-queue item.
        QPointer<QWidget> guard = window_;
        incomingMessages_ =
            std::make_shared<IncomingMessages>([this, guard](IncomingMessage& incoming) {
                if (guard)
                    handleNewMessage(incoming.message, incoming.source);
            });
    }
    // Comes after the queue is made, because the observer copies the shared pointer. An observer
    // made earlier would hold a null queue and fail on the first new message.
    events_ = std::make_shared<WindowEvents>(this, window_, incomingMessages_);
    manager->addEventObserver(events_);
    {
        QPointer<QWidget> guard = window_;
        manager->onUnEmployeeNotify()->addEventObserver(
            this, [this, guard](const NotificationCenter::Notification& n) {
                if (guard)
                    onUnEmployeeNotifyHandler(n);
            });
    }

    auto core = manager->core();
    QPointer<QWidget> guard = window_;
    // The core's events are subscribed to only when there is a core with a room. The capture key
    // and its notification further down do not depend on either.
    if (core && core->room) {
        hubEvents_ = std::make_unique<SessionListener>(window_);
        SessionListener& hub = *hubEvents_;
        // A recalled message's video leaves the preview panel (whichever chat is open).
        hub.on<MessageRecalled>([this](const MessageRecalled& e) {
            if (e.baseMessageId)
                closePreviewPanelwithMsgId(*e.baseMessageId);
        });
        // The event's type goes along unfiltered; onRemoval drops whatever is not the wanted word.
        // A person changed in some other way therefore leaves the pane as it is.
        hub.on<PersonChanged>([this](const PersonChanged& e) {
            onRemoval(kFriendPane, e.type, "remove", e.personId);
        });
        hub.on<SignedIn>([this](const SignedIn&) { onLoginEventHandler(); });
        hub.on<SignedOut>([this](const SignedOut&) { onLogoutEventHandler(); });
        hub.on<GroupChanged>(
            [this](const GroupChanged& e) { onRemoval(kGroupPane, e.type, "remove", e.groupId); });
        hub.on<TopicChanged>(
            [this](const TopicChanged& e) { onRemoval(kTopicPane, e.type, "remove", e.topicId); });
        // The wanted word is "delete" here, while persons, groups and topics use "remove". With
        // the wrong word the comparison in onRemoval would fail without a sign and the pane would
        // keep the removed account.
        hub.on<PublicAccountsLoaded>([this](const PublicAccountsLoaded& e) {
            onRemoval(kPubPane, e.type, "delete", e.pubId);
        });
        hub.on<StaffInfoRefreshed>(
            [this](const StaffInfoRefreshed&) { onStaffInfoRefreshedEventHandler(); });
        // Every app change refreshes the red point, whatever its kind.
        hub.on<AppChanged>([this](const AppChanged& e) {
            if (appCenter_)
                appCenter_->onAppChanged(e);
            redPointAdd();
        });
    }
    // The capture key works from anywhere for the rest of the run.
    CaptureHotKeyHandler::registerHotKey();
    NotificationCenter::defaultCenter().addObserver(
        this, kNotifyCaptureEnd, nullptr, [this, guard](const NotificationCenter::Notification& n) {
            if (guard)
                onEndCapture(n);
        });
}

// ---- The chat manager's events

void V2ChatWindowController::onChatActivatedEventHandler(const ChatEvent::Activated& event) {
    // The event is a reference that may be gone by the time the GUI thread runs the lambda, so the
    // part needed is copied first. The handlers below do the same, and test the guard again inside
    // the lambda because the window may close in between.
    auto character = event.target;
    QPointer<QWidget> guard = window_;
    ui::onMainNow(guard, [this, guard, character] {
        if (guard)
            activateChat(character);
    });
}

void V2ChatWindowController::onRecentChatsReceivedEventHandler(
    const ChatEvent::RecentChats& event) {
    const int64_t count = event.unread;
    QPointer<QWidget> guard = window_;
    ui::onMainNow(guard, [this, guard, count] {
        // The dot shows no number, only that something is unread: 0 hides it, 1 and 250 look the
        // same.
        if (guard)
            unreadMessageIndicator_->setVisible(count >= 1);
    });
}

void V2ChatWindowController::onMessagesSendingEventHandler(const ChatEvent::Sending& event) {
    auto sending = event.context;
    QPointer<QWidget> guard = window_;
    ui::onMainNow(guard, [this, guard, sending] {
        if (!guard || !sending || !parts_.chatManager)
            return;
        auto selected = leftPanel_->chatlistViewController().selectedItem();
        // Only a send in the chat selected in the list activates it again. If chat A is selected
        // and a forwarded message goes out to chat B, nothing happens here and the user stays in
        // A.
        if (selected && sending->isEqualContext(selected.get()))
            parts_.chatManager->session()->activateChat(sending, true);
    });
}

// Works in stages, each of which can end the method: is the message for the chat on screen, mark
// it read, add its line to the page, and last a read report that is limited in time. Messages for
// other chats stop at the first stage.
void V2ChatWindowController::handleNewMessage(const ZuBMMessagePtr& message,
                                              const std::string& source) {
    // The chat on screen: the same peer and the same kind of chat. The character the context
    // was given has the peer's uid and kind (its cached copy, the same), read in one step.
    const auto given = context_ ? context_->locktarget() : nullptr;
    const auto& opposite = message->opposite();
    // Both uid and kind must agree. With the uid alone, a message from group 42 would be added to
    // the open chat with person 42.
    if (!given || !opposite || opposite->uid() != given->uid() ||
        message->chatType() != ChatUIContext::getChatTypeByChatCharacterType(given->type()))
        return;
    // The manager is held, not copied: its count is what the core thread's notification takes.
    const auto& manager = parts_.chatManager;
    auto core = manager ? manager->core() : nullptr;
    // Marking as read happens only while the application counts as active; minimising the window
    // turns that off. It stands before the offline test below, so offline messages for the open
    // chat are marked read too, though they add no line here.
    if (core && core->room && core->room->isApplicationActive()) {
        manager->markMessagesAsReadForContext(context_);
        // A service account is reported for each message that gets this far, outside the time
        // limit that governs the report at the end. A failure is only logged.
        if (message->chatType() == ZUBMChatType::PublicAccount)
            core->room->syncReadAck(
                opposite, Completion<void>([](ErrorPtr error) {
                    if (error)
                        LogHelper::log("service account read report: " + error->description);
                }));
    }
    if (source == kOfflineSource || source == IChatRoomService::kOfflineMessageSource)
        return;
    // The manager may turn a system message into a local one to show. A null result ends the
    // method, so neither a line nor a timed report follows.
    auto shown = manager ? manager->changeSysMessageToLocal(message) : message;
    if (!shown)
        return;
    chatView_->chatMessageViewController().addMessage(shown);
    const int32_t status = static_cast<int32_t>(message->status());
    // This method never gives lastReadAckDate_ its first value, so the timed report stays off
    // until the date has been set elsewhere.
    if (status == -1 || status == 1 || !lastReadAckDate_)
        return;
    const Date now = parts_.clock->now();
    // The absolute difference also copes with a clock that was set back. If the last report was at
    // 1000 and the clock now says 400, the plain difference of -600 would count as too soon until
    // the clock had caught up; the absolute 600 is compared instead.
    if (std::fabs(now.timeIntervalSince1970 - lastReadAckDate_->timeIntervalSince1970) <
        kReadReportInterval)
        return;
    auto conversation = context_->conversation();
    // Leaving here does not move lastReadAckDate_, so the next message can try again without
    // waiting for a new interval. A chat without a conversation is not held back.
    if (conversation && conversation->unReadCount() != 0)
        return;
    lastReadAckDate_ = now;
    if (core && core->room)
        core->room->syncReadAck(context_->target(), Completion<void>([](ErrorPtr) {}));
}

void V2ChatWindowController::onMessageWithoutDbEventHandler(const ChatEvent::PageLine& event) {
    if (!event.context || !event.line)
        return;
    auto lineContext = event.context;
    auto line = event.line;
    QPointer<QWidget> guard = window_;
    ui::onMainNow(guard, [this, guard, lineContext, line] {
        // context_ is read when the lambda runs, not when the event was fired. If the user has
        // changed chats in the meantime, the line is compared with the chat now shown and dropped
        // when it belongs to another.
        if (!guard || !context_)
            return;
        auto shown = context_->target();
        auto of = lineContext->target();
        if (shown && of && shown->uid() == of->uid())
            chatView_->chatMessageViewController().addMessageUIObj(line, true);
    });
}

void V2ChatWindowController::onNeedUpdateLastMessageHandler(const ChatEvent::LastLine& event) {
    if (!event.context)
        return;
    auto c = event.context;
    QPointer<QWidget> guard = window_;
    ui::onMainNow(guard, [this, guard, c] {
        if (guard)
            leftPanel_->chatlistViewController().updateChat(c);
    });
}

void V2ChatWindowController::onUnEmployeeNotifyHandler(const NotificationCenter::Notification&) {
    // Nothing fires it; it is observed for the former-employee notice of the server.
}

// Asks more than whether the chat is open: the chat list must be the visible list and the window
// the active one. With the right chat open behind another application's window the answer is
// false.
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
    // The lambdas hold the manager, the sheets and the message parts themselves instead of the
    // controller, because the user may type the code long after this call has returned.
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
                // The code is written into the same shared result that came with the request, and
                // that object goes back with the contents, so the server's other data travels with
                // the code.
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
    // The menu is refreshed in any case, but the chat is reopened only when it is the pane on
    // screen.
    if (!context_ || !context_->target() || currentRightPane() != kChatPane || !parts_.chatManager)
        return;
    // After a reconnection the chat shown gets a new core chat.
    auto context = context_;
    // Closing must come before opening, since both act on the same context. The local copy keeps
    // that chat through all three calls, even if one of them changes context_.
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
    // Comes last, so that the window ends on the home pane whatever switchTab did to the right
    // side.
    switchRightTab(kHomePane);
}

// Empties the info pane if it shows the removed item, and goes to the home pane only if the user
// is looking at that part of the window. Example: group 12 is removed while the group pane shows
// group 12 and the group list is visible, so the pane is cleared and home appears. Had group 15
// been shown, nothing would change.
void V2ChatWindowController::onRemoval(int pane, const std::string& type,
                                       const std::string& wanted, std::optional<int64_t> removed) {
    if (type != wanted || !removed)
        return;
    const auto id = removed;
    bool cleared = false;
    // Says which left list the pane belongs to: persons and public accounts share the contacts
    // list, groups and topics the other one.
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
    // The visible left list stands for the tab the user is on. When the chats tab is open, the
    // hidden pane is emptied but the chat on the right is not replaced.
    const bool visible = contactsList ? leftPanel_->friendListViewController().isVisibleView()
                                      : leftPanel_->topicGroupListViewController().isVisibleView();
    if (cleared && visible)
        switchRightTab(kHomePane);
}

void V2ChatWindowController::onStaffInfoRefreshedEventHandler() {
    auto core = parts_.chatManager ? parts_.chatManager->core() : nullptr;
    auto user = core ? core->currentUser() : nullptr;
    // Without a core or a current user nothing is changed; an authed user keeps the person pane.
    if (user && !user->authed() && lastSelectedPersonPubTab_ == kFriendPane)
        setRightTab(kHomePane, 1);
}

void V2ChatWindowController::onEndCapture(const NotificationCenter::Notification& n) {
    const auto* image = dictionaryValue<QImage>(n.userInfo, "image");
    // A notification without a picture, or with an empty one, ends here with no file written.
    if (!image || image->isNull())
        return;
    // QImage shares its pixels between copies, so this costs little and keeps the picture valid
    // after the notification is gone.
    QImage captured = *image;
    QPointer<QWidget> guard = window_;
    ui::onMain(guard, [this, guard, captured] {
        if (!guard)
            return;
        IChatEditor* editor = chatView_->editorViewController().editor();
        // Tested before anything is written, so a chat that cannot take the picture leaves no file
        // behind in the cache folder.
        if (!editor || !editor->isEditable() || editor->friendType() == QStringLiteral("user_stranger"))
            return;
        // The picture is kept in the user's cache folder (the folder made when missing; only
        // the user may read it).
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (!QDir().mkpath(dir)) {
            LogHelper::logWithLevel(2, "capture", "no cache folder for the captured picture");
            return;
        }
        // The execute right is what lets the owner enter a folder on Unix systems; without it the
        // save below would fail.
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
        // A fresh UUID gives each capture its own file. With a fixed name a second capture would
        // overwrite a picture the editor still refers to by path.
        const QString path = dir + QStringLiteral("/capture-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces) +
                             QStringLiteral(".png");
        if (!captured.save(path, "PNG")) {
            LogHelper::logWithLevel(2, "capture", "the captured picture could not be kept");
            return;
        }
        // Rights can only be set on a file that exists, hence after the save. The editor gets the
        // path last, when the file is complete.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        editor->appendImageByPath(path, QStringLiteral("capture"));
    });
}

}  // namespace quenda::app
