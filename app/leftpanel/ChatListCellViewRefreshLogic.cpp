/*
 * Turns a chat's context into what its row in the chat list shows: name, last-message line,
 * portrait, unread count and marks. The message line has two possible sources, the newest entry of
 * the page's cache and the last message stored with the conversation, and one shared rule picks
 * between them for both the text and the sender's name. The text then comes from the recall line,
 * the voice tag or the texts object, is flattened to one line, and gets the mention mark and
 * sender put in front.
 */
#include "app/leftpanel/ChatListCellViewRefreshLogic.h"

#include <QRegularExpression>

#include "app/pagekit/RecallLine.h"
#include "app/lists/ListSession.h"
#include "app/lists/TextFormat.h"
#include "app/lists/UserStatusUI.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/ColorHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

ui::StyledText coloured(const QString& text, int64_t colour) {
    return *ui::StyledText::withString(text, ui::ColorHelper::colorFromLong(colour));
}

QString stranger() {
    return ui::localized(QStringLiteral("groupMemberListRowRefreshLogic_Stranger"));
}

// Line breaks (and the stored "&#10;") become single spaces.
QString oneLine(QString text, bool entities) {
    // The pair "\r\n" must go before the single characters, or it would leave two spaces: "a\r\nb"
    // becomes "a b". The entity is replaced only on request, since just the stored-message path
    // asks for it.
    if (entities) {
        text.replace(QStringLiteral("&#10;"), QStringLiteral(" "));
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// The chat list's mark of a kind of content ("[Picture]"), in the interface's language.
std::string listTag(const char* kind) {
    return ui::localized(QStringLiteral("chatListCellViewRefreshLogic_") + QLatin1String(kind))
        .toStdString();
}

}  // namespace

// --- texts --------------------------------------------------------------------------------

ChatListTexts::ChatListTexts(std::function<std::string(const ZuBMMessagePtr&)> sysMessageText)
    : sysMessageText_(std::move(sysMessageText)) {}

// Hands the message to the function given at construction; without one there is no summary.
std::optional<std::string> ChatListTexts::sysMessageToChatList(const ZuBMMessagePtr& message) {
    if (!sysMessageText_ || !message) {
        return std::nullopt;
    }
    return sysMessageText_(message);
}

// Joins the summaries of all contents in order, so a text "Hi" followed by a picture gives "Hi",
// the picture tag and a space. The trailing space is trimmed later by `getDataDesc`. When nothing
// was added the answer is nullopt, not an empty string.
std::optional<std::string> ChatListTexts::commonMessageToChatList(const ZuBMMessagePtr& message) {
    if (!message) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& content : message->contents()) {
        if (!content) {
            continue;
        }
        switch (content->contentType()) {
            case ZuBMContentType::Text:
            case ZuBMContentType::Href:
            case ZuBMContentType::GroupAt:
                text += content->searchText();
                break;
            case ZuBMContentType::Face:
                // The static cast relies on the content type matching the object's class.
                text += "[" + static_cast<const ZuBMMessageContentFace&>(*content).name + "]";
                break;
            case ZuBMContentType::CFace:
            case ZuBMContentType::Picture:
                text += listTag("Picture") + " ";
                break;
            case ZuBMContentType::Voice:
            case ZuBMContentType::HdVoice:
                text += listTag("Voice");
                break;
            case ZuBMContentType::Video:
                text += listTag("Video");
                break;
            case ZuBMContentType::NameCard:
                text += listTag("NameCard") + content->searchText();
                break;
            case ZuBMContentType::Share:
                text += listTag("Link") + " " + content->searchText();
                break;
            case ZuBMContentType::News:
                text += listTag("News");
                break;
            case ZuBMContentType::ToDo:
                text += listTag("ToDo");
                break;
            default:
                text += content->searchText();
                break;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ChatListTexts::uploadDescription(uint64_t) {
    return std::nullopt;
}

// --- the row logic ------------------------------------------------------------------------

ChatListCellViewRefreshLogic::ChatListCellViewRefreshLogic(std::shared_ptr<IMessageUIObjTexts> texts)
    : texts_(std::move(texts)) {}

// Wraps the context as a table item; the getters below unwrap it again with `itemChat`.
void ChatListCellViewRefreshLogic::refreshView(QWidget* row, const ChatUIContextPtr& context,
                                               bool isSelected) {
    ContactListRowRefreshLogic::refreshView(row, chatItem(context), isSelected);
}

std::shared_ptr<ZuBMBaseCharacter> ChatListCellViewRefreshLogic::characterOf(const TableItem& item) {
    const auto context = itemChat(item);
    return context ? context->target() : nullptr;
}

// Falls back to the localized stranger name, with a log entry, when the context, its target or the
// target's name is missing.
ui::StyledText ChatListCellViewRefreshLogic::getDisplayName(const TableItem& item) {
    const auto context = itemChat(item);
    const auto target = context ? context->target() : nullptr;
    if (!context || !target) {
        LogHelper::logWithLevel(3, textf("陌生人 nil context=%p uid=%lld",
                                         static_cast<const void*>(context.get()),
                                         static_cast<long long>(target ? target->uid() : 0)));
        return ui::StyledText(stranger());
    }
    const auto name = target->displayName();
    QString shown;
    if (!name || name->empty()) {
        LogHelper::logWithLevel(3, textf("陌生人  uid:%lld, type: % lld",
                                         static_cast<long long>(target->uid()),
                                         static_cast<long long>(target->type())));
        shown = stranger();
    } else {
        shown = QString::fromStdString(*name);
    }
    // The uid counts as the file assistant's only in a person chat, so a group with the same
    // number keeps the plain colour.
    if (target->type() == ZuBMCharacterType::PublicAccount ||
        (context->uid() == UserStatusUI::kFileAssistantUid &&
         context->chatType() == ZUBMChatType::Person)) {
        return coloured(shown, kServiceNameColour);
    }
    return ui::StyledText(shown);
}

// The voice tag for a message holding an HdVoice content, or nullopt so the caller goes on to the
// ordinary summary. The first such content decides; later ones are not looked at.
std::optional<ui::StyledText> ChatListCellViewRefreshLogic::getColorDesc(
    const ZuBMMessagePtr& message) {
    if (!message || message->bodyType() != 11) {
        return std::nullopt;
    }
    for (const auto& content : message->contents()) {
        if (!content || content->contentType() != ZuBMContentType::HdVoice) {
            continue;
        }
        const QString tag = QString::fromStdString(listTag("Voice"));
        const auto sender = message->addresser();
        // One's own voice message is never highlighted, so its unread state isn't asked for.
        if (sender && sender->uid() == ListSession::current().userUid()) {
            return ui::StyledText(tag);
        }
        const auto& fileId = static_cast<const ZuBMMessageContentFile&>(*content).fileID;
        // Three states: only a definite "not unread" gives the plain tag. An unknown state, or no
        // `voiceIsUnread` callback at all, is coloured like unread.
        const std::optional<bool> unread = voiceIsUnread ? voiceIsUnread(fileId) : std::nullopt;
        if (unread.has_value() && !*unread) {
            return ui::StyledText(tag);
        }
        return coloured(tag, kAccentColour);
    }
    return std::nullopt;
}

// Tries in order: the word for "me", the person's name within the group, then the general display
// name. A missing sender or name gives an empty string, which `getDesc` takes as no prefix.
QString ChatListCellViewRefreshLogic::getSenderName(const ZuBMMessagePtr& message,
                                                    int64_t groupId) {
    const auto sender = message ? message->addresser() : nullptr;
    if (!sender) {
        return {};
    }
    if (sender->uid() == ListSession::current().userUid()) {
        return ui::localized(QStringLiteral("global_Me"));
    }
    std::shared_ptr<const ZuBMBaseCharacter> named = sender;
    // A sender that isn't a person object has no group name, so the cached person with the same
    // uid replaces it if there is one.
    if (!asPerson(sender.get()) && cachedPerson) {
        if (auto person = cachedPerson(sender->uid())) {
            named = std::move(person);
        }
    }
    // Callers pass 0 for chats that are not groups, which skips the group name.
    if (groupId > 0) {
        if (const auto* person = asPerson(named.get())) {
            return QString::fromStdString(person->groupDisplayName(groupId));
        }
    }
    const auto name = named->displayName();
    return name ? QString::fromStdString(*name) : QString();
}

namespace {

// The newest entry of the page's cache, or null.
std::shared_ptr<MessageUIObj> newestCached(const ChatUIContext& context) {
    const auto& cache = context.cachedMessages();
    // The lock covers only the read; the returned shared pointer keeps the entry alive afterwards.
    std::lock_guard<std::recursive_mutex> lock(cache->mutex);
    return cache->items.empty() ? nullptr : cache->items.front();
}

// Whether the stored conversation's message is the one the row shows (rule: no cache entry,
// or a stored message whose base id is not below the cache entry's).
bool useConversation(const std::shared_ptr<MessageUIObj>& cached, const ZuBMMessagePtr& stored) {
    // With cached id 120 and stored id 120 the stored message wins; with cached 121 the cache
    // entry does. A false answer implies that `cached` is not null, and callers dereference it on
    // that ground.
    if (!cached) {
        return true;
    }
    return stored && cached->s_basemsgid() <= stored->s_basemsgid();
}

// Null when there is no conversation, no last message, or one that isn't a ZuBMMessage.
ZuBMMessagePtr storedLastMessage(const ChatUIContext& context) {
    const auto conversation = context.conversation();
    return conversation ? std::dynamic_pointer_cast<ZuBMMessage>(conversation->lastMessage())
                        : nullptr;
}

}  // namespace

// The message part of the line, without mention mark or sender. Empty text means nothing to show,
// and `getDesc` then drops the whole line.
ui::StyledText ChatListCellViewRefreshLogic::getDataDesc(const ChatUIContext* context) {
    if (context == nullptr || !context->conversation()) {
        return ui::StyledText(QString(""));
    }
    const auto cached = newestCached(*context);
    const ZuBMMessagePtr stored = storedLastMessage(*context);
    if (useConversation(cached, stored)) {
        if (!stored) {
            return ui::StyledText(QString(""));
        }
        // Checked before voice and contents, so a recalled message shows its recall line whatever
        // it held.
        if (stored->isCancel()) {
            return ui::StyledText(QString::fromStdString(recallLine(*stored)));
        }
        if (auto voice = getColorDesc(stored)) {
            return *voice;
        }
        if (stored->contents().empty()) {
            return ui::StyledText(QString(""));
        }
        // The first content alone decides whether the whole message is summarised as a system
        // message.
        const int32_t first = stored->contents().front()->contentType();
        const std::optional<std::string> summary =
            texts_ == nullptr ? std::nullopt
            : (first == ZuBMContentType::SystemOld || first == ZuBMContentType::System)
                ? texts_->sysMessageToChatList(stored)
                : texts_->commonMessageToChatList(stored);
        // A space rather than empty text: `getDesc` would drop the line for empty text, and with
        // it the mention mark and sender.
        if (!summary) {
            return ui::StyledText(QStringLiteral(" "));
        }
        return ui::StyledText(oneLine(QString::fromStdString(*summary).trimmed(), true));
    }
    // Only entries of type CoreMessage are asked for a core message; the others go straight to
    // their own description.
    if (cached->type() == MessageUIObj::CoreMessage) {
        if (auto voice = getColorDesc(cached->message())) {
            return *voice;
        }
    }
    const std::optional<std::string> desc =
        texts_ != nullptr ? cached->dataDesc(*texts_) : std::nullopt;
    if (!desc || desc->empty()) {
        return ui::StyledText(QString(""));
    }
    return ui::StyledText(oneLine(QString::fromStdString(*desc), false));
}

std::optional<ui::StyledText> ChatListCellViewRefreshLogic::getDesc(const TableItem& item) {
    const auto context = itemChat(item);
    const ui::StyledText data = getDataDesc(context.get());
    // Also covers a missing context or conversation, for which the text is empty, so `context` is
    // not null below.
    if (data.text().isEmpty()) {
        return std::nullopt;
    }
    ui::StyledText line(QString(""));
    const auto conversation = context->conversation();
    if (conversation && conversation->isAtMe()) {
        line = coloured(ui::localized(QStringLiteral("chatListCellViewRefreshLogic_ZuMe")),
                        kAccentColour);
    }
    const ZUBMChatType type = context->chatType();
    // A topic gets 0, so its senders appear under their general names.
    const int64_t groupId = type == ZUBMChatType::Group ? context->uid() : 0;
    if (conversation && (type == ZUBMChatType::Group || type == ZUBMChatType::Topic)) {
        const auto cached = newestCached(*context);
        const ZuBMMessagePtr stored = storedLastMessage(*context);
        QString sender;
        // Same choice as in `getDataDesc`, so that the name belongs to the message whose text is
        // shown. A recalled stored message gets no sender prefix.
        if (useConversation(cached, stored)) {
            if (stored && !stored->isCancel()) {
                sender = getSenderName(stored, groupId);
            }
        } else if (cached->type() == MessageUIObj::CoreMessage) {
            sender = getSenderName(cached->message(), groupId);
        }
        if (!sender.isEmpty()) {
            line.appendString(sender + QStringLiteral(": "));
        }
    }
    // In a group with a mention, sender Ann and text "hello", the line reads: mention mark, "Ann:
    // ", "hello". The appended part keeps its own colouring, such as the accent of an unread voice
    // tag.
    return line.appending(data);
}

QImage ChatListCellViewRefreshLogic::getPortraitImage(const TableItem& item) {
    return UserStatusUI::getPortraitImage(characterOf(item).get());
}

// A row without a context counts as having nothing unread.
int64_t ChatListCellViewRefreshLogic::getUnreadCount(const TableItem& item) {
    const auto context = itemChat(item);
    return context ? UserStatusUI::getUnreadCount(context->conversation().get()) : 0;
}

bool ChatListCellViewRefreshLogic::isUnreadCountEnabled(const TableItem& item) {
    return UserStatusUI::isUnreadCountEnabled(characterOf(item).get());
}

bool ChatListCellViewRefreshLogic::isUnreadCountGreyStyle(const TableItem& item) {
    return UserStatusUI::isUnreadCountGreyStyle(characterOf(item).get());
}

// Persons get no status image here; an empty name stands for none.
QString ChatListCellViewRefreshLogic::getStatusImage(const TableItem& item) {
    const auto target = characterOf(item);
    if (!target || target->type() == ZuBMCharacterType::Person) {
        return {};
    }
    return UserStatusUI::getImageNameForCharacter(target.get());
}

// Answers an image name, empty when the chat isn't stuck to the top.
QString ChatListCellViewRefreshLogic::getStickImage(const TableItem& item) {
    const auto context = itemChat(item);
    return context && context->isSticked() ? QStringLiteral("chatTop") : QString();
}

QString ChatListCellViewRefreshLogic::getBlockImage(const TableItem& item) {
    return UserStatusUI::getBlockImageNameForCharacter(characterOf(item).get());
}

}  // namespace quenda::app
