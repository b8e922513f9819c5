/*
 * Turns a typed keyword into a table of hits grouped in sections, with a selection the keyboard
 * can move. performSearch waits out the pause and asks the context. The answer comes back through
 * the Receiver on the GUI thread, is checked against the current keyword, built into sections and
 * given to the table adapter, after which the first hit is selected. The selection is a flat index
 * over the members of the sections, headers not counted, and indexToRow turns it into a table row.
 * Clicks and session events enter through the blocks and handlers that the constructor sets up.
 */
#include "app/search/SearchResultListViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "app/lists/ContactListRowTipView.h"
#include "app/lists/ContactListRowView.h"
#include "app/search/SearchTableAdapter.h"
#include "model/entity/ZuBMPerson.h"
#include "runtime/execution/ExecutionHelper.h"
#include "platform/foundation/Dictionary.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/base/AnyInteger.h"

namespace quenda::app {

namespace {

// The adapter finds the view factory by these strings, so the names registered in setupTable and
// those the identifier block returns must stay the same.
const QString kHeaderIdentifier = QStringLiteral("SearchListSectionHeaderCellView");
const QString kRowIdentifier = QStringLiteral("ContactListRow_Small");
const QString kTipIdentifier = QStringLiteral("ContactListRow_Tip");

// A null section or one of another class gives -1, which matches no case in getTitle and so has an
// empty title.
int64_t sectionType(const SectionPtr& section) {
    const auto* search = dynamic_cast<const SearchTeamContext*>(section.get());
    return search != nullptr ? search->type : -1;
}

}  // namespace

// --- header ------------------------------------------------------------------------------------

SearchListSectionHeaderCellView::SearchListSectionHeaderCellView(QWidget* parent)
    : V2BaseTableCellView(parent), nameLabel_(new QLabel) {
    nameLabel_->setTextFormat(Qt::PlainText);
    // Mouse events pass through the label to the cell beneath it.
    nameLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameLabel_->setStyleSheet(QStringLiteral("color: #888888;"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    layout->addWidget(nameLabel_);
    // Without this the window colour set in the palette below would not be painted.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(palette);
}

QString SearchListSectionHeaderRefreshLogic::getTitle(const SectionPtr& section) {
    const char* key = nullptr;
    switch (sectionType(section)) {
        case 1: key = "searchListSectionHeaderRefreshLogic_DiscussGroup"; break;
        case 2: key = "searchListSectionHeaderRefreshLogic_Group"; break;
        case 3: key = "searchListSectionHeaderRefreshLogic_EnterpriseStaff"; break;
        case 4: key = "searchListSectionHeaderRefreshLogic_ServiceId"; break;
        case 5: key = "searchListSectionHeaderRefreshLogic_CloudMessage"; break;
        // Type 0, the friends, ends here too; buildSection also hides that section's header.
        default: return QString();
    }
    return ui::localized(QString::fromUtf8(key));
}

void SearchListSectionHeaderRefreshLogic::refreshView(QWidget* view, const SectionPtr& section) {
    if (auto* header = dynamic_cast<SearchListSectionHeaderCellView*>(view)) {
        header->nameLabel()->setText(getTitle(section));
    }
}

// --- the context's answers -------------------------------------------------------------------

// Hands the context's answers to the list on the GUI thread while the list lives.
class SearchResultListViewController::Receiver : public ISearchContextDelegate {
  public:
    explicit Receiver(SearchResultListViewController* list) : list_(list) {}
    void showSearchResult(const std::shared_ptr<const SearchResult>& result,
                          const std::string& keyword) override {
        // The result is shared and the keyword copied into the closure, because the caller's
        // references may be gone when it runs. The list is tested inside, not before, since it can
        // be destroyed in between.
        ui::onMain(list_, [list = list_, result, keyword] {
            if (list) list->showSearchResult(result, keyword);
        });
    }

  private:
    QPointer<SearchResultListViewController> list_;
};

SearchResultListViewController::SearchResultListViewController(
    std::shared_ptr<SearchContext> context, SearchListEvents events, QWidget* parent)
    : ContactListViewController(parent),
      context_(std::move(context)),
      tableAdapter_(std::make_shared<SearchTableAdapter>()) {
    // The table is wired before the context gets its delegate, so an answer finds a working
    // adapter. A null context is allowed: performSearch then asks nobody.
    setupTable();
    receiver_ = std::make_shared<Receiver>(this);
    if (context_) {
        context_->setDelegate(receiver_);
    }
    bindEvents(events);
}

SearchResultListViewController::~SearchResultListViewController() {
    resourceHost_.disposeResources();
}

void SearchResultListViewController::setupTable() {
    SearchTableAdapter& adapter = *tableAdapter_;
    QTableView* table = tableView();
    table->setStyleSheet(QStringLiteral("QTableView { background: rgb(240, 240, 240); }"));
    adapter.bindTableView(table);
    adapter.controller().floatsGroupRows = false;
    adapter.sectionHeaderHeight = kHeaderHeight;
    adapter.sectionHeaderIdentifier = kHeaderIdentifier;
    adapter.sectionRowHeight = kRowHeight;
    adapter.sectionRowIdentifier = kRowIdentifier;
    adapter.registerViewFactory(kHeaderIdentifier, [] { return new SearchListSectionHeaderCellView; });
    adapter.registerViewFactory(kRowIdentifier, [] { return new ContactListRowView; });
    adapter.registerViewFactory(kTipIdentifier, [] { return new ContactListRowTipView; });
    // This test and the one in the identifier block below must stay alike, or a tip view would get
    // the height of a full row and the other way round.
    adapter.sectionRowHeightBlock = [](const TableItem& item) {
        auto wrapper = itemWrapper(item);
        return wrapper && (wrapper->isMoreEntry() || wrapper->isFailedEntry()) ? kTipRowHeight
                                                                               : kRowHeight;
    };
    adapter.sectionRowIdentifierBlock = [](const TableItem& item) {
        auto wrapper = itemWrapper(item);
        return wrapper && (wrapper->isMoreEntry() || wrapper->isFailedEntry()) ? kTipIdentifier
                                                                               : kRowIdentifier;
    };
    // Items are compared by pointer. buildSection wraps each hit anew, so the rows of a new answer
    // never equal those of the answer before, even for the same person.
    adapter.itemComparasionBlock = [](const TableItem& a, const TableItem& b) {
        if (a != b) return false;
        auto x = itemWrapper(a);
        auto y = itemWrapper(b);
        return x && y && x->type() == y->type();
    };
    // Sections are matched by type alone, so the staff section of a new answer counts as the same
    // group as the old one although it is a new object.
    adapter.sectionGroupComparasionBlock = [](const SectionPtr& a, const SectionPtr& b) {
        return sectionType(a) == sectionType(b);
    };
    adapter.sectionHeaderViewRefreshBlock = [](QWidget* view, const SectionPtr& section) {
        ExecutionHelper::runGuarded(
            [&] { SearchListSectionHeaderRefreshLogic().refreshView(view, section); });
    };
    // The adapter is shared and handed out by tableAdapter(), so it can outlive the list; the
    // blocks therefore hold a guarded pointer instead of this.
    QPointer<SearchResultListViewController> guard(this);
    adapter.itemSelectionBlock = [guard](const SectionPtr&, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (guard) guard->onClick(itemWrapper(item));
        });
    };
    adapter.itemDoubleClickBlock = [guard](const SectionPtr&, const TableItem& item) {
        ExecutionHelper::runGuarded([&] {
            if (guard && guard->delegate_) guard->delegate_->onItemDoubleClick(itemWrapper(item));
        });
    };
}

void SearchResultListViewController::bindEvents(const SearchListEvents& events) {
    if (events.personChanged) {
        hubEvents_.on<PersonChanged>([this](const PersonChanged& e) {
            onPersonChanged(e.personId.value_or(0), e.type);
        });
    }
    if (events.staffInfoComplete) {
        hubEvents_.on<StaffSearchFinished>([this](const StaffSearchFinished& e) {
            onSearchStaffInfoComplete(e.keyword.value_or(std::string()));
        });
    }
}

void SearchResultListViewController::performSearch(const QString& keyword) {
    // Stored at once, not after the pause, so a late answer to the previous keyword is already
    // refused while the timer runs.
    keyword_ = keyword;
    const uint64_t generation = ++generation_;
    QPointer<SearchResultListViewController> guard(this);
    QTimer::singleShot(kDebounceMs, this, [guard, generation, keyword] {
        ExecutionHelper::runGuarded([&] {
            // Example: "a" gets generation 1 and "ab", typed 100 ms later, generation 2. The first
            // timer finds 2 instead of 1 and stops; the second one searches, so searchesStarted_
            // grows by one.
            if (!guard || guard->generation_ != generation || !guard->context_) {
                return;  // a later keyword replaced this one
            }
            ++guard->searchesStarted_;
            guard->context_->searchWithKeyword(keyword.toStdString());
        });
    });
}

// Reads keyword_ without a lock, so it has to run on the GUI thread, where the Receiver brings it.
// Only the keyword is compared, not the generation: a second answer to the same keyword replaces
// the first. A null result leaves the present rows as they are.
void SearchResultListViewController::showSearchResult(
    const std::shared_ptr<const SearchResult>& result, const std::string& keyword) {
    if (!result || QString::fromStdString(keyword) != keyword_) {
        return;  // an answer of an older keyword
    }
    updateSectionList(*result);
}

std::shared_ptr<SearchTeamContext> SearchResultListViewController::buildSection(
    int64_t type, const SearchResult* result) {
    auto section = std::make_shared<SearchTeamContext>();
    section->type = type;
    if (type == 0) {
        section->setIsHeaderHidden(true);
    }
    // With a null result the section has its type but is given no members.
    if (result != nullptr) {
        std::vector<TableItem> members;
        for (auto& hit : result->hits(type)) {
            members.push_back(wrapperItem(std::make_shared<ZuBMSmartObjectWrapper>(hit)));
        }
        section->setMembers(std::move(members));
    }
    return section;
}

void SearchResultListViewController::updateSectionList(const SearchResult& result) {
    std::vector<SectionPtr> sections;
    for (int64_t type : kSectionOrder) {
        auto section = buildSection(type, &result);
        if (type == 3) {
            // The same object goes into sectionList_, so a wrapper found through teamContextStaff_
            // is the very item the table shows. onPersonChanged depends on this.
            teamContextStaff_ = section;
        }
        sections.push_back(section);
    }
    sectionList_ = std::move(sections);
    reloadTable();
}

// Shows sectionList_ and selects the first hit. Sections without members stay in the list, so it
// is the member count, not the number of sections, that decides between results and the empty
// state.
void SearchResultListViewController::reloadTable() {
    tableAdapter_->updateSectionList(sectionList_, true, false, false);
    if (getTotalItemCount() > 0) {
        if (delegate_) {
            delegate_->updateLayout(true, tableAdapter_->getTotalHeight() + 1);
        }
        // Starting from -1 makes selectNext land on index 0, whatever was selected in the previous
        // answer.
        selectedIndex_ = -1;
        selectNext();
    } else {
        if (delegate_) {
            delegate_->updateLayout(false, 0);
        }
        clearSearchResult();
    }
}

void SearchResultListViewController::clearSearchResult() {
    selectedIndex_ = -1;
    tableAdapter_->reset();
    tableAdapter_->reloadData();  // no rows left behind
}

size_t SearchResultListViewController::getTotalItemCount() const {
    size_t count = 0;
    for (const auto& section : sectionList_) {
        count += section->members().size();
    }
    return count;
}

// Flattens the sections in display order. The position in this vector is what selectedIndex_ holds
// and indexToRow expects, so the three must walk sectionList_ in the same order.
std::vector<SmartWrapperPtr> SearchResultListViewController::getSearchResultItems() const {
    std::vector<SmartWrapperPtr> items;
    items.reserve(getTotalItemCount());
    for (const auto& section : sectionList_) {
        for (const auto& member : section->members()) {
            items.push_back(itemWrapper(member));
        }
    }
    return items;
}

void SearchResultListViewController::selectNext() {
    // Signed on purpose: selectedIndex_ may be -1, which would turn into a huge number when
    // compared with a size_t. With no items the test is -1 < -1 and nothing moves.
    const int64_t count = static_cast<int64_t>(getTotalItemCount());
    if (selectedIndex_ < count - 1) {
        ++selectedIndex_;
        performItemSelection(getSearchResultItems());
        scrollToSelection();
    }
}

void SearchResultListViewController::selectPrev() {
    // Stops at the first item, so the selection never goes back to -1 from here.
    if (selectedIndex_ > 0) {
        --selectedIndex_;
        performItemSelection(getSearchResultItems());
        scrollToSelection();
    }
}

void SearchResultListViewController::scrollToSelection() {
    QTableView* table = tableView();
    if (table == nullptr || table->model() == nullptr) {
        return;
    }
    const int row = static_cast<int>(indexToRow(selectedIndex_));
    // For an index past the last item indexToRow can return a row the model does not have; it is
    // skipped here.
    if (row < table->model()->rowCount()) {
        table->scrollTo(table->model()->index(row, 0));
    }
}

void SearchResultListViewController::performItemSelection(
    const std::vector<SmartWrapperPtr>& items) {
    if (selectedIndex_ == -1 || selectedIndex_ >= static_cast<int64_t>(items.size())) {
        return;
    }
    // Only the rows of the old and the new selection are redrawn.
    std::vector<int64_t> rows{indexToRow(selectedIndex_)};
    // Looks for the old selection among the present items. Going from index 0 to 1 in a first
    // section of two members gives rows 2 and 1. After a new answer the old item is not found and
    // only the new row is passed on.
    const TableItem& previous = tableAdapter_->selectedItem();
    for (size_t i = 0; previous && i < items.size(); ++i) {
        if (wrapperItem(items[i]) == previous) {
            rows.push_back(indexToRow(static_cast<int64_t>(i)));
            break;
        }
    }
    tableAdapter_->updateSelectedItem(wrapperItem(items[static_cast<size_t>(selectedIndex_)]),
                                      std::move(rows));
}

// Adds to the index one header for each section passed and one for its own. With sections of 2, 0
// and 3 members, index 2 passes two sections and gives 2 + 2 + 1 = row 5. A negative index counts
// as 0; index 5, past the end, gives 5 + 3 = 8, one after the last row.
int64_t SearchResultListViewController::indexToRow(int64_t index) const {
    // Every section, empty or not, has its header row before its members.
    const int64_t i = std::max<int64_t>(index, 0);
    int64_t remaining = i;
    int64_t k = 0;
    for (const auto& section : sectionList_) {
        const auto members = static_cast<int64_t>(section->members().size());
        if (members > remaining) {
            return i + k + 1;
        }
        remaining -= members;
        ++k;
    }
    return i + k;
}

SmartWrapperPtr SearchResultListViewController::getSelectedItem() const {
    const TableItem& item = tableAdapter_->selectedItem();
    return item ? itemWrapper(item) : nullptr;
}

// Null when nothing is selected and also when the selected item has no character.
std::shared_ptr<ZuBMBaseCharacter> SearchResultListViewController::getSelectedChat() const {
    auto item = getSelectedItem();
    return item ? item->character() : nullptr;
}

SmartWrapperPtr SearchResultListViewController::getWrapperByUid(int64_t uid,
                                                                const SearchTeamContext* section) {
    if (section == nullptr) {
        return nullptr;
    }
    for (const auto& member : section->members()) {
        auto wrapper = itemWrapper(member);
        // Wrappers without a person are passed over, so a colleague who has none yet is not found
        // by uid.
        auto person = wrapper ? wrapper->person() : nullptr;
        if (person && person->uid() == uid) {
            return wrapper;
        }
    }
    return nullptr;
}

// Brings selectedIndex_ to the clicked item, so that the arrow keys go on from there. The more
// entry goes to the delegate instead and leaves the index alone.
void SearchResultListViewController::onClick(const SmartWrapperPtr& item) {
    if (!item) {
        return;
    }
    if (item->isMoreEntry()) {
        if (delegate_) {
            delegate_->onItemSelection(item);
        }
        return;
    }
    const auto items = getSearchResultItems();
    for (size_t i = 0; i < items.size(); ++i) {
        // Type and uid are compared together, because the same uid can occur in more than one
        // section. Without a match the index keeps its value.
        if (items[i]->type() == item->type() && items[i]->uid() == item->uid()) {
            selectedIndex_ = static_cast<int64_t>(i);
            break;
        }
    }
}

void SearchResultListViewController::onPersonChanged(int64_t personId, const std::string& type) {
    if (!isVisibleView() || type != "update") {
        return;
    }
    // Only staff rows are followed. The wrapper found is the section's own member, as the adapter
    // compares items by pointer.
    if (auto wrapper = getWrapperByUid(personId, teamContextStaff_.get())) {
        tableAdapter_->updateItem(wrapperItem(wrapper));
    }
}

void SearchResultListViewController::onSearchStaffInfoComplete(const std::string& keyword) {
    if (!isVisibleView() || QString::fromStdString(keyword) != keyword_) {
        return;
    }
    // The sections and wrappers stay the same and only the rows are filled again, so the selected
    // index remains valid.
    tableAdapter_->reloadData();
}

}  // namespace quenda::app
