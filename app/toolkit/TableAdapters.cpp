/*
 * Binds a one-column table to its model, row views and click handling, and builds on that an
 * adapter that holds a list of items and a selected one. The binding puts in a selection model
 * that asks before it selects, and an event filter that records the clicked row and reports double
 * clicks and Enter. Updates to the list and the selection go through onMainThread and redraw just
 * the rows concerned, within the row count of the last reload. The simple adapter on top takes its
 * cells, its comparison and its reactions from blocks.
 */
#include "app/toolkit/TableAdapters.h"

#include <QCursor>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <map>

#include "app/toolkit/TableRowViews.h"
#include "platform/ui/OnMain.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/MainQueue.h"

namespace quenda::app {

namespace {

constexpr char kEventObjectName[] = "quendaTableViewEvent";

}  // namespace

// --- TableViewEvent ---------------------------------------------------------------------

TableViewEvent::TableViewEvent(QTableView* table, ITableKeyDelegate* delegate,
                               std::function<void()> onDoubleClick)
    : QObject(table),
      table_(table),
      viewport_(table->viewport()),
      delegate_(delegate),
      onDoubleClick_(std::move(onDoubleClick)) {
    setObjectName(QString::fromLatin1(kEventObjectName));
    // Key presses go to the table itself and mouse events to its viewport, so the filter sits on
    // both.
    table->installEventFilter(this);
    viewport_->installEventFilter(this);
}

TableViewEvent* TableViewEvent::install(QTableView* table, ITableKeyDelegate* delegate,
                                        std::function<void()> onDoubleClick) {
    // The earlier filter goes first: two of them would report each double click twice, and of()
    // would keep finding the old one.
    delete of(table);
    return new TableViewEvent(table, delegate, std::move(onDoubleClick));
}

TableViewEvent* TableViewEvent::of(const QTableView* table) {
    for (QObject* child : table->children()) {
        if (child->objectName() == QLatin1String(kEventObjectName)) {
            return dynamic_cast<TableViewEvent*>(child);
        }
    }
    return nullptr;
}

bool TableViewEvent::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && delegate_ != nullptr) {
            delegate_->onEnterClick(table_);
            return true;
        }
        return false;
    }
    if (watched == viewport_) {
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonDblClick) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Recorded ahead of onDoubleClick_, whose handlers read clickedRow(). A click where
            // there is no row stores -1.
            clickedRow_ = table_->indexAt(mouse->position().toPoint()).row();
        }
        if (event->type() == QEvent::MouseButtonDblClick && onDoubleClick_) {
            onDoubleClick_();
        }
    }
    return false;
}

// --- AskingSelectionModel ----------------------------------------------------------------

AskingSelectionModel::AskingSelectionModel(QAbstractItemModel* model,
                                           std::function<bool(int row)> shouldSelect)
    : QItemSelectionModel(model), shouldSelect_(std::move(shouldSelect)), asker_(model) {}

// Calls that only clear or deselect pass straight through. For the rest each index is asked about,
// and a refused one is left out of the selection. The callback works on the object behind asker_,
// so it is not called when that is null.
void AskingSelectionModel::select(const QItemSelection& selection, SelectionFlags command) {
    if (!(command & Select) || selection.isEmpty() || !shouldSelect_ || asker_.isNull()) {
        QItemSelectionModel::select(selection, command);
        return;
    }
    QItemSelection accepted;
    for (const QModelIndex& index : selection.indexes()) {
        if (shouldSelect_(index.row())) {
            accepted.select(index, index);
        }
    }
    if (accepted.isEmpty()) {
        return;  // nothing may be selected: the selection stays as it was
    }
    QItemSelectionModel::select(accepted, command);
}

// --- binding ------------------------------------------------------------------------------

void bindOneColumnTable(QTableView* table, QAbstractItemModel* model,
                        std::function<bool(int row)> shouldSelect, ITableKeyDelegate* keys,
                        std::function<void()> onDoubleClick) {
    // setModel comes first because it gives the table a selection model of its own, and a view
    // accepts only a selection model made for its current model. The table does not delete the one
    // that is replaced, so that is done here.
    table->setModel(model);
    QItemSelectionModel* old = table->selectionModel();
    auto* asking = new AskingSelectionModel(model, std::move(shouldSelect));
    asking->setParent(table);
    table->setSelectionModel(asking);
    delete old;
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->horizontalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    // Heights come from code alone: users cannot drag them, and the minimum of 0 lets a row be
    // lower than the style would allow.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setMinimumSectionSize(0);
    TableViewEvent::install(table, keys, std::move(onDoubleClick));
}

int rowOfCellView(const QTableView* table, const QWidget* view) {
    if (table == nullptr || view == nullptr || table->model() == nullptr) {
        return -1;
    }
    if (const TableRowViews* views = TableRowViews::of(table)) {
        return views->rowOfView(view);
    }
    const QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QWidget* cell = table->indexWidget(model->index(row, 0));
        if (cell != nullptr && (cell == view || cell->isAncestorOf(view))) {
            return row;
        }
    }
    return -1;
}

void applyRowHeights(QHeaderView* header, const std::vector<int>& heights) {
    if (heights.empty()) {
        return;
    }
    // The commonest height is the default, so a long list of equal rows costs one call.
    std::map<int, size_t> counts;
    for (int height : heights) {
        ++counts[height];
    }
    // For heights 50, 50, 30, 50 the default becomes 50 and only row 2 is resized. On a tie the
    // smaller height wins, as the map is ordered and max_element keeps the first maximum.
    const int common =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    header->setDefaultSectionSize(common);
    for (size_t row = 0; row < heights.size(); ++row) {
        if (header->sectionSize(static_cast<int>(row)) != heights[row]) {
            header->resizeSection(static_cast<int>(row), heights[row]);
        }
    }
}

// Call it after the model reset, when the vertical header already has a section for each row; rows
// must not be negative, as it sizes the vector. Fractions of a height are cut off, so 20.8 becomes
// 20.
void reloadTableRows(QTableView* table, int rows, const std::function<double(int64_t row)>& heightOf) {
    if (table == nullptr) {
        return;
    }
    std::vector<int> heights(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        heights[static_cast<size_t>(row)] = static_cast<int>(heightOf(row));
    }
    applyRowHeights(table->verticalHeader(), heights);
    if (TableRowViews* views = TableRowViews::of(table)) {
        views->reloadData();
    }
}

// --- BaseTableAdapter ---------------------------------------------------------------------

BaseTableAdapter::BaseTableAdapter() = default;
BaseTableAdapter::~BaseTableAdapter() = default;

void BaseTableAdapter::bindTableView(QTableView* table) {
    tableView_ = table;
    bindOneColumnTable(
        table, this, [this](int row) { return shouldSelectRow(row); }, this,
        [this] { onDoubleClick(); });
    QPointer<BaseTableAdapter> self(this);
    TableRowViews::install(table, [self](int row) -> QWidget* {
        return self != nullptr ? self->viewForTableRow(row) : nullptr;
    });
}

void BaseTableAdapter::onMainThread(std::function<void(BaseTableAdapter&)> work) {
    std::weak_ptr<BaseTableAdapter> weak = weak_from_this();
    if (weak.expired()) {  // not held by a shared_ptr: only the main thread may use it
        QUENDA_CHECK(MainQueue::isMainThread());
        work(*this);
        return;
    }
    // Work queued from another thread hands what it raises to the shared handler; on the main
    // thread it runs at once and its caller sees the exception.
    const bool queued = !MainQueue::isMainThread();
    // The weak pointer drops the work if the adapter dies before its turn, and the lock keeps the
    // adapter alive while it runs. The value of queued is taken outside the lambda, since inside
    // it the thread is the main one in either case.
    ui::onMainNow(weak, [weak, work = std::move(work), queued] {
        if (auto self = weak.lock()) {
            if (queued)
                ExecutionHelper::runGuarded([&] { work(*self); });
            else
                work(*self);
        }
    });
}

// Without willReloadTable only list_ changes. The table goes on showing the old number of rows
// until reloadData, and refreshSelectedItem keeps to that number.
void BaseTableAdapter::updateList(std::vector<TableItem> list, bool willReloadTable) {
    onMainThread([list = std::move(list), willReloadTable](BaseTableAdapter& self) mutable {
        self.list_ = std::move(list);
        if (willReloadTable) {
            LogHelper::logWithLevel(1, "listchanged and reload chatlist");
            self.reloadData();
            LogHelper::logWithLevel(0, "reload is called in here");
        }
    });
}

bool BaseTableAdapter::updateItem(const TableItem& item) {
    if (!item) {
        return false;
    }
    onMainThread([item](BaseTableAdapter& self) {
        const int64_t row = self.rowOfIdentity(item);
        if (row == kNotFound) {
            return;
        }
        // An equal item may come as a new object, which then replaces the old one. The row is
        // refreshed even for the same object, whose contents may have changed.
        if (self.list_[static_cast<size_t>(row)] != item) {
            self.list_[static_cast<size_t>(row)] = item;
            LogHelper::logWithLevel(1, "updateitem changed");
        }
        self.refreshSelectedItem(row);
    });
    return false;
}

// Selecting B while A is selected moves A to lastSelectedItem_, redraws B's row and then A's. Both
// fields change before these redraws because SimpleTableAdapter decides a cell's look by comparing
// its item with the selected one.
void BaseTableAdapter::updateSelectedItem(const TableItem& item) {
    onMainThread([item](BaseTableAdapter& self) {
        self.refreshLastRow();
        self.lastSelectedItem_ = self.selectedItem_;
        self.selectedItem_ = item;
        const int64_t row = self.rowOfIdentity(item);
        if (row == kNotFound) {
            return;
        }
        self.refreshSelectedItem(row);
        if (self.lastSelectedItem_ != self.selectedItem_) {
            self.refreshLastRow();
        }
    });
}

void BaseTableAdapter::reset() {
    onMainThread([](BaseTableAdapter& self) {
        // The order matters: the redraw must already see no selection, while refreshLastRow still
        // needs lastSelectedItem_ and list_ to find its row. The table keeps its row count until
        // reloadData.
        self.selectedItem_ = nullptr;
        self.refreshLastRow();
        self.lastSelectedItem_ = nullptr;
        self.list_.clear();
    });
}

void BaseTableAdapter::resetSelect() {
    onMainThread([](BaseTableAdapter& self) {
        self.selectedItem_ = nullptr;
        self.refreshLastRow();
        self.lastSelectedItem_ = nullptr;
    });
}

TableItem BaseTableAdapter::getItemAtRow(int64_t row) const {
    if (row < 0 || row >= static_cast<int64_t>(list_.size())) {
        LogHelper::logWithLevel(2, "Table row exceeds list item count.");
        return nullptr;
    }
    return list_[static_cast<size_t>(row)];
}

// The null test keeps a missing item from matching a missing selection.
bool BaseTableAdapter::isItem(const TableItem& item, const TableItem& other) const {
    return item != nullptr && item == other;
}

// isItem can be overridden and decides the match; the inner loop then looks for that very object
// and ends at i at the latest, so a match always yields a row.
int64_t BaseTableAdapter::rowOfIdentity(const TableItem& item) const {
    for (size_t i = 0; i < list_.size(); ++i) {
        if (isItem(list_[i], item)) {
            // Its first position as the same object, as the list reports it.
            for (size_t j = 0; j <= i; ++j) {
                if (list_[j] == list_[i]) {
                    return static_cast<int64_t>(j);
                }
            }
        }
    }
    return kNotFound;
}

int64_t BaseTableAdapter::lastRowOfSelected() const {
    if (!lastSelectedItem_) {
        return kNotFound;
    }
    for (size_t i = 0; i < list_.size(); ++i) {
        if (list_[i] == lastSelectedItem_) {
            return static_cast<int64_t>(i);
        }
    }
    return kNotFound;
}

void BaseTableAdapter::refreshLastRow() {
    const int64_t row = lastRowOfSelected();
    if (row == kNotFound) {
        return;
    }
    refreshSelectedItem(row);
    LogHelper::logWithLevel(0, "refresh last row");
}

// Redraws any shown row, selected or not. The limit is shownRows_, not the list's size: after the
// list grows from 10 to 12 items without a reload, row 11 is ignored because the table has no such
// row yet.
void BaseTableAdapter::refreshSelectedItem(int64_t row) {
    QTableView* table = tableView_.data();
    if (row == kNotFound || row < 0 || row >= shownRows_ || table == nullptr) {
        return;
    }
    const int r = static_cast<int>(row);
    table->verticalHeader()->resizeSection(r, static_cast<int>(heightOfRow(row)));
    if (TableRowViews* views = TableRowViews::of(table)) {
        views->reloadRow(r);
    }
    emit dataChanged(index(r, 0), index(r, 0));
}

// Accepts the row and does the selecting as a side effect. The fields are set before onItemSelect,
// so the handler already sees the new selection. The old row is redrawn when the selection
// changed; choosing the selected row again redraws that row alone.
bool BaseTableAdapter::shouldSelectRow(int64_t row) {
    const TableItem item = getItemAtRow(row);
    lastSelectedItem_ = selectedItem_;
    selectedItem_ = item;
    onItemSelect(item);
    if (lastSelectedItem_ != selectedItem_) {
        refreshLastRow();
    }
    refreshSelectedItem(row);
    return true;
}

void BaseTableAdapter::onDoubleClick() {
    onItemDoubleClick(selectedItem_);
}

void BaseTableAdapter::onEnterClick(QTableView*) {
    if (selectedItem_) {
        onItemDoubleClick(selectedItem_);
    }
}

void BaseTableAdapter::reloadData() {
    beginResetModel();
    // From here on the table and refreshSelectedItem go by the list's present length. It changes
    // inside the reset, which is how the table learns of a new count.
    shownRows_ = static_cast<int>(list_.size());
    endResetModel();
    reloadTableRows(tableView_.data(), shownRows_, [this](int64_t row) { return heightOfRow(row); });
}

QWidget* BaseTableAdapter::viewForTableRow(int64_t) {
    return nullptr;
}

double BaseTableAdapter::heightOfRow(int64_t) const {
    return 50.0;
}

void BaseTableAdapter::onItemSelect(const TableItem&) {}
void BaseTableAdapter::onItemDoubleClick(const TableItem&) {}

int BaseTableAdapter::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows_;
}

int BaseTableAdapter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant BaseTableAdapter::data(const QModelIndex&, int) const {
    return {};  // rows show their cell views
}

// --- SimpleTableAdapter -----------------------------------------------------------------------

QWidget* SimpleTableAdapter::viewForTableRow(int64_t row) {
    QWidget* cell = nullptr;
    TableRowViews* views = cellIdentifier.isEmpty() ? nullptr : TableRowViews::of(tableView());
    if (views != nullptr && cellFactory) {
        // Registered on first use; a cellFactory set later is not registered under the same
        // identifier.
        if (!views->hasViewFactory(cellIdentifier)) {
            views->registerViewFactory(cellIdentifier, cellFactory);
        }
        cell = views->makeViewWithIdentifier(cellIdentifier);
    } else if (cellFactory) {
        cell = cellFactory();
    }
    if (cell == nullptr) {
        return nullptr;
    }
    const TableItem item = getItemAtRow(row);
    int mouseRow = -1;
    if (QTableView* table = tableView()) {
        // Only the pointer's height counts, so it may be beside the table. With no row there rowAt
        // gives -1, which equals no valid row.
        mouseRow = table->rowAt(table->viewport()->mapFromGlobal(QCursor::pos()).y());
    }
    refreshCellView(cell, item, isItem(item, selectedItem()), row == mouseRow);
    return cell;
}

QWidget* SimpleTableAdapter::refreshCellView(QWidget* cell, const TableItem& item, bool isSelected,
                                             bool) {
    if (cellViewRefreshBlock) {
        cellViewRefreshBlock(cell, item, isSelected);
    }
    return cell;
}

// The block replaces the base test completely, its null check included, so it has to cope with a
// null item or selection.
bool SimpleTableAdapter::isItem(const TableItem& item, const TableItem& other) const {
    if (itemComparasionBlock) {
        return itemComparasionBlock(item, other);
    }
    return BaseTableAdapter::isItem(item, other);
}

void SimpleTableAdapter::onItemSelect(const TableItem& item) {
    if (itemSelectionBlock) {
        itemSelectionBlock(item);
    }
}

void SimpleTableAdapter::onItemDoubleClick(const TableItem& item) {
    if (itemDoubleClickBlock) {
        itemDoubleClickBlock(item);
    }
}

int SimpleTableAdapter::rowForView(const QWidget* view) const {
    return rowOfCellView(tableView(), view);
}

void SimpleTableAdapter::itemOperationForView(QWidget* view, int64_t operationTag) {
    if (view == nullptr) {
        return;
    }
    const TableItem item = getItemAtRow(rowForView(view));
    if (item && itemOperationBlock) {
        itemOperationBlock(item, operationTag);
    }
}

// Goes by the last row pressed, not by the selection, and answers the item now at that row. The
// test for a negative row spares the log entry that getItemAtRow would write.
TableItem SimpleTableAdapter::getClickedItem() const {
    QTableView* table = tableView();
    const TableViewEvent* events = table != nullptr ? TableViewEvent::of(table) : nullptr;
    const int row = events != nullptr ? events->clickedRow() : -1;
    return row < 0 ? nullptr : getItemAtRow(row);
}

}  // namespace quenda::app
