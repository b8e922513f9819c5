#pragma once

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <optional>
#include <vector>

class QWidget;
struct _XDisplay;  // Xlib's Display

namespace quenda::app {

// One window on screen as the capture sees it when it starts.
struct DesktopWindow {
    // The window with its frame, in the logical pixels of its root window.
    QRectF bounds;
    // -1 the desktop (never picked), 0 a normal window, 1 a dock, a window kept above the others
    // or one the window manager does not manage.
    int32_t layer = 0;
    // The root window of its X screen.
    unsigned long root = 0;
};

// What the X server tells of the desktop. Without an X11 display every answer is empty.
namespace DesktopWindows {
// The application's X11 connection; null without an X11 display.
_XDisplay* display();
// The visible windows of every X screen, front to back: the window manager's stacking list
// (_NET_CLIENT_LIST_STACKING) with the frames it draws (_NET_FRAME_EXTENTS); without a window
// manager, the mapped children of each root window.
std::vector<DesktopWindow> onScreenFrontToBack();
// The root window of the X screen that shows the (created) widget; 0 without X11.
unsigned long rootOf(const QWidget* widget);
// The pointer in the logical pixels of the root window; nothing when the pointer is on another
// X screen. Without X11, Qt's pointer position.
std::optional<QPointF> pointerOn(unsigned long root);
}  // namespace DesktopWindows

}  // namespace quenda::app
