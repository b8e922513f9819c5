#pragma once

#include <QLineEdit>

namespace quenda::app {

// A field that shows a red 2-point frame while its content is invalid, until the user edits it.
class ValidateTextField : public QLineEdit {
  public:
    explicit ValidateTextField(QWidget* parent = nullptr);
    bool showInvalid() const { return showInvalid_; }
    void setShowInvalid(bool invalid);
    static QColor invalidColor() { return QColor(0xFF, 0x66, 0x9B); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool showInvalid_ = false;
};

}  // namespace quenda::app
