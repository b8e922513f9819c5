#pragma once

#include <cstdint>

#include "app/lists/ISectionGroup.h"

namespace quenda::app {

// A section of the group list: `type` 0 the discussion groups, 1 the groups (-1 until set).
// Its header always shows; it collapses, and starts collapsed.
class TeamTopicGroupContext : public BasicSectionGroup {
  public:
    int64_t type = -1;

    bool isHeaderHidden() const override { return false; }
    void setIsHeaderHidden(bool) override {}
    bool isCollapsable() const override { return true; }
    bool isCollapsed() const override { return collapsed_; }
    void setIsCollapsed(bool collapsed) override { collapsed_ = collapsed; }

  private:
    bool collapsed_ = true;
};

}  // namespace quenda::app
