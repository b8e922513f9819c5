/*
 * Feeds a sectioned table from a list of section groups and turns clicks, selections and cell
 * operations into callbacks. The update methods go through onMain, change the stored list, the
 * sections or the selection there, and then ask the controller to redraw; the controller asks back
 * through the delegate methods for counts, heights and views. The list vector is swapped whole
 * under a mutex, so a reader on another thread keeps the snapshot it took, while the sections
 * inside it are shared and changed in place. The key index has no lock and belongs to the main
 * thread, as does the selected item. Flat rows count a header row before the members of each
 * section, and a collapsed section contributes its header alone.
 */
#include "app/lists/SectionTableAdapter.h"

#include <source_location>
#include <utility>

#include "app/toolkit/TableRowViews.h"
#include "platform/ui/OnMain.h"
#include "runtime/execution/ExecutionHelper.h"
#include "platform/foundation/MainQueue.h"

namespace quenda::app {

namespace {

// Nearly zero rather than zero: a hidden header still takes a flat row, and the row arithmetic in
// replaceByWalk and replaceByKey counts it like a visible one.
constexpr double kHiddenHeaderHeight = 0.01;

}  // namespace

// The list starts as an empty vector, not a null pointer, because readers dereference
// sectionList() without a check.
SectionTableAdapter::SectionTableAdapter()
    : controller_(std::make_unique<SectionTableController>()),
      sectionList_(std::make_shared<const std::vector<SectionPtr>>()) {
    controller_->setDelegate(this);
}

// The controller holds a plain pointer to this adapter, so it is cleared before the members are
// destroyed.
SectionTableAdapter::~SectionTableAdapter() {
    controller_->setDelegate(nullptr);
}

// Factories registered before a table was bound are replayed here, so registration and binding may
// come in either order.
void SectionTableAdapter::bindTableView(QTableView* table) {
    tableView_ = table;
    controller_->bindTable(table);
    controller_->setDelegate(this);
    if (TableRowViews* views = TableRowViews::of(table)) {
        for (auto& [identifier, factory] : pendingFactories_) {
            views->registerViewFactory(identifier, factory);
        }
    }
}

void SectionTableAdapter::registerViewFactory(const QString& identifier,
                                              std::function<QWidget*()> factory) {
    // Copied, not moved, because the function is still needed below; the stored copy also serves a
    // table bound later.
    pendingFactories_[identifier] = factory;
    if (TableRowViews* views = TableRowViews::of(tableView_.data())) {
        views->registerViewFactory(identifier, std::move(factory));
    }
}

// The lock covers only the copy of the pointer. The caller's copy keeps that vector alive even if
// setSectionList replaces it meanwhile, so callers should take one snapshot and work on it
// throughout.
std::shared_ptr<const std::vector<SectionPtr>> SectionTableAdapter::sectionList() const {
    std::lock_guard<std::mutex> lock(listMutex_);
    return sectionList_;
}

// Runs on the main thread, since the key index is touched outside the mutex. A passed index must
// have been made from these same sections, as it is taken over unchecked. Without one, the index
// is rebuilt if itemKeyBlock is set and otherwise stays invalid.
void SectionTableAdapter::setSectionList(std::vector<SectionPtr> sections,
                                         std::optional<KeyIndex> index) {
    keyIndexValid_ = false;
    auto list = std::make_shared<const std::vector<SectionPtr>>(std::move(sections));
    // Declared outside the locked block so that the old list, possibly its last reference, is
    // released after the mutex is free and readers do not wait for it.
    std::shared_ptr<const std::vector<SectionPtr>> replaced;
    {
        std::lock_guard<std::mutex> lock(listMutex_);
        replaced = std::exchange(sectionList_, list);
    }
    if (index) {
        KeyIndex old = std::exchange(keyIndex_, std::move(*index));
        keyIndexValid_ = true;
        // A list made with its index off the GUI thread is a long one: the list it replaces and
        // that list's index are let go on a worker too (freeing 100,000 rows takes a while).
        ExecutionHelper::invoke(
            [replaced = std::move(replaced), old = std::move(old)]() mutable {
                replaced.reset();
                old.clear();
            },
            ExecutionHelper::defaultQueue(), std::source_location::current());
        return;
    }
    // The index is made with the list (its rows are all laid out now anyway) rather than by the
    // first single-row update, which would then take a frame's time alone.
    if (itemKeyBlock) {
        rebuildKeyIndex(*list);
    }
}

// Maps each item's key to its section and member position. It works only from its arguments, so it
// can run away from the main thread on sections nobody else is changing. Positions are not flat
// rows: in sections of 3 and 2 members the last item is stored as (1, 1), and collapsing a section
// leaves that entry correct. Without a key function the index is empty.
SectionTableAdapter::KeyIndex SectionTableAdapter::makeKeyIndex(
    const std::vector<SectionPtr>& sections, const std::function<int64_t(const Item&)>& key) {
    KeyIndex index;
    if (!key) {
        return index;
    }
    // Members are counted first so the index reserves its space once instead of growing while a
    // long list is inserted.
    size_t members = 0;
    for (const SectionPtr& section : sections) {
        members += section ? section->members().size() : 0;
    }
    index.reserve(members);
    for (size_t s = 0; s < sections.size(); ++s) {
        if (!sections[s]) {
            continue;
        }
        const std::vector<Item>& items = sections[s]->members();
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i]) {
                // try_emplace keeps the first entry of a duplicate key: if a key occurs at (0, 2)
                // and (1, 0), (0, 2) stays. This agrees with replaceByWalk, which also stops at
                // the first match.
                index.try_emplace(key(items[i]), s, i);
            }
        }
    }
    return index;
}

void SectionTableAdapter::rebuildKeyIndex(const std::vector<SectionPtr>& sections) {
    keyIndex_ = makeKeyIndex(sections, itemKeyBlock);
    keyIndexValid_ = true;
}

void SectionTableAdapter::onMain(std::function<void(SectionTableAdapter&)> work, int line) {
    std::weak_ptr<SectionTableAdapter> weak = weak_from_this();
    if (weak.expired()) {  // not held by a shared_ptr: the owner uses it on the main thread
        work(*this);
        return;
    }
    // Work queued from another thread hands what it raises to the shared handler, naming this
    // file and the caller's line; on the main thread it runs at once and its caller sees the
    // exception.
    const bool queued = !MainQueue::isMainThread();
    // The closure holds only a weak pointer, so queued work does not prolong the adapter's life
    // and is dropped if the adapter is gone when its turn comes.
    ui::onMainNow(weak, [weak, work = std::move(work), queued, line] {
        if (auto self = weak.lock()) {
            if (queued)
                ExecutionHelper::runGuarded([&] { work(*self); }, __FILE__, line);
            else
                work(*self);
        }
    });
}

void SectionTableAdapter::reloadTable() {
    if (tableView_ != nullptr) {
        controller_->reloadData();
    }
}

// --- updates ------------------------------------------------------------------------------

void SectionTableAdapter::updateItem(const Item& item) {
    onMain(
        [item](SectionTableAdapter& self) {
            const auto sections = self.sectionList();
            std::optional<int64_t> row;
            // A null item has no key to compute, so it takes the walk even when keys are in use.
            if (self.itemKeyBlock && item) {
                row = self.replaceByKey(*sections, item);
            } else {
                row = self.replaceByWalk(*sections, item);
            }
            // No row means that the item was not found or sits in a collapsed section. In the
            // second case the member has been replaced all the same, and the new item appears once
            // the section is expanded.
            if (row) {
                self.controller_->reloadRow(*row);
            }
        },
        __LINE__);
}

std::optional<int64_t> SectionTableAdapter::replaceByWalk(const std::vector<SectionPtr>& sections,
                                                          const Item& item) {
    int64_t counter = 0;
    // Only the first match, in section order, is replaced.
    for (const SectionPtr& section : sections) {
        // Example: A has 3 members, B is collapsed, C is expanded. The counter is 1 at A, 5 at B
        // after A's members are added, and 6 at C, so C's member 1 is flat row 7.
        counter += 1;  // the header row
        const std::vector<Item>& members = section->members();
        for (size_t i = 0; i < members.size(); ++i) {
            if (members[i] != item && !isItem(members[i], item)) {
                continue;
            }
            replaceMember(*section, i, item);
            if (section->isCollapsed()) {
                return std::nullopt;
            }
            return static_cast<int64_t>(i) + counter;
        }
        if (!section->isCollapsed()) {
            counter += static_cast<int64_t>(members.size());
        }
    }
    return std::nullopt;
}

// Finds the member through the index instead of comparing items, then works out the same flat row
// as replaceByWalk. A key absent from a valid index returns nothing, without a walk.
std::optional<int64_t> SectionTableAdapter::replaceByKey(const std::vector<SectionPtr>& sections,
                                                         const Item& item) {
    if (!keyIndexValid_) {
        rebuildKeyIndex(sections);
    }
    const auto found = keyIndex_.find(itemKeyBlock(item));
    if (found == keyIndex_.end()) {
        return std::nullopt;
    }
    const auto [s, i] = found->second;
    if (s >= sections.size() || i >= sections[s]->members().size()) {
        keyIndexValid_ = false;  // a section changed under the index: walk this time
        return replaceByWalk(sections, item);
    }
    replaceMember(*sections[s], i, item);
    if (sections[s]->isCollapsed()) {
        return std::nullopt;
    }
    // Sums the sections before the found one, each a header plus its members if expanded. With A
    // of 3 members and B collapsed that is 4 + 1 = 5; one more for C's header plus member index 1
    // gives row 7.
    int64_t counter = 0;
    for (size_t k = 0; k < s; ++k) {
        counter += 1 + (sections[k]->isCollapsed()
                            ? 0
                            : static_cast<int64_t>(sections[k]->members().size()));
    }
    return counter + 1 + static_cast<int64_t>(i);
}

// The members are copied, changed and handed back through setMembers, the section's way to change
// them. When the same object is already in place the copy is spared, and the caller still redraws
// the row.
void SectionTableAdapter::replaceMember(ISectionGroup& section, size_t index, const Item& item) {
    if (section.members()[index] == item) {
        return;
    }
    std::vector<Item> members = section.members();
    members[index] = item;
    section.setMembers(std::move(members));
}

// Carries the collapse state, the members or both from the shown section that matches the given
// one. The given section is changed in place and returned; without a match it stays as it is. It
// must run before the new list is stored, because it compares with the list currently shown.
SectionPtr SectionTableAdapter::processSection(const SectionPtr& section, bool collapse,
                                               bool members) const {
    if (!section) {
        return section;
    }
    for (const SectionPtr& shown : *sectionList()) {
        if (isSectionGroup(shown, section)) {
            if (collapse) {
                section->setIsCollapsed(shown->isCollapsed());
            }
            if (members) {
                section->setMembers(shown->members());
            }
            break;
        }
    }
    return section;
}

// Replaces the first shown section that matches. If none matches, nothing is added to the list,
// though a requested reload still takes place.
void SectionTableAdapter::updateSection(const SectionPtr& section, bool willReloadTable,
                                        bool willRecoverCollapseState, bool willRecoverMembers) {
    onMain(
        [section, willReloadTable, willRecoverCollapseState,
         willRecoverMembers](SectionTableAdapter& self) {
            SectionPtr fresh = section;
            if (willRecoverCollapseState || willRecoverMembers) {
                fresh = self.processSection(section, willRecoverCollapseState, willRecoverMembers);
            }
            std::vector<SectionPtr> copy = *self.sectionList();
            for (SectionPtr& shown : copy) {
                if (self.isSectionGroup(shown, fresh)) {
                    // When the very same object is already shown, its changes are visible through
                    // the shared pointer and no new list is needed.
                    if (shown != fresh) {
                        shown = fresh;
                        self.setSectionList(std::move(copy));
                    }
                    // The loop must end here, since the vector it runs over has just been moved
                    // away when the section was replaced.
                    break;
                }
            }
            if (willReloadTable) {
                self.reloadTable();
            }
        },
        __LINE__);
}

void SectionTableAdapter::recoverCollapseStates(std::vector<SectionPtr>& sections, bool collapse,
                                                bool members) const {
    if (collapse || members) {
        for (SectionPtr& section : sections) {
            section = processSection(section, collapse, members);
        }
    }
}

void SectionTableAdapter::updateSectionList(std::vector<SectionPtr> sections,
                                            bool willReloadTable, bool willRecoverCollapseState,
                                            bool willRecoverMembers) {
    onMain(
        [sections = std::move(sections), willReloadTable, willRecoverCollapseState,
         willRecoverMembers](SectionTableAdapter& self) mutable {
            // States are recovered before setSectionList, while sectionList() still returns the
            // old sections to copy from.
            self.recoverCollapseStates(sections, willRecoverCollapseState, willRecoverMembers);
            self.setSectionList(std::move(sections));
            if (willReloadTable) {
                self.reloadTable();
            }
        },
        __LINE__);
}

void SectionTableAdapter::updateSectionList(std::vector<SectionPtr> sections, KeyIndex index,
                                            bool willReloadTable, bool willRecoverCollapseState) {
    onMain(
        [sections = std::move(sections), index = std::move(index), willReloadTable,
         willRecoverCollapseState](SectionTableAdapter& self) mutable {
            // Members are never recovered in this overload: the index describes the members as
            // passed in, and swapping them would leave its positions pointing at other items.
            self.recoverCollapseStates(sections, willRecoverCollapseState, false);
            self.setSectionList(std::move(sections), std::move(index));
            if (willReloadTable) {
                self.reloadTable();
            }
        },
        __LINE__);
}

void SectionTableAdapter::updateSelectedItem(const Item& item) {
    onMain(
        [item](SectionTableAdapter& self) {
            self.selectedItem_ = item;
            self.reloadTable();
        },
        __LINE__);
}

// Redraws just the given flat rows, so the caller should pass both the row losing the selection
// and the one gaining it.
void SectionTableAdapter::updateSelectedItem(const Item& item, std::vector<int64_t> rowsToRedraw) {
    onMain(
        [item, rows = std::move(rowsToRedraw)](SectionTableAdapter& self) {
            self.selectedItem_ = item;
            for (int64_t row : rows) {
                self.controller_->reloadRow(row);
            }
        },
        __LINE__);
}

void SectionTableAdapter::reloadData() {
    onMain([](SectionTableAdapter& self) { self.reloadTable(); }, __LINE__);
}

// Clears the selection and the list but does not reload the table itself.
void SectionTableAdapter::reset() {
    onMain(
        [](SectionTableAdapter& self) {
            self.selectedItem_ = nullptr;
            self.setSectionList({});
        },
        __LINE__);
}

// --- lookups ------------------------------------------------------------------------------

SectionPtr SectionTableAdapter::getSectionAtIndex(int64_t index) const {
    const auto sections = sectionList();
    if (index < 0 || index >= static_cast<int64_t>(sections->size())) {
        return nullptr;
    }
    return (*sections)[static_cast<size_t>(index)];
}

// Looks at the members directly, so it also finds items of a collapsed section. A position outside
// the list gives null.
SectionTableAdapter::Item SectionTableAdapter::getItemAtRow(int64_t row, int64_t section) const {
    const SectionPtr group = getSectionAtIndex(section);
    if (!group || row < 0 || row >= static_cast<int64_t>(group->members().size())) {
        return nullptr;
    }
    return group->members()[static_cast<size_t>(row)];
}

// Header rows and rows the controller cannot place give null, so callers need to check the result.
SectionTableAdapter::Item SectionTableAdapter::getItemAtRow(int64_t flatRow) const {
    const auto path = controller_->rowToIndexPath(flatRow);
    if (!path || path->isHeader()) {
        return nullptr;
    }
    return getItemAtRow(path->rowInSection, path->section);
}

SectionTableAdapter::Item SectionTableAdapter::getClickedItem() {
    QTableView* table = tableView_.data();
    const TableViewEvent* events = table != nullptr ? TableViewEvent::of(table) : nullptr;
    const int row = events != nullptr ? events->clickedRow() : -1;
    return row == -1 ? nullptr : getItemAtRow(row);
}

double SectionTableAdapter::getTotalHeight() const {
    double total = 0;
    const int64_t rows = controller_->numberOfRowsInTableView();
    for (int64_t row = 0; row < rows; ++row) {
        total += controller_->heightOfRow(row);
    }
    return total;
}

// Either argument can be null: viewForTableRow passes the selected item, which is null after
// reset. A comparison block has to cope with that.
bool SectionTableAdapter::isItem(const Item& item, const Item& other) const {
    if (itemComparasionBlock) {
        return itemComparasionBlock(item, other);
    }
    return item == other;
}

bool SectionTableAdapter::isSectionGroup(const SectionPtr& section,
                                         const SectionPtr& other) const {
    if (sectionGroupComparasionBlock) {
        return sectionGroupComparasionBlock(section, other);
    }
    return section == other;
}

void SectionTableAdapter::onItemSelect(const Item& item, const SectionPtr& section) {
    if (itemSelectionBlock) {
        itemSelectionBlock(section, item);
    }
}

void SectionTableAdapter::onItemDoubleClick(const Item& item, const SectionPtr& section) {
    if (itemDoubleClickBlock) {
        itemDoubleClickBlock(section, item);
    }
}

void SectionTableAdapter::itemOperationForView(QWidget* view, int64_t tag) {
    if (view == nullptr) {
        return;
    }
    const Item item = getItemAtRow(rowOfCellView(tableView_.data(), view));
    if (item && itemOperationBlock) {
        itemOperationBlock(item, tag);
    }
}

// --- the table's questions --------------------------------------------------------------------

int64_t SectionTableAdapter::numberOfSections(QTableView*) {
    return static_cast<int64_t>(sectionList()->size());
}

int64_t SectionTableAdapter::numberOfRowsInSection(QTableView*, int64_t section) {
    const SectionPtr group = getSectionAtIndex(section);
    if (!group || group->isCollapsed()) {
        return 0;
    }
    return static_cast<int64_t>(group->members().size());
}

double SectionTableAdapter::heightOfSection(QTableView*, int64_t section) {
    const SectionPtr group = getSectionAtIndex(section);
    if (!group || group->isHeaderHidden()) {
        return kHiddenHeaderHeight;
    }
    return sectionHeaderHeight;
}

// The height block receives null when the position is outside the current list, so it must accept
// a null item.
double SectionTableAdapter::heightOfRow(QTableView*, int64_t row, int64_t section) {
    if (sectionRowHeightBlock) {
        return sectionRowHeightBlock(getItemAtRow(row, section));
    }
    return sectionRowHeight;
}

QWidget* SectionTableAdapter::makeView(QTableView* table, const QString& identifier) {
    TableRowViews* views = TableRowViews::of(table);
    return views != nullptr ? views->makeViewWithIdentifier(identifier) : nullptr;
}

QWidget* SectionTableAdapter::viewForTableRow(QTableView* table, int64_t row, int64_t section) {
    const Item item = getItemAtRow(row, section);
    if (!item) {
        return nullptr;
    }
    const QString identifier =
        sectionRowIdentifierBlock ? sectionRowIdentifierBlock(item) : sectionRowIdentifier;
    QWidget* view = makeView(table, identifier);
    if (view != nullptr && sectionRowViewRefreshBlock) {
        sectionRowViewRefreshBlock(view, item, isItem(item, selectedItem_));
    }
    return view;
}

QWidget* SectionTableAdapter::headerViewForTableSection(QTableView* table, int64_t section) {
    const SectionPtr group = getSectionAtIndex(section);
    if (!group) {
        return nullptr;
    }
    QWidget* view = makeView(table, sectionHeaderIdentifier);
    if (view != nullptr && sectionHeaderViewRefreshBlock) {
        sectionHeaderViewRefreshBlock(view, group);
    }
    return view;
}

void SectionTableAdapter::sectionHeaderOnClick(QTableView*, int64_t section) {
    const SectionPtr group = getSectionAtIndex(section);
    if (group && group->isCollapsable()) {
        // Flipping the flag is enough: numberOfRowsInSection then answers 0 for the section at the
        // reload, while its members and the key index stay untouched.
        group->setIsCollapsed(!group->isCollapsed());
    }
    reloadTable();
}

bool SectionTableAdapter::shouldSelectRow(QTableView* table, int64_t row, int64_t section) {
    // The selection is stored before the callback and the redraw, because viewForTableRow compares
    // each item with selectedItem_ to tell the refresh block whether it is selected.
    selectedItem_ = getItemAtRow(row, section);
    onItemSelect(selectedItem_, getSectionAtIndex(section));
    // Every shown row is drawn again so the new selection shows; the rows themselves stay, so
    // the table keeps the row it is selecting.
    if (TableRowViews* views = TableRowViews::of(table)) {
        views->reloadData();
    }
    return true;
}

void SectionTableAdapter::sectionHeaderOnDoubleClick(QTableView*, int64_t) {}

void SectionTableAdapter::rowOnDoubleClick(QTableView*, int64_t row, int64_t section) {
    selectedItem_ = getItemAtRow(row, section);
    onItemDoubleClick(selectedItem_, getSectionAtIndex(section));
}

// The Enter key acts as a double click on the row, including the change of selection, and reports
// the key as handled.
bool SectionTableAdapter::rowOnEnterClick(QTableView* table, int64_t row, int64_t section) {
    rowOnDoubleClick(table, row, section);
    return true;
}

}  // namespace quenda::app
