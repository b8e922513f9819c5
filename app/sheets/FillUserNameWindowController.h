#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quenda::app {

// The user-name sheet after a 484 or 485 refusal: the user chooses a user name for the
// account; the name's form is checked here, whether it is free the server decides at the next
// sign-in. One controller serves the whole run, so a second 485 for the same account shows
// that the name chosen before is taken, above that name.
class FillUserNameWindowController : public QDialog {
  public:
    explicit FillUserNameWindowController(QWidget* parent = nullptr);

    // At most 14 by weight (U+4E00..U+9FA5 count 2), only those characters, ASCII letters,
    // digits and "_", and not digits only.
    static bool isValidUserName(const QString& name);

    void setFillUserNameCallback(const QString& accountName, int64_t code,
                                 std::function<void(const QString&)> onFininsh);
    void OnBtnOkClick();
    void OnBtnCancelClick();

    QPointer<QWidget> hostWindow;
    QLineEdit* mFillUserName = nullptr;
    QLabel* mErrorStr = nullptr;
    QPushButton* mBtnOK = nullptr;
    QPushButton* mBtnCancel = nullptr;

  private:
    std::function<void(const QString&)> onFinish_;
    QString lastAccountName_;
};

}  // namespace quenda::app
