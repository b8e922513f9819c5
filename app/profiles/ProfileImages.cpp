/*
 * Draws the small pictures of the profile windows in code and keeps them by name, so a picture is
 * painted on its first request and served from the cache afterwards. The painters share one canvas
 * maker that works at double resolution. Portrait bytes are decoded here too, with the default
 * avatar as the fallback. The cache has no lock, so calls must come from one thread.
 */
#include "app/profiles/ProfileImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <optional>
#include <vector>

#include "app/lists/ListImages.h"

namespace quenda::app {
namespace {

QImage canvas(int side) {
    // For side 12 this is 24 x 24 pixels at ratio 2, so painters use coordinates from 0 to 12.
    QImage image(side * 2, side * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    image.fill(Qt::transparent);
    return image;
}

QImage closeButton(QColor fill) {
    QImage image = canvas(12);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // No pen for the disc, or it would get an outline; the cross below sets its own.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    p.setPen(QPen(QColor(90, 20, 20), 1.3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 4), QPointF(8, 8));
    p.drawLine(QPointF(8, 4), QPointF(4, 8));
    return image;
}

QImage pencil() {
    QImage image = canvas(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 130, 140), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 12), QPointF(11.5, 4.5));
    p.drawLine(QPointF(3.5, 12.5), QPointF(5.5, 12.5));
    p.drawLine(QPointF(10, 3), QPointF(13, 6));
    return image;
}

QImage logo() {
    QImage image = canvas(16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2E, 0x86, 0xDE));
    p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    p.setPen(QPen(Qt::white, 1.6));
    p.drawLine(QPointF(5, 4), QPointF(5, 12));
    p.drawLine(QPointF(5, 8), QPointF(11, 4));
    p.drawLine(QPointF(6.5, 7), QPointF(11, 12));
    return image;
}

}  // namespace

QImage profileImage(const QString& name) {
    static QHash<QString, QImage> cache;
    if (auto it = cache.find(name); it != cache.end())
        return *it;
    QImage image;
    if (name == QLatin1String("button_red_close_btn"))
        image = closeButton(QColor(0xFC, 0x5F, 0x57));
    else if (name == QLatin1String("button_red_close_btn_down"))
        image = closeButton(QColor(0xD0, 0x45, 0x3E));
    else if (name == QLatin1String("button_red_close_btn_over"))
        image = closeButton(QColor(0xFF, 0x7A, 0x72));
    else if (name == QLatin1String("attibutecanedit"))
        image = pencil();
    else if (name == QLatin1String("korvalogo"))
        image = logo();
    else if (name == QLatin1String("default_user_avatar.png") ||
             name == QLatin1String("default_user_avatar"))
        image = ListImages::named(QStringLiteral("default_user_avatar"));
    // Only a real picture is kept: an unknown name, or an avatar that came back null, is tried
    // again at the next request.
    if (!image.isNull())
        cache.insert(name, image);
    return image;
}

QImage portraitOrDefault(const std::optional<std::vector<uint8_t>>& data) {
    QImage image;
    // Bytes that can't be decoded leave the image null, which selects the avatar below just as
    // missing bytes do.
    if (data && !data->empty())
        image.loadFromData(data->data(), static_cast<int>(data->size()));
    return image.isNull() ? profileImage(QStringLiteral("default_user_avatar.png")) : image;
}

}  // namespace quenda::app
