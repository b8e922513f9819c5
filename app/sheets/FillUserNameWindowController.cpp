/*
 * Asks for a user name and hands a well-formed one to the callback set for this round. The caller
 * sets the callback before each showing; OK checks the name, closes the sheet and runs the
 * callback, while Cancel drops it. The account name of the last round is remembered to tell a
 * repeated refusal from a new start.
 */
#include "app/sheets/FillUserNameWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "platform/ui/StringTable.h"

namespace quenda::app {

FillUserNameWindowController::FillUserNameWindowController(QWidget* parent) : QDialog(parent) {
    setFixedSize(320, 150);
    auto* layout = new QVBoxLayout(this);
    mFillUserName = new QLineEdit(this);
    layout->addWidget(mFillUserName);
    mErrorStr = new QLabel(this);
    mErrorStr->setTextFormat(Qt::PlainText);
    mErrorStr->setStyleSheet(QStringLiteral("color: #e0483e;"));
    layout->addWidget(mErrorStr);
    auto* buttons = new QHBoxLayout;
    mBtnCancel = new QPushButton(ui::localized("global_Cancel"), this);
    // Buttons in a QDialog are auto-default, so Enter would press Cancel while it had the focus;
    // Enter is meant for OK.
    mBtnCancel->setAutoDefault(false);
    mBtnOK = new QPushButton(ui::localized("global_OK"), this);
    mBtnOK->setDefault(true);
    mBtnOK->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(mBtnCancel);
    buttons->addWidget(mBtnOK);
    layout->addLayout(buttons);
    mErrorStr->hide();
    connect(mBtnOK, &QPushButton::clicked, this, [this] { OnBtnOkClick(); });
    connect(mBtnCancel, &QPushButton::clicked, this, [this] { OnBtnCancelClick(); });
    connect(mFillUserName, &QLineEdit::textEdited, this, [this](const QString& text) {
        mBtnOK->setEnabled(!text.isEmpty());
        mErrorStr->hide();
    });
}

bool FillUserNameWindowController::isValidUserName(const QString& name) {
    static const QRegularExpression cjk(QStringLiteral("[\\x{4e00}-\\x{9fa5}]"));
    static const QRegularExpression allowed(QStringLiteral("^[\\x{4e00}-\\x{9fa5}_a-zA-Z0-9_]+$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression digitsOnly(QStringLiteral("^[0-9]+$"));
    QString weighted = name;
    // Each character of the range counts as two: seven of them weigh 14 and pass, seven and a
    // letter weigh 15 and fail. The other checks use the name as typed, and the "+" refuses an
    // empty one.
    weighted.replace(cjk, QStringLiteral("AA"));
    return weighted.size() < 15 && allowed.match(name).hasMatch() &&
           !digitsOnly.match(name).hasMatch();
}

void FillUserNameWindowController::setFillUserNameCallback(
    const QString& accountName, int64_t code, std::function<void(const QString&)> onFininsh) {
    // The typed name is kept only here, so the user sees which one was taken; another account or
    // code starts with an empty field.
    if (accountName == lastAccountName_ && code == 485) {
        mErrorStr->setText(ui::localized("fillUserNameWindowController_UserNameUsed"));
        mErrorStr->show();
    } else {
        mFillUserName->clear();
        mErrorStr->hide();
    }
    // textEdited reports only the user's typing, not clear(), so the button must be brought into
    // line by hand.
    mBtnOK->setEnabled(!mFillUserName->text().isEmpty());
    lastAccountName_ = accountName;
    onFinish_ = std::move(onFininsh);
}

void FillUserNameWindowController::OnBtnOkClick() {
    const QString chosen = mFillUserName->text();
    if (!isValidUserName(chosen)) {
        mErrorStr->setText(ui::localized("fillUserNameWindowController_UserNameFormatError"));
        mErrorStr->show();
        return;
    }
    // Taken out before the sheet closes, so the callback runs at most once and may itself set a
    // new one for the next round without losing it.
    auto finish = std::move(onFinish_);
    onFinish_ = nullptr;
    accept();
    if (finish) {
        finish(chosen);
    }
}

void FillUserNameWindowController::OnBtnCancelClick() {
    onFinish_ = nullptr;
    reject();
}

}  // namespace quenda::app
