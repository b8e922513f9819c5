/*
 * Turns the pointer and key input of one screen's capture window into delegate calls, and paints
 * the selection with its tools. The window forwards left-button events in global coordinates and
 * handles Escape itself through SnipManager. The view paints from stored pictures and a selection
 * rectangle in its own coordinates; setting these does not repaint. The toolbar and size label
 * exist only after setupTool, and until then the calls that show them do nothing.
 */
#include "app/capture/SnipWindow.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstdio>

#include "app/capture/CaptureConsole.h"
#include "app/capture/DrawPathView.h"
#include "app/capture/SnipManager.h"
#include "app/capture/SnipUtil.h"
#include "app/capture/ToolContainer.h"

namespace quenda::app {
namespace {

constexpr int kToolbarWidth = 188;
constexpr int kToolbarHeight = 26;
constexpr int kTipWidth = 100;
constexpr int kTipHeight = 25;

}  // namespace

SnipWindow::SnipWindow(QScreen* screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint) {
    setObjectName(QStringLiteral("snipWindow"));
    // SnipManager keeps a raw pointer to this window between captures, so closing must not delete
    // it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    // windowHandle() is null until the native window exists, so it is made before the screen is
    // assigned.
    create();
    if (windowHandle() != nullptr && screen != nullptr)
        windowHandle()->setScreen(screen);
    if (screen != nullptr)
        setGeometry(screen->geometry());
}

SnipWindow::~SnipWindow() {
    console("snip window dealloc");
}

void SnipWindow::mousePressEvent(QMouseEvent* event) {
    if (mouseDelegate_ != nullptr && event->button() == Qt::LeftButton)
        mouseDelegate_->mouseDown(event->globalPosition(), 1);
}

// Qt delivers a double click as press, release, double click, release, so the delegate sees
// mouseDown with 1, then mouseUp, before mouseDown with 2.
void SnipWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (mouseDelegate_ != nullptr && event->button() == Qt::LeftButton)
        mouseDelegate_->mouseDown(event->globalPosition(), 2);
}

void SnipWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (mouseDelegate_ != nullptr && event->button() == Qt::LeftButton)
        mouseDelegate_->mouseUp(event->globalPosition());
}

void SnipWindow::mouseMoveEvent(QMouseEvent* event) {
    if (mouseDelegate_ == nullptr)
        return;
    // Mouse tracking also delivers moves with no button held; a move with only another button down
    // counts as mouseMoved.
    if (event->buttons() & Qt::LeftButton)
        mouseDelegate_->mouseDragged(event->globalPosition());
    else
        mouseDelegate_->mouseMoved(event->globalPosition());
}

void SnipWindow::leaveEvent(QEvent*) {
    if (mouseDelegate_ != nullptr)
        mouseDelegate_->mouseExited();
}

void SnipWindow::enterEvent(QEnterEvent*) {
    if (mouseDelegate_ != nullptr)
        mouseDelegate_->mouseEntered();
}

void SnipWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        console("Escape has been pressed");
        // Ending the capture here is possible because SnipManager lets go of the controllers only
        // after the current event.
        SnipManager::sharedInstance().endCapture(nullptr);
        return;
    }
    QWidget::keyPressEvent(event);
}

SnipView::SnipView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("snipView"));
    // Pointer events the view does not take go on to the window and so to the controller.
    setMouseTracking(true);
}

// The children are held by QPointer, so this and the two getters below return null once the child
// is destroyed.
ToolContainer* SnipView::toolContainer() const {
    return toolContainer_.data();
}

SimpleLabelView* SnipView::tipView() const {
    return tipView_.data();
}

DrawPathView* SnipView::pathView() const {
    return pathView_.data();
}

void SnipView::setupTool() {
    if (toolContainer_ == nullptr) {
        toolContainer_ = new ToolContainer(this);
        toolContainer_->hide();
    }
    if (tipView_ == nullptr) {
        tipView_ = new SimpleLabelView(this);
        tipView_->hide();
    }
}

void SnipView::setupDrawPath() {
    if (pathView_ != nullptr)
        return;
    console("setupDrawPath");
    pathView_ = new DrawPathView(this);
    // The layer takes the selection as it is now; later calls return early and do not move it.
    pathView_->setGeometry(drawingRect_.intersected(QRectF(rect())).toRect());
    pathView_->raise();
    pathView_->show();
}

void SnipView::showToolkit() {
    if (toolContainer_ == nullptr)
        return;
    const QRectF r = drawingRect_.intersected(QRectF(rect()));
    double y = r.y() + r.height() + 2;
    // With a view 1080 high and a selection ending at 1070, y would be 1072 and the bar would end
    // at 1098, so it moves up to 1054, over the selection.
    if (y + kToolbarHeight > height())
        y = height() - kToolbarHeight;
    double x = r.x() + r.width() - kToolbarWidth;
    if (r.x() + r.width() < kToolbarWidth)
        x = 0;
    const QRect frame(int(x), int(y), kToolbarWidth, kToolbarHeight);
    // paintEvent calls this method, and moving a child makes its parent repaint, so an unchanged
    // frame is left alone.
    if (toolContainer_->geometry() != frame)
        toolContainer_->setGeometry(frame);
    if (toolContainer_->isHidden())
        toolContainer_->show();
    toolContainer_->raise();
}

void SnipView::hideToolkit() {
    if (toolContainer_ != nullptr)
        toolContainer_->hide();
}

void SnipView::showTip(QPointF p) {
    if (tipView_ == nullptr)
        return;
    const QRectF f = QRectF(window()->geometry());
    double tx = p.x();
    // On a window spanning x 1920 to 3840, a pointer at 3800 is past 3740, so the label starts at
    // 3700, which is 1780 in the view.
    if (p.x() > f.x() + f.width() - kTipWidth)
        tx -= kTipWidth;
    // The label's lower-left corner at the pointer; below the pointer near the top edge.
    double ty = p.y() - kTipHeight;
    if (p.y() - f.y() < kTipHeight + 1)
        ty = p.y() + 1;
    tx = std::max(f.x(), tx);
    ty = std::min(f.y() + f.height() - kTipHeight, ty);
    const QRectF r = drawingRect_.intersected(QRectF(rect()));
    // The size is that of the visible part of the selection in logical pixels, fractions cut off.
    tipView_->setText(QStringLiteral("%1X%2").arg(int(r.width())).arg(int(r.height())));
    tipView_->setGeometry(QRect(int(tx - f.x()), int(ty - f.y()), kTipWidth, kTipHeight));
    tipView_->show();
    tipView_->raise();
}

void SnipView::hideTip() {
    if (tipView_ != nullptr)
        tipView_->hide();
}

// A square of side 10 centred on the handle; an index outside 0 to 7 gives the one around the
// origin.
QRectF SnipView::pointRect(int index, const QRectF& rect) {
    const QPointF c = index >= 0 && index < kDragPointNum ? SnipUtil::handlePoint(index, rect)
                                                          : QPointF(0, 0);
    return QRectF(c.x() - kDragPointLen, c.y() - kDragPointLen, 2 * kDragPointLen,
                  2 * kDragPointLen);
}

void SnipView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!background_.isNull()) {
        // The dimmed picture only where the view is repainted.
        const QRectF target = QRectF(event->rect()).intersected(QRectF(rect()));
        // The source rectangle is in picture pixels: a picture 3840 wide in a view 1920 wide gives
        // scale 2, so x 100 reads from 200. The lower bound of 1 avoids dividing by zero.
        const double scale = background_.width() / std::max(1.0, double(width()));
        painter.drawImage(target, background_,
                          QRectF(target.x() * scale, target.y() * scale, target.width() * scale,
                                 target.height() * scale));
    }
    if (!image_.isNull()) {
        const QRectF r = drawingRect_.intersected(QRectF(rect()));
        const double ratio = image_.devicePixelRatio();
        const QRectF source(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
        painter.drawImage(r, image_, source);
        QPen border(QColor::fromRgb(QRgb(kBorderLineColor)));
        border.setWidthF(kBorderLineWidth);
        painter.setPen(border);
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the edge and the handles reach 5 pixels beyond it, so a partial
        // repaint has to cover more than the selection.
        painter.drawRect(r);
        if (SnipManager::sharedInstance().captureState() == kCaptureSelected) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            for (int i = 0; i < kDragPointNum; ++i)
                painter.drawEllipse(pointRect(i, r));
        }
    }
    // A visible toolbar follows a changed selection at the next repaint.
    if (toolContainer_ != nullptr && !toolContainer_->isHidden())
        showToolkit();
}

}  // namespace quenda::app
