#include "app/chat/ChatHeaderIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include "app/toolkit/DrawnIcon.h"

namespace quenda::app {

QPixmap chatHeaderImage(const QString& fullName, int size) {
    return drawnIcon(fullName, size, 1.6, [size](QPainter& p, const QString& name, const QColor&) {
        const double s = size;
        auto person = [&](double cx, double cy, double r) {
            p.drawEllipse(QPointF(cx, cy - r * 0.9), r * 0.55, r * 0.55);
            QPainterPath body;
            body.moveTo(cx - r, cy + r);
            body.quadTo(cx, cy - r * 0.1, cx + r, cy + r);
            p.drawPath(body);
        };
        if (name == QLatin1String("create_topic")) {
            person(s * 0.4, s * 0.5, s * 0.25);
            p.drawLine(QPointF(s * 0.78, s * 0.35), QPointF(s * 0.78, s * 0.65));
            p.drawLine(QPointF(s * 0.63, s * 0.5), QPointF(s * 0.93, s * 0.5));
        } else if (name == QLatin1String("stranger_add_friend")) {
            person(s * 0.4, s * 0.5, s * 0.25);
            p.drawEllipse(QPointF(s * 0.78, s * 0.5), s * 0.14, s * 0.14);
            p.drawLine(QPointF(s * 0.78, s * 0.42), QPointF(s * 0.78, s * 0.58));
            p.drawLine(QPointF(s * 0.7, s * 0.5), QPointF(s * 0.86, s * 0.5));
        } else if (name == QLatin1String("public_panel")) {
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    p.drawRect(
                        QRectF(s * (0.2 + 0.32 * i), s * (0.2 + 0.32 * j), s * 0.26, s * 0.26));
        } else if (name == QLatin1String("sendmail")) {
            const QRectF r(s * 0.15, s * 0.27, s * 0.7, s * 0.46);
            p.drawRect(r);
            p.drawLine(r.topLeft(), QPointF(s * 0.5, s * 0.52));
            p.drawLine(QPointF(s * 0.5, s * 0.52), r.topRight());
        } else if (name == QLatin1String("filelist")) {
            p.drawRect(QRectF(s * 0.22, s * 0.15, s * 0.56, s * 0.7));
            for (double y : {0.35, 0.5, 0.65})
                p.drawLine(QPointF(s * 0.32, s * y), QPointF(s * 0.68, s * y));
        } else if (name == QLatin1String("members")) {
            person(s * 0.36, s * 0.52, s * 0.2);
            person(s * 0.66, s * 0.52, s * 0.2);
        } else if (name == QLatin1String("quit")) {
            p.drawLine(QPointF(s * 0.25, s * 0.2), QPointF(s * 0.25, s * 0.8));
            p.drawLine(QPointF(s * 0.25, s * 0.2), QPointF(s * 0.55, s * 0.2));
            p.drawLine(QPointF(s * 0.25, s * 0.8), QPointF(s * 0.55, s * 0.8));
            p.drawLine(QPointF(s * 0.42, s * 0.5), QPointF(s * 0.85, s * 0.5));
            p.drawLine(QPointF(s * 0.72, s * 0.38), QPointF(s * 0.85, s * 0.5));
            p.drawLine(QPointF(s * 0.72, s * 0.62), QPointF(s * 0.85, s * 0.5));
        } else if (name == QLatin1String("corpGroupIcon")) {
            p.setBrush(QColor(0x40, 0x8f, 0xe1));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(1, 1, s - 2, s - 2), 3, 3);
            p.setPen(QPen(Qt::white, 1.4));
            p.drawRect(QRectF(s * 0.3, s * 0.28, s * 0.4, s * 0.5));
        }
    });
}

QIcon chatHeaderButtonIcon(const QString& name) {
    QIcon icon(chatHeaderImage(name));
    icon.addPixmap(chatHeaderImage(name + QStringLiteral("_h")), QIcon::Active);
    icon.addPixmap(chatHeaderImage(name + QStringLiteral("_h")), QIcon::Selected);
    return icon;
}

QString nameInitial(const QString& displayName) {
    if (displayName.isEmpty())
        return QStringLiteral("?");
    const bool pair = displayName.size() > 1 && displayName.at(0).isHighSurrogate() &&
                      displayName.at(1).isLowSurrogate();
    return displayName.left(pair ? 2 : 1).toUpper();
}

QPixmap portraitPlaceholder(const QString& displayName, int size) {
    const QString initial = nameInitial(displayName);
    const uint hue = qHash(displayName) % 360;
    // Switching chats draws the same few placeholders again and again: keep them.
    const QString key = QStringLiteral("chat-portrait:%1:%2:%3").arg(size).arg(hue).arg(initial);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv(static_cast<int>(hue), 90, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, size, size));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(size / 2);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, initial);
    p.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QPixmap presenceDot(bool online) {
    const QString key = online ? QStringLiteral("chat-presence:on") : QStringLiteral("chat-presence:off");
    QPixmap dot;
    if (QPixmapCache::find(key, &dot))
        return dot;
    dot = QPixmap(10, 10);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(online ? QColor(0x3c, 0xc4, 0x5a) : QColor(0xb0, 0xb4, 0xb8));
    painter.setPen(Qt::white);
    painter.drawEllipse(QRectF(0.5, 0.5, 9, 9));
    painter.end();
    QPixmapCache::insert(key, dot);
    return dot;
}

}  // namespace quenda::app
