/*
 * Builds a small modal form whose result travels through inputName_: the caller sets it,
 * refreshControls copies it into the field, and onOK copies the field back before closing. Setting
 * the name alone leaves the field as it was, so refreshControls has to follow it.
 */
#include "app/groups/V2ModifyTopicNameWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/groups/GroupKeyText.h"
#include "app/toolkit/ZULimitLengthFieldFormatter.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
V2ModifyTopicNameWindowController::V2ModifyTopicNameWindowController(QWidget* parent)
    : QDialog(parent),
      txtInput_(new QLineEdit),
      btnOk_(new QPushButton(uiText("global_OK"))),
      btnCancel_(new QPushButton(uiText("global_Cancel"))) {
    setObjectName(QStringLiteral("modifyTopicNameSheet"));
    setWindowTitle(uiText("v2ModifyTopicNameWindowController_Title"));
    setFixedWidth(340);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto* prompt = new QLabel(uiText("v2ModifyTopicNameWindowController_Prompt"));
    prompt->setTextFormat(Qt::PlainText);
    column->addWidget(prompt);
    auto* formatter = ZULimitLengthFieldFormatter::formatterWithMaxLength(kMaxCharacterCount);
    // QLineEdit does not take ownership of a validator, so the field is made its parent and
    // deletes it.
    formatter->setParent(txtInput_);
    txtInput_->setValidator(formatter);
    txtInput_->setMinimumHeight(26);
    column->addWidget(txtInput_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnOk_);
    column->addLayout(buttons);
    btnOk_->setDefault(true);
    btnOk_->setAutoDefault(true);
    // An auto-default button becomes the default when focused; turning that off here keeps Return
    // on OK.
    btnCancel_->setAutoDefault(false);
    connect(txtInput_, &QLineEdit::textChanged, this,
            [this](const QString& text) { btnOk_->setEnabled(!text.isEmpty()); });
    connect(btnOk_, &QPushButton::clicked, this, [this] { onOK(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    refreshControls();
}

V2ModifyTopicNameWindowController::~V2ModifyTopicNameWindowController() = default;

void V2ModifyTopicNameWindowController::refreshControls() {
    txtInput_->setText(inputName_);
    // Set directly because textChanged stays silent when the new text equals the old, as with an
    // empty name in a new field.
    btnOk_->setEnabled(!inputName_.isEmpty());
    txtInput_->setFocus();
}

void V2ModifyTopicNameWindowController::onOK() {
    if (txtInput_->text().isEmpty())
        return;
    // Stored before done(), so the name is ready when the dialog reports its result. Cancel leaves
    // it untouched.
    inputName_ = txtInput_->text();
    done(kOk);
}

void V2ModifyTopicNameWindowController::OnCancel() {
    done(kCancel);
}

}  // namespace quenda::app
