/*
 * Supplies what the chat list shows for a notification box: title, picture, last sentence and
 * unread count. Rows arrive as untyped items; the getters that need the chat cast the item back,
 * and title and picture are then chosen by the conversation's chat type. A missing chat or
 * conversation gives empty or default values.
 */
#include "app/notifybox/ChatListNotifyCellViewRefreshLogic.h"

#include <QRegularExpression>

#include "app/chat/ChatUIContext.h"
#include "app/lists/ListSession.h"
#include "app/lists/UserStatusUI.h"
#include "app/notifybox/NotifyBoxImages.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "runtime/text/StringHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The cast is unchecked, so an item must have been made from a ChatUIContext pointer, as
// refreshView below does. A null item stays null.
ChatUIContextPtr chatOf(const TableItem& item) {
    return std::static_pointer_cast<ChatUIContext>(item);
}

// None stands for a missing chat or conversation, which sends callers to their default branch.
ZUBMChatType boxOf(const TableItem& item) {
    auto context = chatOf(item);
    auto conversation = context ? context->conversation() : nullptr;
    return conversation ? conversation->chatType() : ZUBMChatType::None;
}

}  // namespace

QString ChatListNotifyCellViewRefreshLogic::plainSentence(const QString& linkText) {
    // Compiled once and reused by every row. The id may be negative, and the name must not hold a
    // "<"; an anchor that differs in any way does not match and stays in the text as written.
    static const QRegularExpression anchor(
        QStringLiteral("<a href=\"zu://(?:cid|gid)=-?[0-9]+\">([^<]*)</a>"));
    QString out;
    qsizetype at = 0;
    auto it = anchor.globalMatch(linkText);
    while (it.hasNext()) {
        const auto match = it.next();
        out += linkText.mid(at, match.capturedStart() - at);
        // Only the name inside an anchor is decoded; an entity in the surrounding text is kept
        // letter for letter.
        out += QString::fromStdString(
            StringHelper::stringByDecodingXMLEntities(match.captured(1).toStdString()));
        at = match.capturedEnd();
    }
    // The rest after the last anchor; with no anchor `at` is still 0, so the whole text is copied.
    out += linkText.mid(at);
    return out;
}

void ChatListNotifyCellViewRefreshLogic::refreshView(QWidget* row,
                                                     const ChatUIContextPtr& context,
                                                     bool isSelected) {
    // The type is dropped here only to fit the base's signature; chatOf restores it in the
    // getters.
    ContactListRowRefreshLogic::refreshView(row, std::static_pointer_cast<void>(context),
                                            isSelected);
}

std::shared_ptr<ZuBMBaseCharacter> ChatListNotifyCellViewRefreshLogic::characterOf(
    const TableItem& item) {
    auto context = chatOf(item);
    return context ? context->target() : nullptr;
}

ui::StyledText ChatListNotifyCellViewRefreshLogic::getDisplayName(const TableItem& item) {
    switch (boxOf(item)) {
        case ZUBMChatType::GroupNotifyBox:
            return ui::StyledText(
                ui::localized(QStringLiteral("chatListNotifyCellViewRefreshLogic_GroupVerifyMsg")));
        case ZUBMChatType::FriendNotifyBox:
            return ui::StyledText(ui::localized(
                QStringLiteral("chatListNotifyCellViewRefreshLogic_ContactsVerifyMsg")));
        default:
            return ui::StyledText(QString());
    }
}

// The two gaps differ: without a conversation the base class decides, while a conversation without
// a last message gives no description.
std::optional<ui::StyledText> ChatListNotifyCellViewRefreshLogic::getDesc(const TableItem& item) {
    auto context = chatOf(item);
    auto conversation = context ? context->conversation() : nullptr;
    if (!conversation)
        return ContactListRowRefreshLogic::getDesc(item);
    auto last = conversation->lastNotifyMessage();
    if (!last)
        return std::nullopt;
    return ui::StyledText(plainSentence(QString::fromStdString(*last)));
}

QImage ChatListNotifyCellViewRefreshLogic::getPortraitImage(const TableItem& item) {
    switch (boxOf(item)) {
        case ZUBMChatType::GroupNotifyBox:
            return NotifyBoxImages::named(QStringLiteral("boxgroup"));
        case ZUBMChatType::FriendNotifyBox:
            return NotifyBoxImages::named(QStringLiteral("boxfriend"));
        default:
            return {};
    }
}

// The item is ignored: the state is the signed-in user's own, so both boxes change together.
bool ChatListNotifyCellViewRefreshLogic::isOnline(const TableItem&) {
    return ListSession::current().isUserOnline();
}

int64_t ChatListNotifyCellViewRefreshLogic::getUnreadCount(const TableItem& item) {
    auto context = chatOf(item);
    return context ? UserStatusUI::getUnreadCount(context->conversation().get()) : 0;
}

bool ChatListNotifyCellViewRefreshLogic::isUnreadCountEnabled(const TableItem& item) {
    // Asks about the chat's target, whereas the count above comes from its conversation.
    auto context = chatOf(item);
    return context && UserStatusUI::isUnreadCountEnabled(context->target().get());
}

}  // namespace quenda::app
