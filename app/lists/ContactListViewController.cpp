/*
 * Fills a widget edge to edge with one borderless table, which a subclass can swap for its own and
 * still get the same styling.
 */
#include "app/lists/ContactListViewController.h"

#include <QVBoxLayout>

namespace quenda::app {

namespace {

void styleTable(QTableView* table) {
    table->setFrameShape(QFrame::NoFrame);
    table->setShowGrid(false);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setFocusPolicy(Qt::StrongFocus);
}

}  // namespace

ContactListViewController::ContactListViewController(QWidget* parent)
    : QWidget(parent), tableView_(new QTableView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    styleTable(tableView_);
    layout->addWidget(tableView_);
}

void ContactListViewController::replaceTableView(QTableView* table) {
    layout()->replaceWidget(tableView_, table);
    // The old table can go only after the layout has been given the new one, since replaceWidget()
    // finds the place by the old pointer. Pointers taken earlier from tableView() dangle from here
    // on.
    delete tableView_;
    tableView_ = table;
    table->setParent(this);
    styleTable(table);
}

}  // namespace quenda::app
