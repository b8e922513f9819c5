#pragma once

#include <QLabel>
#include <cstdint>
#include <functional>

namespace quenda::app {

// A label that acts as a link: pointing hand, its action on a click, and with `wantsHover` the
// hover colours (0x61646C under the pointer or pressed, 0x797E86 otherwise).
class ClickableTextField : public QLabel {
  public:
    explicit ClickableTextField(QWidget* parent = nullptr);
    void setWantsHover(bool wants) { wantsHover_ = wants; }
    std::function<void()> action;
    bool bInTrackingArea = false;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void setTextColor(int32_t rgb);
    bool wantsHover_ = false;
};

}  // namespace quenda::app
