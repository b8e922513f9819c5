/*
 * Paints the small pictures with QPainter in code. groupImage compares the name with a chain of
 * fixed names, draws the matching shape on a transparent square pixmap and returns it; groupIcon
 * wraps that result in a QIcon. Coordinates and pen widths are fractions of the side length, so
 * one set of numbers serves different sizes. Nothing is cached here, so a repeated request paints
 * again. QPixmap needs a running GUI application, which must exist before the first call.
 */
#include "app/groups/GroupImages.h"

#include <QPainter>
#include <QPainterPath>

namespace quenda::app {
namespace {

const QColor kBlue(0x3C, 0x8C, 0xE7);
const QColor kGrey(0x9A, 0xA0, 0xA8);
const QColor kLight(0xC8, 0xCC, 0xD2);

// Strokes an open path of two segments inside a square of side s. drawPath also fills with the
// painter's current brush; both callers leave the brush at the disc's own colour, so that fill
// does not show.
void tick(QPainter& p, double s, const QColor& colour) {
    QPen pen(colour, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    path.moveTo(s * 0.28, s * 0.52);
    path.lineTo(s * 0.44, s * 0.67);
    path.lineTo(s * 0.72, s * 0.36);
    p.drawPath(path);
}

// 1, 2 or 3 for "firstStep", "secondStep", "thirdStep" (also with "Disable"), else 0.
int stepNumber(const QString& name) {
    QString base = name;
    // One suffix of seven characters is cut: "secondStepDisable" becomes "secondStep" and gives 2,
    // while "Disable" alone becomes empty and gives 0.
    if (base.endsWith(QLatin1String("Disable")))
        base.chop(7);
    if (base == QLatin1String("firstStep"))
        return 1;
    if (base == QLatin1String("secondStep"))
        return 2;
    if (base == QLatin1String("thirdStep"))
        return 3;
    return 0;
}

}  // namespace

QPixmap groupImage(const QString& name, int size) {
    QPixmap pixmap(size, size);
    // The pixels of a new pixmap are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // A margin of a tenth on each side: for size 20 the disc spans 2 to 18, which leaves room for
    // the outer half of a ring's pen.
    const QRectF circle(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
    if (name == QLatin1String("addMembers")) {
        p.setPen(QPen(kGrey, s * 0.08, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(QRectF(s * 0.22, s * 0.12, s * 0.32, s * 0.32));
        // Angles count in sixteenths of a degree, counter-clockwise from three o'clock, so 180 *
        // 16 is the upper half. The lower half would pass the bottom edge (0.5 + 0.6 = 1.1).
        p.drawArc(QRectF(s * 0.08, s * 0.5, s * 0.6, s * 0.6), 0, 180 * 16);
        p.drawLine(QPointF(s * 0.78, s * 0.5), QPointF(s * 0.78, s * 0.86));
        p.drawLine(QPointF(s * 0.6, s * 0.68), QPointF(s * 0.96, s * 0.68));
    } else if (name == QLatin1String("searchMembers")) {
        p.setPen(QPen(kGrey, s * 0.09, Qt::SolidLine, Qt::RoundCap));
        p.drawEllipse(QRectF(s * 0.16, s * 0.16, s * 0.5, s * 0.5));
        p.drawLine(QPointF(s * 0.6, s * 0.6), QPointF(s * 0.86, s * 0.86));
    } else if (name == QLatin1String("DiscussGroupUnselectedContact")) {
        p.setPen(QPen(kLight, s * 0.07));
        p.drawEllipse(circle);
    } else if (name == QLatin1String("DiscussGroupSelectedContact")) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(circle);
        tick(p, s, Qt::white);
    } else if (name == QLatin1String("DiscussGroupDisableContact")) {
        p.setPen(Qt::NoPen);
        p.setBrush(kLight);
        p.drawEllipse(circle);
        tick(p, s, Qt::white);
    } else if (name == QLatin1String("DiscussGroupDeleteContact")) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGrey);
        p.drawEllipse(circle);
        p.setPen(QPen(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
        p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
    } else if (name == QLatin1String("expended") || name == QLatin1String("TopicCollapsed")) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGrey);
        QPainterPath arrow;
        if (name == QLatin1String("expended")) {
            arrow.moveTo(s * 0.25, s * 0.38);
            arrow.lineTo(s * 0.75, s * 0.38);
            arrow.lineTo(s * 0.5, s * 0.66);
        } else {
            arrow.moveTo(s * 0.38, s * 0.25);
            arrow.lineTo(s * 0.66, s * 0.5);
            arrow.lineTo(s * 0.38, s * 0.75);
        }
        arrow.closeSubpath();
        p.drawPath(arrow);
    } else if (name == QLatin1String("group_owner") || name == QLatin1String("group_admin")) {
        // A crown: gold for the owner, blue for an administrator.
        p.setPen(Qt::NoPen);
        p.setBrush(name == QLatin1String("group_owner") ? QColor(0xF5, 0xA6, 0x23) : kBlue);
        QPainterPath crown;
        crown.moveTo(s * 0.12, s * 0.78);
        crown.lineTo(s * 0.12, s * 0.3);
        crown.lineTo(s * 0.34, s * 0.5);
        crown.lineTo(s * 0.5, s * 0.2);
        crown.lineTo(s * 0.66, s * 0.5);
        crown.lineTo(s * 0.88, s * 0.3);
        crown.lineTo(s * 0.88, s * 0.78);
        crown.closeSubpath();
        p.drawPath(crown);
    } else if (const int step = stepNumber(name); step > 0) {
        // The wizard's step marks: a numbered disc, blue for the current step.
        p.setPen(Qt::NoPen);
        // stepNumber drops the suffix, so the full name is tested again for the colour:
        // "firstStepDisable" gets the light disc with a 1.
        p.setBrush(name.endsWith(QLatin1String("Disable")) ? kLight : QColor(32, 130, 242));
        p.drawEllipse(circle);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(static_cast<int>(s * 0.5));
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QString::number(step));
    } else {
        p.end();
        return {};
    }
    return pixmap;
}

QIcon groupIcon(const QString& name, int size) {
    // An unknown name gives a null pixmap, and the icon made from it is null too.
    return QIcon(groupImage(name, size));
}

}  // namespace quenda::app
