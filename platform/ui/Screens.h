#pragma once

#include <QList>
#include <QRect>

class QWidget;

namespace quenda::ui {

// One screen as the windows see it: its whole area, the area left free by panels and docks, and
// its device pixel ratio (2 on a high-resolution screen).
struct ScreenInfo {
    QRect frame;
    QRect visibleFrame;
    qreal devicePixelRatio = 1.0;
};

namespace Screens {
// The primary screen; an empty info when there is no screen.
ScreenInfo main();
QList<ScreenInfo> all();
// The screen that shows most of the widget (the primary screen when it shows on none).
ScreenInfo of(const QWidget* widget);

// Layouts give frames with the origin at the bottom left of their container and y growing
// upwards; Qt's origin is the top left. These convert a rectangle between the two, inside a
// container of the given height (the conversion is its own inverse).
QRectF flipped(const QRectF& rect, qreal containerHeight);
QRect flipped(const QRect& rect, int containerHeight);
}  // namespace Screens

}  // namespace quenda::ui
