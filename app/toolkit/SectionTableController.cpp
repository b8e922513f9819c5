/*
 * Maps the flat rows of a one-column table to sections, each a header row followed by its rows,
 * and passes the table's questions, clicks and keys on to a delegate. After bindTable, reloadData
 * counts the rows and sets their heights; the count it stores limits the pinned header and
 * single-row reloads until the next reload. The mapping itself asks the delegate afresh, so a
 * change in its counts should be followed by reloadData. The pinned header is a second view of the
 * top section's header laid over the viewport, brought up to date on scrolling, resizing and
 * reloading.
 */
#include "app/toolkit/SectionTableController.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "app/toolkit/TableRowViews.h"
#include "app/toolkit/V2BaseTableRowView.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

namespace {

// The pinned copy of a header: it takes the clicks that land on it, so the row scrolled under
// it is not clicked instead.
class FloatingHeader : public QWidget {
  public:
    FloatingHeader(QWidget* parent, std::function<void()> onPress)
        : QWidget(parent), onPress_(std::move(onPress)) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        onPress_();
    }
    // The second press of a double click arrives as this event, so onPress_ runs once for the pair
    // and the table underneath sees neither.
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

  private:
    std::function<void()> onPress_;
};

}  // namespace

void SectionTableController::bindTable(QTableView* table) {
    tableView_ = table;
    bindOneColumnTable(
        table, this, [this](int row) { return shouldSelectRow(row); }, this,
        [this] { onDoubleClick(); });
    QObject::connect(table->verticalScrollBar(), &QScrollBar::valueChanged, table,
                     [this] { updateFloatingHeader(); });
    // The row views keep this function and may call it after the controller is gone; the guarded
    // pointer then makes it answer null.
    QPointer<SectionTableController> self(this);
    TableRowViews::install(table, [self](int row) -> QWidget* {
        return self != nullptr ? self->viewForRow(row) : nullptr;
    });
    table->viewport()->installEventFilter(this);  // the pinned header follows its width
}

// A change of width need not move the scroll bar, so its signal alone would leave the pinned
// header at its old width. The event is only observed and still reaches the viewport.
bool SectionTableController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && tableView_ != nullptr &&
        watched == tableView_->viewport()) {
        updateFloatingHeader();
    }
    return QAbstractTableModel::eventFilter(watched, event);
}

// Adds up the sections before this one, a header and its rows each: with 3 and 2 rows in the first
// two, section 2 has its header at row 4 + 3 = 7.
int64_t SectionTableController::headerRowOfSection(int64_t section) const {
    int64_t row = 0;
    for (int64_t s = 0; s < section; ++s) {
        row += delegate_->numberOfRowsInSection(tableView_.data(), s) + 1;
    }
    return row;
}

QWidget* SectionTableController::floatingHeader() const {
    return floating_ != nullptr && !floating_->isHidden() ? floating_.data() : nullptr;
}

void SectionTableController::dropFloatingHeader() {
    // Later: a click on the pinned header may be what reloads the table.
    if (floating_ != nullptr) {
        floating_->hide();
        floating_->deleteLater();
        floating_ = nullptr;
    }
    floatingSection_ = -1;
}

void SectionTableController::updateFloatingHeader() {
    QTableView* table = tableView_.data();
    const auto hide = [this] {
        if (floating_ != nullptr) {
            floating_->hide();
        }
    };
    if (table == nullptr || !floatsGroupRows || shownRows_ == 0) {
        hide();
        return;
    }
    // rowAt answers -1 when no row lies at the top edge, and the path is then empty. It is also
    // empty without a delegate, so the code below can use delegate_ without a test.
    const auto top = rowToIndexPath(table->rowAt(0));
    if (!top) {
        hide();
        return;
    }
    const int64_t headerRow = headerRowOfSection(top->section);
    // The header still at its own place at the top needs no copy.
    if (table->rowViewportPosition(static_cast<int>(headerRow)) >= 0) {
        hide();
        return;
    }
    // Scrolling inside one section only moves the copy; views are asked for again when another
    // section reaches the top.
    if (floating_ == nullptr || floatingSection_ != top->section) {
        dropFloatingHeader();
        floatingSection_ = top->section;
        auto* pinned = new FloatingHeader(table->viewport(), [this] {
            if (tableView_ != nullptr && floatingSection_ >= 0) {
                shouldSelectRow(headerRowOfSection(floatingSection_));
            }
        });
        QWidget* header = headerView(top->section);
        QWidget* rowView = header != nullptr ? groupRowView(top->section, header) : new QWidget;
        auto* layout = new QVBoxLayout(pinned);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(rowView);
        floating_ = pinned;
    }
    // The next section's header pushes the pinned one up as it arrives.
    const int height = static_cast<int>(heightOfRow(headerRow));
    int y = 0;
    const int64_t nextHeader =
        headerRow + delegate_->numberOfRowsInSection(table, top->section) + 1;
    // With a height of 30 and the next header at 12, y is min(0, 12 - 30) = -18; from 30 on it
    // stays 0. The last section has no next header and so is not pushed.
    if (nextHeader < shownRows_) {
        y = std::min(0, table->rowViewportPosition(static_cast<int>(nextHeader)) - height);
    }
    floating_->setGeometry(0, y, table->viewport()->width(), height);
    floating_->show();
    floating_->raise();
}

// Takes whole sections off the row until it falls inside one. With sections of 3 and 2 rows, row 5
// loses 4 and becomes 1, which gives section 1, row 0; row 4 becomes 0, that section's header. Row
// 7 runs past the end and gives nothing.
std::optional<TableIndexPath> SectionTableController::rowToIndexPath(QTableView* table,
                                                                     int64_t row) const {
    if (delegate_ == nullptr || row < 0) {
        return std::nullopt;
    }
    const int64_t sections = delegate_->numberOfSections(table);
    for (int64_t s = 0; s < sections; ++s) {
        if (row == 0) {
            return TableIndexPath{s, -1};
        }
        const int64_t n = delegate_->numberOfRowsInSection(table, s);
        if (row <= n) {
            return TableIndexPath{s, row - 1};
        }
        row -= n + 1;
    }
    return std::nullopt;
}

std::optional<TableIndexPath> SectionTableController::rowToIndexPath(int64_t row) const {
    return rowToIndexPath(tableView_.data(), row);
}

int64_t SectionTableController::numberOfRowsInTableView() const {
    if (delegate_ == nullptr) {
        return 0;
    }
    int64_t rows = 0;
    const int64_t sections = delegate_->numberOfSections(tableView_.data());
    for (int64_t s = 0; s < sections; ++s) {
        rows += delegate_->numberOfRowsInSection(tableView_.data(), s) + 1;
    }
    return rows;
}

// A row past the delegate's sections, possible when its counts shrink before a reload, gets a
// height of 1 instead of a call to the delegate.
double SectionTableController::heightOfRow(int64_t row) const {
    const auto path = rowToIndexPath(row);
    if (!path) {
        LogHelper::logWithLevel(2, "table cell path is nil.");
        return 1.0;
    }
    return path->isHeader()
               ? delegate_->heightOfSection(tableView_.data(), path->section)
               : delegate_->heightOfRow(tableView_.data(), path->rowInSection, path->section);
}

QWidget* SectionTableController::viewForRow(int64_t row) {
    const auto path = rowToIndexPath(row);
    if (!path) {
        LogHelper::logWithLevel(2, "table cell path is nil.");
        return new QWidget;
    }
    QTableView* table = tableView_.data();
    if (!path->isHeader()) {
        return delegate_->viewForTableRow(table, path->rowInSection, path->section);
    }
    QWidget* header = headerView(path->section);
    if (header == nullptr || !isGroupRow(row)) {
        return header;
    }
    return groupRowView(path->section, header);
}

// A V2BaseTableCellView reports its presses to the controller through mouseDownTableCellView;
// other header widgets, and null, pass through unchanged.
QWidget* SectionTableController::headerView(int64_t section) {
    QWidget* header = delegate_->headerViewForTableSection(tableView_.data(), section);
    if (auto* cell = dynamic_cast<V2BaseTableCellView*>(header)) {
        cell->delegate = this;
    }
    return header;
}

QWidget* SectionTableController::groupRowView(int64_t section, QWidget* header) {
    // A floating group row: the header's view on the row background.
    QWidget* rowView = delegate_->rowViewForSection(tableView_.data(), section);
    if (rowView == nullptr) {
        rowView = new V2BaseTableRowView;
    }
    // The layout makes the header a child of the row view, so the two are deleted together. The
    // delegate's row view must come without a layout, as a widget holds just one.
    auto* layout = new QVBoxLayout(rowView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(header);
    return rowView;
}

bool SectionTableController::isGroupRow(int64_t row) const {
    if (!floatsGroupRows) {
        return false;
    }
    const auto path = rowToIndexPath(row);
    return path && path->isHeader();
}

// Asking has effects: a header's click is delivered from here, and the header is then refused so
// that it does not become the selected row.
bool SectionTableController::shouldSelectRow(int64_t row) {
    const auto path = rowToIndexPath(row);
    if (!path) {
        return false;
    }
    QTableView* table = tableView_.data();
    if (path->isHeader()) {
        delegate_->sectionHeaderOnClick(table, path->section);
        return false;
    }
    const bool answer = delegate_->shouldSelectRow(table, path->rowInSection, path->section);
    delegate_->shouldSelectRowOriginal(table, path->rowInSection, path->section, row);
    return answer;
}

// TableViewEvent has recorded the clicked row before it calls this. A double click below the last
// row leaves -1, which has no path.
void SectionTableController::onDoubleClick() {
    QTableView* table = tableView_.data();
    const TableViewEvent* events = table != nullptr ? TableViewEvent::of(table) : nullptr;
    const auto path = rowToIndexPath(events != nullptr ? events->clickedRow() : -1);
    if (!path) {
        return;
    }
    if (path->isHeader()) {
        delegate_->sectionHeaderOnDoubleClick(table, path->section);
    } else {
        delegate_->rowOnDoubleClick(table, path->rowInSection, path->section);
    }
}

void SectionTableController::onEnterClick(QTableView* table) {
    const QModelIndexList selected = table->selectionModel() != nullptr
                                         ? table->selectionModel()->selectedRows()
                                         : QModelIndexList();
    const auto path = rowToIndexPath(selected.isEmpty() ? -1 : selected.first().row());
    if (path && !path->isHeader()) {
        delegate_->rowOnEnterClick(table, path->rowInSection, path->section);
    }
}

// A cell in the pinned copy belongs to no table row, so it is tested first and stands for its
// section's real header row.
void SectionTableController::mouseDownTableCellView(QWidget* cellView) {
    if (floating_ != nullptr && floating_->isAncestorOf(cellView)) {
        shouldSelectRow(headerRowOfSection(floatingSection_));
        return;
    }
    const int row = rowOfCellView(tableView_.data(), cellView);
    if (row < 0) {
        return;
    }
    shouldSelectRow(row);
}

// Checks against the count of the last reload, because the vertical header has sections for those
// rows only.
void SectionTableController::reloadRow(int64_t row) {
    QTableView* table = tableView_.data();
    if (table == nullptr || row < 0 || row >= shownRows_) {
        return;
    }
    table->verticalHeader()->resizeSection(static_cast<int>(row),
                                           static_cast<int>(heightOfRow(row)));
    if (TableRowViews* views = TableRowViews::of(table)) {
        views->reloadRow(static_cast<int>(row));
    }
}

void SectionTableController::reloadData() {
    beginResetModel();
    // Stored between the begin and the end of the reset, so that views reacting to its end read
    // the new count from rowCount.
    shownRows_ = static_cast<int>(numberOfRowsInTableView());
    endResetModel();
    if (tableView_.isNull()) {
        return;
    }
    reloadTableRows(tableView_.data(), shownRows_, [this](int64_t row) { return heightOfRow(row); });
    // The pinned header is rebuilt from the delegate's current answers.
    dropFloatingHeader();
    updateFloatingHeader();
}

int SectionTableController::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows_;
}

int SectionTableController::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1;
}

QVariant SectionTableController::data(const QModelIndex&, int) const {
    return {};
}

}  // namespace quenda::app
