#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

namespace quenda::app {

// The items of a table: opaque shared objects, compared by the adapters' identity test or by
// being the same object.
using TableItem = std::shared_ptr<void>;

// What a table tells its delegate about the keyboard: Return or keypad Enter on the table.
class ITableKeyDelegate {
  public:
    virtual ~ITableKeyDelegate() = default;
    virtual void onEnterClick(QTableView* table) = 0;
};

// What the tables of the application add to a QTableView, installed once per table: Return
// and keypad Enter go to the delegate as onEnterClick (and no further); the row hit by the last
// press or double click is kept as the clicked row (-1 for none), and a double click anywhere
// in the table, also below the last row, is reported.
class TableViewEvent : public QObject {
  public:
    static TableViewEvent* install(QTableView* table, ITableKeyDelegate* delegate,
                                   std::function<void()> onDoubleClick);
    static TableViewEvent* of(const QTableView* table);
    int clickedRow() const { return clickedRow_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TableViewEvent(QTableView* table, ITableKeyDelegate* delegate,
                   std::function<void()> onDoubleClick);
    QTableView* table_;
    QWidget* viewport_;  // kept: the table may be half torn down when late events arrive
    ITableKeyDelegate* delegate_;
    std::function<void()> onDoubleClick_;
    int clickedRow_ = -1;
};

// A selection model that asks before selecting: rows that the table's controller refuses are
// not selected, and a request in which every row is refused leaves the selection as it was.
class AskingSelectionModel : public QItemSelectionModel {
  public:
    AskingSelectionModel(QAbstractItemModel* model, std::function<bool(int row)> shouldSelect);
    using QItemSelectionModel::select;
    void select(const QItemSelection& selection, SelectionFlags command) override;

  private:
    std::function<bool(int row)> shouldSelect_;
    QPointer<QAbstractItemModel> asker_;  // the controller that answers; gone: nothing is asked
};

// Makes `model` the one-column table's data source and controller: rows are selected whole, one
// at a time, only when `shouldSelect` agrees; Return and double clicks go to the controller.
void bindOneColumnTable(QTableView* table, QAbstractItemModel* model,
                        std::function<bool(int row)> shouldSelect, ITableKeyDelegate* keys,
                        std::function<void()> onDoubleClick);
// The row whose cell view is (or contains) the view; -1 for none.
int rowOfCellView(const QTableView* table, const QWidget* view);
// Sets the heights of a table's rows, one per row; the commonest one becomes the default.
void applyRowHeights(QHeaderView* header, const std::vector<int>& heights);
// The rows of a table whose model was just reset to `rows` rows: their heights from `heightOf`,
// then cell views for the rows on screen (the others get theirs as they scroll in). Nothing
// without a table.
void reloadTableRows(QTableView* table, int rows, const std::function<double(int64_t row)>& heightOf);

// The data source and delegate of a one-column table of items: it holds the items, answers the
// table from them, keeps the selected item and the one before it, and redraws only the rows
// whose look changes. The selection that rows show is the adapter's own (`selectedItem`).
// Every change of list or selection may be asked for from any thread: the work runs on the
// main thread (at once when the caller is there). Owners hold adapters in a shared_ptr.
class BaseTableAdapter : public QAbstractTableModel,
                         public ITableKeyDelegate,
                         public std::enable_shared_from_this<BaseTableAdapter> {
  public:
    static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

    BaseTableAdapter();
    ~BaseTableAdapter() override;

    // Makes the adapter the table's model and controller.
    void bindTableView(QTableView* table);
    void updateList(std::vector<TableItem> list, bool willReloadTable);
    // Replaces the list item with the same identity and redraws its row; always false (queued).
    bool updateItem(const TableItem& item);
    // Selects the item without telling the owner, redrawing the rows involved.
    void updateSelectedItem(const TableItem& item);
    // Clears the selection and the list; the table is not reloaded.
    void reset();
    void resetSelect();

    // The item at a row, or null (with a warning in the log) outside the list.
    TableItem getItemAtRow(int64_t row) const;
    virtual bool isItem(const TableItem& item, const TableItem& other) const;
    int64_t lastRowOfSelected() const;
    void refreshLastRow();
    // Redraws one row (the argument is a row); nothing for kNotFound.
    void refreshSelectedItem(int64_t row);

    const std::vector<TableItem>& list() const { return list_; }
    void setList(std::vector<TableItem> list) { list_ = std::move(list); }
    const TableItem& selectedItem() const { return selectedItem_; }
    void setSelectedItem(TableItem item) { selectedItem_ = std::move(item); }
    const TableItem& lastSelectedItem() const { return lastSelectedItem_; }
    void setLastSelectedItem(TableItem item) { lastSelectedItem_ = std::move(item); }
    QTableView* tableView() const { return tableView_.data(); }

    // The table's questions.
    int64_t numberOfRowsInTableView() const { return static_cast<int64_t>(list_.size()); }
    bool shouldSelectRow(int64_t row);
    void onDoubleClick();
    void onEnterClick(QTableView* table) override;
    // Reloads every row of the table from the list.
    void reloadData();

    // For subclasses.
    virtual QWidget* viewForTableRow(int64_t row);
    virtual double heightOfRow(int64_t row) const;
    virtual void onItemSelect(const TableItem& item);
    virtual void onItemDoubleClick(const TableItem& item);

    // QAbstractTableModel: the rows the table shows (those of the last reload).
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  protected:
    void onMainThread(std::function<void(BaseTableAdapter&)> work);
    // The row of the first item with the identity of `item`, or kNotFound.
    int64_t rowOfIdentity(const TableItem& item) const;

  private:
    QPointer<QTableView> tableView_;
    std::vector<TableItem> list_;
    TableItem selectedItem_;
    TableItem lastSelectedItem_;
    int shownRows_ = 0;
};

// The configurable adapter: a cell factory, a row height and blocks, no subclass needed.
class SimpleTableAdapter : public BaseTableAdapter {
  public:
    std::function<QWidget*()> cellFactory;  // makes the cell view of a row
    // When set, cell views are kept per this identifier and reused as rows scroll and reload
    // (the refresh block then fills every part of a cell); empty: a new cell view per row.
    QString cellIdentifier;
    double rowHeight = 0;
    std::function<bool(const TableItem&, const TableItem&)> itemComparasionBlock;
    std::function<void(const TableItem&)> itemSelectionBlock;
    std::function<void(const TableItem&)> itemDoubleClickBlock;
    std::function<void(QWidget* cell, const TableItem&, bool isSelected)> cellViewRefreshBlock;
    std::function<void(const TableItem&, int64_t operationTag)> itemOperationBlock;

    QWidget* viewForTableRow(int64_t row) override;
    virtual QWidget* refreshCellView(QWidget* cell, const TableItem& item, bool isSelected,
                                     bool isMouseOn);
    double heightOfRow(int64_t) const override { return rowHeight; }
    bool isItem(const TableItem& item, const TableItem& other) const override;
    void onItemSelect(const TableItem& item) override;
    void onItemDoubleClick(const TableItem& item) override;
    // A control inside a row asks for an operation on the row's item.
    void itemOperationForView(QWidget* view, int64_t operationTag);
    // The item of the row of the last click (the context menu's item), or null.
    TableItem getClickedItem() const;
    // The row whose cell is (or contains) the view; -1 for none.
    int rowForView(const QWidget* view) const;
};

}  // namespace quenda::app
