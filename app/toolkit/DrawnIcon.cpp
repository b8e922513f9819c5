/*
 * Prepares a transparent square pixmap and a painter, then leaves the actual strokes to the
 * caller's function.
 */
#include "app/toolkit/DrawnIcon.h"

#include <QPainter>
#include <QPen>

namespace quenda::app {

QPixmap drawnIcon(
    const QString& fullName, int size, double penWidth,
    const std::function<void(QPainter& p, const QString& name, const QColor& ink)>& draw) {
    // "mute_h" is drawn as "mute" in blue ink, so one drawing serves both states.
    const bool pressed = fullName.endsWith(QStringLiteral("_h"));
    const QString name = pressed ? fullName.left(fullName.size() - 2) : fullName;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = pressed ? QColor(0x2d, 0x6f, 0xc0) : QColor(0x70, 0x78, 0x80);
    p.setPen(QPen(ink, penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p, name, ink);
    // The painter must let go of the pixmap before it is returned.
    p.end();
    return pixmap;
}

}  // namespace quenda::app
