/*
 * Copies Qt's screen geometry into plain values on each call, so a result does not follow later
 * screen changes.
 */
#include "platform/ui/Screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quenda::ui::Screens {

namespace {

ScreenInfo infoOf(const QScreen* screen) {
    // Reached through main() when Qt has no primary screen: both rectangles are then empty, but
    // the ratio stays 1.0.
    if (screen == nullptr) {
        return {};
    }
    return {screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()};
}

}  // namespace

ScreenInfo main() {
    return infoOf(QGuiApplication::primaryScreen());
}

QList<ScreenInfo> all() {
    QList<ScreenInfo> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.append(infoOf(screen));
    }
    return screens;
}

ScreenInfo of(const QWidget* widget) {
    if (widget != nullptr && widget->screen() != nullptr) {
        return infoOf(widget->screen());
    }
    return main();
}

QRectF flipped(const QRectF& rect, qreal containerHeight) {
    // The height is subtracted because the opposite edge becomes the origin: in a container 100
    // high, y 10 with height 20 gives 70.
    return {rect.x(), containerHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

QRect flipped(const QRect& rect, int containerHeight) {
    return {rect.x(), containerHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

}  // namespace quenda::ui::Screens
