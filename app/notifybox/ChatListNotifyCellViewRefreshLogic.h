#pragma once

#include <QString>
#include <optional>

#include "app/chat/ChatTableAdapter.h"
#include "app/lists/ContactListRowRefreshLogic.h"

namespace quenda::app {

// The chat-list rows of the two verification boxes (chat types 5 and 6): the box's title and
// portrait (dark while the user is offline), the newest box message's sentence as plain text,
// and the box's unread count. The item is the row's chat (ChatUIContext).
class ChatListNotifyCellViewRefreshLogic : public ContactListRowRefreshLogic,
                                           public IChatRowLogic {
  public:
    using ContactListRowRefreshLogic::refreshView;
    void refreshView(QWidget* row, const ChatUIContextPtr& context, bool isSelected) override;

    ui::StyledText getDisplayName(const TableItem& item) override;
    std::optional<ui::StyledText> getDesc(const TableItem& item) override;
    QImage getPortraitImage(const TableItem& item) override;
    bool isOnline(const TableItem& item) override;
    int64_t getUnreadCount(const TableItem& item) override;
    bool isUnreadCountEnabled(const TableItem& item) override;

    // The box sentence as the row shows it: the person and group anchors of the box become
    // their names; any other text stays as it is, "<" and ">" included.
    static QString plainSentence(const QString& linkText);

  protected:
    std::shared_ptr<ZuBMBaseCharacter> characterOf(const TableItem& item) override;
};

}  // namespace quenda::app
