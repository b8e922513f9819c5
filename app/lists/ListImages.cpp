/*
 * Draws the lists' small pictures in code and keeps them by name. named() looks in the cache
 * first; on a miss make() tries the badges, the default portraits and at last the icon table,
 * whose drawings work in fractions of the side and so fit more than one size. A name that matches
 * nothing gives a null image, which is not cached and is therefore looked up again on the next
 * call.
 */
#include "app/lists/ListImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace quenda::app {

namespace {

using Draw = std::function<void(QPainter&, double size)>;

// The image starts fully transparent, so whatever the drawing leaves untouched lets the row behind
// show through. The size is only handed on to the drawing and need not equal the width, as with
// the badges.
QImage canvas(int width, int height, const Draw& draw, double size) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, size);
    return image;
}

// The white rim is s / 10 wide and centred on the ellipse's edge, so disc and rim together span
// 0.03 to 0.97 of the side and are not cut off. The colour and the mark are captured by value
// because the returned function outlives this call.
Draw dot(QColor fill, std::function<void(QPainter&, double)> mark = {}) {
    return [fill, mark](QPainter& p, double s) {
        p.setPen(QPen(Qt::white, s / 10));
        p.setBrush(fill);
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        // Without a mark the disc stays plain; calling an empty std::function would throw.
        if (mark) {
            mark(p, s);
        }
    };
}

void whiteBar(QPainter& p, double s) {
    p.fillRect(QRectF(s * 0.28, s * 0.44, s * 0.44, s * 0.12), Qt::white);
}
void clockHands(QPainter& p, double s) {
    p.setPen(QPen(Qt::white, s / 9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s / 2, s * 0.28), QPointF(s / 2, s / 2));
    p.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.68, s * 0.6));
}
void webMark(QPainter& p, double s) {
    p.setPen(QPen(Qt::white, s / 12));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.36, s * 0.24, s * 0.28, s * 0.52));
    p.drawLine(QPointF(s * 0.22, s / 2), QPointF(s * 0.78, s / 2));
}
void phoneMark(QPainter& p, double s) {
    // The disc's white pen is still set here and would make the mark wider than its 0.28 of the
    // side.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(s * 0.36, s * 0.24, s * 0.28, s * 0.52), s * 0.05, s * 0.05);
}

QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> images;
    return images;
}

const QColor kGreen(0x3C, 0xC4, 0x5A);
const QColor kGrey(0xA8, 0xA8, 0xA8);

// The table is built at the first call and stays constant afterwards. Its keys carry no size
// suffix, because make() strips "_10" before it looks here.
const QHash<QString, Draw>& icons() {
    static const QHash<QString, Draw> table = [] {
        QHash<QString, Draw> t;
        t["status_online_ready"] = dot(kGreen);
        t["status_online_ready_web"] = dot(kGreen, webMark);
        t["status_online_ready_phone"] = dot(kGreen, phoneMark);
        t["status_online_busy"] = dot(QColor(0xE9, 0x4B, 0x4B), whiteBar);
        t["status_online_leave"] = dot(QColor(0xF5, 0xA6, 0x23), clockHands);
        t["status_hide"] = [](QPainter& p, double s) {
            p.setPen(QPen(kGrey, s / 7));
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(s * 0.14, s * 0.14, s * 0.72, s * 0.72));
        };
        t["status_offline"] = dot(kGrey);
        t["status_unknown"] = dot(QColor(0xD0, 0xD0, 0xD0), [](QPainter& p, double s) {
            p.setPen(Qt::white);
            QFont font = p.font();
            // The size is cut to whole pixels: 9 on a 16-pixel icon and 12 on a 20-pixel one.
            font.setPixelSize(static_cast<int>(s * 0.6));
            font.setBold(true);
            p.setFont(font);
            p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("?"));
        });
        t["status_blocked"] = [](QPainter& p, double s) {
            p.setPen(QPen(QColor(0xE9, 0x4B, 0x4B), s / 8));
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.7, s * 0.7));
            p.drawLine(QPointF(s * 0.28, s * 0.28), QPointF(s * 0.72, s * 0.72));
        };
        t["status_notdisturb"] = [](QPainter& p, double s) {
            // The crescent is a disc minus a second circle set further up and to the right, which
            // leaves the lower left part standing.
            QPainterPath moon;
            moon.addEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
            QPainterPath bite;
            bite.addEllipse(QRectF(s * 0.36, s * 0.02, s * 0.66, s * 0.66));
            p.fillPath(moon.subtracted(bite), QColor(0x8E, 0x7C, 0xC3));
        };
        t["chatTop"] = [](QPainter& p, double s) {
            // The triangle covers the upper right half of the square, so it sits flush in a top
            // right corner.
            QPainterPath corner;
            corner.moveTo(0, 0);
            corner.lineTo(s, 0);
            corner.lineTo(s, s);
            corner.closeSubpath();
            p.fillPath(corner, QColor(0x37, 0x8A, 0xF2));
        };
        t["collapsed"] = [](QPainter& p, double s) {
            QPainterPath arrow;
            arrow.moveTo(s * 0.3, s * 0.2);
            arrow.lineTo(s * 0.75, s * 0.5);
            arrow.lineTo(s * 0.3, s * 0.8);
            arrow.closeSubpath();
            p.fillPath(arrow, QColor(0x88, 0x88, 0x88));
        };
        t["expended"] = [](QPainter& p, double s) {
            QPainterPath arrow;
            arrow.moveTo(s * 0.2, s * 0.3);
            arrow.lineTo(s * 0.8, s * 0.3);
            arrow.lineTo(s * 0.5, s * 0.75);
            arrow.closeSubpath();
            p.fillPath(arrow, QColor(0x88, 0x88, 0x88));
        };
        t["group_owner"] = [](QPainter& p, double s) {
            QPainterPath crown;
            crown.moveTo(s * 0.1, s * 0.8);
            crown.lineTo(s * 0.1, s * 0.3);
            crown.lineTo(s * 0.32, s * 0.52);
            crown.lineTo(s * 0.5, s * 0.2);
            crown.lineTo(s * 0.68, s * 0.52);
            crown.lineTo(s * 0.9, s * 0.3);
            crown.lineTo(s * 0.9, s * 0.8);
            crown.closeSubpath();
            p.fillPath(crown, QColor(0xF4, 0xC3, 0x27));
        };
        t["group_admin"] = [](QPainter& p, double s) {
            QPainterPath shield;
            shield.moveTo(s * 0.5, s * 0.08);
            shield.lineTo(s * 0.86, s * 0.22);
            shield.quadTo(s * 0.84, s * 0.72, s * 0.5, s * 0.94);
            shield.quadTo(s * 0.16, s * 0.72, s * 0.14, s * 0.22);
            shield.closeSubpath();
            p.fillPath(shield, QColor(0x38, 0x9A, 0xF2));
        };
        return t;
    }();
    return table;
}

// The badge has a fixed size, so its drawing ignores the size argument. A radius of 9 is half the
// height of 18 and turns both ends into half circles.
QImage badge(const QColor& color) {
    return canvas(
        23, 18,
        [color](QPainter& p, double) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawRoundedRect(QRectF(0, 0, 23, 18), 9, 9);
        },
        18);
}

// The colours of the discussion-group portraits, by the last digit of the uid.
const QColor kTopicColours[10] = {0xF4C327, 0x71D381, 0x389AF2, 0xBD6DE2, 0xF79F57,
                                  0xF96E75, 0x6EC7CC, 0x737EE0, 0xB4D344, 0x9EB6D8};

QImage portrait(const QColor& background, const Draw& figure) {
    return canvas(
        80, 80,
        [background, figure](QPainter& p, double s) {
            p.fillRect(QRectF(0, 0, s, s), background);
            figure(p, s);
        },
        80);
}

// x is the figure's centre in pixels, and the scale shrinks it towards the vertical middle. With s
// = 80, x = 40 and scale 1, the head is a circle 20.8 wide from (29.6, 17.6), and the shoulders
// are the upper half of a circle 40 wide from (20, 41.6), ending at 61.6.
void person(QPainter& p, double s, double x, double scale) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x - s * 0.13 * scale, s * (0.5 - 0.28 * scale), s * 0.26 * scale,
                         s * 0.26 * scale));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so 0 to 180 *
    // 16 is the upper half.
    p.drawChord(QRectF(x - s * 0.25 * scale, s * (0.5 + 0.02 * scale), s * 0.5 * scale,
                       s * 0.5 * scale),
                0, 180 * 16);
}

QImage make(const QString& name) {
    if (name == QLatin1String("cell_badge")) {
        return badge(QColor(0xF9, 0x4E, 0x4E));
    }
    if (name == QLatin1String("cell_badge_grey")) {
        return badge(QColor(0xB8, 0xB8, 0xB8));
    }
    if (name == QLatin1String("default_user_avatar")) {
        return portrait(QColor(0xC8, 0xCD, 0xD4),
                        [](QPainter& p, double s) { person(p, s, s / 2, 1.0); });
    }
    if (name.startsWith(QLatin1String("TopicDefaultPortrait_"))) {
        bool ok = false;
        // The prefix is 21 characters long, so the digit stands at index 21 and a valid name has
        // exactly 22. The length check below refuses forms that toInt() accepts, such as "07" or
        // "+7".
        const int digit = name.mid(21).toInt(&ok);
        if (!ok || digit < 0 || digit > 9 || name.size() != 22) {
            return {};
        }
        return portrait(kTopicColours[digit], [](QPainter& p, double s) {
            // At scale 0.7 the shoulders span 14 to 42 and 38 to 66 of the 80 pixels, so the two
            // figures overlap by 4 and read as a group.
            person(p, s, s * 0.35, 0.7);
            person(p, s, s * 0.65, 0.7);
        });
    }
    QString base = name;
    double size = 16;
    // The suffix asks for the 20-pixel drawing of the same icon: "status_offline_10" becomes
    // "status_offline" at 20, while the bare name gives 16. Each size is cached under its full
    // name.
    if (base.endsWith(QLatin1String("_10"))) {
        base.chop(3);
        size = 20;
    }
    const auto icon = icons().find(base);
    if (icon == icons().end()) {
        return {};
    }
    const int side = static_cast<int>(size);
    return canvas(side, side, *icon, size);
}

}  // namespace

// The returned QImage shares its pixels with the cached one until somebody writes to it; Qt then
// copies them, so a caller can paint on its image without changing the cache.
QImage ListImages::named(const QString& name) {
    auto it = cache().find(name);
    if (it != cache().end()) {
        return *it;
    }
    QImage image = make(name);
    if (!image.isNull()) {
        cache().insert(name, image);
    }
    return image;
}

// The test draws the picture if need be, so a known name is in the cache afterwards.
bool ListImages::has(const QString& name) {
    return !named(name).isNull();
}

}  // namespace quenda::app
