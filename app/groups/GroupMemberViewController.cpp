/*
 * Shows the members of a group as a sorted, searchable list and carries out the row menu's
 * actions: mentioning, removing, and granting or withdrawing administrator rights. Setting a group
 * fetches it, rebuilds the header, shows the cached members and then asks for the member list,
 * whose arrival is reported by an event. Refreshes take the cached members on the main thread,
 * sort or search them in the background and return to the main thread, where a generation counter
 * drops outdated results. The search text and flag decide which of the two a refresh does. Removal
 * and administrator changes only send a request; the list follows when the change events arrive.
 */
#include "app/groups/GroupMemberViewController.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/groups/GroupImages.h"
#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/lists/ListItems.h"
#include "app/lists/MemberListRowRefreshLogic.h"
#include "app/kernel/DefaultUIOperationExceptionHandler.h"
#include "app/toolkit/ArrowPopover.h"
#include "app/services/GroupsService.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/Alert.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

std::shared_ptr<ZuBMPerson> itemPerson(const TableItem& item) {
    return asPerson(itemCharacter(item));
}

// The image name doubles as the object name. The icon is 4 pixels smaller than the button, so a
// size of 24 would give an icon of 20. The button has no parent until it is added to a layout.
QToolButton* headerButton(const QString& image, int size) {
    auto* button = new QToolButton;
    button->setObjectName(image);
    button->setAutoRaise(true);
    button->setFixedSize(size, size);
    button->setIcon(groupIcon(image, size));
    button->setIconSize(QSize(size - 4, size - 4));
    return button;
}

// The parts of the group a sort needs, read on the main thread.
struct RoleSnapshot {
    int64_t owner = 0;
    std::vector<int64_t> managers;
    int64_t groupId = 0;
    // A rank for sorting: 0 for the owner, 1 for a manager, 2 for everyone else. The owner is
    // tested first, so an owner who is also listed as a manager still gets 0. These numbers differ
    // from the codes memberRole returns.
    int role(int64_t uid) const {
        if (uid == owner)
            return 0;
        return std::find(managers.begin(), managers.end(), uid) != managers.end() ? 1 : 2;
    }
};

// Copies the values out, so that a background sort need not touch the group object. Without a
// group the owner is 0 and the manager list empty, which ranks ordinary uids as 2.
RoleSnapshot snapshotOf(const std::shared_ptr<ZuBMGroup>& group) {
    RoleSnapshot roles;
    if (group) {
        roles.owner = group->owner();
        roles.managers = group->managersUID().value_or(std::vector<int64_t>());
        roles.groupId = group->uid();
    }
    return roles;
}

// Sorts by a key made of status, role and the name the person has in this group. It uses no state
// of the controller, so it can run outside the main thread.
MemberList sortWith(const RoleSnapshot& roles, const MemberList& members) {
    return MemberSort::sortByKey(members, [&roles](const ZuBMPerson& person) {
        return MemberSort::groupKey(person.statusType(), roles.role(person.uid()),
                                    person.groupDisplayName(roles.groupId));
    });
}

}  // namespace

GroupMemberViewController::GroupMemberViewController(MemberPanelParts parts, QWidget* parent)
    : MemberPanelBase(std::move(parts), parent) {
    setObjectName(QStringLiteral("groupMemberPanel"));
    auto* noResult = new QVBoxLayout(noSearchResultView());
    auto* noResultText = new QLabel(uiText("groupMemberViewController_NoSearchResult"));
    // Plain text keeps the label from interpreting markup in the localised string.
    noResultText->setTextFormat(Qt::PlainText);
    noResultText->setAlignment(Qt::AlignCenter);
    noResultText->setStyleSheet(QStringLiteral("color: rgb(153, 153, 153);"));
    noResult->addWidget(noResultText);
    // The stretch takes the spare height and so keeps the message at the top of the view.
    noResult->addStretch(1);
    initializeRows();
    initializeMenu();
    bindEvents();
}

GroupMemberViewController::~GroupMemberViewController() = default;

void GroupMemberViewController::initializeRows() {
    rowRefreshLogic_ = std::make_shared<GroupMemberListRowRefreshLogic>();
    // The callbacks are stored in objects that may be held elsewhere too, so they keep a QPointer
    // and check it. Once the panel is gone, a role lookup answers 0, the code for an ordinary
    // member.
    QPointer<GroupMemberViewController> self(this);
    rowRefreshLogic_->getMemberRole = [self](int64_t uid) -> int64_t {
        return self ? self->memberRole(uid) : 0;
    };
    tableAdapter_->cellViewRefreshBlock = [self](QWidget* cell, const TableItem& item,
                                                 bool selected) {
        if (self)
            self->rowRefreshLogic_->refreshView(cell, item, selected);
    };
}

void GroupMemberViewController::initializeMenu() {
    QPointer<GroupMemberViewController> self(this);
    // Prepares one menu item for the row it is about to serve. On the user's own row, or on a row
    // that is no person, it returns early and leaves the item as it was.
    menuController_->menuItemProcessBlock = [self](QAction* menuItem, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            auto person = itemPerson(item);
            if (!self || !person || person->uid() == self->userUid())
                return;
            const int64_t user = self->userUid();
            const bool offline = !self->isUserOnline();
            const bool owner = self->isGroupOwner(user);
            const bool admin = self->isGroupAdmin(user);
            const bool memberIsAdmin = self->isGroupAdmin(person->uid());
            const bool memberIsOwner = self->isGroupOwner(person->uid());
            switch (MenuController::tagOf(menuItem)) {
                case MemberListMenuController::AtTa:
                    menuItem->setVisible(true);
                    break;
                case MemberListMenuController::RemoveFromGroup:
                    // The owner may remove anyone else, an administrator only ordinary members.
                    // For an administrator the item is therefore hidden on the rows of the owner
                    // and of other administrators. Offline it stays visible but disabled.
                    menuItem->setVisible(owner || (admin && !memberIsAdmin && !memberIsOwner));
                    menuItem->setEnabled(!offline);
                    break;
                case MemberListMenuController::SetAdmin:
                    // Only the owner sees this item. It serves both directions, so its text is set
                    // each time from the role of the person in the row.
                    menuItem->setVisible(owner);
                    menuItem->setEnabled(!offline);
                    menuItem->setText(memberIsAdmin ? uiText("groupMemberViewController_CancelAdmin")
                                                    : uiText("topicMemberMenuController_SetAdmin"));
                    break;
                default:
                    break;
            }
        });
    };
    // The action is chosen by the item's tag. Roles are not checked again here; this relies on the
    // items having been hidden or disabled beforehand.
    menuController_->menuItemOperationBlock = [self](QAction* menuItem, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            auto person = itemPerson(item);
            if (!self || !person)
                return;
            switch (MenuController::tagOf(menuItem)) {
                case MemberListMenuController::AtTa:
                    self->sendAtMsg(person);
                    break;
                case MemberListMenuController::RemoveFromGroup:
                    self->deleteMember(person);
                    break;
                case MemberListMenuController::SetAdmin:
                    self->addOrDeleteGroupManager(person);
                    break;
                default:
                    break;
            }
            // Reached after every tag, so the popover closes even while a confirmation sheet or a
            // request is still pending.
            self->closePopover();
        });
        return false;
    };
}

void GroupMemberViewController::bindEvents() {
    // Without the groups service there is nothing to show, so no events are subscribed to either.
    const auto& groups = parts_.services.groups;
    if (!groups)
        return;
    hubEvents_.on<GroupChanged>([this](const GroupChanged& e) { onGroupChangedEventHandler(e); });
    hubEvents_.on<GroupMembersChanged>(
        [this](const GroupMembersChanged& e) { onGroupMembersChangedEventHandler(e); });
    hubEvents_.on<GroupMembersLoaded>(
        [this](const GroupMembersLoaded& e) { onGroupMembersLoadedEventHandler(e); });
}

// ---- Group and roles

bool GroupMemberViewController::isGroupOwner(int64_t uid) const {
    // Without a group nobody is the owner.
    return group_ && group_->owner() == uid;
}

bool GroupMemberViewController::isGroupAdmin(int64_t uid) const {
    if (!group_)
        return false;
    // The list is optional; when there is none, nobody counts as an administrator.
    const auto managers = group_->managersUID();
    return managers && std::find(managers->begin(), managers->end(), uid) != managers->end();
}

// The codes the row drawing reads: 1 for the owner, 2 for an administrator, 0 for the rest. Do not
// mix them up with the sort ranks of RoleSnapshot, where 0 is the owner.
int64_t GroupMemberViewController::memberRole(int64_t uid) const {
    if (isGroupOwner(uid))
        return 1;
    return isGroupAdmin(uid) ? 2 : 0;
}

// Must build the key exactly as sortWith does, or a single person's weight would not match the
// order of the list.
QString GroupMemberViewController::getMemberSortWeight(const ZuBMPerson& person) const {
    const RoleSnapshot roles = snapshotOf(group_);
    return MemberSort::groupKey(person.statusType(), roles.role(person.uid()),
                                person.groupDisplayName(roles.groupId));
}

MemberList GroupMemberViewController::sortMembers(const MemberList& members) const {
    return sortWith(snapshotOf(group_), members);
}

void GroupMemberViewController::setGroup(const std::shared_ptr<ZuBMGroup>& group) {
    if (!group)
        return;
    const int64_t uid = group->uid();
    // Only a change to another group blanks the title and the list, so that the former group's
    // members do not stand under the new one. Setting the same group again keeps the rows until
    // fresh ones arrive.
    if (!group_ || group_->uid() != uid) {
        headerTitleLabel()->setText(uiText("global_Loading"));
        tableAdapter_->updateList({}, true);
    }
    auto groups = parts_.services.groups;
    if (!groups)
        return;
    QPointer<GroupMemberViewController> self(this);
    // Shared by the online and the offline path. It takes the group from the cache, not from the
    // load's result, and does nothing if the panel has been deleted meanwhile.
    auto adopt = [self, groups, uid] {
        if (!self)
            return;
        // The member changes only at this point, so the previous group stays in force while the
        // load is running. If the cache has no such group, it becomes null and the methods that
        // need one return early.
        self->group_ = groups->getCachedGroupById(GroupId(uid));
        if (!self->group_)
            return;
        self->refreshListHeader();
        self->loadGroupMembers();
    };
    // Online, the group is loaded before it is adopted. Offline, whatever is cached is used at
    // once.
    if (isUserOnline())
        runGroupOperation(
            this, [groups, uid] { return groups->loadGroupById(GroupId(uid)); },
            [adopt](const std::shared_ptr<ZuBMGroup>&) { adopt(); });
    else
        adopt();
}

void GroupMemberViewController::refreshListHeader() {
    // Any search is ended first, since the refresh that follows a change of group must show the
    // whole list and not filter it by the old text.
    strKeySearch_.clear();
    m_bSearchResult_ = false;
    setHeadViewType(0);
    QLayout* row = headerButtonContainerView()->layout();
    if (addMemberButton_ != nullptr) {
        row->removeWidget(addMemberButton_);
        // Deferred deletion lets a click handler that is still running on the button return before
        // the button goes away.
        addMemberButton_->deleteLater();
        addMemberButton_ = nullptr;
    }
    // The search button is kept for the life of the header. It is only taken out and put back, so
    // that it ends up behind an add button created below.
    if (searchMemberButton_ != nullptr)
        row->removeWidget(searchMemberButton_);
    // The add button depends on the user's role in this group, so it is made anew or left out each
    // time the header is rebuilt.
    if (group_ && group_->isManager(userUid())) {
        addMemberButton_ = headerButton(QStringLiteral("addMembers"), kHeaderButtonSize);
        addMemberButton_->setToolTip(uiText("groupMemberViewController_AddMembers"));
        connect(addMemberButton_, &QToolButton::clicked, this,
                [this] { onAddMemberButtonClick(); });
        row->addWidget(addMemberButton_);
    }
    if (searchMemberButton_ == nullptr) {
        searchMemberButton_ = headerButton(QStringLiteral("searchMembers"), kHeaderButtonSize);
        searchMemberButton_->setToolTip(uiText("groupMemberViewController_SearchMembers"));
        connect(searchMemberButton_, &QToolButton::clicked, this,
                [this] { onSearchMemberButtonClick(); });
    }
    // Disabled until there are members to search: showSorted enables it for a list that is not
    // empty, and the handler of the loaded event does so in any case.
    searchMemberButton_->setEnabled(false);
    row->addWidget(searchMemberButton_);
    // The cast is unchecked and relies on the button container having a QHBoxLayout.
    static_cast<QHBoxLayout*>(row)->setSpacing(0);
}

void GroupMemberViewController::loadGroupMembers() {
    if (!group_)
        return;
    // The row drawing keeps its own reference to the group, so it has to be set before the refresh
    // draws any rows.
    rowRefreshLogic_->groupObj = group_;
    // Cached members are shown straight away, before the request. Offline this is all that
    // happens.
    refreshLayout();
    auto groups = parts_.services.groups;
    if (!groups || !isUserOnline())
        return;
    const int64_t uid = group_->uid();
    QPointer<GroupMemberViewController> self(this);
    // No success callback is needed, because the arrival of the list is handled through the
    // GroupMembersLoaded event. A failure only replaces the title, and rows already shown stay.
    runGroupOperation(
        this, [groups, uid] { return groups->loadGroupMemberList(GroupId(uid), false); }, {},
        GroupFailure([self](const ErrorPtr& error) {
            LogHelper::logError(*error);
            if (self)
                self->headerTitleLabel()->setText(uiText("groupMemberViewController_LoadingError"));
        }));
}

void GroupMemberViewController::refreshLayout() {
    auto groups = parts_.services.groups;
    if (!group_ || !groups)
        return;
    // Read here, on the main thread, where they are written; sorted in the background.
    const RoleSnapshot roles = snapshotOf(group_);
    MemberList members = groups->getCachedGroupMemberList(GroupId(roles.groupId));
    // Each refresh gets its own number. If typing "a" starts refresh 5 and "ab" starts refresh 6,
    // a result of 5 that arrives after 6 was started no longer matches the counter and is dropped.
    const uint64_t generation = ++refreshGeneration_;
    QPointer<QObject> guard(this);
    // Lands on the main thread; only the newest refresh's list is shown.
    auto land = [guard, generation](MemberList sorted, bool search) {
        ui::onMain(guard, [guard, generation, search, sorted = std::move(sorted)] {
            auto* self = static_cast<GroupMemberViewController*>(guard.data());
            if (generation == self->refreshGeneration_)
                self->showSorted(sorted, search);
        });
    };
    // The flag passed to land records which kind of refresh this was, so showSorted does not
    // depend on a search state that may have changed since.
    if (m_bSearchResult_) {
        groups->searchGroupMemberList(std::move(members), strKeySearch_.toStdString(),
                                      GroupId(roles.groupId),
                                      [roles, land](MemberList found, ErrorPtr) {
                                          // The group's service does the matching; the hits are
                                          // then sorted with the same roles as the full list. No
                                          // hits give an empty list, which showSorted turns into
                                          // the message view.
                                          land(found.empty() ? MemberList() : sortWith(roles, found),
                                               true);
                                      });
        return;
    }
    // The closure holds copies of the roles and the list, so the sort does not depend on group_,
    // which may be replaced while it runs.
    ExecutionHelper::invoke([roles, land, members = std::move(members)] { land(sortWith(roles, members), false); },
                            ExecutionHelper::defaultQueue());
}

void GroupMemberViewController::showSorted(const MemberList& sorted, bool search) {
    // A search leaves the title alone, so it goes on showing the count of the whole list. An empty
    // result swaps the table for the message, and the visibility test saves repeating that for
    // each further letter without hits.
    if (search) {
        if (!sorted.empty()) {
            noSearchResultView()->hide();
            tableView()->show();
            showList(sorted);
        } else if (!noSearchResultView()->isVisible()) {
            showList({});
            tableView()->hide();
            noSearchResultView()->show();
        }
        return;
    }
    // Outside a search, an empty list is taken to mean that the members have not arrived yet,
    // hence the loading title. With 12 members the title would carry the number 12.
    if (!sorted.empty()) {
        headerTitleLabel()->setText(uiText("groupMemberViewController_GroupMember").arg(sorted.size()));
        if (searchMemberButton_)
            searchMemberButton_->setEnabled(true);
    } else {
        headerTitleLabel()->setText(uiText("global_Loading"));
    }
    // Also undoes what an earlier search without hits left behind.
    noSearchResultView()->hide();
    tableView()->show();
    showList(sorted);
}

// Takes the list by value so that its pointers can be moved into the table items.
void GroupMemberViewController::showList(MemberList members) {
    std::vector<TableItem> items;
    items.reserve(members.size());
    for (auto& member : members)
        items.push_back(characterItem(std::move(member)));
    tableAdapter_->updateList(std::move(items), true);
}

// ---- Search

void GroupMemberViewController::onSearchMemberButtonClick() {
    setHeadViewType(1);
    connect(searchField(), &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(searchField(), &QLineEdit::editingFinished, this,
            [this] { controlTextDidEndEditing(); });
    searchField()->setFocus();
}

void GroupMemberViewController::controlTextDidChange() {
    QString text = searchField()->text();
    if (text.size() > kSearchLimit) {
        int cut = kSearchLimit;
        // QString counts UTF-16 units, and a character outside the basic plane takes two. If the
        // limit were 20 and such a pair began at index 19, cutting at 20 would leave half a
        // character, so the cut moves to 19.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
        searchField()->setText(text);
        return;  // the field's change comes back here with the cut text
    }
    strKeySearch_ = text;
    // An emptied field switches the search off, and the refresh then brings back the full list
    // while the search header stays.
    m_bSearchResult_ = !text.isEmpty();
    refreshLayout();
}

void GroupMemberViewController::controlTextDidEndEditing() {
    // With text left in the field the search goes on, even though the field has lost the focus.
    if (!searchField()->text().isEmpty())
        return;
    searchField()->nextInFocusChain()->setFocus();
    // The header is switched on the next turn of the event loop, because this code still runs
    // inside a signal of the field that is being put away.
    QTimer::singleShot(0, this, [this] {
        setHeadViewType(0);
        // Clearing the text has normally reset the flag and refreshed already; only a flag that is
        // still set needs another refresh.
        if (m_bSearchResult_) {
            m_bSearchResult_ = false;
            refreshLayout();
        }
    });
}

// ---- Menu actions

void GroupMemberViewController::deleteMember(const std::shared_ptr<ZuBMPerson>& person) {
    if (!person || !group_)
        return;
    const QString user = QString::fromStdString(person->userName().value_or(std::string()));
    // A person without a nickname is named by the user name in both places of the question.
    const QString nick = QString::fromStdString(person->nickName().value_or(user.toStdString()));
    // Both names are inserted in a single call, so a nickname that itself contains "%2" is not
    // taken for a placeholder.
    const QString text = uiText("groupMemberViewController_Remove").arg(nick, user);
    auto groups = parts_.services.groups;
    // The ids are copied now because the sheet is answered later, when the panel may show another
    // group or be gone.
    const int64_t gid = group_->uid();
    const int64_t member = person->uid();
    ui::Alert::beginSheet({uiText("global_Tip"), uiText("global_OK"), {}, uiText("global_Cancel"), text},
                          hostWindow(), [groups, gid, member](int answer) {
                              if (answer != ui::kAlertDefaultReturn || !groups)
                                  return;
                              // The operation captures the service and the ids but nothing of the
                              // panel, so it does not depend on the popover staying open. The row
                              // disappears through the change event, not here.
                              runGroupOperation(
                                  nullptr,
                                  [groups, gid, member] {
                                      return groups->removeGroupMember(GroupId(gid),
                                                                       UserId(member));
                                  },
                                  {}, {DefaultUIOperationExceptionHandler::exceptionHandler()});
                          });
}

void GroupMemberViewController::addOrDeleteGroupManager(const std::shared_ptr<ZuBMPerson>& person) {
    auto groups = parts_.services.groups;
    if (!person || !group_ || !groups)
        return;
    const int64_t gid = group_->uid();
    const int64_t member = person->uid();
    // One menu item does both: an administrator loses the role, anyone else is given it if there
    // is room.
    if (isGroupAdmin(member)) {
        runGroupOperation(nullptr,
                          [groups, gid, member] {
                              return groups->removeGroupManager(GroupId(gid), UserId(member));
                          },
                          {}, {DefaultUIOperationExceptionHandler::exceptionHandler()});
        return;
    }
    // The limit is checked against the group as it is held here. If the maximum were 3, a group
    // with 2 administrators would get another, while one with 3 would bring up the tip below.
    if (group_->managersUID().value_or(std::vector<int64_t>()).size() < kMaxAdministrators) {
        runGroupOperation(
            nullptr,
            [groups, gid, member] { return groups->addGroupManager(GroupId(gid), UserId(member)); },
            {}, {DefaultUIOperationExceptionHandler::exceptionHandlerWithTag(20010000)});
        return;
    }
    // A plain notice with only an OK button, so the answer is ignored.
    ui::Alert::beginSheet({uiText("global_Tip"), uiText("global_OK"), {}, {},
                           uiText("groupMemberViewController_SetAdminMaxTip")},
                          hostWindow(), [](int) {});
}

void GroupMemberViewController::onAddMemberButtonClick() {
    if (parts_.showAddGroupMember)
        parts_.showAddGroupMember(group_);
    else
        LogHelper::log("the add-members window is not available");
    closePopover();
}

std::string GroupMemberViewController::mentionDisplayName(const ZuBMPerson& person) const {
    // Without a group the name is asked for with group id 0.
    return person.groupDisplayName(group_ ? group_->uid() : 0);
}

// ---- Events

bool GroupMemberViewController::isShownForGroup(std::optional<int64_t> groupId) const {
    // Every event handler asks this first, so events that concern other groups, or arrive before a
    // group is set, change nothing.
    return group_ && isShownFor(groupId, group_->uid());
}

void GroupMemberViewController::onGroupChangedEventHandler(const GroupChanged& change) {
    if (!isShownForGroup(change.groupId))
        return;
    const auto& type = change.type;
    if (type == "remove") {
        // Once the group has been removed there is nothing left to manage. Types other than the
        // two handled here are ignored.
        closePopover();
    } else if (type == "update") {
        // The manager caches a new object on an update: roles, menu items and the limit read
        // that one from now on.
        if (auto groups = parts_.services.groups)
            if (auto fresh = groups->getCachedGroupById(GroupId(group_->uid()))) {
                // Both references must move together, or the rows would be drawn with the old
                // roles while the menu already uses the new ones. If the cache has no object, the
                // current one is kept.
                group_ = fresh;
                rowRefreshLogic_->groupObj = fresh;
            }
        refreshLayout();
    }
}

void GroupMemberViewController::onGroupMembersChangedEventHandler(
    const GroupMembersChanged& change) {
    if (!isShownForGroup(change.groupId))
        return;
    // Events that name no members do not change the list, so the sort is spared.
    if (change.namesMembers)
        refreshLayout();
}

void GroupMemberViewController::onGroupMembersLoadedEventHandler(
    const GroupMembersLoaded& loaded) {
    if (!isShownForGroup(loaded.groupId))
        return;
    // Enabled here regardless of the number of members, unlike in showSorted.
    if (searchMemberButton_)
        searchMemberButton_->setEnabled(true);
    // This is where freshly loaded members reach the table. A search in progress stays on and is
    // run again over the new list.
    refreshLayout();
}

}  // namespace quenda::app
