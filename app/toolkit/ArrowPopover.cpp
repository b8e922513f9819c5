/*
 * Shows short texts in small arrowed windows that close themselves, and hosts arbitrary views in
 * transient popups. For a toast, ArrowPopover owns the window and the close logic, the window
 * sizes and moves itself, and its frame widget supplies the geometry and paints the panel. That
 * geometry has y growing upwards, so values are flipped against the height before they reach Qt.
 * Timer, deactivation and application state all end in closePopover, which fades the window and
 * leaves it hidden and opaque, ready to be shown again. CustomPopover is separate: it takes its
 * size from its content, places itself beside an anchor and posts a notification when hidden.
 */
#include "app/toolkit/ArrowPopover.h"

#include <QEvent>
#include <algorithm>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"

namespace quenda::app {

namespace {

using Side = ArrowPopoverWindowFrame::Side;

// Corners as seen on screen, in the clockwise order in which the outline visits them. With y
// growing upwards, the top corners are those at maxY.
enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };

double lengthOf(QPointF v) {
    return std::hypot(v.x(), v.y());
}

// A rounded corner as a tangent arc of radius r: from the current point along the line to
// `corner`, turning towards `towards`, ending on that second line.
void appendArcFromPoint(QPainterPath& path, QPointF corner, QPointF towards, double r) {
    const QPointF p0 = path.currentPosition();
    const QPointF a = p0 - corner;
    const QPointF b = towards - corner;
    const double la = lengthOf(a);
    const double lb = lengthOf(b);
    // A zero-length leg has no direction to normalise, and a radius of zero needs no arc, so the
    // corner is drawn sharp.
    if (la == 0 || lb == 0 || r <= 0) {
        path.lineTo(corner);
        return;
    }
    const QPointF u = a / la;
    const QPointF v = b / lb;
    // Rounding can push the dot product of two unit vectors slightly past 1 or -1, where acos
    // returns NaN; the clamp prevents that.
    const double cosTheta = std::clamp(u.x() * v.x() + u.y() * v.y(), -1.0, 1.0);
    const double theta = std::acos(cosTheta);
    // Legs that coincide or form a straight line have no usable tangent circle: at theta 0 the
    // division by tan(theta / 2) below would blow up.
    if (theta < 1e-9 || std::abs(theta - M_PI) < 1e-9) {
        path.lineTo(corner);
        return;
    }
    // Distance from the corner to both tangent points. For a right angle tan(45°) is 1, so d
    // equals r: radius 8 starts and ends the arc 8 points from the corner.
    const double d = r / std::tan(theta / 2);
    const QPointF t1 = corner + u * d;
    const QPointF t2 = corner + v * d;
    path.lineTo(t1);
    // One cubic Bezier for the arc between the tangent points.
    const double sweep = M_PI - theta;
    // Standard handle length for approximating a circular arc by a cubic. A right angle gives a
    // sweep of 90° and k of about 0.552 * r, or 4.4 for radius 8. Both handles point back towards
    // the corner, which keeps the curve tangent to the two lines.
    const double k = 4.0 / 3.0 * std::tan(sweep / 4) * r;
    path.cubicTo(t1 - u * k, t2 - v * k, t2);
}

// One scheduler shared by all popovers in the process, held in a function-local static so that it
// is built on first use. It starts empty, which makes schedule() fall back to Qt's timer.
std::function<void(int, std::function<void()>)>& scheduler() {
    static std::function<void(int, std::function<void()>)> current;
    return current;
}

void schedule(int ms, std::function<void()> work) {
    if (scheduler()) {
        scheduler()(ms, std::move(work));
    } else {
        // With qApp as context the work runs on the application's thread and is dropped if the
        // application object goes away first.
        QTimer::singleShot(ms, qApp, std::move(work));
    }
}

}  // namespace

// --- ArrowPopoverWindowFrame ------------------------------------------------------------

ArrowPopoverWindowFrame::ArrowPopoverWindowFrame(QWidget* parent) : QWidget(parent) {
    font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(14);
    setAttribute(Qt::WA_TranslucentBackground);
}

// The arrow sits on the side facing the anchor, so it is opposite to the position's name: a panel
// below its anchor has its arrow on top. Values outside the enum give None, for which no arrow is
// drawn and no room is reserved.
ArrowPopoverWindowFrame::Side ArrowPopoverWindowFrame::arrowSide(unsigned position) {
    switch (position) {
        case LeftCentre:
        case LeftUp:
        case LeftDown:
            return Side::Right;
        case BelowCentre:
        case BelowLeft:
        case BelowRight:
            return Side::Top;
        case RightCentre:
        case RightUp:
        case RightDown:
            return Side::Left;
        case AboveCentre:
        case AboveLeft:
        case AboveRight:
            return Side::Bottom;
        default:
            return Side::None;
    }
}

// Peels off the layers from outside in: border, then the strip for arrow and distance on the
// arrow's side, then the margin. With the defaults a 104 x 60 frame at the origin gives content at
// (2, 2) of 100 x 40, the 16 points at the top being the arrow's.
QRectF ArrowPopoverWindowFrame::contentRectForFrameRect(const QRectF& frame) const {
    // This strip is reserved even when drawsArrow is off, so switching the arrow off changes the
    // painting but not the layout.
    const double a = arrowHeight + distance;
    QRectF r = frame.adjusted(borderWidth, borderWidth, -borderWidth, -borderWidth);
    switch (arrowSide(popoverPosition)) {
        case Side::Top:
            r.setHeight(r.height() - a);
            break;
        case Side::Left:
            r = QRectF(r.x() + a, r.y(), r.width() - a, r.height());
            break;
        case Side::Bottom:
            r = QRectF(r.x(), r.y() + a, r.width(), r.height() - a);
            break;
        case Side::Right:
            r.setWidth(r.width() - a);
            break;
        case Side::None:
            break;
    }
    return r.adjusted(viewMargin, viewMargin, -viewMargin, -viewMargin);
}

// Adds the same layers in reverse order, so a change here needs its counterpart in
// contentRectForFrameRect. With the defaults, 100 x 40 grows by the margins to 104 x 44 and by the
// arrow to 104 x 60. The origin can become negative; the window uses just the size.
QRectF ArrowPopoverWindowFrame::frameRectForContentRect(const QRectF& content) const {
    const double a = arrowHeight + distance;
    QRectF r = content.adjusted(-viewMargin, -viewMargin, viewMargin, viewMargin);
    switch (arrowSide(popoverPosition)) {
        case Side::Top:
            r.setHeight(r.height() + a);
            break;
        case Side::Left:
            r = QRectF(r.x() - a, r.y(), r.width() + a, r.height());
            break;
        case Side::Bottom:
            r = QRectF(r.x(), r.y() - a, r.width(), r.height() + a);
            break;
        case Side::Right:
            r.setWidth(r.width() + a);
            break;
        case Side::None:
            break;
    }
    return r.adjusted(-borderWidth, -borderWidth, borderWidth, borderWidth);
}

QPointF ArrowPopoverWindowFrame::attachmentPointForRect(const QRectF& rect) const {
    // Inset from the frame's corner for the positions that are not centred. With the defaults it
    // is 16 / 2 + 0 + 8 = 16, so BelowRight attaches 16 points in from the left end of the top
    // edge.
    const double l =
        arrowHeight / 2 + 2 * borderWidth + (drawRoundCornerBesideArrow ? cornerRadius : 0);
    const double minX = rect.x(), maxX = rect.x() + rect.width(), midX = minX + rect.width() / 2;
    const double minY = rect.y(), maxY = rect.y() + rect.height(), midY = minY + rect.height() / 2;
    switch (popoverPosition) {
        case LeftCentre:
            return {maxX, midY};
        case BelowCentre:
            return {midX, maxY};
        case RightCentre:
            return {minX, midY};
        case AboveCentre:
            return {midX, minY};
        case LeftUp:
            return {maxX, minY + l};
        case LeftDown:
            return {maxX, maxY - l};
        case RightUp:
            return {minX, minY + l};
        case RightDown:
            return {minX, maxY - l};
        case AboveLeft:
            return {maxX - l, minY};
        case AboveRight:
            return {minX + l, minY};
        case BelowLeft:
            return {maxX - l, maxY};
        case BelowRight:
            return {minX + l, maxY};
        default:
            return {0, 0};
    }
}

QPointF ArrowPopoverWindowFrame::attachmentPoint() const {
    return attachmentPointForRect(QRectF(0, 0, width(), height()));
}

// Tells whether a corner is drawn round. With drawRoundCornerBesideArrow off, the one corner next
// to an off-centre arrow turns sharp, so that the arrow's base can start right in it; centred
// positions keep all four round. The default branch stands for BottomLeft.
bool ArrowPopoverWindowFrame::cornerRounded(int corner) const {
    if (cornerRadius <= 0) {
        return false;
    }
    if (drawRoundCornerBesideArrow) {
        return true;
    }
    switch (corner) {
        case TopLeft:
            return popoverPosition != BelowRight && popoverPosition != RightDown;
        case TopRight:
            return popoverPosition != BelowLeft && popoverPosition != LeftDown;
        case BottomRight:
            return popoverPosition != AboveLeft && popoverPosition != LeftUp;
        default:
            return popoverPosition != AboveRight && popoverPosition != RightUp;
    }
}

// Adds the arrow starting at the path's current point, which must already be the first end of its
// base in clockwise direction. It ends at the other end of the base, so the caller can carry on
// along the same edge. With drawsArrow off the path is untouched and the edge simply runs straight
// on.
void ArrowPopoverWindowFrame::appendArrowToPath(QPainterPath& path) const {
    if (!drawsArrow) {
        return;
    }
    const QPointF p = path.currentPosition();
    const double aw = arrowWidth;
    const double ah = arrowHeight;
    switch (arrowSide(popoverPosition)) {
        case Side::Top:
            path.lineTo(p.x() + aw / 2, p.y() + ah);
            path.lineTo(p.x() + aw, p.y());
            break;
        case Side::Left:
            path.lineTo(p.x() - ah, p.y() + aw / 2);
            path.lineTo(p.x(), p.y() + aw);
            break;
        // The bottom edge is walked leftwards and the right edge downwards, hence the minus signs
        // along the base in these two cases.
        case Side::Bottom:
            path.lineTo(p.x() - aw / 2, p.y() - ah);
            path.lineTo(p.x() - aw, p.y());
            break;
        case Side::Right:
            path.lineTo(p.x() + ah, p.y() - aw / 2);
            path.lineTo(p.x(), p.y() - aw);
            break;
        case Side::None:
            break;
    }
}

// Traces the outline clockwise from the left end of the top edge, inserting the arrow in the edge
// it belongs to. The rectangle lies half a border width outside the margin, in the middle of the
// border band. For default content at (2, 2) of 100 x 40 the panel spans (0, 0) to (104, 44), and
// the BelowCentre arrow goes from (42, 44) over its tip (52, 60) to (62, 44).
QPainterPath ArrowPopoverWindowFrame::popoverFramePathForContentRect(const QRectF& content) const {
    const QRectF r = content.adjusted(-viewMargin - borderWidth / 2, -viewMargin - borderWidth / 2,
                                      viewMargin + borderWidth / 2, viewMargin + borderWidth / 2);
    const double minX = r.x(), maxX = r.x() + r.width(), midX = minX + r.width() / 2;
    const double minY = r.y(), maxY = r.y() + r.height(), midY = minY + r.height() / 2;
    const double cr = cornerRadius;
    const double aw = arrowWidth;
    const unsigned pos = popoverPosition;
    QPainterPath path;
    path.moveTo(cornerRounded(TopLeft) ? minX + cr : minX, maxY);

    // Top edge, rightwards.
    const double xR = cornerRounded(TopRight) ? maxX - cr : maxX;
    // The path already stands where the top edge begins, so this arrow needs no lead-in line. The
    // other three edges each have one such position, handled the same way.
    if (pos == BelowRight) {
        appendArrowToPath(path);
    } else if (pos == BelowCentre) {
        path.lineTo(midX - aw / 2, maxY);
        appendArrowToPath(path);
    } else if (pos == BelowLeft) {
        // Stops one arrow width before the edge's end, so that the base finishes exactly where the
        // corner begins: with xR at 96 and a width of 20 the base runs from 76 to 96.
        path.lineTo(xR - aw, maxY);
        appendArrowToPath(path);
    }
    path.lineTo(xR, maxY);
    if (cornerRounded(TopRight)) {
        appendArcFromPoint(path, {maxX, maxY}, {maxX, maxY - cr}, cr);
    }
    // Right edge, downwards.
    const double yB = cornerRounded(BottomRight) ? minY + cr : minY;
    if (pos == LeftDown) {
        appendArrowToPath(path);
    } else if (pos == LeftCentre) {
        path.lineTo(maxX, midY + aw / 2);
        appendArrowToPath(path);
    } else if (pos == LeftUp) {
        path.lineTo(maxX, yB + aw);
        appendArrowToPath(path);
    }
    path.lineTo(maxX, yB);
    if (cornerRounded(BottomRight)) {
        appendArcFromPoint(path, {maxX, minY}, {maxX - cr, minY}, cr);
    }
    // Bottom edge, leftwards.
    const double xL = cornerRounded(BottomLeft) ? minX + cr : minX;
    if (pos == AboveLeft) {
        appendArrowToPath(path);
    } else if (pos == AboveCentre) {
        path.lineTo(midX + aw / 2, minY);
        appendArrowToPath(path);
    } else if (pos == AboveRight) {
        path.lineTo(xL + aw, minY);
        appendArrowToPath(path);
    }
    path.lineTo(xL, minY);
    if (cornerRounded(BottomLeft)) {
        appendArcFromPoint(path, {minX, minY}, {minX, minY + cr}, cr);
    }
    // Left edge, upwards.
    const double yT = cornerRounded(TopLeft) ? maxY - cr : maxY;
    if (pos == RightUp) {
        appendArrowToPath(path);
    } else if (pos == RightCentre) {
        path.lineTo(minX, midY - aw / 2);
        appendArrowToPath(path);
    } else if (pos == RightDown) {
        path.lineTo(minX, yT - aw);
        appendArrowToPath(path);
    }
    path.lineTo(minX, yT);
    if (cornerRounded(TopLeft)) {
        appendArcFromPoint(path, {minX, maxY}, {minX + cr, maxY}, cr);
    }
    path.closeSubpath();
    return path;
}

void ArrowPopoverWindowFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, width(), height());
    // The panel is computed in layout points (y up): flip it into the widget.
    painter.save();
    // Moving the origin to the bottom and then negating y maps layout y to height - y. The order
    // matters: scaling first would move the origin the wrong way.
    painter.translate(0, height());
    painter.scale(1, -1);
    painter.fillPath(popoverFramePathForContentRect(contentRectForFrameRect(bounds)),
                     backgroundColor);
    // The flip has to be undone before the text is drawn, or the letters would come out mirrored.
    painter.restore();
    if (stringValue.isEmpty()) {
        return;
    }
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRectF text =
        painter.boundingRect(bounds, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, stringValue);
    // The text's lower edge sits on the horizontal centre line of the whole view.
    const QRectF place((width() - text.width()) / 2, height() / 2.0 - text.height(), text.width(),
                       text.height());
    painter.drawText(place, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, stringValue);
}

void ArrowPopoverWindowFrame::mousePressEvent(QMouseEvent* event) {
    // Neither dragging nor resizing is offered: a press does nothing and goes no further.
    Q_UNUSED(event);
}

// --- ArrowPopoverWindow ---------------------------------------------------------------------

ArrowPopoverWindow::ArrowPopoverWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
      frame_(new ArrowPopoverWindowFrame(this)) {
    // Lets the desktop show through around the rounded corners and the arrow, and through the
    // half-transparent panel.
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing the toast may activate it. Closing on loss of focus depends on this, because a
    // window that was never active gets no WindowDeactivate event.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setWindowOpacity(1.0);
    frame_->setGeometry(rect());
}

// Converts the attachment point to widget coordinates, with y growing downwards. The size is a
// parameter so that setPopoverPosition can ask about a size that is not applied yet.
QPointF ArrowPopoverWindow::anchorInWidget(const QSizeF& size) const {
    const QPointF p = frame_->attachmentPointForRect(QRectF(QPointF(0, 0), size));
    return {p.x(), size.height() - p.y()};
}

QPoint ArrowPopoverWindow::anchorOnScreen() const {
    return pos() + anchorInWidget(size()).toPoint();
}

// Takes over the view: it becomes a child of the frame, and the view it replaces is detached and
// deleted later. The window is sized from the view's current size, so the caller must size the
// view beforehand. Passing the present view again does nothing, which also keeps it from being
// deleted.
void ArrowPopoverWindow::setContentView(QWidget* view) {
    if (view == popoverContentView_) {
        return;
    }
    const QRectF frame = frame_->frameRectForContentRect(QRectF(QPointF(0, 0), view->size()));
    resize(frame.size().toSize());
    // Reads rect() after the resize, so the frame follows the size the window really got,
    // including any limit set by its minimum size.
    frame_->setGeometry(rect());
    if (popoverContentView_ != nullptr) {
        popoverContentView_->setParent(nullptr);
        popoverContentView_->deleteLater();
    }
    popoverContentView_ = view;
    view->setParent(frame_);
    const QRectF content = frame_->contentRectForFrameRect(QRectF(QPointF(0, 0), size()));
    // Layout rectangles are y-up: the content's top lies at height - (y + h).
    view->setGeometry(QRectF(content.x(), height() - content.y() - content.height(),
                             content.width(), content.height())
                          .toRect());
    view->setAttribute(Qt::WA_TranslucentBackground);
    view->show();
    // Later calls such as setContentSize cannot shrink the window below the size this view had
    // here.
    setMinimumSize(view->size());
}

void ArrowPopoverWindow::setContentSize(const QSizeF& size) {
    const QRectF frame = frame_->frameRectForContentRect(QRectF(QPointF(0, 0), size));
    resize(frame.size().toSize());
    frame_->setGeometry(rect());
}

// Moves the arrow's room from the old side's axis to the new one, then moves the window so that
// the anchor keeps its place. Going from BelowCentre to RightCentre with the defaults, 104 x 60
// becomes 104 x 44 and then 120 x 44; the anchor goes from (52, 0) to (0, 22) in the widget, so
// the window shifts by (52, -22).
void ArrowPopoverWindow::setPopoverPosition(unsigned position) {
    if (position == frame_->popoverPosition) {
        return;
    }
    // Must be read before popoverPosition and the size change, since it is derived from both.
    const QPoint oldAnchor = anchorOnScreen();
    const double a = frame_->arrowHeight + frame_->distance;
    QSizeF size = this->size();
    const auto extentAxis = [](unsigned p) { return ArrowPopoverWindowFrame::arrowSide(p); };
    switch (extentAxis(frame_->popoverPosition)) {
        case Side::Left:
        case Side::Right:
            size.setWidth(size.width() - a);
            break;
        case Side::Top:
        case Side::Bottom:
            size.setHeight(size.height() - a);
            break;
        case Side::None:
            break;
    }
    frame_->popoverPosition = position;
    switch (extentAxis(position)) {
        case Side::Left:
        case Side::Right:
            size.setWidth(size.width() + a);
            break;
        case Side::Top:
        case Side::Bottom:
            size.setHeight(size.height() + a);
            break;
        case Side::None:
            break;
    }
    const bool wasVisible = isVisible();
    // Noted before hide(), because a hidden window is no longer the active one and the focus could
    // not be given back afterwards.
    const bool wasActive = isActiveWindow();
    // Holds back painting until window, frame and content agree again, so no half-changed layout
    // shows up.
    setUpdatesEnabled(false);
    if (wasVisible) {
        hide();
    }
    const QPoint newAnchor = anchorInWidget(size).toPoint();
    setGeometry(QRect(oldAnchor - newAnchor, size.toSize()));
    frame_->setGeometry(rect());
    if (popoverContentView_ != nullptr) {
        const QRectF content = frame_->contentRectForFrameRect(QRectF(QPointF(0, 0), size));
        popoverContentView_->setGeometry(QRectF(content.x(),
                                                size.height() - content.y() - content.height(),
                                                content.width(), content.height())
                                             .toRect());
    }
    if (wasVisible) {
        show();
        if (wasActive) {
            activateWindow();
        }
    }
    setUpdatesEnabled(true);
    frame_->update();
}

// Resizes the window after the arrow height or distance grew by delta, keeping the edge on the
// arrow's side in place. The caller must store the new value in the frame first, because the
// content rectangle is computed from it here. Window sizes are whole pixels, so delta is rounded:
// 2.5 adds 3, while 0.4 adds nothing.
void ArrowPopoverWindow::changeArrowExtent(double delta) {
    QRect w = geometry();
    const int d = static_cast<int>(std::lround(delta));
    switch (ArrowPopoverWindowFrame::arrowSide(frame_->popoverPosition)) {
        case Side::Top:  // the tip at the top stays: the window grows downwards
            w.setHeight(w.height() + d);
            break;
        case Side::Left:
            w.setWidth(w.width() + d);
            break;
        case Side::Bottom:  // the tip at the bottom stays: the window grows upwards
            w.setTop(w.top() - d);
            break;
        case Side::Right:
            w.setLeft(w.left() - d);
            break;
        case Side::None:
            break;
    }
    setGeometry(w);
    frame_->setGeometry(rect());
    if (popoverContentView_ != nullptr) {
        const QRectF content = frame_->contentRectForFrameRect(QRectF(QPointF(0, 0), size()));
        popoverContentView_->setGeometry(QRectF(content.x(),
                                                height() - content.y() - content.height(),
                                                content.width(), content.height())
                                             .toRect());
    }
    frame_->update();
}

void ArrowPopoverWindow::setDistance(double distance) {
    const double d = distance - frame_->distance;
    if (d == 0) {
        return;
    }
    frame_->distance = distance;
    changeArrowExtent(d);
}

void ArrowPopoverWindow::setArrowHeight(double height) {
    const double d = height - frame_->arrowHeight;
    if (d == 0) {
        return;
    }
    frame_->arrowHeight = height;
    changeArrowExtent(d);
}

void ArrowPopoverWindow::setArrowWidth(double width) {
    frame_->arrowWidth = width;
    frame_->update();
}

void ArrowPopoverWindow::setCornerRadius(double radius) {
    frame_->cornerRadius = radius;
    frame_->update();
}

void ArrowPopoverWindow::setDrawsArrow(bool draws) {
    frame_->drawsArrow = draws;
    frame_->update();
}

void ArrowPopoverWindow::setDrawRoundCornerBesideArrow(bool round) {
    frame_->drawRoundCornerBesideArrow = round;
    frame_->update();
}

void ArrowPopoverWindow::setPopoverBackgroundColor(const QColor& color) {
    frame_->backgroundColor = color;
    frame_->update();
}

// --- ArrowPopover ---------------------------------------------------------------------------

namespace {

// Watches the toast's window and the application for the moments that close a toast.
class CloseWatcher : public QObject {
  public:
    CloseWatcher(QWidget* window, std::function<void()> resignedKey,
                 std::function<void()> appInactive)
        : resignedKey_(std::move(resignedKey)) {
        window->installEventFilter(this);
        // Using the watcher as context object ends the connection when the watcher dies, so the
        // callback cannot run after that.
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [appInactive = std::move(appInactive)](Qt::ApplicationState state) {
                    // Hidden and suspended count as inactive too, not just the plain inactive
                    // state.
                    if (state != Qt::ApplicationActive) {
                        appInactive();
                    }
                });
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowDeactivate) {
            resignedKey_();
        }
        // The event is merely observed; returning true would keep it from the window itself.
        return false;
    }

  private:
    std::function<void()> resignedKey_;
};

}  // namespace

// The sole way to build a popover. It guarantees shared ownership, which startCloseTimer and
// closePopover need for shared_from_this and weak_from_this. The constructor is private, so
// std::make_shared cannot be used here.
std::shared_ptr<ArrowPopover> ArrowPopover::initWithContentView(QWidget* view) {
    std::shared_ptr<ArrowPopover> popover(new ArrowPopover());
    popover->window_ = std::make_unique<ArrowPopoverWindow>();
    popover->window_->setContentView(view);
    // The popover owns the watcher, so a strong pointer in its callbacks would form a cycle and
    // the popover would never be freed.
    std::weak_ptr<ArrowPopover> weak = popover;
    popover->watcher_ = std::make_unique<CloseWatcher>(
        popover->window_.get(),
        [weak] {
            if (auto self = weak.lock(); self && self->closesWhenPopoverResignsKey) {
                self->closePopover();
            }
        },
        [weak] {
            if (auto self = weak.lock(); self && self->closesWhenApplicationBecomesInactive) {
                self->closePopover();
            }
        });
    return popover;
}

ArrowPopover::~ArrowPopover() {
    // The watcher goes first, so events caused by tearing down the window no longer reach the
    // callbacks.
    watcher_.reset();
    // The animation has no parent, so a fade still running must be freed here. If it has already
    // deleted itself, the QPointer is null and there is nothing to do.
    if (fade_) {
        fade_->stop();
        delete fade_;
    }
}

bool ArrowPopover::isVisible() const {
    return window_->isVisible();
}

// Changing a window flag makes Qt hide a visible window, so set the level before showing the
// toast.
void ArrowPopover::setLevel(int level) {
    const bool floating = level >= 3;
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
}

// Passing an empty function brings back the Qt timer. Closes already scheduled stay with the
// scheduler that took them.
void ArrowPopover::setScheduler(Scheduler next) {
    scheduler() = std::move(next);
}

// Earlier timers also hit a toast that is shown again. With calls at 0 and 600 ms, the first close
// comes at 1000 ms, just 400 ms into the second showing. A close that finds the window hidden does
// nothing.
void ArrowPopover::startCloseTimer() {
    // The timer keeps the popover alive until it fires.
    schedule(1000, [self = shared_from_this()] { self->closePopover(); });
}

void ArrowPopover::closePopover() {
    if (!window_->isVisible()) {
        return;
    }
    if (!animates) {
        window_->hide();
        return;
    }
    if (fade_) {
        return;  // already fading out
    }
    auto* fade = new QPropertyAnimation(window_.get(), "windowOpacity");
    fade->setDuration(kFadeMs);
    // Starts from the present opacity, so a window that is already partly transparent does not
    // jump back to full strength.
    fade->setStartValue(window_->windowOpacity());
    fade->setEndValue(0.0);
    std::weak_ptr<ArrowPopover> weak = weak_from_this();
    QObject::connect(fade, &QAbstractAnimation::finished, fade, [weak] {
        if (auto self = weak.lock()) {
            self->fadeEnded();
        }
    });
    fade_ = fade;
    // The animation deletes itself when it stops, which resets fade_ and allows the next fade to
    // start.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ArrowPopover::fadeEnded() {
    // The exact comparison works because the fade's end value is the literal 0.0. If the opacity
    // has been changed since, the window stays as it is.
    if (window_->windowOpacity() == 0.0) {
        // Hiding comes before restoring the opacity; the other way round the toast would flash up
        // once more. The restored value makes the next showing visible.
        window_->hide();
        window_->setWindowOpacity(1.0);
    }
}

void ArrowPopover::forceClosePopover() {
    window_->hide();
}

CustomPopover::CustomPopover(QWidget* parent) : QWidget(parent, Qt::Popup) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

CustomPopover::~CustomPopover() = default;

// Swaps the hosted view. Unlike the toast's window, this one just detaches the old view without
// deleting it, so whoever set it must dispose of it. Null empties the popover and keeps its size.
void CustomPopover::setContentView(QWidget* view) {
    if (content_ == view)
        return;
    if (content_ != nullptr) {
        layout()->removeWidget(content_);
        content_->setParent(nullptr);
    }
    content_ = view;
    if (view != nullptr) {
        layout()->addWidget(view);
        // Takes the larger value in each direction: a view of 200 x 50 with a minimum of 120 x 80
        // gives 200 x 80.
        resize(view->size().expandedTo(view->minimumSize()));
    }
}

// Centres the popover on the anchor, above it for kMinYEdge and below it for any other edge value.
// Without an anchor nothing is shown.
void CustomPopover::showRelativeToView(QWidget* anchor, int preferredEdge) {
    if (anchor == nullptr)
        return;
    // The view may have changed size since it was set, and the placement below relies on the
    // popover's final width and height.
    if (content_ != nullptr)
        resize(content_->size().expandedTo(content_->minimumSize()));
    const QRect frame(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. An anchor with top 100
    // and height 30 ends at row 129, so the popover opens at 130; above it, a popover 80 high
    // opens at 20.
    QPoint at(frame.center().x() - width() / 2,
              preferredEdge == kMinYEdge ? frame.top() - height() : frame.bottom() + 1);
    if (const QScreen* screen = anchor->screen()) {
        const QRect room = screen->availableGeometry();
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // does not allow. A popover larger than the screen therefore lines up with its left or top
        // edge. Lack of room shifts the popover, possibly over the anchor, but does not flip it to
        // the other side.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - height())));
    }
    move(at);
    show();
    raise();
}

// Hooking the hide event covers closePopover as well as a click outside, since both end in hiding
// the window. Listeners tell popovers apart by the sender pointer.
void CustomPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    NotificationCenter::defaultCenter().post(kDidCloseNotification, this);
}

}  // namespace quenda::app
