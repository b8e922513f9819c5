#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/chat/ChatTableAdapter.h"
#include "app/lists/ContactListRowRefreshLogic.h"
#include "app/pagekit/MessageUIObj.h"

namespace quenda {
class ZuBMPerson;
}

namespace quenda::app {

// The one-line texts of messages for the chat list: the chat manager's text of a system
// message, and a summary of the contents of any other (text with faces as their names, and a
// bracketed mark in the interface's language for a picture, voice, video, card, link, article
// or to-do, followed by the card's or link's text).
class ChatListTexts : public IMessageUIObjTexts {
  public:
    explicit ChatListTexts(std::function<std::string(const ZuBMMessagePtr&)> sysMessageText = {});
    std::optional<std::string> sysMessageToChatList(const ZuBMMessagePtr& message) override;
    std::optional<std::string> commonMessageToChatList(const ZuBMMessagePtr& message) override;
    std::optional<std::string> uploadDescription(uint64_t s_basemsgid) override;

  private:
    std::function<std::string(const ZuBMMessagePtr&)> sysMessageText_;
};

// Rows of the recent-chat list; the item is the chat (ChatUIContext). The name in the
// service-account colour for service accounts and the file-transfer assistant, the stranger
// text for a chat without a name, the last message (newest of the page's cache and the stored
// conversation) with the sender in groups and discussion groups, the @ tag and the unplayed
// voice tag in the accent colour. Every text is plain: colours come as runs, never markup.
class ChatListCellViewRefreshLogic : public ContactListRowRefreshLogic, public IChatRowLogic {
  public:
    static constexpr int64_t kServiceNameColour = 0x408FE1;
    static constexpr int64_t kAccentColour = 0xF96E75;

    explicit ChatListCellViewRefreshLogic(std::shared_ptr<IMessageUIObjTexts> texts);

    // Whether a received voice file was played: false once played, true while not, nothing
    // without information (counts as not played). Set by the owner from the media manager.
    std::function<std::optional<bool>(const std::string& fileId)> voiceIsUnread;
    // The person the core holds for an id, or null: names a sender whose message was taken
    // before the person was known (a group line fetched at sign-in). Set by the owner from the
    // person manager.
    std::function<std::shared_ptr<ZuBMPerson>(int64_t uid)> cachedPerson;

    using ContactListRowRefreshLogic::refreshView;
    void refreshView(QWidget* row, const ChatUIContextPtr& context, bool isSelected) override;

    ui::StyledText getDisplayName(const TableItem& item) override;
    std::optional<ui::StyledText> getDesc(const TableItem& item) override;
    QImage getPortraitImage(const TableItem& item) override;
    int64_t getUnreadCount(const TableItem& item) override;
    bool isUnreadCountEnabled(const TableItem& item) override;
    bool isUnreadCountGreyStyle(const TableItem& item) override;
    QString getStatusImage(const TableItem& item) override;
    QString getStickImage(const TableItem& item) override;
    QString getBlockImage(const TableItem& item) override;

    // The last-message text, the voice tag of one message and the sender prefix.
    ui::StyledText getDataDesc(const ChatUIContext* context);
    std::optional<ui::StyledText> getColorDesc(const ZuBMMessagePtr& message);
    QString getSenderName(const ZuBMMessagePtr& message, int64_t groupId);

  protected:
    std::shared_ptr<ZuBMBaseCharacter> characterOf(const TableItem& item) override;

  private:
    std::shared_ptr<IMessageUIObjTexts> texts_;
};

// Items of the chat list are chats.
inline TableItem chatItem(ChatUIContextPtr context) {
    return std::static_pointer_cast<void>(std::move(context));
}
inline ChatUIContextPtr itemChat(const TableItem& item) {
    return std::static_pointer_cast<ChatUIContext>(item);
}

}  // namespace quenda::app
