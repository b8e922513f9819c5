#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace quenda::app {

// The sheet that renames a discussion group: one field that refuses any edit past 30 UTF-16
// units, OK only while the field has text (Return confirms), Cancel. OK stores the field's text
// in `inputName` and ends with 1; Cancel ends with 0. Main thread only.
class V2ModifyTopicNameWindowController : public QDialog {
  public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 0;
    static constexpr int kMaxCharacterCount = 30;

    explicit V2ModifyTopicNameWindowController(QWidget* parent = nullptr);
    ~V2ModifyTopicNameWindowController() override;

    void setInputName(const QString& name) { inputName_ = name; }
    const QString& inputName() const { return inputName_; }
    // Puts `inputName` into the field and gives the field the keyboard focus.
    void refreshControls();

    void onOK();
    void OnCancel();

    QLineEdit* txtInput() const { return txtInput_; }
    QPushButton* btnOk() const { return btnOk_; }
    QPushButton* btnCancel() const { return btnCancel_; }

  private:
    QString inputName_;
    QLineEdit* txtInput_;
    QPushButton* btnOk_;
    QPushButton* btnCancel_;
};

}  // namespace quenda::app
