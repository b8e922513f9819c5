#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/groups/V2SelectContactViewController.h"

class QLineEdit;
class QPushButton;

namespace quenda::app {

class V2SelectContactsCommonViewController;

// The member selection page: the contact picker with the group's current members fixed. The
// add-members window embeds it alone; the create wizard's last step shows its back and create
// buttons too. Main thread only.
class AddGroupMembersViewController : public QWidget {
  public:
    // Codes of the page's buttons (the wizard's step codes).
    static constexpr int kCreate = 1;
    static constexpr int kBack = 3;

    AddGroupMembersViewController(ContactPickerSources sources, MemberEntries memberList,
                                  bool withWizardButtons, QWidget* parent = nullptr);

    std::function<void(int code)> completeHandler;

    std::vector<std::shared_ptr<ZuBMPerson>> selectedContact() const;
    QLineEdit* searchFriend() const;
    void lastStep();
    void ceateGroup();
    void enableCreateButton();

    V2SelectContactsCommonViewController* picker() const { return v2SelectedContactView_; }
    QPushButton* btnCreate() const { return btnCreate_; }
    QPushButton* btnBack() const { return btnBack_; }

  private:
    V2SelectContactsCommonViewController* v2SelectedContactView_;
    QPushButton* btnCreate_ = nullptr;
    QPushButton* btnBack_ = nullptr;
};

}  // namespace quenda::app
