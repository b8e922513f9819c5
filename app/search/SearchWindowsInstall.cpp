/*
 * Opens the add window and the foreign group window and builds the callbacks they work with. Each
 * kind has a holder in the window registry; showing a window means getting that holder, replacing
 * its widget and then filling and showing the new one. The callbacks hold the managers weakly or
 * look them up at each call, so an open window does not keep the managers of a session alive and
 * gets a fallback answer once they are gone. installSearchWindows registers the factory for the
 * holders and so belongs before the first opening.
 */
#include "app/search/SearchWindows.h"

#include <QPointer>

#include "app/chat/ChatManager.h"
#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "app/kernel/SessionServices.h"
#include "app/kernel/WindowRegistry.h"
#include "app/lists/UserStatusUI.h"
#include "app/profiles/AddPersonController.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/persons/PersonManager.h"
#include "model/session/LoginManager.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

namespace {

// Keeps one window of a kind; a new opening replaces (closes and drops) the one shown.
class WidgetHolder : public IWindowController {
  public:
    // The QPointer is null if the widget was already deleted elsewhere, so the delete is then a
    // no-op and not a second deletion.
    ~WidgetHolder() override { delete widget_.data(); }
    QWidget* window() override { return widget_.data(); }
    // The old widget is closed at once but deleted later, from the event loop, because the call
    // may come from one of its own handlers that still has to return. The holder owns the new
    // widget from here on.
    void replace(QWidget* widget) {
        if (widget_) {
            widget_->close();
            widget_->deleteLater();
        }
        widget_ = widget;
    }

  private:
    QPointer<QWidget> widget_;
};

// Reuses the kind's holder or opens one. The result is null when the registry opens nothing or a
// controller of another type, and the show functions then return null without building a window.
WidgetHolder* holderOf(WindowRegistry& registry, const char* kind) {
    auto* holder = registry.find<WidgetHolder>(kind);
    if (holder == nullptr) {
        holder = dynamic_cast<WidgetHolder*>(registry.open(kind));
    }
    return holder;
}

// Read anew at each call, so a callback kept by a window sees the user of the moment. The result
// can be null, and the callers below test for it.
std::shared_ptr<ZuBMUser> currentUser() {
    return CoreAccess::current().currentUser();
}

// No signed-in user counts as offline.
bool userOnline() {
    auto user = currentUser();
    return user && user->isOnLine();
}

AddFinishController::Session finishSession() {
    AddFinishController::Session session;
    session.isOnline = userOnline;
    // The chat manager is fetched when the chat starts, not when the session table is built;
    // without a manager or a character nothing happens.
    session.startChat = [](std::shared_ptr<ZuBMBaseCharacter> character) {
        if (auto chats = Facade::sharedInstance().chatManager(); chats && character) {
            chats->startChat(character);
        }
    };
    return session;
}

}  // namespace

SearchWindowSlots& SearchWindowSlots::shared() {
    static SearchWindowSlots windowSlots;
    return windowSlots;
}

AddGroupController::Services coreJoinGroupServices() {
    AddGroupController::Services services;
    // Held weakly because the window keeps these services for as long as it lives; a shared
    // pointer would keep the manager alive with it.
    std::weak_ptr<GroupManager> groups = CoreAccess::current().groups;
    services.joinGroup = [groups](int64_t id, const std::string& note) -> Result<int32_t> {
        auto manager = groups.lock();
        // With the manager gone the answer is the plain value 1, not an error object.
        return manager ? manager->joinGroup(GroupId(id), note) : Result<int32_t>(1);
    };
    services.failed = [](const ErrorPtr& error) {
        DefaultUIOperationExceptionHandler::exceptionHandler()->handleError(error, nullptr);
    };
    services.finish = finishSession();
    return services;
}

AddWindowServices coreAddWindowServices(WindowRegistry* registry) {
    (void)registry;
    // The managers are those of the session at this moment and stay bound to it, while the user is
    // read again at each call through currentUser.
    const CoreAccess core = CoreAccess::current();
    AddWindowServices services;
    services.isOnline = userOnline;
    // Id 0 stands for nobody signed in.
    services.currentUserId = [] {
        auto user = currentUser();
        return user ? user->uid() : int64_t{0};
    };
    std::weak_ptr<PersonManager> persons = core.persons;
    services.findFriend = [persons](const std::string& text,
                                    uint32_t type) -> std::shared_ptr<ZuBMPerson> {
        auto manager = persons.lock();
        // Null means either no match or no manager; the window cannot tell the two apart.
        return manager ? manager->findFriend(text, type) : nullptr;
    };
    std::weak_ptr<GroupManager> groups = core.groups;
    services.isMyGroup = [groups](int64_t id) {
        auto manager = groups.lock();
        return manager && manager->isMyGroup(GroupId(id));
    };
    services.loadGroup = [groups](int64_t id) -> std::shared_ptr<ZuBMGroup> {
        auto manager = groups.lock();
        if (!manager) return nullptr;
        // A failed fetch shows no group, as one the server does not know.
        if (!manager->loadGroupById(GroupId(id)).ok())
            return nullptr;
        // The load's result is used only to see whether it succeeded; the group object itself
        // comes from the cache, so the order of the two calls matters.
        return manager->getCachedGroupById(GroupId(id));
    };
    // A sheet maker set in the slots goes first, and it is looked up at each opening. A null
    // result means that no sheet could be made.
    services.makeAddPersonSheet = [](std::shared_ptr<ZuBMPerson> person,
                                     QWidget* parent) -> QDialog* {
        if (auto& make = SearchWindowSlots::shared().makeAddPersonSheet) {
            return make(std::move(person), parent);
        }
        // This variable is the session's service set and hides the outer table of the same name,
        // which the lambda does not capture.
        auto services = Facade::sharedInstance().sessionServices();
        if (!services || !services->profile()) {
            LogHelper::logWithLevel(2, "add window: no profile service for the add-contact sheet");
            return nullptr;
        }
        return new AddPersonController(std::move(person), services->profile(), parent);
    };
    services.makeJoinGroupWindow = [](std::shared_ptr<ZuBMGroup> group) -> QWidget* {
        // The join services are built for each window, so they bind to the session that is current
        // at that opening.
        return new AddGroupController(std::move(group), coreJoinGroupServices());
    };
    services.finish = finishSession();
    std::weak_ptr<LoginManager> login = core.login;
    services.publicPage.isOnline = userOnline;
    services.publicPage.passportKrsid = [] {
        auto user = currentUser();
        // An empty string covers both cases, no user and a user without the value.
        return user ? user->passportKrsid().value_or(std::string()) : std::string();
    };
    services.publicPage.getLoginPassport = [login](Completion<void> done) {
        auto manager = login.lock();
        if (!manager) {
            // Without a manager the completion is answered here, so the page does not wait for a
            // reply that cannot come.
            done(makeError("org.quenda.search", -1, "no login manager"));
            return;
        }
        // The passport itself is dropped and only the error goes on. The lambda is mutable because
        // it has to move the stored completion out when the answer arrives.
        manager->getLoginPassport(
            [done = std::move(done)](ZuServerManager::PassportAnswer, ErrorPtr error) mutable {
                done(std::move(error));
            });
    };
    return services;
}

// The registry is captured as a raw pointer and must outlive the services. With a null registry
// the hand-over to the add window does nothing.
NotMyGroupInfoViewController::Services coreForeignGroupServices(WindowRegistry* registry) {
    const CoreAccess core = CoreAccess::current();
    NotMyGroupInfoViewController::Services services;
    services.userStatus = [] {
        auto user = currentUser();
        return user ? user->statusType() : int32_t{5};
    };
    std::weak_ptr<GroupManager> groups = core.groups;
    services.isMyGroup = [groups](int64_t id) {
        auto manager = groups.lock();
        return manager && manager->isMyGroup(GroupId(id));
    };
    services.showAlert = [](const QString& message, const QString& informative) {
        if (auto ui = Facade::sharedInstance().uiManager()) {
            ui->operations().showCommonForAlertSomeTips(message, informative);
        }
    };
    services.showAddGroupWindow = [registry](std::shared_ptr<ZuBMGroup> group) {
        if (registry != nullptr && group) {
            // For a group with uid 123 the preset is an empty name, group 123 and fastskip on, so
            // the add window opens on its group tab with 123.
            showAddWindow(*registry, AddWindowPreset{{}, group->uid(), true});
        }
    };
    services.showGroupInfoWindow = [](std::shared_ptr<ZuBMGroup> group) {
        if (auto& show = SearchWindowSlots::shared().showGroupInfoWindow) {
            show(std::move(group), 0);
        } else {
            LogHelper::logWithLevel(2, "foreign group: no group information window to open");
        }
    };
    services.portrait = [](ZuBMGroup& group) { return UserStatusUI::getNormalPortraitImage(&group); };
    return services;
}

AddController* showAddWindow(WindowRegistry& registry, const AddWindowPreset& preset,
                             AddWindowServices services) {
    WidgetHolder* holder = holderOf(registry, WindowKinds::kAddWindow);
    if (holder == nullptr) {
        return nullptr;
    }
    // Built only once a holder is there to own it; otherwise the early return would leave the
    // window without an owner.
    auto* window = new AddController(std::move(services));
    holder->replace(window);
    window->setFastskip(preset.fastskip);
    // The group goes before the name: a preset with both opens the group tab and ignores the name.
    // With neither, the window opens without search data.
    if (preset.groupId) {
        window->setSelected(AddController::kTabGroup);
        window->setGroupInfo(*preset.groupId);
    } else if (!preset.userName.empty()) {
        window->setFriendInfo(preset.userName);
    }
    window->show();
    // Called after the preset has been handed over and the window shown, so it can count on both.
    window->windowDidLoad();
    window->raise();
    window->activateWindow();
    // The holder keeps ownership; the pointer is good only until the next opening of this kind or
    // the end of the holder.
    return window;
}

AddController* showAddWindow(WindowRegistry& registry, const AddWindowPreset& preset) {
    return showAddWindow(registry, preset, coreAddWindowServices(&registry));
}

NotMyGroupInfoViewWindowController* showNotMyGroupInfoWindow(
    WindowRegistry& registry, std::shared_ptr<ZuBMGroup> group,
    NotMyGroupInfoViewController::Services services) {
    WidgetHolder* holder = holderOf(registry, WindowKinds::kNotMyGroupInfo);
    if (holder == nullptr) {
        return nullptr;
    }
    auto* window = new NotMyGroupInfoViewWindowController(std::move(services));
    holder->replace(window);
    // Set before showInfoViewController, so the group is in place when the content is asked for.
    window->group = std::move(group);
    window->show();
    window->showInfoViewController();
    return window;
}

NotMyGroupInfoViewWindowController* showNotMyGroupInfoWindow(WindowRegistry& registry,
                                                             std::shared_ptr<ZuBMGroup> group) {
    return showNotMyGroupInfoWindow(registry, std::move(group),
                                    coreForeignGroupServices(&registry));
}

void installSearchWindows() {
    for (const char* kind : {WindowKinds::kAddWindow, WindowKinds::kNotMyGroupInfo}) {
        WindowKind how;
        how.closesAtSignOut = true;
        // The string argument is unused. A holder starts empty, and its window() is null until a
        // show function calls replace.
        how.make = [](const std::string&) -> std::unique_ptr<IWindowController> {
            return std::make_unique<WidgetHolder>();
        };
        registerWindowKind(kind, std::move(how));
    }
}

}  // namespace quenda::app
