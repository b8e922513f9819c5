#pragma once

#include "app/lists/ContactListRowRefreshLogic.h"

namespace quenda::app {

// One-line rows of the group and discussion-group list: name, portrait, message-setting
// marks and the unread count of the open chat.
class TopicGroupListRowRefreshLogic : public ContactListRowRefreshLogic {
  public:
    ui::StyledText getDisplayName(const TableItem& item) override;
    bool isDescEnabled(const TableItem& item) override;
    QImage getPortraitImage(const TableItem& item) override;
    QString getStatusImage(const TableItem& item) override;
    QString getBlockImage(const TableItem& item) override;
    int64_t getUnreadCount(const TableItem& item) override;
    bool isUnreadCountEnabled(const TableItem& item) override;
    bool isUnreadCountGreyStyle(const TableItem& item) override;
};

}  // namespace quenda::app
