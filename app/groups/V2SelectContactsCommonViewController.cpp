/*
 * Puts the picker and the chosen pane side by side and keeps them in step. A toggle in the picker
 * arrives in SelectContact, which edits the chosen pane; a deletion there arrives in
 * DeleteContact, which unselects the person in the picker. Both then refresh the count below. The
 * widget is itself the delegate of both panes, but only from load() on.
 */
#include "app/groups/V2SelectContactsCommonViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/lists/DicussionMemberContext.h"
#include "model/entity/ZuBMPerson.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

// Loads the picker last, since load() marks the preselected people and needs the delegate, the
// preselection and the block in place.
void wireContactPicker(V2SelectContactViewController& picker, v2SelectedContactViewController& chosen,
                       V2SelectContactDelegate* pickerDelegate,
                       v2SelectedContactViewControllerDelegate* chosenDelegate,
                       const MemberEntries& preselected, bool listPreselected) {
    picker.delegate = pickerDelegate;
    picker.arSelectedContact = preselected;
    // The picker keeps this block, so it watches the pane through a QPointer and answers an empty
    // list once the pane is gone.
    QPointer<v2SelectedContactViewController> pane(&chosen);
    picker.selectedContactBlock = [pane]() -> MemberEntries {
        return pane ? pane->arContacts() : MemberEntries();
    };
    chosen.delegate = chosenDelegate;
    if (listPreselected)
        chosen.addSelectedMember(preselected);
    picker.load();
}

V2SelectContactsCommonViewController::V2SelectContactsCommonViewController(
    ContactPickerSources sources, QWidget* parent)
    : QWidget(parent),
      picker_(new V2SelectContactViewController(std::move(sources))),
      chosen_(new v2SelectedContactViewController),
      selectedTip_(new QLabel) {
    setObjectName(QStringLiteral("V2SelectContactsCommonViewController"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* panes = new QHBoxLayout;
    panes->setSpacing(0);
    panes->addWidget(picker_, 1);
    auto* line = new QWidget;
    line->setFixedWidth(1);
    line->setStyleSheet(QStringLiteral("background: rgb(221, 222, 224);"));
    panes->addWidget(line);
    panes->addWidget(chosen_, 1);
    column->addLayout(panes, 1);
    selectedTip_->setTextFormat(Qt::PlainText);
    column->addWidget(selectedTip_);
}

V2SelectContactsCommonViewController::~V2SelectContactsCommonViewController() = default;

void V2SelectContactsCommonViewController::load() {
    wireContactPicker(*picker_, *chosen_, this, this, arSelectedContact, isShowSelectedContact);
    // addSelectedMember does not report to the delegate, so preselected people are counted here.
    refreshCount();
}

QLineEdit* V2SelectContactsCommonViewController::searchFriend() const {
    return picker_->searchFieldFriend();
}

std::vector<std::shared_ptr<ZuBMPerson>> V2SelectContactsCommonViewController::selectedContact()
    const {
    std::vector<std::shared_ptr<ZuBMPerson>> persons;
    // Takes only entries of status Selected, while the label counts every entry: with one Fixed
    // and two Selected persons the label says 3 and this returns 2. Members that asPerson cannot
    // turn into a person are left out.
    for (const auto& entry : chosen_->arContacts())
        if (entry && entry->eMemberStatus() == DicussionMemberContext::Selected)
            if (auto person = asPerson(entry->member()))
                persons.push_back(person);
    return persons;
}

void V2SelectContactsCommonViewController::SelectContact(const std::shared_ptr<ZuBMPerson>& person,
                                                         int64_t status) {
    chosen_->updateMember(person, status);
    refreshCount();
}

void V2SelectContactsCommonViewController::DeleteContact(const std::shared_ptr<ZuBMPerson>& person) {
    picker_->UnselectContact(person);
    refreshCount();
}

void V2SelectContactsCommonViewController::refreshCount() {
    selectedTip_->setText(
        ui::localized(QStringLiteral("addGroupMemebersWindowController_SelectedPerson"))
            .arg(chosen_->selectedContactCount()));
}

}  // namespace quenda::app
