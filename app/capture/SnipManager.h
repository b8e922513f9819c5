#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/capture/DesktopWindows.h"

class QObject;
class QScreen;

namespace quenda::app {

class SnipWindow;
class SnipWindowController;

// The capture states, shared by the capture windows of every screen.
enum CaptureState : int64_t {
    kCaptureIdle = 0,         // before the first capture
    kCaptureHovering = 1,     // the window under the pointer is highlighted
    kCapturePressed = 2,      // the first press landed
    kCaptureSelecting = 3,    // a new selection is dragged out
    kCaptureSelected = 4,     // the selection can be moved and resized
    kCaptureAnnotating = 5,   // a drawing tool is chosen
};

// The notification that ends every capture: userInfo {"image": QImage} with the picture, or no
// userInfo when the capture was cancelled.
inline constexpr const char* kNotifyCaptureEnd = "kNotifyCaptureEnd";

// The one screen capture of the process: a capture window over every screen from the start of
// a capture to its end, and the state they share.
class SnipManager {
  public:
    static SnipManager& sharedInstance();
    ~SnipManager();

    // Covers every screen with a capture window; does nothing while a capture runs.
    void startCapture();
    // Ends the capture with the picture, or without one (nullptr); the Escape key is released
    // in every case, also when no capture runs.
    void endCapture(const QImage* image);
    // A switch of workspace or a change of the screens cancels a running capture.
    void screenChanged(const std::string& why);
    // Lets go of the capture windows (they are destroyed once the current event is handled).
    void clearController();

    bool isWorking() const { return isWorking_; }
    void setIsWorking(bool working) { isWorking_ = working; }
    // The drawing tool chosen last: 0 rectangle, 1 ellipse, 2 arrow; never reset.
    int32_t drawType() const { return drawType_; }
    void setDrawType(int32_t type) { drawType_ = type; }
    int64_t captureState() const { return captureState_; }
    void setCaptureState(int64_t state) { captureState_ = state; }
    const std::vector<std::shared_ptr<SnipWindowController>>& windowControllerArray() const {
        return windowControllerArray_;
    }
    // The windows on screen when the capture started, front to back.
    const std::vector<DesktopWindow>& arrayRect() const { return arrayRect_; }
    void setArrayRect(std::vector<DesktopWindow> windows) { arrayRect_ = std::move(windows); }

    // The capture window of a screen: made at the first capture on that screen and kept,
    // hidden, between captures (see readyWindows_).
    SnipWindow* windowForScreen(QScreen* screen);

  private:
    SnipManager();
    void watchScreens();
    void dropReadyWindows();

    bool isWorking_ = false;
    int32_t drawType_ = 0;
    std::vector<std::shared_ptr<SnipWindowController>> windowControllerArray_;
    std::vector<DesktopWindow> arrayRect_;
    int64_t captureState_ = kCaptureIdle;
    std::unique_ptr<QObject> screenWatch_;
    // One capture window per screen, kept for the process once made: the X server maps a
    // full-screen window it has never shown far more slowly than one it has mapped before,
    // and the window's backing store is kept too. Dropped when the screens change.
    std::vector<std::pair<QScreen*, SnipWindow*>> readyWindows_;
};

}  // namespace quenda::app
