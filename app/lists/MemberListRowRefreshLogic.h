#pragma once

#include <functional>
#include <memory>

#include "app/lists/ContactListRowRefreshLogic.h"

namespace quenda {
class ZuBMGroup;
}

namespace quenda::app {

// Rows of the discussion-group member panel: name (or the unknown text), portrait, no badge,
// no presence icon, a clear background unless selected.
class MemberListRowRefreshLogic : public ContactListRowRefreshLogic {
  public:
    ui::StyledText getDisplayName(const TableItem& item) override;
    QImage getPortraitImage(const TableItem& item) override;
    QColor getBackgroundColor(bool selected) override;
};

// Rows of the group member panel: the member's card name in the group and the owner's or an
// administrator's mark at the right end.
class GroupMemberListRowRefreshLogic : public MemberListRowRefreshLogic {
  public:
    // The member's role: 1 owner, 2 administrator, anything else a plain member.
    std::function<int64_t(int64_t uid)> getMemberRole;
    std::shared_ptr<ZuBMGroup> groupObj;

    ui::StyledText getDisplayName(const TableItem& item) override;
    QString getRightIconImage(const TableItem& item) override;
};

}  // namespace quenda::app
