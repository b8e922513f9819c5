/*
 * Draws the annotation shapes of a capture, on screen while the user annotates and later into the
 * finished picture. Shapes are kept in global coordinates, and both ways share drawShape,
 * differing only in the offset they subtract. Changing the shapes or the current one does not
 * schedule a repaint here; that is left to the caller.
 */
#include "app/capture/DrawPathView.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/capture/SnipManager.h"
#include "app/capture/SnipUtil.h"

namespace quenda::app {
namespace {

// Both drawing ways begin here, so the picture gets the same pen as the screen.
void prepare(QPainter& painter, const QRectF& clip) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(clip);
    QPen pen(Qt::red);
    pen.setWidthF(4.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

}  // namespace

DrawPathView::DrawPathView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("drawPathView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Window origin plus pos() is the layer's global origin as long as the layer is a direct child of
// its window. With the window at (1920, 0) and the layer at (100, 50), the global point (2120,
// 250) becomes (100, 200).
QRectF DrawPathView::rectFromScreen(const QRectF& rect) const {
    const QPointF windowOrigin = window()->geometry().topLeft();
    return rect.translated(-windowOrigin - QPointF(pos()));
}

void DrawPathView::drawShape(QPainter& painter, const DrawPathInfo& info, QPointF offset) {
    // Width and height keep their sign when the drag went left or up; the arrow needs it for its
    // direction.
    const QRectF r(info.startPoint - offset, QSizeF(info.endPoint.x() - info.startPoint.x(),
                                                    info.endPoint.y() - info.startPoint.y()));
    switch (info.drawType) {
        case 0:
        case 1: {
            const QRectF u = SnipUtil::uniformRect(r);
            if (u.width() * u.width() < 0.01)
                return;
            painter.setBrush(Qt::NoBrush);
            if (info.drawType == 0)
                painter.drawRect(u);
            else
                painter.drawEllipse(u);
            return;
        }
        case 2: {
            // An arrow is dropped only when it is short both ways: 3 by 4 is skipped, 3 by 40 is
            // drawn.
            if (std::abs(r.width()) < 5 && std::abs(r.height()) < 5)
                return;
            const double length = std::sqrt(r.width() * r.width() + r.height() * r.height());
            // The arrow is built along the x axis and then turned and moved into place. A drag of
            // 30 by 40 gives length 50, barbs at (42, 5) and (42, -5), and a turn of about 53
            // degrees.
            QPainterPath arrow(QPointF(0, 0));
            arrow.lineTo(length, 0);
            arrow.lineTo(length - 8, 5);
            arrow.lineTo(length - 2, 0);
            arrow.lineTo(length - 8, -5);
            arrow.lineTo(length, 0);
            arrow.closeSubpath();
            QTransform transform;
            transform.translate(r.x(), r.y());
            transform.rotateRadians(std::atan2(r.height(), r.width()));
            const QPainterPath placed = transform.map(arrow);
            painter.fillPath(placed, painter.pen().color());
            painter.drawPath(placed);
            return;
        }
        default:
            return;
    }
}

void DrawPathView::drawCommentInRect(QPainter& painter, const QRectF& clip) const {
    prepare(painter, clip);
    const QPointF offset = window()->geometry().topLeft() + QPointF(pos());
    for (const DrawPathInfo& info : rectArray_)
        drawShape(painter, info, offset);
}

void DrawPathView::drawFinishCommentInRect(QPainter& painter, const QRectF& clip,
                                           QPointF origin) const {
    prepare(painter, clip);
    for (const DrawPathInfo& info : rectArray_)
        drawShape(painter, info, origin);
}

void DrawPathView::paintEvent(QPaintEvent*) {
    if (SnipManager::sharedInstance().captureState() != kCaptureAnnotating)
        return;
    QPainter painter(this);
    drawCommentInRect(painter, QRectF(rect()));
    // Relies on the pen and clip that drawCommentInRect left on the painter, and comes last so
    // that the dragged shape lies on top.
    if (currentInfo_)
        drawShape(painter, *currentInfo_, window()->geometry().topLeft() + QPointF(pos()));
}

}  // namespace quenda::app
