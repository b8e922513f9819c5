#pragma once

#include <QString>
#include <functional>

class QDialog;
class QMessageBox;
class QWidget;

namespace quenda::ui {

// The answers of an alert: the default, the alternate and the other button.
inline constexpr int kAlertDefaultReturn = 1;
inline constexpr int kAlertAlternateReturn = 0;
inline constexpr int kAlertOtherReturn = -1;

// The texts of an alert. An empty default button gets the text of "global_OK"; an empty
// alternate or other button is not shown. Texts are shown as plain text, never as markup.
struct AlertTexts {
    QString message;
    QString defaultButton;
    QString alternateButton;
    QString otherButton;
    QString informative;
};

class Alert {
  public:
    // A new alert dialog (not shown). Its buttons answer the codes above; closing it without a
    // button answers the alternate code when there is an alternate button, else the other code
    // when there is an other button, else the default.
    static QMessageBox* create(const AlertTexts& texts, QWidget* parent = nullptr);
    // The code of the button pressed on a finished alert.
    static int returnCode(const QMessageBox& box);
    // Application-modal: shows the alert (a window of `parent` when one is given) and answers
    // the pressed button's code (once the application quits, see execModal, the code of
    // closing it).
    static int runModal(const AlertTexts& texts, QWidget* parent = nullptr);
    // As a sheet of `window` (window-modal, hanging from its top edge); `done` gets the code on
    // the main thread when the alert closes, and the alert then deletes itself.
    static QMessageBox* beginSheet(const AlertTexts& texts, QWidget* window,
                                   std::function<void(int)> done);
};

// Runs `dialog` modal in a loop of its own and answers its result. Once the application quits
// (see applicationQuitting in MainLoop.h) it is not shown and answers at once as if closed
// without an answer: QDialog::Rejected, and an alert's returnCode then the code of its escape
// button.
int execModal(QDialog& dialog);

namespace Sheet {
// Shows `sheet` window-modal over `window`, its top edge on the window's top edge less
// `titleBarHeight`, centred horizontally; `done` gets the dialog's result when it finishes.
void begin(QDialog* sheet, QWidget* window, std::function<void(int)> done, int titleBarHeight = 0);
}  // namespace Sheet

}  // namespace quenda::ui
