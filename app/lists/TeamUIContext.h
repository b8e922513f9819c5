#pragma once

#include <cstdint>
#include <memory>

#include "app/lists/ISectionGroup.h"

namespace quenda {
class ZuBMTeam;
}

namespace quenda::app {

// One section of a contact list: a friend team (type 0), the service-account section (1) or a
// department of the staff directory (2). Two sections are the same when their teams' ids are.
// A new one has no members, is collapsed, shows its header and counts 0.
class TeamUIContext : public BasicSectionGroup {
  public:
    std::shared_ptr<ZuBMTeam> team;
    uint64_t totalCount = 0;
    uint64_t onlineCount = 0;
    int64_t type = 0;

    bool isHeaderHidden() const override { return headerHidden_; }
    void setIsHeaderHidden(bool hidden) override { headerHidden_ = hidden; }
    bool isCollapsable() const override { return true; }
    bool isCollapsed() const override { return collapsed_; }
    void setIsCollapsed(bool collapsed) override { collapsed_ = collapsed; }

  private:
    bool headerHidden_ = false;
    bool collapsed_ = true;
};

}  // namespace quenda::app
