#pragma once

#include "app/lists/ContactListRowRefreshLogic.h"

namespace quenda::app {

// Headers of the group list (TeamTopicGroupContext sections): "discussion groups" or
// "groups" and the member count.
class TopicGroupListSectionHeaderRefreshLogic : public ContactListSectionHeaderRefreshLogic {
  public:
    QString getTitle(const SectionPtr& section) override;
    std::optional<QString> getStatusDesc(const SectionPtr& section) override;
};

}  // namespace quenda::app
