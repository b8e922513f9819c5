#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "app/groups/V2SelectContactViewController.h"
#include "app/groups/v2SelectedContactViewController.h"

class QLabel;
class QLineEdit;

namespace quenda::app {

// The contact picker's two panes side by side with the count of chosen people below, for the
// windows that choose people for a group (no maximum). The embedder sets arSelectedContact and
// isShowSelectedContact before load(). Main thread only.
class V2SelectContactsCommonViewController : public QWidget,
                                             public V2SelectContactDelegate,
                                             public v2SelectedContactViewControllerDelegate {
  public:
    explicit V2SelectContactsCommonViewController(ContactPickerSources sources,
                                                  QWidget* parent = nullptr);
    ~V2SelectContactsCommonViewController() override;

    MemberEntries arSelectedContact;
    bool isShowSelectedContact = true;

    void load();
    QLineEdit* searchFriend() const;
    // The chosen persons whose status is 1, in pane order.
    std::vector<std::shared_ptr<ZuBMPerson>> selectedContact() const;

    V2SelectContactViewController* picker() const { return picker_; }
    v2SelectedContactViewController* chosen() const { return chosen_; }
    QLabel* selectedTip() const { return selectedTip_; }

    void SelectContact(const std::shared_ptr<ZuBMPerson>& person, int64_t status) override;
    void DeleteContact(const std::shared_ptr<ZuBMPerson>& person) override;

  private:
    void refreshCount();

    V2SelectContactViewController* picker_;
    v2SelectedContactViewController* chosen_;
    QLabel* selectedTip_;
};

// Wires a picker and a chosen pane for an embedder (the embedder answers both delegates).
void wireContactPicker(V2SelectContactViewController& picker, v2SelectedContactViewController& chosen,
                       V2SelectContactDelegate* pickerDelegate,
                       v2SelectedContactViewControllerDelegate* chosenDelegate,
                       const MemberEntries& preselected, bool listPreselected);

}  // namespace quenda::app
