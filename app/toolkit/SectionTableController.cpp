#include "app/toolkit/SectionTableController.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "model/runtime/LogHelper.h"

namespace quenda::app {

void SectionTableController::bindTable(QTableView* table) {
    tableView_ = table;
    bindOneColumnTable(
        table, this, [this](int row) { return shouldSelectRow(row); }, this,
        [this] { onDoubleClick(); });
}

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
    QWidget* header = delegate_->headerViewForTableSection(table, path->section);
    if (auto* cell = dynamic_cast<V2BaseTableCellView*>(header)) {
        cell->delegate = this;
    }
    if (header == nullptr || !isGroupRow(row)) {
        return header;
    }
    // A floating group row: the header's view on the row background.
    QWidget* rowView = delegate_->rowViewForSection(table, path->section);
    if (rowView == nullptr) {
        rowView = new V2BaseTableRowView;
    }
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

void SectionTableController::mouseDownTableCellView(QWidget* cellView) {
    const int row = rowOfCellView(tableView_.data(), cellView);
    if (row < 0) {
        return;
    }
    shouldSelectRow(row);
}

void SectionTableController::reloadData() {
    beginResetModel();
    shownRows_ = static_cast<int>(numberOfRowsInTableView());
    endResetModel();
    QTableView* table = tableView_.data();
    if (table == nullptr) {
        return;
    }
    for (int row = 0; row < shownRows_; ++row) {
        table->setIndexWidget(index(row, 0), viewForRow(row));
        table->verticalHeader()->resizeSection(row, static_cast<int>(heightOfRow(row)));
    }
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
