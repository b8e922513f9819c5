/*
 * Shows the form for a new group's name, description and join level, with a checkbox for the group
 * terms. Edits and the checkbox lead to UpdateNextStep(), which opens the next button once there
 * is a name and the terms are ticked. The two buttons report a step code through completeHandler,
 * and the owner reads the entered values through name(), desc() and friendLevel(). The base
 * address of the terms page is one value shared by all instances.
 */
#include "app/groups/CreateGroupInfoViewController.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/groups/GroupKeyText.h"
#include "app/toolkit/ZULimitLengthFieldFormatter.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// Returns a reference to one static string, created on first use, so setWebSite() can assign
// through it and later reads see the new base.
QString& site() {
    static QString base = QStringLiteral("https://www.quenda.chat");
    return base;
}

}  // namespace

QString CreateGroupInfoViewController::webSite() {
    return site();
}

void CreateGroupInfoViewController::setWebSite(const QString& base) {
    site() = base;
}

QUrl CreateGroupInfoViewController::groupTermsUrl() {
    return QUrl(site() + QStringLiteral("/contract/group.html"));
}

CreateGroupInfoViewController::CreateGroupInfoViewController(QWidget* parent)
    : QWidget(parent),
      txtName_(new QLineEdit),
      txtDesc_(new QLineEdit),
      matFriendLevel_(new QButtonGroup(this)),
      btnNextStep_(new QPushButton(uiText("createGroupWindowController_NextStep"))),
      btnCancel_(new QPushButton(uiText("global_Cancel"))),
      btnConfirmProtocol_(new QCheckBox),
      linkZuProtocol_(new QLabel) {
    setObjectName(QStringLiteral("CreateGroupInfoViewController"));
    for (auto [field, limit] : {std::pair{txtName_, kNameLimit}, std::pair{txtDesc_, kDescLimit}}) {
        auto* formatter = ZULimitLengthFieldFormatter::formatterWithMaxLength(limit);
        // A line edit does not take ownership of its validator; making the field its parent
        // deletes the two together.
        formatter->setParent(field);
        field->setValidator(formatter);
    }
    txtName_->setPlaceholderText(uiText("createGroupInfoViewController_NamePlaceholder"));
    auto* form = new QFormLayout;
    form->addRow(uiText("createGroupInfoViewController_Name"), txtName_);
    form->addRow(uiText("createGroupInfoViewController_Desc"), txtDesc_);
    auto* levels = new QVBoxLayout;
    // The numbers become the button ids and are what friendLevel() returns, so they carry the
    // meaning, not the order of the rows.
    const std::pair<int, const char*> rows[] = {
        {3, "groupInfoSettingViewController_JoinAnyone"},
        {2, "groupInfoSettingViewController_JoinVerify"},
        {1, "groupInfoSettingViewController_JoinNobody"}};
    for (const auto& [tag, key] : rows) {
        auto* button = new QRadioButton(uiText(key));
        matFriendLevel_->addButton(button, tag);
        levels->addWidget(button);
    }
    // Looked up by id, not by position: this checks the "verify" row, and a row with id 2 must
    // exist.
    matFriendLevel_->button(2)->setChecked(true);
    form->addRow(uiText("createGroupInfoViewController_JoinLevel"), levels);
    auto* terms = new QHBoxLayout;
    terms->addWidget(btnConfirmProtocol_);
    // The link text is a string-table text; the address is ours. Both are escaped into markup.
    linkZuProtocol_->setTextFormat(Qt::RichText);
    linkZuProtocol_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                                 .arg(groupTermsUrl().toString().toHtmlEscaped(),
                                      uiText("createGroupInfoViewController_IReadProtocol").toHtmlEscaped()));
    // With external links on, the label would open the address itself and not emit linkActivated.
    // The slot builds the address at the click, so a base set after construction is used even
    // though the markup still holds the old one.
    linkZuProtocol_->setOpenExternalLinks(false);
    connect(linkZuProtocol_, &QLabel::linkActivated, this,
            [] { QDesktopServices::openUrl(groupTermsUrl()); });
    terms->addWidget(linkZuProtocol_);
    terms->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnCancel_);
    buttons->addWidget(btnNextStep_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 12);
    column->addLayout(form);
    column->addLayout(terms);
    column->addStretch(1);
    column->addLayout(buttons);
    btnCancel_->setAutoDefault(false);
    btnNextStep_->setDefault(true);
    // The name is empty and the box unticked at the start; from here on the signals below keep the
    // state current.
    btnNextStep_->setEnabled(false);
    connect(txtName_, &QLineEdit::textChanged, this, [this] { UpdateNextStep(); });
    connect(txtDesc_, &QLineEdit::textChanged, this, [this] { UpdateNextStep(); });
    connect(btnConfirmProtocol_, &QCheckBox::toggled, this, [this] { UpdateNextStep(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(btnNextStep_, &QPushButton::clicked, this, [this] { nextStep(); });
}

QString CreateGroupInfoViewController::name() const {
    return txtName_->text();
}

QString CreateGroupInfoViewController::desc() const {
    return txtDesc_->text();
}

int64_t CreateGroupInfoViewController::friendLevel() const {
    // checkedId() is -1 when no button is checked, which becomes 0; the ids 1 to 3 pass unchanged.
    return std::max(matFriendLevel_->checkedId(), 0);
}

void CreateGroupInfoViewController::UpdateNextStep() {
    // The description is optional and has no part in the test. Emptying the name or unticking the
    // box disables the button again.
    btnNextStep_->setEnabled(!txtName_->text().isEmpty() && btnConfirmProtocol_->isChecked());
}

// Code 0 means the user gave up. Without a handler the click does nothing.
void CreateGroupInfoViewController::cancel() {
    if (completeHandler)
        completeHandler(0);
}

// Code 2 asks the owner to move on; the form keeps its values, so they can still be read
// afterwards.
void CreateGroupInfoViewController::nextStep() {
    if (completeHandler)
        completeHandler(2);
}

}  // namespace quenda::app
