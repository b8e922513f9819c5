/*
 * Asks the X server which windows are on screen, where they lie and where the pointer is, for the
 * screen capture. For each X screen the list comes from the window manager's stacking property or,
 * without such a manager, from the children of the root window; both ways end in DesktopWindow
 * records in logical pixels. Windows may vanish between two requests, so the listing runs under an
 * error handler that ignores errors. That handler is global to the process, and the previous one
 * is put back before returning.
 */
#include "app/capture/DesktopWindows.h"

#include <QCursor>
#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quenda::app {
namespace {

double pixelRatio() {
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

// A property of 32-bit items (Xlib hands them back as longs).
std::vector<unsigned long> cardinals(Display* dpy, Window w, const char* name, Atom type) {
    std::vector<unsigned long> values;
    // The True argument looks the atom up without creating it. A name the server does not know
    // cannot be on any window, so the answer is empty.
    Atom property = XInternAtom(dpy, name, True);
    if (property == None)
        return values;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 4096 items and leaves the property in place. The format must be 32 because the
    // bytes are then read as an array of longs; a property of another type yields no items.
    if (XGetWindowProperty(dpy, w, property, 0, 4096, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr)
        XFree(data);
    return values;
}

bool hasAtom(const std::vector<unsigned long>& atoms, Display* dpy, const char* name) {
    Atom atom = XInternAtom(dpy, name, True);
    if (atom == None)
        return false;
    for (unsigned long a : atoms)
        if (a == atom)
            return true;
    return false;
}

// A window manager that follows EWMH: its check window names itself.
bool managedDesktop(Display* dpy, Window root) {
    auto check = cardinals(dpy, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return !check.empty() && check.front() != 0;
}

// The window's rectangle in root coordinates; nothing when it is gone or not viewable.
std::optional<QRect> viewableRect(Display* dpy, Window root, Window w, bool* overrideRedirect) {
    XWindowAttributes attributes;
    // IsViewable also requires the ancestors to be mapped, so a window inside an unmapped frame is
    // left out.
    if (XGetWindowAttributes(dpy, w, &attributes) == 0 || attributes.map_state != IsViewable)
        return std::nullopt;
    if (overrideRedirect != nullptr)
        *overrideRedirect = attributes.override_redirect != 0;
    int x = 0, y = 0;
    Window child = 0;
    // The window may sit inside a manager's frame, where its own x and y are relative to that
    // frame, so its origin is translated to the root.
    if (!XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child))
        return std::nullopt;
    // The translated point lies inside the border. With an origin of (50, 60), a width of 100 and
    // a border of 2, the rectangle starts at (48, 58) and is 104 wide.
    return QRect(x - attributes.border_width, y - attributes.border_width,
                 attributes.width + 2 * attributes.border_width,
                 attributes.height + 2 * attributes.border_width);
}

QRectF logical(const QRect& r) {
    const double ratio = pixelRatio();
    return QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio);
}

// Errors of windows that vanish while the list is read are expected; they must not end the
// program.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

void managedWindows(Display* dpy, Window root, std::vector<DesktopWindow>& out) {
    auto stacking = cardinals(dpy, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    // Bottom to top in the property; the capture wants front to back.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const Window w = *it;
        auto rect = viewableRect(dpy, root, w, nullptr);
        if (!rect)
            continue;
        const auto state = cardinals(dpy, w, "_NET_WM_STATE", XA_ATOM);
        if (hasAtom(state, dpy, "_NET_WM_STATE_HIDDEN"))
            continue;
        const auto extents = cardinals(dpy, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        // The extents come as left, right, top, bottom, while adjusted() takes left, top, right,
        // bottom. Extents 1, 1, 24, 1 turn a 400 by 300 window at (100, 100) into one of 402 by
        // 325 at (99, 76). Without four values the bare window is used.
        if (extents.size() == 4)
            rect = rect->adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]),
                                  int(extents[3]));
        const auto types = cardinals(dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
        DesktopWindow window;
        window.bounds = logical(*rect);
        window.root = root;
        // The desktop type is tested first, so a desktop window stays at -1 even if it is also
        // marked as kept above.
        if (hasAtom(types, dpy, "_NET_WM_WINDOW_TYPE_DESKTOP"))
            window.layer = -1;
        else if (hasAtom(types, dpy, "_NET_WM_WINDOW_TYPE_DOCK") ||
                 hasAtom(state, dpy, "_NET_WM_STATE_ABOVE"))
            window.layer = 1;
        out.push_back(window);
    }
}

void rootChildren(Display* dpy, Window root, std::vector<DesktopWindow>& out) {
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, root, &rootReturn, &parent, &children, &count))
        return;
    // Bottom to top from the server.
    for (unsigned int i = count; i-- > 0;) {
        bool overrideRedirect = false;
        auto rect = viewableRect(dpy, root, children[i], &overrideRedirect);
        if (!rect)
            continue;
        DesktopWindow window;
        window.bounds = logical(*rect);
        window.root = root;
        window.layer = overrideRedirect ? 1 : 0;
        out.push_back(window);
    }
    if (children != nullptr)
        XFree(children);
}

}  // namespace

namespace DesktopWindows {

Display* display() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}


std::vector<DesktopWindow> onScreenFrontToBack() {
    std::vector<DesktopWindow> windows;
    Display* dpy = display();
    if (dpy == nullptr)
        return windows;
    XSync(dpy, False);
    auto* previous = XSetErrorHandler(ignoreErrors);
    for (int screen = 0; screen < ScreenCount(dpy); ++screen) {
        const Window root = RootWindow(dpy, screen);
        // The choice is made per screen, and the screens are appended in turn: the order is front
        // to back within one root, not across roots.
        if (managedDesktop(dpy, root))
            managedWindows(dpy, root, windows);
        else
            rootChildren(dpy, root, windows);
    }
    // Brings in the errors of the requests above while ignoreErrors is still installed; Xlib's
    // default handler would end the program.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return windows;
}

unsigned long rootOf(const QWidget* widget) {
    Display* dpy = display();
    // The created test comes before winId(), which would otherwise create a native window just to
    // answer the question.
    if (dpy == nullptr || widget == nullptr || !widget->testAttribute(Qt::WA_WState_Created))
        return 0;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy, static_cast<Window>(widget->winId()), &attributes) == 0)
        return 0;
    return attributes.root;
}

std::optional<QPointF> pointerOn(unsigned long root) {
    Display* dpy = display();
    // Zero is what rootOf returns when it has no answer, so its result can be passed straight in.
    if (dpy == nullptr || root == 0)
        return QPointF(QCursor::pos());
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(dpy, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
        return std::nullopt;
    const double ratio = pixelRatio();
    return QPointF(rootX / ratio, rootY / ratio);
}

}  // namespace DesktopWindows

}  // namespace quenda::app
