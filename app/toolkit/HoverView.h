#pragma once

#include <QWidget>
#include <functional>

class QEvent;

namespace quenda::app {

// A view that reports the mouse to blocks. It tracks the rectangle its bounds had when the
// tracking area was made (createTrackingArea); a new view tracks an empty rectangle.
class HoverView : public QWidget {
  public:
    explicit HoverView(QWidget* parent = nullptr);
    void createTrackingArea();
    QRect trackingArea() const { return trackingArea_; }
    std::function<void(QEvent*)> mouseEnteredBlock;
    std::function<void(QEvent*)> mouseExitedBlock;
    std::function<void(QEvent*)> mouseDownBlock;

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QRect trackingArea_;
    bool inside_ = false;
};

}  // namespace quenda::app
