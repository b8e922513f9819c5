/*
 * Joins the information, members and settings pages in one tabbed window with shared OK and Cancel
 * buttons. A group is shown at once from what is at hand, then fetched in the background and shown
 * again through reloadGroup, which also decides whether the pages are read-only. The information
 * page holds the group that counts as shown, and late answers and change events are checked
 * against its id. OK lets the pages save before the window closes, while Cancel only closes it.
 */
#include "app/groups/GroupInfoWindowController.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/groups/GroupInfoMemberViewController.h"
#include "app/groups/GroupInfoSettingViewController.h"
#include "app/groups/GroupInfoViewController.h"
#include "app/groups/GroupTasks.h"
#include "app/groups/GroupKeyText.h"
#include "app/services/GroupsService.h"
#include "model/entity/ZuBMGroup.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
GroupInfoWindowController::GroupInfoWindowController(GroupWindowParts parts)
    : QWidget(nullptr, Qt::Window),
      parts_(std::move(parts)),
      resourceHost_(std::make_shared<ResourceHost>()),
      viewController_(new GroupInfoViewController(parts_)),
      memberController_(new GroupInfoMemberViewController(parts_)),
      settingController_(new GroupInfoSettingViewController(parts_)),
      tabView_(new QStackedWidget),
      tabButtons_(new QButtonGroup(this)),
      okButton_(new QPushButton(uiText("global_OK"))),
      cancelButton_(new QPushButton(uiText("global_Cancel"))) {
    setObjectName(QStringLiteral("GroupInfoWindowController"));
    // Closing destroys the window together with its pages, so a pointer kept elsewhere must be
    // dropped when onClose runs.
    setAttribute(Qt::WA_DeleteOnClose, true);
    resize(560, 460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    tabs->addStretch(1);
    // The keys, the button ids and the order of the addWidget calls on tabView_ must agree: index
    // 0 is information, 1 members and 2 settings.
    const char* tabKeys[] = {"groupInfoWindowController_InfoTab",
                             "groupInfoWindowController_MemberTab",
                             "groupInfoWindowController_SettingTab"};
    for (int index = 0; index < 3; ++index) {
        auto* button = new QPushButton(uiText(tabKeys[index]));
        button->setCheckable(true);
        button->setAutoDefault(false);
        // Without a focus policy, a click on a tab does not itself take the keyboard focus from a
        // field.
        button->setFocusPolicy(Qt::NoFocus);
        tabButtons_->addButton(button, index);
        tabs->addWidget(button);
    }
    tabs->addStretch(1);
    column->addLayout(tabs);
    tabView_->addWidget(viewController_);
    tabView_->addWidget(memberController_);
    tabView_->addWidget(settingController_);
    column->addWidget(tabView_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    column->addLayout(buttons);
    okButton_->setAutoDefault(false);
    cancelButton_->setAutoDefault(false);
    connect(tabButtons_, &QButtonGroup::idClicked, this, [this](int id) { selectTab(id); });
    connect(okButton_, &QPushButton::clicked, this, [this] { onBtnOKClick(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { onBtnCancelClick(); });
    selectTab(kInfoTab);
    if (parts_.services.groups)
        hubEvents_.on<GroupChanged>(
            [this](const GroupChanged& e) { onGroupChangedEventHandler(e.groupId); });
}

GroupInfoWindowController::~GroupInfoWindowController() {
    resourceHost_->disposeResources();
}

// An index outside the stack is ignored and the current page stays, which also covers the value
// passed to showWindow. Checking the button from code does not emit idClicked, so this does not
// call itself again.
void GroupInfoWindowController::selectTab(int index) {
    if (index < 0 || index >= tabView_->count())
        return;
    tabView_->setCurrentIndex(index);
    if (QAbstractButton* button = tabButtons_->button(index))
        button->setChecked(true);
}

int GroupInfoWindowController::selectedTab() const {
    return tabView_->currentIndex();
}

void GroupInfoWindowController::showWindow(int tabIndex) {
    show();
    raise();
    activateWindow();
    selectTab(tabIndex);
}

// The information page's group is the reference for the whole window, so reloadGroup has to hand
// that page every group it shows.
std::shared_ptr<ZuBMGroup> GroupInfoWindowController::group() const {
    return viewController_->group();
}

// Shows the given object immediately, then asks for a fresh load that replaces it when it arrives.
// A null group changes nothing.
void GroupInfoWindowController::setGroup(const std::shared_ptr<ZuBMGroup>& group) {
    reloadGroup(group);
    if (group)
        fetchAndReload(group->uid(), true);
}

// Fetches the group in the background (`refetch`: anew into the cache first) and shows it.
void GroupInfoWindowController::fetchAndReload(int64_t gid, bool refetch) {
    // Without the group service there is nothing to fetch, and the window keeps what reloadGroup
    // has already shown.
    auto groups = parts_.services.groups;
    if (!groups)
        return;
    QPointer<GroupInfoWindowController> self(this);
    runGroupOperation(
        this,
        [groups, gid, refetch] {
            return refetch ? groups->loadGroupById(GroupId(gid))
                           : groups->getGroupById(GroupId(gid));
        },
        [self, gid](const std::shared_ptr<ZuBMGroup>& found) {
            auto shown = self->group();
            // Another group came to the window meanwhile: this answer is stale.
            if (!shown || shown->uid() != gid)
                return;
            // An empty answer still goes through reloadGroup with the shown group, so membership
            // and the read-only state are checked again.
            self->reloadGroup(found ? found : shown);
        },
        GroupFailure([self, gid](const ErrorPtr& error) {
            // The fetch failed (the group may be gone): the window shows what it has, read-only
            // when the group is no longer the user's.
            LogHelper::logError(*error);
            auto shown = self->group();
            if (shown && shown->uid() == gid)
                self->reloadGroup(shown);
        }));
}

// Puts one group on all three pages and sets the title.
void GroupInfoWindowController::reloadGroup(const std::shared_ptr<ZuBMGroup>& group) {
    if (!group)
        return;
    auto groups = parts_.services.groups;
    auto cached = groups ? groups->getCachedGroupById(GroupId(group->uid())) : nullptr;
    // The group counts as the user's only if it is cached, has a non-zero id and isMyGroup
    // confirms it. Failing one of these makes every page read-only and shows the object passed in
    // instead of the cached one.
    const bool mine = cached && cached->uid() != 0 && groups->isMyGroup(GroupId(cached->uid()));
    // The flags go before the setGroup calls because the information and settings pages read them
    // there to lock or unlock their controls. In the other order a page would be laid out with the
    // previous group's state.
    viewController_->setIsReadOnly(!mine);
    memberController_->setIsReadOnly(!mine);
    settingController_->setIsReadOnly(!mine);
    const auto& shown = mine ? cached : group;
    viewController_->setGroup(shown);
    settingController_->setGroup(shown);
    memberController_->setGroup(shown);
    // A group without a name puts an empty string into the title.
    setWindowTitle(uiText("groupInfoWindowController_GroupSetting")
                       .arg(QString::fromStdString(group->groupName().value_or(std::string()))));
}

void GroupInfoWindowController::refreshGroupChange(const std::shared_ptr<ZuBMGroup>& group) {
    viewController_->RefreshGroupChange(group);
}

// Takes any type of change, whereas the information page handles only "update". An event without
// an id or for another group is ignored. The false selects getGroupById instead of a fresh load.
void GroupInfoWindowController::onGroupChangedEventHandler(std::optional<int64_t> id) {
    auto shown = group();
    if (id && shown && *id == shown->uid())
        fetchAndReload(*id, false);
}

// The information page's flag stands for all three, since reloadGroup sets them together. For a
// read-only group OK saves nothing and just closes.
void GroupInfoWindowController::onBtnOKClick() {
    if (!viewController_->isReadOnly()) {
        viewController_->doFinish();
        settingController_->doFinish();
        memberController_->doFinish();
    }
    // The zero timer lets the click handler return before close() runs. With this window as the
    // context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] { close(); });
}

void GroupInfoWindowController::onBtnCancelClick() {
    LogHelper::logWithLevel(0, "Window closed");
    QTimer::singleShot(0, this, [this] { close(); });
}

// A second close event can arrive, for example when OK and Cancel have both queued a close.
// closing_ is set before the calls below, so the members page and onClose are told once, even if
// onClose closes the window again.
void GroupInfoWindowController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (closing_)
        return;
    closing_ = true;
    memberController_->onCloseWindow();
    if (onClose)
        onClose(this);
}

}  // namespace quenda::app
