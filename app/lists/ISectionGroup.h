#pragma once

#include <vector>

#include "app/toolkit/TableAdapters.h"

namespace quenda::app {

// One section of a sectioned list: its items in display order, whether its header row is
// drawn (a hidden one still takes a near-zero-high row), and whether a click on the header
// collapses it to its header alone. The adapter reads a section on the main thread; a section
// handed to it is not changed afterwards, except for its collapsed flag, which the adapter
// flips on the main thread.
class ISectionGroup {
  public:
    virtual ~ISectionGroup() = default;
    virtual const std::vector<TableItem>& members() const = 0;
    virtual void setMembers(std::vector<TableItem> members) = 0;
    virtual bool isHeaderHidden() const = 0;
    virtual void setIsHeaderHidden(bool hidden) = 0;
    virtual bool isCollapsable() const = 0;
    virtual bool isCollapsed() const = 0;
    virtual void setIsCollapsed(bool collapsed) = 0;
};

using SectionPtr = std::shared_ptr<ISectionGroup>;

// The stored fields most sections share.
class BasicSectionGroup : public ISectionGroup {
  public:
    const std::vector<TableItem>& members() const override { return members_; }
    void setMembers(std::vector<TableItem> members) override { members_ = std::move(members); }

  protected:
    std::vector<TableItem> members_;
};

}  // namespace quenda::app
