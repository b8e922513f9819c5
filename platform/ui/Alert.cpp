/*
 * Builds message boxes and shows them either in a nested event loop or as sheets, answering with
 * the alert's own codes in place of Qt's dialog result. create puts a code on each button, and
 * returnCode reads it back once the box has finished. runModal blocks and deletes the box itself;
 * beginSheet returns at once and reports through the finished signal. Modal loops go through
 * execModal, which refuses to start one while the application quits.
 */
#include "platform/ui/Alert.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include "platform/ui/MainLoop.h"
#include "platform/ui/StringTable.h"

namespace quenda::ui {

namespace {

constexpr char kCodeProperty[] = "quendaAlertCode";

QPushButton* addButton(QMessageBox* box, const QString& text, QMessageBox::ButtonRole role,
                       int code) {
    // For buttons added with their own text, QMessageBox's result is no usable code, so the code
    // travels on the button as a property.
    QPushButton* button = box->addButton(text, role);
    button->setProperty(kCodeProperty, code);
    return button;
}

}  // namespace

QMessageBox* Alert::create(const AlertTexts& texts, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    // Outside text (names, server messages) must not turn into markup or links.
    box->setTextFormat(Qt::PlainText);
    box->setText(texts.message);
    box->setInformativeText(texts.informative);
    // The informative text has a label of its own, which guesses its format unless told.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    const QString defaultText = texts.defaultButton.isEmpty()
                                    ? localized(QStringLiteral("global_OK"))
                                    : texts.defaultButton;
    QPushButton* defaultButton =
        addButton(box, defaultText, QMessageBox::AcceptRole, kAlertDefaultReturn);
    // With a single button, closing the box answers the same as pressing it.
    QPushButton* escapeButton = defaultButton;
    if (!texts.alternateButton.isEmpty()) {
        escapeButton =
            addButton(box, texts.alternateButton, QMessageBox::RejectRole, kAlertAlternateReturn);
    }
    if (!texts.otherButton.isEmpty()) {
        QPushButton* other =
            addButton(box, texts.otherButton, QMessageBox::ActionRole, kAlertOtherReturn);
        // Beside the default alone the other button is the way out ("Cancel" beside "OK"):
        // closing must never answer the default, which confirms.
        if (texts.alternateButton.isEmpty())
            escapeButton = other;
    }
    box->setDefaultButton(defaultButton);
    box->setEscapeButton(escapeButton);
    return box;
}

int Alert::returnCode(const QMessageBox& box) {
    const QAbstractButton* clicked = box.clickedButton();
    // No button was clicked when the box was closed another way or, as in execModal during
    // quitting, never shown; the escape button's code stands in.
    if (clicked == nullptr) {
        clicked = box.escapeButton();
    }
    return clicked != nullptr ? clicked->property(kCodeProperty).toInt() : kAlertDefaultReturn;
}

int Alert::runModal(const AlertTexts& texts, QWidget* parent) {
    QMessageBox* box = create(texts, parent);
    box->setWindowModality(Qt::ApplicationModal);
    // The nested loop handles other events, which may destroy the parent and this box with it;
    // QPointer turns null then.
    const QPointer<QMessageBox> alive = box;
    execModal(*box);
    // A parent that went meanwhile took the alert with it: closed without an answer.
    if (!alive)
        return texts.alternateButton.isEmpty() ? kAlertDefaultReturn : kAlertAlternateReturn;
    const int code = returnCode(*box);
    delete box;
    return code;
}

QMessageBox* Alert::beginSheet(const AlertTexts& texts, QWidget* window,
                               std::function<void(int)> done) {
    QMessageBox* box = create(texts, window);
    // The box is the connection's context, so if it is destroyed first, done is not called. The
    // code is read before done runs, as done may do anything, including opening another alert.
    QObject::connect(box, &QDialog::finished, box, [box, done = std::move(done)](int) {
        const int code = returnCode(*box);
        box->deleteLater();
        if (done) {
            done(code);
        }
    });
    // No callback is passed here: it would get the dialog's raw result, while the handler above
    // already gives done the alert's code.
    Sheet::begin(box, window, nullptr);
    return box;
}

int execModal(QDialog& dialog) {
    if (applicationQuitting())
        return QDialog::Rejected;
    return dialog.exec();
}

void Sheet::begin(QDialog* sheet, QWidget* window, std::function<void(int)> done,
                  int titleBarHeight) {
    sheet->setWindowModality(window != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    if (done) {
        QObject::connect(sheet, &QDialog::finished, sheet,
                         [done = std::move(done)](int result) { done(result); });
    }
    sheet->adjustSize();
    if (window != nullptr) {
        const QRect frame = window->geometry();
        // Centred by half the difference in width: a 300 wide sheet on an 800 wide window at x 100
        // goes to 100 + 500 / 2 = 350.
        sheet->move(frame.x() + (frame.width() - sheet->width()) / 2, frame.y() + titleBarHeight);
    }
    sheet->open();
}

}  // namespace quenda::ui
