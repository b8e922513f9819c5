#pragma once

#include <QWidget>

namespace quenda::app {

// The sign-in window: borderless and transparent, its content with rounded corners (radius 6)
// and a wide shadow. It takes no part in the chrome hooks.
class LoginWindow : public QWidget {
  public:
    explicit LoginWindow(QWidget* parent = nullptr);
    void setContentView(QWidget* view);
    QWidget* contentView() const { return contentView_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QWidget* contentView_ = nullptr;
};

}  // namespace quenda::app
