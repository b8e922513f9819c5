#pragma once

#include <cstdint>
#include <functional>

namespace quenda::app {

// The two system-wide keys of the screen capture, grabbed from the X server on the root window
// of every X screen, in every NumLock and CapsLock combination:
//   1  Ctrl+Alt+A  starts a capture; grabbed for the whole run once registered;
//   2  Escape      ends a running capture without a picture; grabbed only during a capture.
// A grab the server refuses (another program holds the combination) is logged, not fatal.
// Without an X11 display (Wayland, the offscreen platform) nothing is grabbed: the capture is
// started from the tray menu.
class CaptureHotKeyHandler {
  public:
    // Starts watching the key events and grabs key 1.
    static void registerHotKey();
    // Grabs key 1 or 2 when it is not grabbed yet; other ids do nothing.
    static void registerHotKey(int64_t id);
    // Releases key 1 or 2 when it is grabbed; other ids do nothing.
    static void unregisterHotKey(int64_t id);
    static bool isRegistered(int64_t id);
    // Whether the last grab of that key was refused by the server on some root window.
    static bool wasRefused(int64_t id);
    // What a key does (id 1 starts, 2 ends); called by the event watch.
    static void myHotKeyHandler(int64_t id);
};

}  // namespace quenda::app
