#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/leftpanel/LeftPanelManagers.h"
#include "app/lists/ContactListMenuController.h"
#include "app/lists/ContactListViewController.h"
#include "app/lists/SectionTableAdapter.h"

namespace quenda {
class ZuBMBaseCharacter;
}  // namespace quenda

namespace quenda::app {

// What the left panel's sectioned contact lists (friends, staff, groups and discussion groups)
// are made with: the core's managers, a sectioned table of contact rows whose double click opens
// the row's chat, and the contact menu on the right click. The friend and staff lists add their
// team sections and the friend menu. Main thread only.
class ContactSectionsViewController : public ContactListViewController {
  public:
    using StartChat = std::function<void(std::shared_ptr<ZuBMBaseCharacter>)>;

    ~ContactSectionsViewController() override;

    SectionTableAdapter& tableAdapter() { return *tableAdapter_; }
    ContactListMenuController& menuController() { return *menuController_; }

  protected:
    // The table: grey, rows 60 high under `rowIdentifier`, headers 30 high.
    ContactSectionsViewController(LeftPanelManagers managers, ContactMenuActions menuActions,
                                  StartChat startChat, const QString& rowIdentifier,
                                  QWidget* parent);

    // Sections are friend teams (one per team id) with the friend list's headers; rows are
    // persons and service accounts in the friend list's look, one per uid.
    void useTeamSections();
    // The menu offers deleting a friend (through the menu actions) and hides deleting a
    // service account the user may not leave.
    void useFriendMenu();

    LeftPanelManagers managers_;
    StartChat startChat_;
    std::shared_ptr<SectionTableAdapter> tableAdapter_;
    std::unique_ptr<ContactListMenuController> menuController_;
    ResourceHost resourceHost_;

  private:
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> deleteFriend_;
};

}  // namespace quenda::app
