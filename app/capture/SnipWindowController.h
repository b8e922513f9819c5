#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <cstdint>
#include <memory>

#include "app/capture/SnipWindow.h"

class QScreen;

namespace quenda::app {

// Runs the capture window of one screen: the screen's picture and its dimmed copy, the window
// under the pointer highlighted, the hand-over of the highlight to another screen, the selection
// made, moved and resized by eight handles, the drawing tools, and at confirmation the picture on
// the clipboard and the end of the capture.
class SnipWindowController : public MouseEventProtocol,
                             public std::enable_shared_from_this<SnipWindowController> {
  public:
    // What a press in the selected state picks: a handle 0-7, 8 move, -1 nothing.
    static constexpr int kMove = 8;
    static constexpr int kNothing = -1;

    SnipWindowController();
    ~SnipWindowController() override;

    void setWindow(SnipWindow* window);
    SnipWindow* window() const { return window_; }
    SnipView* snipView() const { return snipView_; }

    // Takes the screen's picture, shows the window and highlights the window under the pointer;
    // false when the screen's picture cannot be taken.
    bool startCaptureWithScreen(QScreen* screen);
    bool doSnapshot(QScreen* screen);
    // Highlights the window under the pointer (the pointer read now, or the one given).
    void captureAppScreen(std::optional<QPointF> pointer = std::nullopt);
    void redrawView(const QImage* image);
    QPointF dragPointCenter(int index) const;
    int dragDirectionFromPoint(QPointF p) const;
    void setupToolClick();
    void onOK();
    // Hides the window (the end of the capture).
    void orderOut();

    void mouseDown(QPointF pointer, int clickCount) override;
    void mouseUp(QPointF pointer) override;
    void mouseDragged(QPointF pointer) override;
    void mouseMoved(QPointF pointer) override;
    void mouseExited() override;
    void mouseEntered() override;

    QRectF captureWindowRect() const { return captureWindowRect_; }
    QRectF dragWindowRect() const { return dragWindowRect_; }
    QRectF lastRect() const { return lastRect_; }
    int dragDirection() const { return dragDirection_; }
    const QImage& originImage() const { return originImage_; }
    unsigned long root() const { return root_; }

  private:
    void onNotifyMouseChange(const void* context);
    QRectF frame() const;

    bool rectDrawing_ = false;
    int dragDirection_ = kNothing;
    QPointer<SnipWindow> window_;
    QPointer<SnipView> snipView_;
    QImage originImage_;
    QImage darkImage_;
    QPointF startPoint_;
    QPointF endPoint_;
    QPointF rectBeginPoint_;
    QPointF rectEndPoint_;
    QRectF captureWindowRect_;
    QRectF dragWindowRect_;
    QRectF lastRect_;
    // The selection the view was last asked to show (view coordinates; empty for none): a
    // redraw repaints it and the new one, not the whole screen.
    QRectF shownRect_;
    unsigned long root_ = 0;
    QScreen* screen_ = nullptr;
};

}  // namespace quenda::app
