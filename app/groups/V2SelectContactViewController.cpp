/*
 * Shows contacts or colleagues as collapsible sections, with a search field that swaps in a second
 * table of hits. Both tables use the picker as their delegate, and listOf decides which sections
 * each one reads. load() has to run once after construction: it binds the tables, builds the lists
 * and prepares the search. A person's status is kept in the sections, so a click or
 * UnselectContact changes it there, copies it to the person's other entries and repaints the row.
 * Search text goes out after a delay, and an answer counts only while its keyword is still
 * current.
 */
#include "app/groups/V2SelectContactViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/groups/ContactPickerCells.h"
#include "app/lists/DicussionMemberContext.h"
#include "app/lists/FriendsUtil.h"
#include "app/lists/SearchContext.h"
#include "app/services/ListsService.h"
#include "app/services/SearchService.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMSmartFriend.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/events/ResourceHost.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// A flat view whose mouse-down runs a block (the mode header).
class ClickableHeader : public QWidget {
  public:
    // May be empty, in which case a press does nothing of its own. The picker sets it in load() to
    // switch the mode.
    std::function<void()> onMouseDown;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (onMouseDown)
            onMouseDown();
        // The base handler ignores the event, so the press still travels on to the parent widget.
        QWidget::mousePressEvent(event);
    }
};

// Makes a table that looks like a plain list. Qt's own selection is off because the picked state
// comes from the section's member status, which the cells are given. The table has no parent until
// a layout takes it in.
QTableView* pickerTable() {
    auto* table = new QTableView;
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setStyleSheet(QStringLiteral("QTableView { background: white; }"));
    return table;
}

QWidget* separator() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgb(221, 222, 224);"));
    return line;
}

// The person a team member or a search hit stands for: a person, or the person of a staff
// record; its department for staff.
std::shared_ptr<ZuBMPerson> personOf(const std::shared_ptr<ZuBMObject>& object,
                                     std::map<int64_t, QString>* departments = nullptr) {
    // A member is a character or a staff record; a character says its kind itself.
    if (auto person = asPerson(std::dynamic_pointer_cast<ZuBMBaseCharacter>(object)))
        return person;
    // Only staff records reach this step, so a plain person never gets a department entry. A
    // record without a department name is stored with an empty string, and one without a person
    // yields null, which the callers skip.
    if (auto staff = std::dynamic_pointer_cast<ZuBMStaff>(object)) {
        auto person = staff->person();
        if (person && departments)
            (*departments)[person->uid()] =
                QString::fromStdString(staff->staffDepartmentName().value_or(std::string()));
        return person;
    }
    return nullptr;
}

// Takes the search context's answers (any thread) to the picker on the main thread, while the
// picker lives.
class PickerSearchDelegate : public ISearchContextDelegate {
  public:
    explicit PickerSearchDelegate(QPointer<QObject> picker) : picker_(std::move(picker)) {}
    void showSearchResult(const std::shared_ptr<const SearchResult>& result,
                          const std::string& keyword) override {
        // A null result is dropped, so the picker keeps showing what it had.
        if (!result)
            return;
        std::vector<std::shared_ptr<ZuBMPerson>> friends;
        for (const auto& hit : result->friends)
            if (hit && hit->person)
                friends.push_back(hit->person);
        std::vector<std::shared_ptr<ZuBMPerson>> staffs;
        std::map<int64_t, QString> departments;
        for (const auto& hit : result->staffs)
            if (hit && hit->staff)
                if (auto person = personOf(hit->staff, &departments))
                    staffs.push_back(person);
        // The lambda gets its own copy of the pointer and owns the moved lists, so it depends
        // neither on this delegate nor on the result object still being there when the main thread
        // runs it.
        QPointer<QObject> picker = picker_;
        ui::onMain(picker, [picker, friends = std::move(friends), staffs = std::move(staffs),
                            departments = std::move(departments), keyword] {
            static_cast<V2SelectContactViewController*>(picker.data())
                ->showSearchResult(friends, staffs, departments, QString::fromStdString(keyword));
        });
    }

  private:
    QPointer<QObject> picker_;
};

// Makes a team that exists only to head a section of search hits. showSearchResult uses id 0 for
// the contacts and id 1 for the staff, and heightOfSection looks at that id.
std::shared_ptr<ZuBMTeam> pseudoTeam(int64_t id, const std::string& name) {
    auto team = std::make_shared<ZuBMTeam>();
    team->setTeamId(id);
    team->setTeamName(name);
    return team;
}

}  // namespace

// The widgets start without parents and are adopted when the layouts and the stack take them in.
// Page 0 of the stack is the list and page 1 the search results, the indexes controlTextDidChange
// switches between. The tables stay unbound until load().
V2SelectContactViewController::V2SelectContactViewController(ContactPickerSources sources,
                                                             QWidget* parent)
    : QWidget(parent),
      sources_(std::move(sources)),
      resourceHost_(std::make_shared<ResourceHost>()),
      m_tableVewContacts_(pickerTable()),
      searchPersonTableView_(pickerTable()),
      searchFieldFriend_(new QLineEdit),
      tabSearch_(new QStackedWidget),
      searchResultView_(new QWidget),
      emptyResultView_(new QWidget),
      topHeaderView_(new ClickableHeader),
      modeText_(new QLabel(ui::localized(QStringLiteral("v2SelectContactViewController_Contacts")))) {
    setObjectName(QStringLiteral("V2SelectContactViewController"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 8, 10, 8);
    searchFieldFriend_->setPlaceholderText(ui::localized(QStringLiteral("v2SelectContactViewController_Search")));
    searchFieldFriend_->setClearButtonEnabled(true);
    searchRow->addWidget(searchFieldFriend_);
    column->addLayout(searchRow);
    column->addWidget(separator());
    auto* header = new QHBoxLayout(topHeaderView_);
    header->setContentsMargins(12, 0, 12, 0);
    modeText_->setTextFormat(Qt::PlainText);
    header->addWidget(modeText_);
    header->addStretch(1);
    topHeaderView_->setStyleSheet(QStringLiteral("background: rgb(250, 250, 250);"));
    // The mode header takes no room until load() knows whether the user may switch modes.
    topHeaderView_->setFixedHeight(0);
    topHeaderView_->hide();
    column->addWidget(topHeaderView_);
    auto* listPage = new QWidget;
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->addWidget(m_tableVewContacts_);
    auto* resultPage = new QWidget;
    auto* resultColumn = new QVBoxLayout(resultPage);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    auto* resultTable = new QVBoxLayout(searchResultView_);
    resultTable->setContentsMargins(0, 0, 0, 0);
    resultTable->addWidget(searchPersonTableView_);
    resultColumn->addWidget(searchResultView_);
    auto* empty = new QVBoxLayout(emptyResultView_);
    auto* emptyText = new QLabel(ui::localized(QStringLiteral("v2SelectContactViewController_NoResult")));
    emptyText->setTextFormat(Qt::PlainText);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setStyleSheet(QStringLiteral("color: rgb(153, 153, 153);"));
    empty->addWidget(emptyText);
    empty->addStretch(1);
    resultColumn->addWidget(emptyResultView_);
    emptyResultView_->hide();
    tabSearch_->addWidget(listPage);
    tabSearch_->addWidget(resultPage);
    column->addWidget(tabSearch_, 1);
}

V2SelectContactViewController::~V2SelectContactViewController() {
    resourceHost_->disposeResources();
}

void V2SelectContactViewController::load() {
    // A second call would bind the tables and connect the signals again, so that one edit or event
    // would be handled twice.
    if (loaded_)
        return;
    loaded_ = true;
    auto user = sources_.currentUser ? sources_.currentUser() : nullptr;
    // Both conditions are needed: an authenticated user whose corp_id is 0 gets no mode header,
    // and searches without staff. The value is read once and does not follow later changes of the
    // user.
    isAuthed_ = user && user->authed() && user->corp_id() > 0;
    topHeaderView_->setFixedHeight(isAuthed_ ? kModeHeaderHeight : 0);
    topHeaderView_->setVisible(isAuthed_);
    listController_.floatsGroupRows = true;
    listController_.setDelegate(this);
    listController_.bindTable(m_tableVewContacts_);
    searchPersonTableController_.floatsGroupRows = true;
    searchPersonTableController_.setDelegate(this);
    searchPersonTableController_.bindTable(searchPersonTableView_);
    connect(searchFieldFriend_, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    refreshTeamList(0, true);
    // A search function set by the caller before load() is kept, and then no search context is
    // created at all.
    if (!searchPerson) {
        searchContext_ = SearchContext::create(sources_.search ? sources_.search->peopleSources()
                                                               : SearchSources{});
        searchDelegate_ = std::make_shared<PickerSearchDelegate>(QPointer<QObject>(this));
        searchContext_->setDelegate(searchDelegate_);
        // The function holds the context weakly, so the picker's member remains the owner and a
        // call after the context is gone does nothing.
        std::weak_ptr<SearchContext> context = searchContext_;
        searchPerson = [context](const QString& keyword, bool needStaff) {
            if (auto search = context.lock())
                search->searchPersonWithKeyword(keyword.toStdString(), needStaff);
        };
    }
    // The cast is valid because the constructor creates this widget as a ClickableHeader.
    static_cast<ClickableHeader*>(topHeaderView_)->onMouseDown = [this] { switchMode(); };
    if (sources_.lists)
        hubEvents_.on<PersonChanged>([this](const PersonChanged& e) { onPersonChangedEventHandler(e); });
    if (sources_.lists) {
        hubEvents_.on<StaffSearchFinished>([this](const StaffSearchFinished& e) {
            // A finished staff search that carries no keyword cannot be matched to the current
            // text and is ignored.
            if (e.keyword)
                onSearchStaffInfoCompleteEventHandler(QString::fromStdString(*e.keyword));
        });
    }
}

// ---- Lists

void V2SelectContactViewController::refreshTeamList(int64_t mode, bool isFirst) {
    // The team list is read only once, and the flag is set even if there is no lists service.
    // Later calls reuse the same sections, which keeps their expansion and member status.
    if (!contactBuilt_) {
        contactBuilt_ = true;
        if (sources_.lists) {
            for (const auto& team : sources_.lists->cachedTeamList()) {
                auto section = std::make_shared<TeamContactContext>();
                section->team = team;
                contactCacheList_.push_back(section);
            }
        }
    }
    // The staff sections have to exist before the next step copies their list. Elsewhere they are
    // built at the end of this method, after the contacts have been shown.
    if (mode == 1)
        buildStaffList();
    // This copies pointers, not sections. The displayed list and its cache share each section, so
    // expanding a group or picking a person survives a switch to the other mode and back.
    m_arTeamList_ = mode == 1 ? staffCacheList_ : contactCacheList_;
    listController_.reloadData();
    // The first reload shows the groups, then the members are filled in and the table is reloaded
    // with them. Since the sections are shared, this also fills contactCacheList_, and a mode
    // switch needs no second pass.
    if (isFirst) {
        for (const auto& section : m_arTeamList_)
            refreshTeamMembers(section);
        listController_.reloadData();
    }
    // Does nothing if the staff sections were already built.
    buildStaffList();
}

// Fills a section with the cached members whose relation is 2, the same test showSearchResult
// applies to contacts. A team without member ids, or a picker without a lists service, leaves the
// section as it is.
void V2SelectContactViewController::refreshTeamMembers(const TeamContactContextPtr& section) {
    if (!section->team || section->team->memberIdList().empty() || !sources_.lists)
        return;
    std::vector<std::shared_ptr<ZuBMPerson>> friends;
    for (const auto& person :
         sources_.lists->getCachedMembersByTeamId(TeamId(section->team->teamId())))
        if (person && person->relation() == 2)
            friends.push_back(person);
    section->members = FriendsUtil::sortFriends(friends);
    // The order matters: members first, then the reset for that member list, then the statuses on
    // top. A reset after setTeamContactContext would wipe the picks it had just restored.
    section->ResetAllMemberStatus(0);
    setTeamContactContext(*section);
}

void V2SelectContactViewController::buildStaffList() {
    if (staffBuilt_)
        return;
    staffBuilt_ = true;
    if (!sources_.lists)
        return;
    for (const auto& team : sources_.lists->getAllTeamList()) {
        // Teams without members get no section. A team whose members yield no person still gets
        // one, with no rows under it.
        if (!team || team->memberCount() == 0)
            continue;
        auto section = std::make_shared<TeamContactContext>();
        section->team = team;
        std::vector<std::shared_ptr<ZuBMPerson>> people;
        // For staff records personOf also writes the department name into this section's map,
        // keyed by the person's uid.
        for (const auto& [id, member] : team->memberList())
            if (auto person = personOf(member, &section->departments))
                people.push_back(person);
        section->members = FriendsUtil::sortFriends(people);
        section->ResetAllMemberStatus(0);
        setTeamContactContext(*section);
        staffCacheList_.push_back(section);
    }
}

// Gives each member the status it should open with, from the caller's entries and the chosen pane.
// Suppose the caller lists A as Fixed and B as selected, while the pane holds only C as selected:
// A becomes Fixed, B NotSelected and C selected. Without selectedContactBlock, B would keep the
// caller's status, and a person found nowhere would keep the one from the preceding reset.
void V2SelectContactViewController::setTeamContactContext(TeamContactContext& section) {
    const MemberEntries chosen = selectedContactBlock ? selectedContactBlock() : MemberEntries();
    auto find = [](const MemberEntries& entries,
                   int64_t uid) -> std::shared_ptr<DicussionMemberContext> {
        for (const auto& entry : entries) {
            auto member = entry ? entry->member() : nullptr;
            if (member && member->uid() == uid)
                return entry;
        }
        return nullptr;
    };
    for (size_t i = 0; i < section.members.size(); ++i) {
        const int64_t uid = section.members[i] ? section.members[i]->uid() : 0;
        // The caller's fixed entries win over what the chosen pane says: a person the caller
        // fixed stays disabled; otherwise a person shows selected only while the chosen pane
        // holds it selected.
        auto fixed = find(arSelectedContact, uid);
        if (fixed && fixed->eMemberStatus() == DicussionMemberContext::Fixed) {
            section.SetMemberSTatus(DicussionMemberContext::Fixed, i);
            // Skips the pane lookup, which could otherwise replace Fixed with a status that a
            // click can change.
            continue;
        }
        if (auto entry = find(chosen, uid))
            section.SetMemberSTatus(entry->eMemberStatus(), i);
        else if (selectedContactBlock)
            section.SetMemberSTatus(DicussionMemberContext::NotSelected, i);
        else if (fixed)
            section.SetMemberSTatus(fixed->eMemberStatus(), i);
    }
}

void V2SelectContactViewController::switchMode() {
    if (switchType_ == 1) {
        switchType_ = 0;
        modeText_->setText(ui::localized(QStringLiteral("v2SelectContactViewController_Contacts")));
    } else {
        switchType_ = 1;
        modeText_->setText(ui::localized(QStringLiteral("v2SelectContactViewController_Colleagues")));
    }
    // Passing false for isFirst keeps the members and statuses already in the sections instead of
    // reading them again.
    refreshTeamList(switchType_, false);
}

// Picks the data behind a table: the search hits for the search table, the displayed mode's
// sections for the other. It returns a reference, so changes made through it reach the stored
// list.
std::vector<TeamContactContextPtr>& V2SelectContactViewController::listOf(QTableView* table) {
    return table == searchPersonTableView_ ? searchCacheList_ : m_arTeamList_;
}

// While a search is active every section counts as open, whatever its own flag says. The row
// counts and flatRowOf both ask here, which keeps their arithmetic in step.
bool V2SelectContactViewController::sectionShowsMembers(const TeamContactContext& section) const {
    return section.isExpended || m_bSearchResult_;
}

// ---- The tables

int64_t V2SelectContactViewController::numberOfSections(QTableView* table) {
    return static_cast<int64_t>(listOf(table).size());
}

int64_t V2SelectContactViewController::numberOfRowsInSection(QTableView* table, int64_t section) {
    auto& list = listOf(table);
    if (section < 0 || section >= static_cast<int64_t>(list.size()))
        return 0;
    const auto& s = *list[static_cast<size_t>(section)];
    // A collapsed section reports no rows but keeps its members, so it can open again without
    // loading.
    return sectionShowsMembers(s) ? static_cast<int64_t>(s.members.size()) : 0;
}

double V2SelectContactViewController::heightOfSection(QTableView* table, int64_t section) {
    auto& list = listOf(table);
    if (table == searchPersonTableView_ && section >= 0 &&
        section < static_cast<int64_t>(list.size())) {
        const auto& team = list[static_cast<size_t>(section)]->team;
        // The contacts section of the search results has team id 0 and gets a header of almost no
        // height, so its rows start at the top. The staff section has id 1 and keeps the normal
        // header. The main table is not affected.
        if (team && team->teamId() == 0)
            return 0.1;
    }
    return kHeaderHeight;
}

double V2SelectContactViewController::heightOfRow(QTableView*, int64_t, int64_t) {
    return kRowHeight;
}

QWidget* V2SelectContactViewController::viewForTableRow(QTableView* table, int64_t row,
                                                        int64_t section) {
    auto& list = listOf(table);
    if (section < 0 || section >= static_cast<int64_t>(list.size()))
        return nullptr;
    const auto& s = *list[static_cast<size_t>(section)];
    auto* cell = new ContactTableCellView;
    // The last argument is true for each row that has another after it: with three members, rows 0
    // and 1 pass true and row 2 passes false.
    cell->updateTabelCell(s, static_cast<size_t>(row),
                          row + 1 < static_cast<int64_t>(s.members.size()));
    return cell;
}

QWidget* V2SelectContactViewController::headerViewForTableSection(QTableView* table,
                                                                  int64_t section) {
    auto& list = listOf(table);
    if (section < 0 || section >= static_cast<int64_t>(list.size()))
        return nullptr;
    auto* cell = new GroupTableCellView;
    cell->updateTableCell(*list[static_cast<size_t>(section)]);
    return cell;
}

void V2SelectContactViewController::sectionHeaderOnClick(QTableView* table, int64_t section) {
    // Sections are open throughout a search, so a click on a header must not flip the flag they
    // return to afterwards.
    if (m_bSearchResult_ || table == searchPersonTableView_)
        return;
    auto& list = listOf(table);
    if (section < 0 || section >= static_cast<int64_t>(list.size()))
        return;
    auto& s = *list[static_cast<size_t>(section)];
    // Changes the number of rows below the header, which is why the whole table is reloaded and
    // not a single row.
    s.isExpended = !s.isExpended;
    singleRowReloads_ = 0;
    listController_.reloadData();
}

// Refuses the table's own selection; the click is handled in shouldSelectRowOriginal, which flips
// the member status.
bool V2SelectContactViewController::shouldSelectRow(QTableView*, int64_t, int64_t) {
    return false;
}

// Handles a click on a member row. It flips the status in the section, copies it to the person's
// other entries, repaints the clicked row and tells the delegate last, so the delegate is called
// when the picker's own state is already up to date. Fixed members do not react.
void V2SelectContactViewController::shouldSelectRowOriginal(QTableView* table, int64_t row,
                                                            int64_t section, int64_t flatRow) {
    auto& list = listOf(table);
    if (section < 0 || section >= static_cast<int64_t>(list.size()))
        return;
    auto& s = *list[static_cast<size_t>(section)];
    if (row < 0 || row >= static_cast<int64_t>(s.members.size()))
        return;
    const auto index = static_cast<size_t>(row);
    const int64_t status = s.statusAt(index);
    if (status == DicussionMemberContext::Fixed)
        return;
    // The limit is asked for only when a person is about to be added, so people can still be
    // removed when it is reached. Without a delegate, or when it gives no answer, the pick goes
    // through.
    if (status == DicussionMemberContext::NotSelected && delegate) {
        if (auto full = delegate->isMaxLimit(); full && *full)
            return;
    }
    s.InverseMemberStatus(index);
    const auto person = s.members[index];
    // Read back after the flip, because the delegate and the other entries need the new status,
    // not the one tested above.
    const int64_t now = s.statusAt(index);
    updateBackupTeamContactContext(person, now);
    reloadRow(table == searchPersonTableView_ ? searchPersonTableController_ : listController_,
              flatRow);
    if (delegate)
        delegate->SelectContact(person, now);
}

// One person can appear in several teams, in both modes and among the search hits, and each of
// those entries has its own status. This brings them into line by uid. It changes data only and
// repaints nothing.
void V2SelectContactViewController::updateBackupTeamContactContext(
    const std::shared_ptr<ZuBMPerson>& person, int64_t status) {
    if (!person)
        return;
    for (auto* list : {&contactCacheList_, &staffCacheList_, &searchCacheList_}) {
        for (const auto& section : *list) {
            for (size_t i = 0; i < section->members.size(); ++i) {
                if (section->members[i] && section->members[i]->uid() == person->uid()) {
                    section->SetMemberSTatus(status, i);
                    // Ends the search of this section only; the remaining sections are still
                    // checked.
                    break;
                }
            }
        }
    }
}

// Turns a section and row into the table's running row number, where each section header takes one
// row. Take an open section with two members, a closed one, then an open one: section 2, row 1
// gives 3 + 1 for the sections before it, then 1 for its own header and 1 for the row, so 6. The
// result is -1 if the section does not exist or is closed.
int64_t V2SelectContactViewController::flatRowOf(const std::vector<TeamContactContextPtr>& list,
                                                 size_t section, size_t row) const {
    int64_t flat = 0;
    for (size_t i = 0; i < list.size() && i < section; ++i)
        flat += 1 + (sectionShowsMembers(*list[i]) ? static_cast<int64_t>(list[i]->members.size())
                                                   : 0);
    if (section >= list.size() || !sectionShowsMembers(*list[section]))
        return -1;
    return flat + 1 + static_cast<int64_t>(row);
}

void V2SelectContactViewController::reloadRow(SectionTableController& controller,
                                              int64_t flatRow) {
    // A negative row comes from flatRowOf and means that the member has no row to repaint.
    if (flatRow < 0)
        return;
    // Counts single-row repaints; a header click or a new set of search results puts it back to
    // zero.
    ++singleRowReloads_;
    controller.reloadRow(flatRow);
}

void V2SelectContactViewController::UnselectContact(const std::shared_ptr<ZuBMPerson>& person) {
    if (!person)
        return;
    auto apply = [&](std::vector<TeamContactContextPtr>& list, SectionTableController& table) {
        for (size_t s = 0; s < list.size(); ++s) {
            auto& section = *list[s];
            for (size_t i = 0; i < section.members.size(); ++i) {
                if (!section.members[i] || section.members[i]->uid() != person->uid())
                    continue;
                section.SetMemberSTatus(DicussionMemberContext::NotSelected, i);
                updateBackupTeamContactContext(person, DicussionMemberContext::NotSelected);
                // A member of a closed section has no row. Its new status is stored all the same
                // and shows when the section is opened.
                if (sectionShowsMembers(section))
                    reloadRow(table, flatRowOf(list, s, i));
                break;
            }
        }
    };
    apply(m_arTeamList_, listController_);
    apply(searchCacheList_, searchPersonTableController_);
}

// ---- Search

void V2SelectContactViewController::controlTextDidChange() {
    QString text = searchFieldFriend_->text();
    if (text.size() > kSearchLimit) {
        int cut = kSearchLimit;
        // A cut between the two halves of a surrogate pair would leave a broken character, so the
        // whole pair goes and the text ends one unit below the limit.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
        searchFieldFriend_->setText(text);
        return;  // the field's change comes back with the cut text
    }
    if (!text.isEmpty()) {
        tabSearch_->setCurrentIndex(1);
        m_bSearchResult_ = true;
        keyword_ = text;
        // Each edit starts its own timer, and none is cancelled. If "a" is followed by "ab" within
        // the delay, the first timer finds keyword_ changed and does nothing, and the second one
        // searches for "ab".
        QTimer::singleShot(kSearchDelayMs, this, [this, text] {
            if (keyword_ == text && m_bSearchResult_ && searchPerson)
                searchPerson(text, isAuthed_);
        });
        return;
    }
    tabSearch_->setCurrentIndex(0);
    // Has to be cleared before the reload below, or closed sections would still report their
    // members as rows.
    m_bSearchResult_ = false;
    // With no keyword and the search flag off, pending timers and late answers are dropped.
    keyword_.clear();
    listController_.reloadData();
    searchCacheList_.clear();
    searchPersonTableController_.reloadData();
}

void V2SelectContactViewController::showSearchResult(
    const std::vector<std::shared_ptr<ZuBMPerson>>& friends,
    const std::optional<std::vector<std::shared_ptr<ZuBMPerson>>>& staffs,
    const std::map<int64_t, QString>& departments, const QString& keyword) {
    // Answers can arrive late. One for "a" that comes in after the field has changed to "ab" must
    // not replace the newer results.
    if (keyword != keyword_ || !m_bSearchResult_)
        return;
    std::vector<TeamContactContextPtr> sections;
    if (!friends.empty()) {
        auto section = std::make_shared<TeamContactContext>();
        section->team = pseudoTeam(0, "我的联系人");
        // Needed although a search shows all sections anyway: onPersonChangedEventHandler passes
        // over sections that are not marked as expanded.
        section->isExpended = true;
        for (const auto& person : friends)
            if (person && person->relation() == 2)
                section->members.push_back(person);
        section->ResetAllMemberStatus(0);
        setTeamContactContext(*section);
        // The relation test can remove every hit, and an empty section would make updateLayout
        // show a blank table instead of the no-result text.
        if (!section->members.empty())
            sections.push_back(section);
    }
    // No value and an empty list are treated alike: there is no staff section.
    if (staffs && !staffs->empty()) {
        auto section = std::make_shared<TeamContactContext>();
        section->team = pseudoTeam(1, ui::localized(QStringLiteral("v2SelectContactViewController_Staff")).toStdString());
        section->isExpended = true;
        section->forbidExpended = true;
        section->bShowDepartmentName = true;
        section->departments = departments;
        for (const auto& person : *staffs)
            if (person)
                section->members.push_back(person);
        section->ResetAllMemberStatus(0);
        setTeamContactContext(*section);
        sections.push_back(section);
    }
    searchCacheList_ = std::move(sections);
    singleRowReloads_ = 0;
    searchPersonTableController_.reloadData();
    updateLayout(!searchCacheList_.empty());
}

void V2SelectContactViewController::updateLayout(bool hasResults) {
    searchResultView_->setVisible(hasResults);
    emptyResultView_->setVisible(!hasResults);
}

void V2SelectContactViewController::onPersonChangedEventHandler(const PersonChanged& change) {
    // isVisible() is also false while the list page covers the results, so portrait changes cost
    // nothing outside a search.
    if (!searchResultView_->isVisible() || !m_bSearchResult_)
        return;
    if (change.type != "update" || !change.changed("portrait"))
        return;
    const auto id = change.personId;
    if (!id)
        return;
    for (size_t s = 0; s < searchCacheList_.size(); ++s) {
        const auto& section = *searchCacheList_[s];
        if (!section.isExpended)
            continue;
        for (size_t i = 0; i < section.members.size(); ++i) {
            if (section.members[i] && section.members[i]->uid() == *id) {
                // Only the row is repainted. A person found both as a contact and as staff has a
                // row in each section, so the outer loop goes on after a match.
                reloadRow(searchPersonTableController_, flatRowOf(searchCacheList_, s, i));
                break;
            }
        }
    }
}

void V2SelectContactViewController::onSearchStaffInfoCompleteEventHandler(const QString& keyword) {
    // Staff details that arrive for an earlier keyword do not concern the rows now shown.
    if (searchResultView_->isVisible() && keyword == keyword_)
        searchPersonTableController_.reloadData();
}

}  // namespace quenda::app
