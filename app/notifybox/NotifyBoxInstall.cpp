/*
 * Wires the notify box and the message centre into the application. Installing registers the tip
 * handlers, name sources and window slots at once, but leaves the desktop notifications to the
 * facadeLoaded hook, because they need the facade's chat manager. The callbacks look up the
 * session's managers and windows when they run, so they follow the current session rather than the
 * one present at install. The desktop notifier is shared through one file-level pointer, which
 * stays null until the facade has loaded.
 */
#include "app/notifybox/NotifyBoxInstall.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/kernel/SessionServices.h"
#include "app/notifybox/ChatListNotifyCellViewRefreshLogic.h"
#include "app/notifybox/NotifyBoxContext.h"
#include "app/notifybox/NotifyBoxMessageConverter.h"
#include "app/notifybox/NotifyBoxViewController.h"
#include "app/notifybox/ZuMessageCenter.h"
#include "app/notifybox/ZuMessageHandleInChatList.h"
#include "app/notifybox/ZuMessageHandler.h"
#include "app/services/NotifyBoxService.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/messaging/ConversationManager.h"
#include "model/persons/PersonManager.h"
#include "model/session/ZuBMUtilConsoleService.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/DesktopNotifier.h"
#include "platform/ui/OnMain.h"
#include "runtime/events/NotificationEvent.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// Asked afresh on every call, so the answer follows the current session; null when there are no
// session services.
std::shared_ptr<INotifyBoxService> sessionBox() {
    auto services = Facade::sharedInstance().sessionServices();
    return services ? services->notifyBox() : nullptr;
}

// Builds the lookups that turn ids into names for message summaries. Each takes the manager from
// CoreAccess when called and answers nothing, 0 or empty text if the manager or the user is
// absent.
ZuMessageHandleInChatList::Sources coreSummarySources() {
    ZuMessageHandleInChatList::Sources s;
    s.faceName = [](const std::string& id) -> std::optional<std::string> {
        auto server = CoreAccess::current().server;
        auto util = server ? std::dynamic_pointer_cast<ZuBMUtilConsoleService>(server->util())
                           : nullptr;
        auto record = util ? util->getFaceIconWithId(id, std::string()) : std::nullopt;
        // The checks run in this order because reading a missing key from a const json object is
        // undefined, and get<std::string>() throws on a value that is not text.
        if (!record || !record->is_object() || !record->contains("name") ||
            !(*record)["name"].is_string())
            return std::nullopt;
        return (*record)["name"].get<std::string>();
    };
    s.cachedPersonName = [](int64_t uid) -> std::optional<std::string> {
        auto persons = CoreAccess::current().persons;
        auto person = persons ? persons->getCachedPersonById(UserId(uid)) : nullptr;
        return person ? person->displayName() : std::nullopt;
    };
    s.groupPersonName = [](int64_t uid, int64_t groupId) -> std::optional<std::string> {
        auto persons = CoreAccess::current().persons;
        auto person = persons ? persons->getCachedPersonById(UserId(uid)) : nullptr;
        return person ? std::optional(person->groupDisplayName(groupId)) : std::nullopt;
    };
    s.staffName = [](int64_t uid) -> std::optional<std::string> {
        auto staff = CoreAccess::current().staff;
        auto record = staff ? staff->getStaffForDisplayById(UserId(uid)) : nullptr;
        // A record that exists but is not valid staff counts as no name, the same as no record.
        if (!record || !record->isValidStaff())
            return std::nullopt;
        return record->staffName();
    };
    s.currentUserId = [] {
        auto user = CoreAccess::current().currentUser();
        return user ? user->uid() : int64_t{0};
    };
    s.currentUserName = [] {
        auto user = CoreAccess::current().currentUser();
        return user ? user->displayName().value_or(std::string()) : std::string();
    };
    s.cloudFileLine = [](const std::string& name, int64_t status) {
        return UploadCloudFileRequest::descriptionWithFileName(name, status);
    };
    return s;
}

// The chat manager is held weakly, so a pane that keeps these actions does not keep the manager
// alive; once it is gone, startChat and refreshRecentChats do nothing. The window actions go
// through the facade's UI manager, looked up at each call.
std::shared_ptr<NotifyBoxActions> shellActions(std::weak_ptr<ChatManager> chats) {
    auto actions = std::make_shared<NotifyBoxActions>();
    actions->processCommonExceptionCode = [](int64_t code) {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->operations().processCommonExceptionCode(code);
    };
    actions->startChat = [chats](std::shared_ptr<ZuBMBaseCharacter> character) {
        if (auto manager = chats.lock())
            manager->startChat(character);
    };
    actions->refreshRecentChats = [chats] {
        if (auto manager = chats.lock())
            manager->refreshRecentChats();
    };
    // Agree and Add choose the friend group in the team sheet over the main chat window.
    actions->showSelectTeam = [](std::function<void(int, QString)> done) {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showSelectTeamForModalForChatWindow(std::move(done));
    };
    // Links open the cards through the application's windows, which keep their rules on which
    // window comes (the own group's window, or the card of a group the user is not in).
    actions->showGroupInfoWindow = [](std::shared_ptr<ZuBMGroup> group, int tab) {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showGroupInfoWindow(group, tab);
    };
    actions->showPersonInfoWindow = [](std::shared_ptr<ZuBMPerson> person) {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->appWindows().showPersonInfoWindow(person);
    };
    return actions;
}

// Busy means the main chat window is itself the active modal widget or has a visible window-modal
// dialog among its descendants. Hidden dialogs and modeless ones do not count, and without a main
// window the answer is false.
bool mainWindowBusy() {
    auto ui = Facade::sharedInstance().uiManager();
    QWidget* window = ui ? ui->mainChatWindow() : nullptr;
    if (!window)
        return false;
    if (QApplication::activeModalWidget() == window)
        return true;
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
        if (dialog->isVisible() && dialog->windowModality() == Qt::WindowModal)
            return true;
    }
    return false;
}

// The desktop side, made on the GUI thread once the application facade exists.
struct Desktop {
    ui::DesktopNotifier notifier;
    uint64_t removeToken = 0;
};
// Null until the first setUpDesktop, then kept for good. The address also serves as the observer
// key for the registrations below.
Desktop* desktop = nullptr;

// Closes the delivered notifications of one peer, or only those of one of its lines (any
// thread).
void removeNotificationsOf(int64_t target, int64_t kind,
                           std::optional<int64_t> line = std::nullopt) {
    // The ids are captured by value because the block can run after the caller has returned;
    // `desktop` is tested inside it, on the GUI thread.
    ui::onMain(QCoreApplication::instance(), [target, kind, line] {
        if (!desktop)
            return;
        desktop->notifier.removeDelivered([&](const ui::DesktopNotifier::UserInfo& i) {
            auto a = i.find("targetUserId");
            auto b = i.find("targetType");
            // Both the id and the type have to match, so a peer of another type with the same
            // number keeps its notifications. An entry lacking either key is left alone.
            if (a == i.end() || b == i.end() || a->second != target || b->second != kind)
                return false;
            if (!line)
                return true;
            auto c = i.find("sBasemsgid");
            // When a line was asked for, a notification that carries no line stays.
            return c != i.end() && c->second == *line;
        });
    });
}

// Can run more than once: the notifier and its observers are made only the first time, while the
// hooks and the chat manager's callbacks are set again on each call, so they refer to the manager
// the facade holds now.
void setUpDesktop(Facade& facade) {
    auto chats = facade.chatManager();
    std::weak_ptr<ChatManager> weakChats = chats;
    if (!desktop) {
        desktop = new Desktop;  // lives to the end of the process, like the centre
        desktop->notifier.onActivated = [](const ui::DesktopNotifier::UserInfo& info) {
            ZuMessageCenter::sharedInstance().startChatForUserNotification(info);
        };
        // Reading a conversation removes its notifications.
        desktop->removeToken = NotificationCenter::defaultCenter().addObserver(
            desktop, kRemoveDeliveredNotificationsNotification, nullptr,
            [](const NotificationCenter::Notification& n) {
                auto uid = n.userInfo.find("targetUserId");
                auto type = n.userInfo.find("targetType");
                // The pointer form of any_cast gives null on a type mismatch instead of throwing,
                // and it does not convert numbers. A poster has to store the id as int64_t and the
                // type as int32_t, or the notification is ignored.
                const auto* u = uid == n.userInfo.end() ? nullptr
                                                        : std::any_cast<int64_t>(&uid->second);
                const auto* t = type == n.userInfo.end() ? nullptr
                                                         : std::any_cast<int32_t>(&type->second);
                if (!u || !t)
                    return;
                // A recall names its line: only that line's notification goes.
                auto line = n.userInfo.find("sBasemsgid");
                const auto* l = line == n.userInfo.end() ? nullptr
                                                         : std::any_cast<int64_t>(&line->second);
                removeNotificationsOf(*u, *t, l ? std::optional<int64_t>(*l) : std::nullopt);
            });
        // The Desktop object is not destroyed, so its notifications have to be withdrawn here,
        // before the application ends.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
            if (desktop)
                desktop->notifier.removeAllDelivered();
        });
    }
    // Reading a chat in this application closes that chat's notifications too.
    if (chats) {
        // Removing first keeps a single registration when this runs again with the same chat
        // manager; otherwise one read would be handled twice.
        chats->onMessageMarkedAsRead()->removeEventObserver(desktop);
        chats->onMessageMarkedAsRead()->addEventObserver(
            desktop, [](const NotificationCenter::Notification& n) {
                const auto context = ChatEvent::MarkedRead::from(n.userInfo).context;
                auto target = context ? context->target() : nullptr;
                if (!target)
                    return;
                removeNotificationsOf(target->uid(), static_cast<int64_t>(target->type()));
            });
    }
    ZuMessageCenter::Hooks hooks;
    hooks.service = sessionBox;
    hooks.summary = [](const ZuBMMessagePtr& message) {
        // A summariser is made for each message from the shared sources, which installNotifyBox
        // sets before this hook can exist.
        return ZuMessageHandleInChatList(ZuMessageHandleInChatList::sharedSources())
            .messageStringFromMessageContents(message);
    };
    hooks.deliver = [](const QString& title, const QString& body,
                       ZuMessageCenter::UserInfo info) {
        if (desktop)
            desktop->notifier.deliver(title, body, std::move(info));
    };
    hooks.mainWindowBusy = mainWindowBusy;
    hooks.startChat = [weakChats](int64_t uid, ZuBMCharacterType type) {
        if (auto manager = weakChats.lock())
            manager->startChatWithTargetUid(uid, type);
    };
    // Announces the stored box first, then rebuilds the chat list. The box travels as int32_t, so
    // observers have to read it with that exact type.
    hooks.boxStored = [weakChats](ZUBMChatType box) {
        NotificationCenter::defaultCenter().post(kNotifyBoxStoredNotification, nullptr,
                                                 {{"box", static_cast<int32_t>(box)}});
        if (auto manager = weakChats.lock())
            manager->refreshRecentChats();
    };
    // The hooks go in before the chat manager gets its notifier below, so the first unread message
    // passed on already finds them.
    ZuMessageCenter::sharedInstance().setHooks(std::move(hooks));
    if (chats) {
        chats->setDesktopNotifier([](const ZuBMMessagePtr& message) {
            ZuMessageCenter::sharedInstance().handleUnreadMessage(message);
        });
        chats->setBoxLastLine([](ZUBMChatType box) -> std::optional<std::string> {
            auto service = sessionBox();
            return service ? boxLastLine(*service, box) : std::nullopt;
        });
    }
}

}  // namespace

// False for every id until the desktop side has been set up.
bool desktopNotificationShown(uint32_t id) {
    return desktop && desktop->notifier.delivered().count(id) > 0;
}

// Takes the messages in the order the service returns them and answers the link text of the first
// one the converter makes a cell for. If the first message gives no cell and the second does, the
// second's text is the line; with no convertible message the result is nothing.
std::optional<std::string> boxLastLine(INotifyBoxService& service, ZUBMChatType box) {
    // The newest message that has an entry; the converter names as the box does.
    NotifyBoxContext context{std::shared_ptr<INotifyBoxService>(&service, [](auto*) {}), nullptr};
    // The context borrows the service through a shared_ptr whose deleter does nothing, so the
    // caller has to keep the service alive during this call. Its actions are null, as only the
    // cell's text is read here.
    auto converter = std::make_shared<NotifyBoxMessageConverter>(context);
    for (const auto& message : service.queryBoxMessages(box)) {
        if (auto cell = converter->messageToCellData(message))
            return cell->linkText.toStdString();
    }
    return std::nullopt;
}

// Has to run before the facade loads, since the desktop side is started from the hook set here.
void installNotifyBox(AppDelegate::Hooks& appHooks) {
    registerChatTipHandlers();
    setNotifyBoxServiceSource(sessionBox);
    ZuMessageHandleInChatList::setSharedSources(coreSummarySources());
    // This hook is replaced outright, unlike facadeLoaded below, which is chained.
    appHooks.systemMessage = [](const NotificationCenter::Notification& n) {
        auto it = n.userInfo.find("message");
        const auto* m = it == n.userInfo.end() ? nullptr
                                               : std::any_cast<ZuBMMessagePtr>(&it->second);
        // The entry has to be stored as ZuBMMessagePtr itself, because any_cast does not accept a
        // pointer to a derived class. A message that is not a system message is dropped.
        if (auto sys = m ? std::dynamic_pointer_cast<ZuBMSysMessage>(*m) : nullptr)
            ZuMessageCenter::sharedInstance().handleSysMessage(sys);
    };
    // The earlier hook is copied into the new one and runs first, so other parts that set
    // facadeLoaded before this call keep working.
    auto previous = appHooks.facadeLoaded;
    appHooks.facadeLoaded = [previous](Facade& facade) {
        if (previous)
            previous(facade);
        setUpDesktop(facade);
    };
    ChatWindowSlots& windowSlots = ChatWindowSlots::shared();
    windowSlots.boxRowLogic = [] { return std::make_shared<ChatListNotifyCellViewRefreshLogic>(); };
    // Each call makes a new pane with its own context, taking the service from the slot's
    // dependencies rather than from sessionBox(). Without services the pane is still made, with a
    // null service.
    windowSlots.notifyBox = [](const ChatSlotDeps& deps) -> std::unique_ptr<INotifyBoxPane> {
        NotifyBoxContext context;
        context.service = deps.services ? deps.services->notifyBox() : nullptr;
        context.actions = shellActions(deps.chatManager);
        return std::make_unique<NotifyBoxViewController>(std::move(context), deps.parent);
    };
}

}  // namespace quenda::app
