/*
 * Builds a form page out of a name field, a combo box for the kind of identity and one identity
 * field, and reports how the user leaves it through `completeHandler`: code 2 after a Next that
 * passed the check, code 3 for the step back. The combo box index drives the rest: it picks the
 * placeholder, the validator, the rule in `isValidIdentity` and the error text. A change of kind
 * therefore resets the identity field and hides the tip. The name only switches the Next button,
 * while the identity is judged when Next is pressed.
 */
#include "app/groups/GroupOwnerViewController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/groups/GroupKeyText.h"
#include "app/toolkit/ValidateTextField.h"
#include "app/toolkit/ZULimitLengthFieldFormatter.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// Null for an index outside the three kinds, such as the -1 of a combo box without a selection;
// `updateIndentityPlaceholder` then keeps the placeholder and the typed text.
const char* placeholderKey(int kind) {
    switch (kind) {
        case GroupOwnerViewController::Phone:
            return "groupOwnerViewController_TelephoneNo";
        case GroupOwnerViewController::Email:
            return "groupOwnerViewController_EmailAddr";
        case GroupOwnerViewController::IdCard:
            return "groupOwnerViewController_IDNumber";
        default:
            return nullptr;
    }
}

// Phone and identity number show their placeholder text again as the error; only e-mail has a tip
// of its own. Null makes `showIndentityErrorTip` hide the label.
const char* errorKey(int kind) {
    switch (kind) {
        case GroupOwnerViewController::Phone:
            return "groupOwnerViewController_TelephoneNo";
        case GroupOwnerViewController::Email:
            return "groupOwnerViewController_EmailAddrTip";
        case GroupOwnerViewController::IdCard:
            return "groupOwnerViewController_IDNumber";
        default:
            return nullptr;
    }
}

}  // namespace

GroupOwnerViewController::GroupOwnerViewController(QWidget* parent)
    : QWidget(parent),
      txtName_(new QLineEdit),
      cmbIdentity_(new QComboBox),
      txtIdentity_(new ValidateTextField),
      btnNextStep_(new QPushButton(uiText("createGroupWindowController_NextStep"))),
      btnLastStep_(new QPushButton(uiText("createGroupWindowController_LastStep"))),
      identityErrorTipTxt_(new QLabel) {
    setObjectName(QStringLiteral("GroupOwnerViewController"));
    // `setValidator` does not take ownership, so the formatter is made a child of the field and
    // goes with it.
    auto* formatter = ZULimitLengthFieldFormatter::formatterWithMaxLength(kNameLimit);
    formatter->setParent(txtName_);
    txtName_->setValidator(formatter);
    cmbIdentity_->addItems({uiText("groupOwnerViewController_KindPhone"),
                            uiText("groupOwnerViewController_KindEmail"),
                            uiText("groupOwnerViewController_KindIDCard")});
    identityErrorTipTxt_->setTextFormat(Qt::PlainText);
    identityErrorTipTxt_->hide();
    auto* form = new QFormLayout;
    form->addRow(uiText("groupOwnerViewController_RealName"), txtName_);
    auto* identity = new QHBoxLayout;
    identity->addWidget(cmbIdentity_);
    identity->addWidget(txtIdentity_, 1);
    form->addRow(uiText("groupOwnerViewController_Identity"), identity);
    form->addRow(QString(), identityErrorTipTxt_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnLastStep_);
    buttons->addWidget(btnNextStep_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 12);
    column->addLayout(form);
    column->addStretch(1);
    column->addLayout(buttons);
    btnLastStep_->setAutoDefault(false);
    btnNextStep_->setDefault(true);
    connect(cmbIdentity_, &QComboBox::currentIndexChanged, this, [this](int index) {
        updateIndentityPlaceholder(index);
        showIndentityErrorTip(false);
    });
    connect(txtName_, &QLineEdit::textChanged, this,
            [this](const QString& text) { btnNextStep_->setEnabled(!text.isEmpty()); });
    connect(btnNextStep_, &QPushButton::clicked, this, [this] { nextStep(); });
    connect(btnLastStep_, &QPushButton::clicked, this, [this] { lastStep(); });
    cmbIdentity_->setCurrentIndex(Phone);
    // `addItems` on an empty combo box already selects index 0, so the line above changes nothing
    // and emits no signal. The first placeholder and length limit have to be set by this direct
    // call.
    updateIndentityPlaceholder(Phone);
    // `textChanged` has not fired for the empty name yet, so the starting state is set by hand.
    btnNextStep_->setEnabled(false);
}

QString GroupOwnerViewController::realName() const {
    return txtName_->text();
}

unsigned GroupOwnerViewController::indexAuthentication() const {
    // Without a selection the index is -1, which would wrap to a huge unsigned number; it is
    // raised to 0, the phone kind.
    return static_cast<unsigned>(std::max(cmbIdentity_->currentIndex(), 0));
}

QString GroupOwnerViewController::indentity() const {
    return txtIdentity_->text();
}

// Phone and identity number are checked by length alone, 11 and 18 characters. The e-mail pattern
// is anchored, so the whole text must match, and its last part takes 2 to 4 letters: an ending of
// `.info` passes, `.museum` does not.
bool GroupOwnerViewController::isValidIdentity(int kind, const QString& text) {
    switch (kind) {
        case Phone:
            return text.size() == 11;
        case Email: {
            static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
                QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}")));
            return pattern.match(text).hasMatch();
        }
        case IdCard:
            return text.size() == 18;
        default:
            return false;
    }
}

void GroupOwnerViewController::updateIndentityPlaceholder(int kind) {
    if (const char* key = placeholderKey(kind)) {
        txtIdentity_->setPlaceholderText(uiText(key));
        txtIdentity_->clear();
    }
    // The old validator is kept aside and deleted only after the field has its successor, so the
    // field never points to a deleted one. E-mail has no length limit and gets a null validator.
    const QValidator* old = txtIdentity_->validator();
    QValidator* limit = nullptr;
    if (kind == Phone)
        limit = ZULimitLengthFieldFormatter::formatterNumberWithMaxLength(11);
    else if (kind == IdCard)
        limit = ZULimitLengthFieldFormatter::formatterNumberWithMaxLength(18);
    if (limit)
        limit->setParent(txtIdentity_);
    txtIdentity_->setValidator(limit);
    delete old;
    // A mark left by a failed Next belonged to the previous kind's text.
    txtIdentity_->setShowInvalid(false);
}

// The text follows the combo box's current index, so a change of kind must be in place before this
// is called.
void GroupOwnerViewController::showIndentityErrorTip(bool show) {
    const char* key = errorKey(cmbIdentity_->currentIndex());
    if (!show || !key) {
        identityErrorTipTxt_->hide();
        return;
    }
    identityErrorTipTxt_->setText(uiText(key));
    identityErrorTipTxt_->setStyleSheet(QStringLiteral("color: rgb(255, 102, 155);"));
    identityErrorTipTxt_->show();
}

// With a phone number of 10 characters the field is marked, the tip appears and `completeHandler`
// is not called; with 11 the tip is hidden and code 2 goes out. The name is not tested here, as
// the disabled button already stops a click while it is empty.
void GroupOwnerViewController::nextStep() {
    const bool valid = isValidIdentity(cmbIdentity_->currentIndex(), txtIdentity_->text());
    if (!valid)
        txtIdentity_->setShowInvalid(true);
    showIndentityErrorTip(!valid);
    if (valid && completeHandler)
        completeHandler(2);
}

void GroupOwnerViewController::lastStep() {
    if (completeHandler)
        completeHandler(3);
}

}  // namespace quenda::app
