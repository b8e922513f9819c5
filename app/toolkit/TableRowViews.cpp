/*
 * Keeps one widget over each visible row of a table and reuses widgets as rows scroll, resize or
 * reload. layoutRows is the centre: it compares the visible range with shown_, releases the views
 * of rows outside it, asks viewForRow_ for the missing ones and places them all. Views that carry
 * an identifier wait in pools_ for the next row that asks; the others are deleted later. Scrolling
 * and viewport resizes lay out at once, row height changes through one queued call. A reload parks
 * views in their pools while still visible, and whatever no row takes back is hidden at the end.
 */
#include "app/toolkit/TableRowViews.h"

#include <algorithm>
#include <utility>

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QVariant>

namespace quenda::app {

namespace {

// The name is how of() recognises the object among the table's children, so another child must not
// carry it.
constexpr char kObjectName[] = "quendaTableRowViews";
// Set on factory-made views; release and park read it to find the pool a view belongs to.
constexpr char kIdentifierProperty[] = "quendaRowViewIdentifier";

}  // namespace

// Being a child of the table, the object dies with it. Scrolling lays out directly so the views
// move together with the rows, while sectionResized can arrive once per row and is therefore
// gathered into one layout.
TableRowViews::TableRowViews(QTableView* table, ViewForRow viewForRow)
    : QObject(table), table_(table), viewForRow_(std::move(viewForRow)) {
    setObjectName(QString::fromLatin1(kObjectName));
    table->viewport()->installEventFilter(this);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutRows(); });
    connect(table->verticalHeader(), &QHeaderView::sectionResized, this,
            [this] { scheduleLayout(); });
}

// The old object's views are children of the viewport, not of the object, so deleting it alone
// would leave them lying over the rows. Both the shown and the pooled views are dropped first.
TableRowViews* TableRowViews::install(QTableView* table, ViewForRow viewForRow) {
    if (TableRowViews* old = of(table)) {
        for (auto& [row, view] : old->shown_) {
            if (view != nullptr) {
                view->deleteLater();
            }
        }
        for (auto& [identifier, pool] : old->pools_) {
            for (auto& view : pool) {
                if (view != nullptr) {
                    view->deleteLater();
                }
            }
        }
        delete old;
    }
    return new TableRowViews(table, std::move(viewForRow));
}

TableRowViews* TableRowViews::of(const QTableView* table) {
    if (table == nullptr) {
        return nullptr;
    }
    for (QObject* child : table->children()) {
        if (child->objectName() == QLatin1String(kObjectName)) {
            return dynamic_cast<TableRowViews*>(child);
        }
    }
    return nullptr;
}

void TableRowViews::registerViewFactory(const QString& identifier,
                                        std::function<QWidget*()> factory) {
    factories_[identifier] = std::move(factory);
}

bool TableRowViews::hasViewFactory(const QString& identifier) const {
    return factories_.count(identifier) != 0;
}

// Takes the latest pooled view that still exists, throwing away entries whose widget was destroyed
// meanwhile. A view parked by a reload comes back still visible and with its old content, so the
// caller has to refill it.
QWidget* TableRowViews::makeViewWithIdentifier(const QString& identifier) {
    auto pool = pools_.find(identifier);
    if (pool != pools_.end()) {
        while (!pool->second.empty()) {
            QPointer<QWidget> view = pool->second.back();
            pool->second.pop_back();
            if (view != nullptr) {
                return view.data();
            }
        }
    }
    auto factory = factories_.find(identifier);
    if (factory == factories_.end() || !factory->second) {
        return nullptr;
    }
    QWidget* view = factory->second();
    if (view == nullptr) {
        return nullptr;
    }
    view->setProperty(kIdentifierProperty, identifier);
    view->hide();
    view->setParent(table_->viewport());
    return view;
}

// rowAt gives -1 below the last row, so a table that doesn't fill its viewport falls back to the
// last row: 3 rows of 20 pixels in a viewport 100 high make rowAt(99) -1 and the result {0, 2}.
// For an empty model {0, -1} makes layoutRows release every view and place none.
std::pair<int, int> TableRowViews::visibleRows() const {
    const QAbstractItemModel* model = table_->model();
    const int count = model != nullptr ? model->rowCount() : 0;
    if (count == 0) {
        return {0, -1};
    }
    int first = table_->rowAt(0);
    if (first < 0) {
        first = 0;
    }
    int last = table_->rowAt(table_->viewport()->height() - 1);
    if (last < 0) {
        last = count - 1;
    }
    return {first, last};
}

void TableRowViews::release(QWidget* view) {
    if (view == nullptr) {
        return;
    }
    view->hide();
    const QString identifier = view->property(kIdentifierProperty).toString();
    if (!identifier.isEmpty() && hasViewFactory(identifier)) {
        pools_[identifier].emplace_back(view);
        return;
    }
    // A click inside the view may be what reloads the table: it goes once the click is done.
    view->deleteLater();
}

// The position is relative to the viewport and so includes the scroll offset; that is why every
// layout places the kept views again too. Changing the parent hides a widget, hence show() at the
// end.
void TableRowViews::place(int row, QWidget* view) {
    if (view->parentWidget() != table_->viewport()) {
        view->setParent(table_->viewport());
    }
    view->setGeometry(0, table_->rowViewportPosition(row), table_->viewport()->width(),
                      table_->rowHeight(row));
    view->show();
}

void TableRowViews::layoutRows() {
    // Placing, hiding or making a view can lead back here. The inner call is dropped, not queued,
    // so that a second layout doesn't change shown_ under the loops below.
    if (inLayout_) {
        return;
    }
    inLayout_ = true;
    const auto [first, last] = visibleRows();
    for (auto it = shown_.begin(); it != shown_.end();) {
        // An entry whose widget was destroyed elsewhere is erased as well, so its row asks for a
        // new view below.
        if (it->first < first || it->first > last || it->second == nullptr) {
            release(it->second.data());
            it = shown_.erase(it);
        } else {
            ++it;
        }
    }
    for (int row = first; row <= last; ++row) {
        auto it = shown_.find(row);
        if (it != shown_.end()) {
            place(row, it->second.data());
            continue;
        }
        QWidget* view = viewForRow_ ? viewForRow_(row) : nullptr;
        if (view != nullptr) {
            // A row that got no view is not recorded and is asked again at the next layout.
            shown_[row] = view;
            place(row, view);
        }
    }
    inLayout_ = false;
}

void TableRowViews::reloadData() {
    // The views go out of the map before any of them is touched: hiding a view that holds the
    // focus can make the table select a row, which reloads that row.
    auto shown = std::exchange(shown_, {});
    // Pooled views go back still on screen, the last row's first: the pools hand out their
    // latest view first, so each row asking for the same kind of view gets its own again and is
    // filled in place instead of being hidden and shown again.
    std::vector<QPointer<QWidget>> parked;
    // With rows 4, 5 and 6 shown, the pool receives the views of 6, 5, 4; layoutRows then asks for
    // row 4 first and takes the last one in, row 4's own.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        if (park(it->second.data())) {
            parked.push_back(it->second);
        }
    }
    layoutRows();
    hideUnused(parked);
}

// A row off screen needs nothing: it asks for its view when it scrolls in.
void TableRowViews::reloadRow(int row) {
    const auto [first, last] = visibleRows();
    if (row < first || row > last) {
        return;
    }
    std::vector<QPointer<QWidget>> parked;
    auto it = shown_.find(row);
    if (it != shown_.end()) {
        QPointer<QWidget> old = it->second;
        shown_.erase(it);
        if (park(old.data())) {
            parked.push_back(old);
        }
    }
    QWidget* view = viewForRow_ ? viewForRow_(row) : nullptr;
    if (view != nullptr) {
        shown_[row] = view;
        place(row, view);
    }
    hideUnused(parked);
}

// True means the view is in its pool but still visible, so the caller must hand it to hideUnused
// afterwards, or it could stay drawn over the rows.
bool TableRowViews::park(QWidget* view) {
    if (view == nullptr) {
        return false;
    }
    const QString identifier = view->property(kIdentifierProperty).toString();
    if (identifier.isEmpty() || !hasViewFactory(identifier)) {
        release(view);
        return false;
    }
    pools_[identifier].emplace_back(view);
    return true;
}

void TableRowViews::hideUnused(const std::vector<QPointer<QWidget>>& parked) {
    for (const QPointer<QWidget>& view : parked) {
        if (view == nullptr || view->isHidden()) {
            continue;
        }
        const bool used = std::any_of(shown_.begin(), shown_.end(),
                                      [&](const auto& entry) { return entry.second == view; });
        if (!used) {
            view->hide();  // left in its pool, off screen
        }
    }
}

QWidget* TableRowViews::viewAtRow(int row) const {
    auto it = shown_.find(row);
    return it != shown_.end() ? it->second.data() : nullptr;
}

int TableRowViews::rowOfView(const QWidget* view) const {
    if (view == nullptr) {
        return -1;
    }
    for (const auto& [row, shown] : shown_) {
        // The ancestor test lets a button deep inside a cell find its row.
        if (shown != nullptr && (shown == view || shown->isAncestorOf(view))) {
            return row;
        }
    }
    return -1;
}

int TableRowViews::liveViewCount() const {
    int count = 0;
    for (const auto& [row, view] : shown_) {
        count += view != nullptr ? 1 : 0;
    }
    for (const auto& [identifier, pool] : pools_) {
        for (const auto& view : pool) {
            count += view != nullptr ? 1 : 0;
        }
    }
    return count;
}

void TableRowViews::scheduleLayout() {
    if (layoutScheduled_) {
        return;
    }
    layoutScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the layout, so a row resized by the layout itself can schedule
            // another one.
            layoutScheduled_ = false;
            layoutRows();
        },
        Qt::QueuedConnection);
}

// The widget already has its new size when the resize event arrives. The event is only observed,
// and the viewport still handles it.
bool TableRowViews::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_->viewport() && event->type() == QEvent::Resize) {
        layoutRows();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quenda::app
