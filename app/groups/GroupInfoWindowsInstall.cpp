// The group information window, the create-group wizard and the add-members window as the UI
// manager opens them: one of each kind in the window registry, closed at the sign-out.
#include "app/groups/GroupInfoWindowsInstall.h"

#include <QEvent>
#include <QPointer>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/groups/AddGroupMemebersWindowController.h"
#include "app/groups/CreateGroupWindowController.h"
#include "app/groups/GroupInfoViewController.h"
#include "app/groups/GroupInfoWindowController.h"
#include "app/kernel/GroupWindowSlots.h"
#include "app/kernel/SessionServices.h"
#include "app/leftpanel/LeftPanelInstall.h"
#include "app/lists/DicussionMemberContext.h"
#include "app/search/SearchWindows.h"
#include "app/services/ListsService.h"
#include "app/services/SearchService.h"
#include "app/sheets/SignInSheets.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/groups/GroupManager.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// A registry entry that remembers the one window of its kind while it is open.
class GroupWindowHolder : public IWindowController {
  public:
    // The widget may already be gone, because an information window deletes itself when it is
    // closed. The QPointer is then null and the delete does nothing; otherwise the window goes
    // together with its registry entry.
    ~GroupWindowHolder() override { delete widget.data(); }
    // Null before the first window is put in and again after that window has been deleted,
    // although the holder itself may still be registered.
    QWidget* window() override { return widget.data(); }
    QPointer<QWidget> widget;
};

// Null when there is no UI manager or when the entry is not a GroupWindowHolder. A holder made by
// the factory starts empty, so callers must check its widget and create the window themselves.
GroupWindowHolder* holderOf(const char* kind) {
    auto ui = Facade::sharedInstance().uiManager();
    if (!ui)
        return nullptr;
    return dynamic_cast<GroupWindowHolder*>(ui->windows().open(kind));
}

// Gathered anew at each call from the current core, so a window works with the services that were
// current when it was created.
GroupWindowParts partsNow() {
    const CoreAccess core = CoreAccess::current();
    GroupWindowParts parts;
    parts.services = leftPanelServices(core);
    parts.sources = contactPickerSources(core);
    // Held weakly, so that an open window does not keep the chat manager alive. Once the manager
    // is gone, starting a chat does nothing.
    std::weak_ptr<ChatManager> chat = Facade::sharedInstance().chatManager();
    parts.startChat = [chat](std::shared_ptr<ZuBMBaseCharacter> character) {
        if (auto manager = chat.lock())
            manager->startChat(character);
    };
    // The closure shares ownership of the sheets object, which therefore lives as long as any copy
    // of the function. The dialog returned is read from that object after the show call.
    auto sheets = std::make_shared<SignInSheets>();
    parts.showVerifyCodeWindow = [sheets](const QString& title, const QString& key, QWidget* host,
                                          bool invalid,
                                          std::function<void(const QString&)> done) -> QDialog* {
        sheets->showVerifyCodeWindow(title, key, host, invalid, std::move(done));
        return sheets->verifyCodeWindow();
    };
    // The UI manager is looked up when the error occurs, not when the parts are built. Without a
    // window of its own the sheet is attached to the main chat window.
    parts.showErrorTipSheetModalForWindow = [](const QString& text, QWidget* window) {
        if (auto ui = Facade::sharedInstance().uiManager())
            ui->operations().showErrorTipSheetModalForWindow(
                text, window ? window : ui->mainChatWindow());
    };
    // The slot is read at the time of the call, so it may be filled after these parts were made.
    // While it is empty the request is dropped.
    parts.showAddGroupMember = [](std::shared_ptr<ZuBMGroup> group) {
        if (auto& show = GroupWindowSlots::shared().showAddGroupMember)
            show(std::move(group));
    };
    return parts;
}

// Opens the window for one of the user's own groups, or the read-only one for a foreign group. A
// missing group, or one with uid 0, opens nothing.
void showGroupInfoWindow(std::shared_ptr<ZuBMGroup> group, int tab) {
    if (!group || group->uid() == 0)
        return;
    auto groups = CoreAccess::current().groups;
    auto ui = Facade::sharedInstance().uiManager();
    if (!groups || !ui)
        return;
    // A visible window about a foreign group is closed first, whichever kind is shown next, so
    // that two groups' windows do not stand side by side.
    if (auto* foreign = ui->windows().find(WindowKinds::kNotMyGroupInfo))
        if (QWidget* window = foreign->window(); window && window->isVisible())
            window->close();
    // A foreign group is shown only if it has a name. With a missing or empty name nothing opens,
    // and in neither case is the user's own group window touched.
    if (!groups->isMyGroup(GroupId(group->uid()))) {
        if (!group->groupName().value_or(std::string()).empty())
            showNotMyGroupInfoWindow(ui->windows(), group);
        return;
    }
    GroupWindowHolder* holder = holderOf(kGroupInfoWindowKind);
    if (!holder)
        return;
    auto* window = qobject_cast<QWidget*>(holder->widget.data());
    auto* controller = dynamic_cast<GroupInfoWindowController*>(window);
    // The window is created only when the holder is empty. An open one is kept and switched to the
    // requested tab and group below, which keeps it to one window of this kind.
    if (!controller) {
        controller = new GroupInfoWindowController(partsNow());
        holder->widget = controller;
    }
    controller->showWindow(tab);
    controller->setGroup(group);
}

void showAddGroupMember(std::shared_ptr<ZuBMGroup> group) {
    auto groups = CoreAccess::current().groups;
    GroupWindowHolder* holder = holderOf(kAddGroupMembersWindowKind);
    if (!group || !groups || !holder)
        return;
    auto* open = dynamic_cast<AddGroupMemebersWindowController*>(holder->widget.data());
    // For the same group object the open window is just shown again, and its member entries are
    // not rebuilt.
    if (open && open->currentGroup() == group) {
        open->showWindow();
        return;
    }
    // The present members, as far as they are cached, go in as Fixed entries. Null entries in the
    // cached list are skipped.
    MemberEntries entries;
    for (const auto& member : groups->getCachedGroupMemberList(GroupId(group->uid())))
        if (member)
            entries.push_back(
                std::make_shared<DicussionMemberContext>(member, DicussionMemberContext::Fixed));
    // A window for another group is replaced without being closed.
    auto* window = new AddGroupMemebersWindowController(partsNow(), group, std::move(entries));
    holder->widget = window;
    window->showWindow();
}

void showCreateGroupWindow() {
    GroupWindowHolder* holder = holderOf(kCreateGroupWindowKind);
    if (!holder)
        return;
    auto* window = dynamic_cast<CreateGroupWindowController*>(holder->widget.data());
    // A wizard that is still open is shown again instead of being replaced by a new one.
    if (!window) {
        window = new CreateGroupWindowController(partsNow());
        holder->widget = window;
    }
    window->showWindow();
}

// The main window's group pane: the information page of the group chosen in the groups list.
// The pane has no OK button, so what the user typed on it is saved when another group is
// shown and when the pane is hidden (a click on the page saves the remark, as in the window).
// The page keeps its own height at the top of the pane, at most kPaneWidth wide and centred,
// so that its fields do not stretch across a wide window and its start-chat button stays under
// them.
class GroupInfoPane : public QObject, public IGroupInfoPane {
  public:
    static constexpr int kPaneWidth = 560;

    // The page becomes a child of the pane, and the pane a child of the given parent. Qt may thus
    // delete both before this object, which is why they are held in QPointers and checked before
    // use.
    GroupInfoPane(GroupInfoViewController* view, QWidget* parent)
        : pane_(new QWidget(parent)), view_(view) {
        view->setObjectName(QStringLiteral("groupInfo"));
        view->installEventFilter(this);
        view->setParent(pane_);
        view->setMaximumWidth(kPaneWidth);
        // With the Maximum policy the size hint is the upper limit of the height, so the stretch
        // added below the page takes all the remaining space.
        view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
        auto* column = new QVBoxLayout(pane_);
        column->setContentsMargins(20, 40, 20, 20);
        column->addWidget(view);
        column->addStretch(1);
    }
    QWidget* view() override { return pane_; }
    void setGroup(std::shared_ptr<ZuBMGroup> group) override {
        if (!view_)
            return;
        // The save has to come before setGroup below, while the page still holds the old group.
        // Going from uid 5 to uid 7 saves; a fresh object for uid 5, or a null group, does not.
        if (group && view_->group() && view_->group()->uid() != group->uid())
            view_->doFinish();
        view_->setGroup(group);
    }
    std::shared_ptr<ZuBMGroup> group() const override { return view_ ? view_->group() : nullptr; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt also sends a Hide event to a visible child when its parent is hidden, so this covers
        // hiding the whole pane. If the page has been deleted, the comparison fails before it is
        // dereferenced.
        if (event->type() == QEvent::Hide && watched == view_ && view_->group())
            view_->doFinish();
        // The event is only observed; returning false lets the page handle it as usual.
        return false;
    }

  private:
    QPointer<QWidget> pane_;
    QPointer<GroupInfoViewController> view_;
};

}  // namespace

// Only the managers of persons and staff are handed over, and the other places stay null. The
// current user is asked for at each call, not stored.
ContactPickerSources contactPickerSources(const CoreAccess& core) {
    ContactPickerSources sources;
    sources.lists = std::make_shared<CoreListsService>(
        CoreListsService::Managers{core.persons, nullptr, core.staff, nullptr});
    sources.search = std::make_shared<CoreSearchService>(
        CoreSearchService::Managers{core.persons, nullptr, nullptr, nullptr, core.staff, nullptr});
    sources.currentUser = [core] { return core.currentUser(); };
    return sources;
}

void installGroupInfoWindows() {
    // The slots filled below look up their holders by these kinds, so the kinds are registered
    // first. The factory makes an empty holder, and the show functions put the window in.
    for (const char* kind : {kGroupInfoWindowKind, kAddGroupMembersWindowKind, kCreateGroupWindowKind})
        registerWindowKind(kind, {true, [](const std::string&) -> std::unique_ptr<IWindowController> {
                                      return std::make_unique<GroupWindowHolder>();
                                  }});
    GroupWindowSlots& groupSlots = GroupWindowSlots::shared();
    groupSlots.showGroupInfoWindow = showGroupInfoWindow;
    groupSlots.showAddGroupMember = showAddGroupMember;
    groupSlots.showCreateGroupWindow = showCreateGroupWindow;
    // Refreshes the open window with the group it already shows. With no window in the holder the
    // cast gives null and nothing happens.
    groupSlots.refreshGroupInfoWindow = [] {
        GroupWindowHolder* holder = holderOf(kGroupInfoWindowKind);
        if (auto* window = holder ? dynamic_cast<GroupInfoWindowController*>(holder->widget.data()) : nullptr)
            window->refreshGroupChange(window->group());
    };
    SearchWindowSlots::shared().showGroupInfoWindow = showGroupInfoWindow;
    ChatWindowSlots::shared().groupInfo =
        [](const ChatSlotDeps& deps) -> std::unique_ptr<IGroupInfoPane> {
        // Each call makes a new page with its own parts. The page is created without a parent and
        // adopted by the pane's constructor.
        return std::make_unique<GroupInfoPane>(new GroupInfoViewController(partsNow()), deps.parent);
    };
}

}  // namespace quenda::app
