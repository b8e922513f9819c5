#pragma once

#include <functional>
#include <memory>

#include "app/leftpanel/ContactSectionsViewController.h"

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

// The group tab of the left panel: the discussion groups (largest order value first) and the
// groups, two collapsible sections whose open or closed state survives every rebuild until the
// next sign-in. A click shows the item's information page, a double click opens its chat.
class V2TopicGroupListViewController : public ContactSectionsViewController {
  public:
    V2TopicGroupListViewController(LeftPanelServices services, ContactMenuActions menuActions,
                                   std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat,
                                   QWidget* parent = nullptr);

    std::function<void(const TableItem&)> selectionChangedBlock;

    void refreshTopicGroupList();
    void refreshTopicList(bool reload);
    void refreshGroupList(bool reload);
    bool isSectionExpanded(int64_t index) const;
    void updateListForInOutMessage(const ZuBMBaseCharacter* character);

    void onLogin();
    void onGroupListLoaded();
    void onTopicListLoaded();
    void onGroupChanged(const GroupChanged& change);
    void onTopicChanged(const TopicChanged& change);
    void onCorpGroupInfoRefreshed();

  private:
    SectionPtr topicSection() const;
    SectionPtr groupSection() const;
};

}  // namespace quenda::app
