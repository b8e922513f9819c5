#pragma once

#include <cstdint>

#include "app/lists/ISectionGroup.h"

namespace quenda::app {

// A section of search results: its header is hidden when asked or when it has no members; it
// never collapses. `type`: 0 friends, 1 discussion groups, 2 groups, 3 staff, 4 service
// accounts, 5 cloud chat history.
class SearchTeamContext : public BasicSectionGroup {
  public:
    int64_t type = 0;

    bool isHeaderHidden() const override { return headerHidden_ || members_.empty(); }
    void setIsHeaderHidden(bool hidden) override { headerHidden_ = hidden; }
    bool isCollapsable() const override { return false; }
    bool isCollapsed() const override { return collapsed_; }
    void setIsCollapsed(bool collapsed) override { collapsed_ = collapsed; }

  private:
    bool headerHidden_ = false;
    bool collapsed_ = false;
};

}  // namespace quenda::app
