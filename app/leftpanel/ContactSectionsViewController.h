#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/kernel/SessionListener.h"
#include "app/leftpanel/LeftPanelServices.h"
#include "runtime/events/ResourceHost.h"
#include "app/lists/ContactListMenuController.h"
#include "app/lists/ContactListViewController.h"
#include "app/lists/SectionTableAdapter.h"

namespace quenda {
class ZuBMBaseCharacter;
}  // namespace quenda

namespace quenda::app {

class TeamUIContext;

// What the left panel's sectioned contact lists (friends, staff, groups and discussion groups)
// are made with: the typed services of the lists, a sectioned table of contact rows whose
// double click opens the row's chat, and the contact menu on the right click. Main thread only.
class ContactSectionsViewController : public ContactListViewController {
  public:
    using StartChat = std::function<void(std::shared_ptr<ZuBMBaseCharacter>)>;

    ~ContactSectionsViewController() override;

    SectionTableAdapter& tableAdapter() { return *tableAdapter_; }
    ContactListMenuController& menuController() { return *menuController_; }

  protected:
    // The table: grey, rows 60 high under `rowIdentifier`, headers 30 high.
    ContactSectionsViewController(LeftPanelServices services, ContactMenuActions menuActions,
                                  StartChat startChat, const QString& rowIdentifier,
                                  QWidget* parent);

    LeftPanelServices services_;
    StartChat startChat_;
    std::shared_ptr<SectionTableAdapter> tableAdapter_;
    std::unique_ptr<ContactListMenuController> menuController_;
    ResourceHost resourceHost_;
    SessionListener hubEvents_{this};
};

// The friend and staff lists: sections are teams (one per team id) with the friend list's
// headers; rows are persons and service accounts in the friend list's look, one per uid; the
// menu offers deleting a friend and hides deleting a service account the user may not leave.
// The contacts panel tells whether the list is on screen.
class TeamSectionsViewController : public ContactSectionsViewController {
  public:
    std::function<bool(QWidget*)> isCurrentViewVisibleBlock;

    bool isVisibleView() const override;
    std::shared_ptr<TeamUIContext> getTeamContextByTeamId(int64_t teamId) const;
    // A message to or from a person: the rows are drawn again (their presence and order).
    void updateListForInOutMessage(const ZuBMBaseCharacter* character);

  protected:
    TeamSectionsViewController(LeftPanelServices services, ContactMenuActions menuActions,
                               StartChat startChat, QWidget* parent);

  private:
    void useTeamSections();
    void useFriendMenu(std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> deleteFriend);
};

}  // namespace quenda::app
