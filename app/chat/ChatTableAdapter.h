#pragma once

#include <QObject>
#include <memory>

#include "app/chat/ChatUIContext.h"
#include "app/toolkit/TableAdapters.h"

class QAbstractButton;

namespace quenda::app {

// A row of the chat list as the adapter drives it: it has a close button, shown while the mouse
// is over the row, and a view whose mouse entering and leaving the adapter follows.
class IChatListRow {
  public:
    virtual ~IChatListRow() = default;
    virtual QAbstractButton* closeChatButton() const = 0;
    virtual QWidget* mouseTrackingView() const = 0;
};

// Fills a chat-list row from its chat (the chat rows, and the two verification boxes).
class IChatRowLogic {
  public:
    virtual ~IChatRowLogic() = default;
    virtual void refreshView(QWidget* row, const ChatUIContextPtr& context, bool isSelected) = 0;
};

// The chat list's table adapter: the row logic by the chat's kind, and a close button on the
// row under the mouse whose click hands the row's chat and operation 1 to the list's
// operation block (which removes the chat). Items are ChatUIContexts.
class ChatTableAdapter : public SimpleTableAdapter {
  public:
    static constexpr int64_t kCloseOperation = 1;

    ChatTableAdapter(std::shared_ptr<IChatRowLogic> chatLogic,
                     std::shared_ptr<IChatRowLogic> notifyLogic);
    ~ChatTableAdapter() override;

    QWidget* refreshCellView(QWidget* cell, const TableItem& item, bool isSelected,
                             bool isMouseOn) override;
    void setupCloseChatButton(QWidget* row, bool isMouseOn);
    void handleMouseEntered(QWidget* trackingView);
    void handleMouseExited(QWidget* trackingView);
    void closeBtnOnClick(QAbstractButton* button);

    // The logic for a chat of that kind: the boxes' for 5 and 6, the chats' for the rest.
    const std::shared_ptr<IChatRowLogic>& logicFor(ZUBMChatType chatType) const;

  private:
    class Tracker;
    std::shared_ptr<IChatRowLogic> chatLogic_;
    std::shared_ptr<IChatRowLogic> notifyLogic_;
    Tracker* tracker_;
};

}  // namespace quenda::app
