#pragma once

#include <QWidget>

namespace quenda::app {

// The container into which the sign-in window puts its views; it draws nothing of its own.
class LoginContentView : public QWidget {
  public:
    using QWidget::QWidget;
};

}  // namespace quenda::app
