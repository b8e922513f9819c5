#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <vector>

class QTableView;
class QWidget;

namespace quenda::app {

// The row views of a one-column table: a view exists only for a row on screen. Views made
// under an identifier (makeViewWithIdentifier) go back to that identifier's pool when their row
// leaves the screen or is reloaded, and the next row that asks for the identifier gets one of
// them again; views made without one are dropped. The views are children of the table's
// viewport laid over their rows, so a click that a view does not take reaches the table as on
// the row itself. One per table, installed by the table's controller.
class TableRowViews : public QObject {
  public:
    using ViewForRow = std::function<QWidget*(int row)>;

    static TableRowViews* install(QTableView* table, ViewForRow viewForRow);
    static TableRowViews* of(const QTableView* table);

    // How views of an identifier are made when its pool is empty.
    void registerViewFactory(const QString& identifier, std::function<QWidget*()> factory);
    bool hasViewFactory(const QString& identifier) const;
    // A pooled view of the identifier, else a new one from its factory; null without factory.
    QWidget* makeViewWithIdentifier(const QString& identifier);

    // Every row on screen asks for its view again.
    void reloadData();
    // The row asks for its view again when it is on screen; otherwise nothing happens.
    void reloadRow(int row);
    // Gives the rows that came on screen their views and takes them from rows that left it.
    void layoutRows();

    // The view of a row on screen, or null.
    QWidget* viewAtRow(int row) const;
    // The row whose view is (or contains) the view; -1 for none.
    int rowOfView(const QWidget* view) const;
    // Views alive: those on screen and those waiting in the pools.
    int liveViewCount() const;
    int shownViewCount() const { return static_cast<int>(shown_.size()); }

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TableRowViews(QTableView* table, ViewForRow viewForRow);
    // The rows on screen, first and last; {0, -1} when none.
    std::pair<int, int> visibleRows() const;
    void release(QWidget* view);
    // Puts a view of an identifier back in its pool without hiding it (true), or releases it.
    bool park(QWidget* view);
    // Hides the parked views that no row took again.
    void hideUnused(const std::vector<QPointer<QWidget>>& parked);
    void place(int row, QWidget* view);
    void scheduleLayout();

    QTableView* table_;
    ViewForRow viewForRow_;
    std::map<int, QPointer<QWidget>> shown_;
    std::map<QString, std::vector<QPointer<QWidget>>> pools_;
    std::map<QString, std::function<QWidget*()>> factories_;
    bool layoutScheduled_ = false;
    bool inLayout_ = false;
};

}  // namespace quenda::app
