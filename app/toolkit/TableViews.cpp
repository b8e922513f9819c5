/*
 * Small widgets for tables and scroll areas: a row that paints its background, cells that lay out
 * their controls or take mouse presses, and scroll views that limit scrolling. The cell's press
 * goes to its delegate instead of the table. The auto-hiding scroll view compares content and
 * viewport height during a live resize and switches its scroll bar policies when the answer
 * changes.
 */
#include "app/toolkit/AutoHideScrollBarScrollView.h"
#include "app/toolkit/SimpleTextCellView.h"
#include "app/toolkit/V2BaseTableCellView.h"
#include "app/toolkit/V2BaseTableRowView.h"
#include "app/toolkit/V2TopHintScrollView.h"
#include "app/toolkit/V2TopHintTableCellView.h"
#include "app/toolkit/ZuCustomScroller.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace quenda::app {

V2BaseTableRowView::V2BaseTableRowView(QWidget* parent) : QWidget(parent) {}

void V2BaseTableRowView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), backgroundColor());
}

void V2BaseTableCellView::mousePressEvent(QMouseEvent* event) {
    if (delegate != nullptr) {
        delegate->mouseDownTableCellView(this);
    }
    event->accept();  // never passed on to the table
}

SimpleTextCellView::SimpleTextCellView(QWidget* parent)
    : QWidget(parent), titleLabel(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(titleLabel);
}

V2TopHintTableCellView::V2TopHintTableCellView(QWidget* parent)
    : QWidget(parent), dateTextField(new QLabel(this)), closeBtn(new QPushButton(this)) {
    setObjectName(QString::fromLatin1(kIdentifier));
    auto* layout = new QHBoxLayout(this);
    // The stretch of 1 gives the label the spare width; the button keeps its own.
    layout->addWidget(dateTextField, 1);
    layout->addWidget(closeBtn);
}

void V2TopHintScrollView::wheelEvent(QWheelEvent* event) {
    event->accept();  // swallowed: no scrolling by wheel or trackpad
}

void AutoHideScrollBarScrollView::updateDuringLiveResize() {
    const int visible = viewport() != nullptr ? viewport()->height() : 0;
    const int content = widget() != nullptr ? widget()->height() : 0;
    // Height alone decides for both bars. Content of 300 in a viewport of 300 hides them, content
    // of 301 lets them appear as needed; without a content widget the height counts as 0 and they
    // are hidden.
    const bool hide = visible >= content;
    if (hide == autohides_) {
        return;
    }
    // Stored before the policies change, so a resize event they cause is compared with the new
    // state.
    autohides_ = hide;
    setVerticalScrollBarPolicy(hide ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(hide ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

void AutoHideScrollBarScrollView::resizeEvent(QResizeEvent* event) {
    // The base class goes first because it may resize the content, whose height is measured next.
    QScrollArea::resizeEvent(event);
    if (inLiveResize_) {
        updateDuringLiveResize();
    }
}

}  // namespace quenda::app

namespace quenda::app {

ZuCustomScroller::ZuCustomScroller(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {
    setStyleSheet(QStringLiteral(
        "QScrollBar { background: transparent; border: none; }"
        "QScrollBar::handle { background: rgba(0, 0, 0, 0.35); border-radius: 3px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
}

}  // namespace quenda::app
