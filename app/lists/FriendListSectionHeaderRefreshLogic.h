#pragma once

#include "app/lists/ContactListRowRefreshLogic.h"

namespace quenda::app {

// Headers of the friend and staff lists (TeamUIContext sections): the team's name and
// "(total)" for the service accounts, "(online/total)" for the others.
class FriendListSectionHeaderRefreshLogic : public ContactListSectionHeaderRefreshLogic {
  public:
    QString getTitle(const SectionPtr& section) override;
    std::optional<QString> getStatusDesc(const SectionPtr& section) override;
};

}  // namespace quenda::app
