#pragma once

#include <QLineEdit>
#include <functional>

namespace quenda::app {

// The styled input of the sign-in form: grey caret and selection, a block on every change of
// selection or caret, and a click that selects the whole text. Its password twin is the same
// field with its text hidden.
class ZuBaseTextField : public QLineEdit {
  public:
    explicit ZuBaseTextField(QWidget* parent = nullptr);
    std::function<void()> mouseDownBlock;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    // An empty field is given a single space and at once the empty text again, so the caret
    // is drawn from the moment it takes the focus.
    void focusInEvent(QFocusEvent* event) override;
};

}  // namespace quenda::app
