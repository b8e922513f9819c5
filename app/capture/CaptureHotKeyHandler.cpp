/*
 * Turns two system-wide X11 keys into the start and the end of a screen capture. Registering a key
 * grabs it on the root windows; the X server then sends its presses to this client, where a native
 * event filter recognises them and queues the action on the main thread. The same filter tells
 * SnipManager when the workspace changes. The state of both keys and the single filter are globals
 * without a lock, so calls belong on one thread. registerHotKey() without an argument has to come
 * first, as it alone installs the filter.
 */
#include "app/capture/CaptureHotKeyHandler.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <xcb/xcb.h>

#include "app/capture/DesktopWindows.h"
#include "app/capture/SnipManager.h"
#include "platform/ui/OnMain.h"
#include "runtime/log/LogHelper.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quenda::app {
namespace {

// `grabbed` says that a grab was asked for, `refused` that the server turned down at least one
// combination of it. Both can be true together: a partly refused key still counts as grabbed, so
// that unregisterHotKey releases the combinations that were granted.
struct Key {
    KeySym symbol;
    unsigned int modifiers;
    bool grabbed = false;
    bool refused = false;
};

Key gMyHotKey{XK_a, ControlMask | Mod1Mask};
Key gEscHotKey{XK_Escape, 0};

Key* keyOf(int64_t id) {
    if (id == 1)
        return &gMyHotKey;
    if (id == 2)
        return &gEscHotKey;
    return nullptr;
}

// The modifier bit that NumLock sets on this server (usually Mod2).
unsigned int numLockMask(Display* dpy) {
    unsigned int mask = 0;
    const KeyCode numLock = XKeysymToKeycode(dpy, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (map == nullptr)
        return Mod2Mask;
    // The map holds eight rows of max_keypermod key codes, one row per modifier bit. With four
    // codes a row, NumLock found at index 17 is in row 4, which gives 1 << 4, the value of
    // Mod2Mask.
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (numLock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == numLock)
                mask = 1u << modifier;
    XFreeModifiermap(map);
    return mask != 0 ? mask : Mod2Mask;
}

bool gGrabFailed = false;
// X reports a refused grab later, as an error event and not as a return value, so the handler
// leaves its finding in a global. BadAccess is the error for a combination another client holds;
// other errors are swallowed.
int noteGrabError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess)
        gGrabFailed = true;
    return 0;
}

// Grabs or releases one key on every root window in every lock combination.
void applyGrab(Key& key, bool grab) {
    Display* dpy = DesktopWindows::display();
    if (dpy == nullptr)
        return;
    const KeyCode code = XKeysymToKeycode(dpy, key.symbol);
    if (code == 0)
        return;
    const unsigned int numLock = numLockMask(dpy);
    // A grab matches the modifier state exactly, so with NumLock on a plain Ctrl+Alt+A grab would
    // not fire. Ctrl+Alt is 4 + 8 = 12; with NumLock on Mod2 (16) and CapsLock (2) the four grabs
    // use 12, 28, 14 and 30.
    const unsigned int locks[] = {0, numLock, LockMask, numLock | LockMask};
    // Errors of earlier requests are drained first, so that they go to the previous handler and
    // are not taken for a refused grab.
    XSync(dpy, False);
    gGrabFailed = false;
    auto* previous = XSetErrorHandler(noteGrabError);
    for (int screen = 0; screen < ScreenCount(dpy); ++screen) {
        const Window root = RootWindow(dpy, screen);
        for (unsigned int lock : locks) {
            if (grab)
                XGrabKey(dpy, code, key.modifiers | lock, root, True, GrabModeAsync,
                         GrabModeAsync);
            else
                XUngrabKey(dpy, code, key.modifiers | lock, root);
        }
    }
    // Waits until the server has answered the requests above; without it their errors would arrive
    // after the previous handler is back, and gGrabFailed would be read too early.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (grab) {
        key.refused = gGrabFailed;
        if (gGrabFailed)
            LogHelper::logWithLevel(2, "CaptureHotKeyHandler",
                                    std::string("the X server refused the grab of ") +
                                        XKeysymToString(key.symbol) +
                                        ": another program holds it");
    }
}

// Watches the X events the capture needs: its two keys and a switch of workspace.
class CaptureEventWatch : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client with SendEvent; it is cleared so that
        // the type compares equal either way.
        const uint8_t kind = event->response_type & ~0x80;
        if (kind == XCB_KEY_PRESS)
            return keyPress(reinterpret_cast<xcb_key_press_event_t*>(event));
        if (kind == XCB_PROPERTY_NOTIFY)
            propertyChange(reinterpret_cast<xcb_property_notify_event_t*>(event));
        return false;
    }

  private:
    static bool matches(const Key& key, Display* dpy, const xcb_key_press_event_t* press) {
        if (!key.grabbed || press->detail != XKeysymToKeycode(dpy, key.symbol))
            return false;
        // The lock bits are left out of the comparison. A press with NumLock on has state 28,
        // which masks to 12 and matches Ctrl+Alt; with Shift added it masks to 13 and does not.
        const unsigned int relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
        return (press->state & relevant) == key.modifiers;
    }
    bool keyPress(const xcb_key_press_event_t* press) {
        Display* dpy = DesktopWindows::display();
        if (dpy == nullptr)
            return false;
        // The action runs after the event has been handled, not inside the event filter.
        if (matches(gMyHotKey, dpy, press)) {
            ui::onMain(QCoreApplication::instance(),
                       [] { CaptureHotKeyHandler::myHotKeyHandler(1); });
            // Returning true ends the handling of the press, so Qt does not pass it on to a
            // widget.
            return true;
        }
        if (matches(gEscHotKey, dpy, press)) {
            ui::onMain(QCoreApplication::instance(),
                       [] { CaptureHotKeyHandler::myHotKeyHandler(2); });
            return true;
        }
        return false;
    }
    void propertyChange(const xcb_property_notify_event_t* change) {
        Display* dpy = DesktopWindows::display();
        if (dpy == nullptr)
            return;
        static const Atom desktop = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False);
        if (change->atom == desktop)
            SnipManager::sharedInstance().screenChanged("workspace switched");
    }
};

CaptureEventWatch* gWatch = nullptr;

// Property changes of every root window reach this client (a switch of workspace), on top of
// what the toolkit already asked for.
void watchRootProperties() {
    Display* dpy = DesktopWindows::display();
    if (dpy == nullptr)
        return;
    for (int screen = 0; screen < ScreenCount(dpy); ++screen) {
        const Window root = RootWindow(dpy, screen);
        XWindowAttributes attributes;
        // XSelectInput replaces this client's whole event mask for the window. The current mask is
        // therefore read and extended; otherwise the toolkit would lose its own root window
        // events.
        if (XGetWindowAttributes(dpy, root, &attributes) != 0)
            XSelectInput(dpy, root, attributes.your_event_mask | PropertyChangeMask);
    }
    XFlush(dpy);
}

}  // namespace

void CaptureHotKeyHandler::registerHotKey() {
    // The filter is installed once per process. Without a display gWatch stays null, so a later
    // call tries again.
    if (gWatch == nullptr && qApp != nullptr && DesktopWindows::display() != nullptr) {
        gWatch = new CaptureEventWatch;
        qApp->installNativeEventFilter(gWatch);
        watchRootProperties();
        // The Escape grab never outlives the program.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { unregisterHotKey(2); });
    }
    registerHotKey(1);
}

void CaptureHotKeyHandler::registerHotKey(int64_t id) {
    Key* key = keyOf(id);
    if (key == nullptr || key->grabbed)
        return;
    // `grabbed` stays false on this path, so the key can still be registered once there is a
    // display.
    if (DesktopWindows::display() == nullptr) {
        LogHelper::logWithLevel(1, "CaptureHotKeyHandler",
                                "no X11 display: the capture keys are not grabbed");
        return;
    }
    applyGrab(*key, true);
    key->grabbed = true;
}

void CaptureHotKeyHandler::unregisterHotKey(int64_t id) {
    Key* key = keyOf(id);
    if (key == nullptr || !key->grabbed)
        return;
    applyGrab(*key, false);
    key->grabbed = false;
    key->refused = false;
}

bool CaptureHotKeyHandler::isRegistered(int64_t id) {
    const Key* key = keyOf(id);
    return key != nullptr && key->grabbed;
}

bool CaptureHotKeyHandler::wasRefused(int64_t id) {
    const Key* key = keyOf(id);
    return key != nullptr && key->refused;
}

void CaptureHotKeyHandler::myHotKeyHandler(int64_t id) {
    if (id == 2)
        SnipManager::sharedInstance().endCapture(nullptr);
    else if (id == 1)
        SnipManager::sharedInstance().startCapture();
}

}  // namespace quenda::app
