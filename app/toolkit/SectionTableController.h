#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>
#include <optional>

#include "app/toolkit/TableAdapters.h"
#include "app/toolkit/V2BaseTableCellView.h"

namespace quenda::app {

// A row of a sectioned table: the section and the row in it, -1 for the section's header.
struct TableIndexPath {
    int64_t section = 0;
    int64_t rowInSection = 0;
    bool isHeader() const { return rowInSection == -1; }
    friend bool operator==(const TableIndexPath&, const TableIndexPath&) = default;
};

// What a sectioned table asks of its owner. The optional questions have defaults that mean
// "not answered".
class ISectionTableDelegate {
  public:
    virtual ~ISectionTableDelegate() = default;
    virtual int64_t numberOfSections(QTableView* table) = 0;
    virtual int64_t numberOfRowsInSection(QTableView* table, int64_t section) = 0;
    virtual double heightOfSection(QTableView* table, int64_t section) = 0;
    virtual double heightOfRow(QTableView* table, int64_t row, int64_t section) = 0;
    virtual QWidget* viewForTableRow(QTableView* table, int64_t row, int64_t section) = 0;
    virtual QWidget* headerViewForTableSection(QTableView* table, int64_t section) = 0;
    virtual void sectionHeaderOnClick(QTableView* table, int64_t section) = 0;
    virtual bool shouldSelectRow(QTableView* table, int64_t row, int64_t section) = 0;
    virtual void sectionHeaderOnDoubleClick(QTableView* table, int64_t section) = 0;
    virtual void rowOnDoubleClick(QTableView* table, int64_t row, int64_t section) = 0;
    // Sent right after shouldSelectRow for the same row; its answer is not used.
    virtual void shouldSelectRowOriginal(QTableView*, int64_t, int64_t, int64_t) {}
    // Return or Enter on the selected row; answers whether the delegate handles it.
    virtual bool rowOnEnterClick(QTableView*, int64_t, int64_t) { return false; }
    // The background of a header row when the table floats group rows; null: the default.
    virtual QWidget* rowViewForSection(QTableView*, int64_t) { return nullptr; }
};

// Stands between a one-column table, which knows flat rows, and a delegate that thinks in
// sections: each section is a header row followed by its rows. Nothing is cached: every answer
// comes from the delegate at the moment of the question.
class SectionTableController : public QAbstractTableModel,
                               public ITableKeyDelegate,
                               public V2BaseTableCellViewDelegate {
  public:
    SectionTableController() = default;

    void setDelegate(ISectionTableDelegate* delegate) { delegate_ = delegate; }
    ISectionTableDelegate* delegate() const { return delegate_; }
    void bindTable(QTableView* table);
    QTableView* tableView() const { return tableView_.data(); }

    std::optional<TableIndexPath> rowToIndexPath(QTableView* table, int64_t row) const;
    std::optional<TableIndexPath> rowToIndexPath(int64_t row) const;

    // The table's questions.
    int64_t numberOfRowsInTableView() const;
    double heightOfRow(int64_t row) const;
    QWidget* viewForRow(int64_t row);
    bool isGroupRow(int64_t row) const;
    bool shouldSelectRow(int64_t row);
    void onDoubleClick();
    void onEnterClick(QTableView* table) override;
    void mouseDownTableCellView(QWidget* cellView) override;
    // Rebuilds the table's rows from the delegate's answers; views are made only for the rows
    // on screen (TableRowViews).
    void reloadData();
    // Asks the delegate again for one row's height and, when it is on screen, its view.
    void reloadRow(int64_t row);
    // Header rows float when this is on: they get the group-row background, and the header of
    // the section at the top stays pinned over the rows scrolling under it.
    bool floatsGroupRows = false;
    // The pinned header drawn over the top of the table, or null while none is shown.
    QWidget* floatingHeader() const;
    // Shows, moves or hides the pinned header for the table's scroll position.
    void updateFloatingHeader();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int64_t headerRowOfSection(int64_t section) const;
    void dropFloatingHeader();
    // The delegate's header view, its clicks coming back to the controller.
    QWidget* headerView(int64_t section);
    // The header on its group-row background.
    QWidget* groupRowView(int64_t section, QWidget* header);
    ISectionTableDelegate* delegate_ = nullptr;
    QPointer<QTableView> tableView_;
    int shownRows_ = 0;
    QPointer<QWidget> floating_;
    int64_t floatingSection_ = -1;
};

}  // namespace quenda::app
