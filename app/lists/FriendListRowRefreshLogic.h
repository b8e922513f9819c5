#pragma once

#include "app/lists/ContactListRowRefreshLogic.h"

namespace quenda::app {

// Rows of the friend and staff lists: the item is the person or service account itself; the
// badge counts the unread messages of its open chat.
class FriendListRowRefreshLogic : public ContactListRowRefreshLogic {
  public:
    ui::StyledText getDisplayName(const TableItem& item) override;
    std::optional<ui::StyledText> getDesc(const TableItem& item) override;
    QImage getPortraitImage(const TableItem& item) override;
    int64_t getUnreadCount(const TableItem& item) override;
    bool isUnreadCountEnabled(const TableItem& item) override;
    bool isUnreadCountGreyStyle(const TableItem& item) override;
    QString getStatusImage(const TableItem& item) override;
    QString getBlockImage(const TableItem& item) override;
};

// The name of a character row: its display name, or for none the stranger text after an error
// line in the log.
ui::StyledText characterNameOrStranger(const ZuBMBaseCharacter* character);

}  // namespace quenda::app
