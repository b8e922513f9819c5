#include "app/capture/SnipUtil.h"

#include <QPixmap>
#include <QScreen>

namespace quenda::app {

QImage SnipUtil::screenShot(QScreen* screen) {
    if (screen == nullptr)
        return {};
    const QPixmap shot = screen->grabWindow(0);
    if (shot.isNull())
        return {};
    // The pixmap's own pixels, not copied: a screen of depth 24 is grabbed as RGB32 already,
    // which the capture windows draw without blending.
    QImage image = shot.toImage();
    if (image.format() != QImage::Format_RGB32)
        image = std::move(image).convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(shot.devicePixelRatio());
    return image;
}

bool SnipUtil::isPointInRect(QPointF p, const QRectF& r) {
    // A rectangle with a negative size holds no point.
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() &&
           p.y() < r.y() + r.height();
}

double SnipUtil::pointDistance(QPointF a, QPointF b) {
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return dx * dx + dy * dy;
}

QRectF SnipUtil::uniformRect(const QRectF& rect) {
    double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return QRectF(x, y, w, h);
}

QRectF SnipUtil::rectToZero(const QRectF& rect) {
    return QRectF(0, 0, rect.width(), rect.height());
}

QPointF SnipUtil::handlePoint(int index, const QRectF& r) {
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    switch (index) {
        case 0: return {x, y};
        case 1: return {x + w / 2, y};
        case 2: return {x + w, y};
        case 3: return {x, y + h / 2};
        case 4: return {x + w, y + h / 2};
        case 5: return {x, y + h};
        case 6: return {x + w / 2, y + h};
        case 7: return {x + w, y + h};
        default: return {0, 0};
    }
}

bool SnipUtil::sameInWholePixels(const QRectF& a, const QRectF& b) {
    return int(a.x()) == int(b.x()) && int(a.y()) == int(b.y()) &&
           int(a.width()) == int(b.width()) && int(a.height()) == int(b.height());
}

}  // namespace quenda::app
