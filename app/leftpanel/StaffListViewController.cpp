/*
 * Builds the sections of the staff table from the list service's caches and keeps them current,
 * and implements the bar that switches between the list views. A full rebuild puts the
 * service-account section first and then the departments that have members; hub events either
 * repeat that or replace a single section, using the same two builder methods. While the list is
 * hidden the event handlers do no building, though a freshly loaded directory still empties the
 * table. The bar asks switchTitleBlock for its title after a switch, so the title follows the view
 * in front.
 */
#include "app/leftpanel/StaffListViewController.h"

#include <QHBoxLayout>
#include <QPainter>

#include "app/lists/FriendsUtil.h"
#include "app/lists/ListImages.h"
#include "app/lists/ListItems.h"
#include "app/lists/TeamUIContext.h"
#include "app/services/ListsService.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTeam.h"
#include "runtime/execution/ExecutionHelper.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

// The department of a staff record, read as a number the way the directory stores it (text);
// 0 when it is missing or not a number.
int64_t departmentIdOf(const ZuBMStaff& staff) {
    const auto text = staff.staffDepartmentId();
    if (!text) {
        return 0;
    }
    // stoll reads the leading digits and throws when there are none or the number does not fit in
    // 64 bits: "42" gives 42, "42b" also gives 42, and "abc" ends in the catch as 0.
    try {
        return std::stoll(*text);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

StaffListViewController::StaffListViewController(
    LeftPanelServices services, ContactMenuActions menuActions,
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat, QWidget* parent)
    : TeamSectionsViewController(std::move(services), std::move(menuActions),
                                 std::move(startChat), parent) {
    // The callback holds a guarded pointer, so a call after this list is deleted does nothing. It
    // reads staffSelectionChangedBlock at the moment of the selection, so the block can be set or
    // replaced after construction.
    QPointer<StaffListViewController> self(this);
    tableAdapter_->itemSelectionBlock = [self](const SectionPtr& section, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (self != nullptr && self->staffSelectionChangedBlock) {
                self->staffSelectionChangedBlock(section, item);
            }
        });
    };
    // Without the list service there is nothing to build sections from, so no event is subscribed
    // to.
    if (services_.lists) {
        hubEvents_.on<PublicAccountsLoaded>([this](const PublicAccountsLoaded&) { onPubListLoaded(); });
        hubEvents_.on<PublicAccountChanged>([this](const PublicAccountChanged&) { onPubChanged(); });
        hubEvents_.on<PersonChanged>([this](const PersonChanged& e) { onPersonChanged(e); });
        hubEvents_.on<StaffListChanged>([this](const StaffListChanged&) { onStaffListLoaded(); });
    }
}

// Builds the service-account section from cached data. Null means there is no service or no usable
// first team, and callers then leave the section out.
std::shared_ptr<TeamUIContext> StaffListViewController::publicAccountTeamContext() const {
    if (!services_.lists) {
        return nullptr;
    }
    const auto teams = services_.lists->cachedPubTeamList();
    if (teams.empty() || !teams.front()) {
        return nullptr;
    }
    auto section = std::make_shared<TeamUIContext>();
    section->type = 1;
    section->team = teams.front();
    std::vector<TableItem> rows;
    for (auto& pub : services_.lists->cachedLatestPubList()) {
        rows.push_back(characterItem(pub));
    }
    section->setMembers(std::move(rows));
    // The counts come from the team's member ids and not from the rows, so they can differ from
    // the number of accounts listed. Service accounts have no presence here: all of them count as
    // online.
    section->totalCount = section->team->memberIdList().size();
    section->onlineCount = section->totalCount;
    return section;
}

std::shared_ptr<TeamUIContext> StaffListViewController::newTeamUIContext(
    const std::shared_ptr<ZuBMTeam>& team) const {
    auto section = std::make_shared<TeamUIContext>();
    section->type = 2;
    section->team = team;
    std::vector<std::shared_ptr<ZuBMPerson>> persons;
    // The directory's departments hold staff records; their rows are the records' persons.
    for (const auto& [id, member] : team->memberList()) {
        // A member is either a person or a staff record that leads to one. One that yields no
        // person gets no row, while totalCount below still comes from the team itself.
        if (auto person = asPerson(std::dynamic_pointer_cast<ZuBMBaseCharacter>(member))) {
            persons.push_back(person);
        } else if (auto staff = std::dynamic_pointer_cast<ZuBMStaff>(member)) {
            if (auto person = staff->person()) {
                persons.push_back(std::move(person));
            }
        }
    }
    const auto sorted = FriendsUtil::sortFriends(persons);
    std::vector<TableItem> rows;
    for (const auto& person : sorted) {
        rows.push_back(characterItem(person));
    }
    section->setMembers(std::move(rows));
    section->totalCount = team->memberCount();
    // A negative count is raised to 0 before the cast, because -1 as uint64_t would become
    // 18446744073709551615.
    section->onlineCount =
        static_cast<uint64_t>(std::max(0, IListsService::onlinePersonCount(sorted)));
    // A section that ends up without rows hides its header too, so no bare department title is
    // shown.
    section->setIsHeaderHidden(section->members().empty());
    return section;
}

void StaffListViewController::refreshTeamList() {
    if (!services_.lists || !services_.lists->isStaffListLoaded()) {
        return;
    }
    std::vector<SectionPtr> sections;
    if (auto pub = publicAccountTeamContext()) {
        sections.push_back(pub);
    }
    for (const auto& team : services_.lists->getAllTeamList()) {
        if (team && team->memberCount() > 0) {
            sections.push_back(newTeamUIContext(team));
        }
    }
    tableAdapter_->updateSectionList(std::move(sections), true, true, false);
}

// Replaces just the service-account section. When it cannot be built, the one already in the table
// stays.
void StaffListViewController::refreshPublicTeam(bool reload) {
    if (auto pub = publicAccountTeamContext()) {
        tableAdapter_->updateSection(pub, reload, true, true);
    }
}

void StaffListViewController::refreshStaffTeam(int64_t departmentId) {
    if (!services_.lists) {
        return;
    }
    // The department comes from the cache; an id the cache does not know, which may be the 0 of an
    // unreadable department, refreshes nothing.
    if (auto team = services_.lists->getCacheTeamId(TeamId(departmentId))) {
        refreshStaffTeam(team, true);
    }
}

void StaffListViewController::refreshStaffTeam(const std::shared_ptr<ZuBMTeam>& team,
                                               bool reload) {
    tableAdapter_->updateSection(newTeamUIContext(team), reload, true, false);
}

void StaffListViewController::onPubListLoaded() {
    if (isVisibleView()) {
        refreshTeamList();
    }
}

void StaffListViewController::onPubChanged() {
    if (isVisibleView()) {
        refreshPublicTeam(true);
    }
}

void StaffListViewController::onStaffListLoaded() {
    // The reset comes before the visibility check, so a hidden list also drops the rows of the old
    // directory.
    tableAdapter_->reset();
    if (isVisibleView()) {
        refreshTeamList();
    }
}

void StaffListViewController::onPersonChanged(const PersonChanged& change) {
    if (!isVisibleView() || !services_.lists) {
        return;
    }
    const std::string& type = change.type;
    // An added or removed person comes with the staff record, which names the department to
    // rebuild.
    if (type == "add" || type == "remove") {
        if (change.staff) {
            refreshStaffTeam(departmentIdOf(*change.staff));
        }
    } else if (type == "update") {
        // An update is handled by id, so the record, and through it the department, is looked up
        // in the cache first.
        const auto personId = change.personId;
        if (personId) {
            if (auto staff = services_.lists->getCacheStaffById(UserId(*personId))) {
                refreshStaffTeam(departmentIdOf(*staff));
            }
        }
    }
}

// --- the switch header --------------------------------------------------------------------

StaffHeaderViewController::StaffHeaderViewController(QWidget* parent)
    : QWidget(parent),
      modeTitle_(new QLabel),
      switchImage_(new QLabel),
      switchText_(new QLabel) {
    // Plain text keeps a title that contains markup characters from being rendered as rich text.
    modeTitle_->setTextFormat(Qt::PlainText);
    switchText_->setTextFormat(Qt::PlainText);
    switchText_->setText(ui::localized(QStringLiteral("staffHeaderViewController_Switch")));
    switchText_->setStyleSheet(QStringLiteral("color: rgb(55, 138, 242);"));
    switchImage_->setPixmap(QPixmap::fromImage(ListImages::named(QStringLiteral("collapsed"))));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    // The stretch of 1 gives the title the free width and pushes the switch text and arrow to the
    // right edge. The layout also makes the labels, created without a parent, children of this
    // bar.
    row->addWidget(modeTitle_, 1);
    row->addWidget(switchText_);
    row->addWidget(switchImage_);
    setCursor(Qt::PointingHandCursor);
    showMode(true);
}

// Has to come before the first switch: until then switchMode and switchToView return at once and
// currentView is null.
void StaffHeaderViewController::setSwitchView(QWidget* view) {
    contentSwitchViewManager_ = std::make_unique<SwitchViewManager>(view);
}

void StaffHeaderViewController::showMode(bool show) {
    switchText_->setVisible(show);
    switchImage_->setVisible(show);
}

// Reads currentView, so it must run after the switch and not before it. Without a title block the
// old title stays.
void StaffHeaderViewController::retitle() {
    if (switchTitleBlock) {
        modeTitle_->setText(switchTitleBlock(currentView()));
    }
}

void StaffHeaderViewController::switchMode() {
    if (!contentSwitchViewManager_) {
        return;
    }
    contentSwitchViewManager_->showNext([](QWidget*) {});
    retitle();
}

void StaffHeaderViewController::switchToView(QWidget* view) {
    if (!contentSwitchViewManager_) {
        return;
    }
    contentSwitchViewManager_->switchToView(view);
    retitle();
}

QWidget* StaffHeaderViewController::currentView() const {
    return contentSwitchViewManager_ ? contentSwitchViewManager_->currentView() : nullptr;
}

void StaffHeaderViewController::mousePressEvent(QMouseEvent*) {
    ExecutionHelper::runGuarded([this] { switchMode(); });
}

void StaffHeaderViewController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(236, 238, 241));
    // The separator is the last pixel row inside the widget: at a height of 28 it is drawn at y =
    // 27.
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(220, 220, 220));
}

}  // namespace quenda::app
