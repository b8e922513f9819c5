/*
 * Paints the notify box's icons and button faces in code and hands them out by name. A lookup
 * tries the cache first, then make(), which chooses size and colour and passes them to one of the
 * painting functions. Those start from a transparent double-density canvas, so their coordinates
 * are logical units, not pixels. The cache is a function-local static without a lock, so lookups
 * have to stay on one thread.
 */
#include "app/notifybox/NotifyBoxImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace quenda::app::NotifyBoxImages {
namespace {

constexpr int kScale = 2;  // drawn at twice the size, for sharp scaling

QImage canvas(int w, int h) {
    QImage image(w * kScale, h * kScale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // With the ratio set before a painter opens, canvas(40, 40) holds 80 x 80 pixels but is still
    // drawn on as 40 x 40.
    image.setDevicePixelRatio(kScale);
    return image;
}

QImage boxPortrait(const QColor& colour, bool group) {
    QImage image = canvas(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, 0, 40, 40));
    p.setBrush(Qt::white);
    // An envelope with one or two heads on it.
    p.drawRoundedRect(QRectF(9, 14, 22, 15), 2, 2);
    // The flap is two strokes in the disc's own colour meeting at (20, 23), so it reads as cut out
    // of the white envelope.
    p.setPen(QPen(colour, 1.6));
    p.drawLine(QPointF(9.5, 15), QPointF(20, 23));
    p.drawLine(QPointF(30.5, 15), QPointF(20, 23));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    if (group) {
        p.drawEllipse(QRectF(11, 6, 7, 7));
        p.drawEllipse(QRectF(22, 6, 7, 7));
    } else {
        p.drawEllipse(QRectF(16.5, 5, 7, 7));
    }
    return image;
}

// Starts from a fully rounded rectangle and squares each side whose bit is missing by laying a
// plain half over it. With corners 1, bit 2 is missing, so the right half is squared and the left
// stays round.
QImage buttonFace(int w, int h, const QColor& colour, int corners) {
    // corners: 1 left rounded, 2 right rounded, 3 both
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);  // the squared halves add to the rounded shape
    path.addRoundedRect(QRectF(0, 0, w, h), 3, 3);
    if (!(corners & 1))
        path.addRect(QRectF(0, 0, w / 2.0, h));
    if (!(corners & 2))
        path.addRect(QRectF(w / 2.0, 0, w / 2.0, h));
    p.drawPath(path.simplified());
    if (corners == 2) {
        // The arrow of the split button's menu part.
        p.setBrush(Qt::white);
        QPolygonF arrow;
        arrow << QPointF(w / 2.0 - 4, h / 2.0 - 2) << QPointF(w / 2.0 + 4, h / 2.0 - 2)
              << QPointF(w / 2.0, h / 2.0 + 3);
        p.drawPolygon(arrow);
        p.setPen(QPen(QColor(255, 255, 255, 110), 1));
        p.drawLine(QPointF(0.5, 3), QPointF(0.5, h - 3));
    }
    return image;
}

QImage corner() {
    QImage image = canvas(12, 12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xD2, 0xD2, 0xD2), 1));
    p.setBrush(QColor(0x56, 0x9D, 0xF0));
    p.drawEllipse(QRectF(1, 1, 10, 10));
    return image;
}

QImage make(const QString& name) {
    const QColor normal(0x3F, 0x8C, 0xE8);
    const QColor down(0x2C, 0x6F, 0xC2);
    if (name == QLatin1String("boxgroup"))
        return boxPortrait(QColor(0x4F, 0xB2, 0x8B), true);
    if (name == QLatin1String("boxfriend"))
        return boxPortrait(QColor(0xF0, 0xA0, 0x3C), false);
    if (name == QLatin1String("boxcorner"))
        return corner();
    // The split faces are 50 and 18 wide, so side by side they match the plain button's 68.
    if (name == QLatin1String("buttonbk"))
        return buttonFace(68, 25, normal, 3);
    if (name == QLatin1String("buttonbk_down"))
        return buttonFace(68, 25, down, 3);
    if (name == QLatin1String("buttonbk_left"))
        return buttonFace(50, 25, normal, 1);
    if (name == QLatin1String("buttonbk_left_down"))
        return buttonFace(50, 25, down, 1);
    if (name == QLatin1String("buttonbk_right"))
        return buttonFace(18, 25, normal, 2);
    if (name == QLatin1String("buttonbk_right_down"))
        return buttonFace(18, 25, down, 2);
    return {};
}

}  // namespace

QImage named(const QString& name) {
    static QHash<QString, QImage> cache;
    auto it = cache.find(name);
    if (it != cache.end())
        return *it;
    QImage image = make(name);
    // A null image is not stored, so unknown names cannot grow the cache.
    if (!image.isNull())
        cache.insert(name, image);
    return image;
}

}  // namespace quenda::app::NotifyBoxImages
