/*
 * Wraps the shared contact picker in a page and, when asked, puts a back and a create button under
 * it. The constructor hands the given members to the picker and loads it; the owner later reads
 * the choice back through selectedContact(). The buttons report a code through completeHandler and
 * leave the next step to the owner. A create click also disables its button until
 * enableCreateButton() is called.
 */
#include "app/groups/AddGroupMembersViewController.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/groups/GroupKeyText.h"
#include "app/groups/V2SelectContactsCommonViewController.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
AddGroupMembersViewController::AddGroupMembersViewController(ContactPickerSources sources,
                                                             MemberEntries memberList,
                                                             bool withWizardButtons, QWidget* parent)
    : QWidget(parent), v2SelectedContactView_(new V2SelectContactsCommonViewController(std::move(sources))) {
    setObjectName(QStringLiteral("AddGroupMembersViewController"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(v2SelectedContactView_, 1);
    v2SelectedContactView_->arSelectedContact = std::move(memberList);
    // The member entries and this flag are set before load() runs. memberList has been moved from
    // by now and must not be read further down.
    v2SelectedContactView_->isShowSelectedContact = false;
    v2SelectedContactView_->load();
    // Without the wizard buttons both pointers stay null, so users of btnCreate() and btnBack()
    // must test them.
    if (!withWizardButtons)
        return;
    btnBack_ = new QPushButton(uiText("createGroupWindowController_LastStep"));
    btnCreate_ = new QPushButton(uiText("createGroupWindowController_Create"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnBack_);
    buttons->addWidget(btnCreate_);
    column->addLayout(buttons);
    btnBack_->setAutoDefault(false);
    btnCreate_->setDefault(true);
    connect(btnBack_, &QPushButton::clicked, this, [this] { lastStep(); });
    connect(btnCreate_, &QPushButton::clicked, this, [this] { ceateGroup(); });
}

std::vector<std::shared_ptr<ZuBMPerson>> AddGroupMembersViewController::selectedContact() const {
    return v2SelectedContactView_->selectedContact();
}

QLineEdit* AddGroupMembersViewController::searchFriend() const {
    return v2SelectedContactView_->searchFriend();
}

void AddGroupMembersViewController::lastStep() {
    if (completeHandler)
        completeHandler(kBack);
}

void AddGroupMembersViewController::ceateGroup() {
    // Disabled before the handler runs, so a second click cannot report kCreate again, and a
    // handler that enables the button at once is not overruled.
    if (btnCreate_)
        btnCreate_->setEnabled(false);
    if (completeHandler)
        completeHandler(kCreate);
}

void AddGroupMembersViewController::enableCreateButton() {
    if (btnCreate_)
        btnCreate_->setEnabled(true);
}

}  // namespace quenda::app
