#pragma once

#include <functional>
#include <memory>

#include "app/leftpanel/ContactSectionsViewController.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMTeam;
}  // namespace quenda

namespace quenda::app {

class TeamUIContext;

// The friend list of the contacts panel: the followed service accounts first, then one
// section per friend team with its online and total counts; a click hands the row to the
// panel, a double click opens its chat, the right click offers deleting a friend and the
// service-account actions. It follows the person, service-account and login events while it is
// on screen; the panel's refresh brings it up to date when it comes back.
class V2FriendListViewController : public TeamSectionsViewController {
  public:
    static constexpr int64_t kServiceAccountTeamId = -100;

    V2FriendListViewController(LeftPanelManagers managers, ContactMenuActions menuActions,
                               std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat,
                               QWidget* parent = nullptr);

    std::function<void(const SectionPtr&, const TableItem&)> friendSelectionChangedBlock;

    void refreshTeamList();
    void refreshTeam(const std::shared_ptr<ZuBMTeam>& team, bool willReloadTable);
    void refreshPubList(bool);

    void onPubListLoaded();
    void onPubChanged();
    void onLogin();
    void onTeamMemberListLoaded();
    void onPersonChanged(const Dictionary& data);

    // How many times any friend list rebuilt all its sections in this process.
    static int refreshCount();

  private:
    std::vector<SectionPtr> buildSectionListFromRawData(
        const std::vector<std::shared_ptr<ZuBMTeam>>& teams) const;
    void bindEvents();
};

}  // namespace quenda::app
