#pragma once

#include <QLineEdit>

namespace quenda::app {

// A borderless field that takes the focus only while the pointer is over it and shows a white
// rounded frame while hovered or focused.
class HoverBorderTextField : public QLineEdit {
  public:
    explicit HoverBorderTextField(QWidget* parent = nullptr);
    bool bInTrackingArea = false;
    // Set while the field is being edited (from taking the focus until losing it).
    bool isEditingOrSelecting = false;

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace quenda::app
