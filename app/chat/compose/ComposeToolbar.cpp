/*
 * Draws the compose toolbar's icons from vector shapes and shows them on flat buttons. A button
 * asks composeToolbarImage for its plain and its "_h" picture once, when it is made; painting then
 * only picks between the two stored pixmaps. ComposeToolbarSlots::shared is separate from the
 * drawing: it gives the one object through which other parts hand in their toolbar actions.
 */
#include "app/chat/compose/ComposeToolbar.h"

#include <QPainter>
#include <QPainterPath>

#include "app/toolkit/DrawnIcon.h"

namespace quenda::app {

// The object is built on the first call, so it can be filled during start-up whatever the order of
// static initialisation. Callers get a reference to the same object, not a copy.
ComposeToolbarSlots& ComposeToolbarSlots::shared() {
    static ComposeToolbarSlots shared;
    return shared;
}

// The branches test the name that drawnIcon passes to the lambda, not fullName, and know the bare
// names only. A name without a branch draws no shape.
QPixmap composeToolbarImage(const QString& fullName, int size) {
    return drawnIcon(
        fullName, size, 1.5, [size](QPainter& p, const QString& name, const QColor& ink) {
            // The drawings fill the middle 18 of 30 points.
            const double s = size;
            // One unit is a thirtieth of the side, so the shapes scale with it: the face's radius
            // of 8 units is 8 at size 30 and 16 at size 60. Doubles keep odd sizes centred, as 25
            // gives 12.5.
            const double u = s / 30.0;
            const QPointF c(s / 2, s / 2);
            if (name == QLatin1String("face")) {
                p.drawEllipse(c, 8 * u, 8 * u);
                // Set only after the outline circle, because drawEllipse fills with the current
                // brush; the eyes are to be solid, the face is not.
                p.setBrush(ink);
                p.drawEllipse(QPointF(c.x() - 3 * u, c.y() - 2.5 * u), 0.9 * u, 0.9 * u);
                p.drawEllipse(QPointF(c.x() + 3 * u, c.y() - 2.5 * u), 0.9 * u, 0.9 * u);
                p.setBrush(Qt::NoBrush);
                // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. From
                // 200 over 140 degrees the arc passes 270, the lowest point, which makes a smile.
                p.drawArc(QRectF(c.x() - 4.5 * u, c.y() - 3 * u, 9 * u, 8 * u), 200 * 16, 140 * 16);
            } else if (name == QLatin1String("image")) {
                // At size 30 the centre is 15,15, so the frame runs from 6 to 24 across and from 8
                // to 22 down.
                const QRectF frame(c.x() - 9 * u, c.y() - 7 * u, 18 * u, 14 * u);
                p.drawRoundedRect(frame, 1.5 * u, 1.5 * u);
                QPainterPath hills;
                hills.moveTo(frame.left() + 1 * u, frame.bottom() - 2 * u);
                hills.lineTo(c.x() - 3 * u, c.y() - 1 * u);
                hills.lineTo(c.x() + 1 * u, c.y() + 3 * u);
                hills.lineTo(c.x() + 4 * u, c.y() + 0.5 * u);
                hills.lineTo(frame.right() - 1 * u, frame.bottom() - 2 * u);
                p.drawPath(hills);
                p.drawEllipse(QPointF(c.x() + 4 * u, c.y() - 3.5 * u), 1.5 * u, 1.5 * u);
            } else if (name == QLatin1String("capture")) {
                // Scissors: two rings and two crossed blades.
                p.drawEllipse(QPointF(c.x() - 4.5 * u, c.y() + 5 * u), 2.6 * u, 2.6 * u);
                p.drawEllipse(QPointF(c.x() + 4.5 * u, c.y() + 5 * u), 2.6 * u, 2.6 * u);
                p.drawLine(QPointF(c.x() - 3 * u, c.y() + 3 * u),
                           QPointF(c.x() + 5 * u, c.y() - 8.5 * u));
                p.drawLine(QPointF(c.x() + 3 * u, c.y() + 3 * u),
                           QPointF(c.x() - 5 * u, c.y() - 8.5 * u));
            } else if (name == QLatin1String("sendfile")) {
                // A folder with an arrow going out of it.
                QPainterPath folder;
                folder.moveTo(c.x() - 9 * u, c.y() + 7 * u);
                folder.lineTo(c.x() - 9 * u, c.y() - 6 * u);
                folder.lineTo(c.x() - 3.5 * u, c.y() - 6 * u);
                folder.lineTo(c.x() - 1.5 * u, c.y() - 4 * u);
                folder.lineTo(c.x() + 9 * u, c.y() - 4 * u);
                folder.lineTo(c.x() + 9 * u, c.y() + 7 * u);
                // Closing the path draws the folder's bottom edge, from the lower right corner
                // back to the start.
                folder.closeSubpath();
                p.drawPath(folder);
                p.drawLine(QPointF(c.x(), c.y() + 4.5 * u), QPointF(c.x(), c.y() - 1.5 * u));
                p.drawLine(QPointF(c.x() - 3 * u, c.y() + 1.5 * u),
                           QPointF(c.x(), c.y() - 1.5 * u));
                p.drawLine(QPointF(c.x() + 3 * u, c.y() + 1.5 * u),
                           QPointF(c.x(), c.y() - 1.5 * u));
            } else if (name == QLatin1String("mesmgr")) {
                // A clock: the message history.
                p.drawEllipse(c, 8 * u, 8 * u);
                p.drawLine(c, QPointF(c.x(), c.y() - 5 * u));
                p.drawLine(c, QPointF(c.x() + 3.5 * u, c.y() + 2 * u));
            }
        });
}

ComposeToolBarButton::ComposeToolBarButton(const QString& imageName, const QString& toolTip,
                                           QWidget* parent)
    : QAbstractButton(parent),
      imageName_(imageName),
      normal_(composeToolbarImage(imageName, kSize)),
      pressed_(composeToolbarImage(imageName + QStringLiteral("_h"), kSize)) {
    setObjectName(imageName);
    setFixedSize(kSize, kSize);
    setToolTip(toolTip);
    // A click leaves the keyboard focus where it was, so typing can go on in the editor.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void ComposeToolBarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!isEnabled())
        p.setOpacity(0.4);
    // isDown() is true only while the button is held, so the pressed look goes away on release.
    p.drawPixmap(0, 0, isDown() ? pressed_ : normal_);
}

}  // namespace quenda::app
