#pragma once

#include <QLineEdit>
#include <functional>

namespace quenda::app {

// A search field that tells its delegate about every mouse-down.
class CustomSearchField : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    std::function<void(QMouseEvent*)> clickDelegate;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace quenda::app
