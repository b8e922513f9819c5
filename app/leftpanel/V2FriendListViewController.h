#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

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

    V2FriendListViewController(LeftPanelServices services, ContactMenuActions menuActions,
                               std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat,
                               QWidget* parent = nullptr);

    std::function<void(const SectionPtr&, const TableItem&)> friendSelectionChangedBlock;

    // Both sort off the GUI thread and show the sorted sections when done; a refresh asked for
    // while a sort is out runs once after it, with the cache as it is then.
    void refreshTeamList();
    void refreshTeam(const std::shared_ptr<ZuBMTeam>& team);
    void refreshPubList(bool);

    void onPubListLoaded();
    void onPubChanged();
    void onLogin();
    void onTeamMemberListLoaded();
    void onPersonChanged(const PersonChanged& change);

    // How many times any friend list started rebuilding all its sections in this process.
    static int refreshCount();
    // Whether a sort is out or asked for: until it is not, the sections shown may be replaced.
    bool isSorting() const { return sorting_ || wanted_.all || !wanted_.teamIds.empty(); }

  private:
    // What one sort covers: every team (the whole list) or the teams named.
    struct SortRequest {
        bool all = false;
        std::set<int64_t> teamIds;
    };
    void bindEvents();
    void requestSort(bool all, std::optional<int64_t> teamId);
    void startSort();
    // The sections a sort made (none when it failed); a whole list comes with the index of its
    // members.
    void showSorted(uint64_t generation, bool all, std::optional<std::vector<SectionPtr>> sections,
                    SectionTableAdapter::KeyIndex index);

    // The sort out (at most one) and what was asked for since it left. A result shows only if
    // its generation is still the latest (a new session drops the old one's).
    bool sorting_ = false;
    SortRequest wanted_;
    uint64_t sortGeneration_ = 0;
};

}  // namespace quenda::app
