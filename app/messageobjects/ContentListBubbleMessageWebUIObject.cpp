/*
 * Gives the bubble of a core message its sender, name, portrait and state, and fills it with one
 * page object per content. preGenerateContentNode works out the display fields from the message
 * and the chat; events, portrait changes and recalls later act on those fields and reach the page
 * through the host, which may be absent. The content list finds each page object by class name in
 * the registry, hands it the context, message and content, and then appends its element to the
 * bubble. Plain text is the one content object defined here.
 */
#include "app/messageobjects/ContentListBubbleMessageWebUIObject.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/pagekit/PageScript.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/messageobjects/CloudFileBubbleFiles.h"
#include "app/messageobjects/InlineContentWebUIObjects.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "app/messageobjects/ZuBMMessageContentTextWebUIObject.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/PageElement.h"

namespace quenda::app {
// Lets the registry make this object by name; without it, getWebUIObjectFromMessageContent would
// log text contents and leave them out.
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentTextWebUIObject);

// --- the bubble of a core message ---------------------------------------------------------

ZuBMMessageBubbleMessageWebUIObject::ZuBMMessageBubbleMessageWebUIObject(
    std::shared_ptr<MessageUIObj> message, std::shared_ptr<ChatPageContext> context)
    : BubbleMessageWebUIObject(std::move(message), std::move(context)) {}

std::optional<std::string> ZuBMMessageBubbleMessageWebUIObject::objId() const {
    if (!message_)
        return std::nullopt;
    // Written in one piece: ids are made for every line of a page.
    char id[32] = "msg_";
    // A signed 64-bit number takes at most 20 characters, so with the prefix 24 of the 32 bytes
    // are enough. to_chars writes no closing zero, which is why the string is built up to end.ptr.
    const auto end =
        std::to_chars(id + 4, id + sizeof id, static_cast<long long>(message_->s_basemsgid()));
    return std::string(id, end.ptr);
}

bool ZuBMMessageBubbleMessageWebUIObject::handleEvent(std::string_view name) {
    if (name == "onPortraitDoubleClick") {
        onPortraitDoubleClick();
        return true;
    }
    if (name == "onSendAgainClick") {
        auto host = delegate();
        // sendsAgain_ holds the answer of the last preGenerateContentNode. The event counts as
        // handled even when nothing is sent, so the base class does not see it.
        if (sendsAgain_ && host)
            host->sendAgain(shared_from_this());
        return true;
    }
    return BubbleMessageWebUIObject::handleEvent(name);
}

bool ZuBMMessageBubbleMessageWebUIObject::canSendAgain(const MessageUIObj& record, int64_t me) {
    if (record.type() != MessageUIObj::CoreMessage || record.messageList().empty())
        return false;
    // One unfit part refuses the whole record: each must be unstored, failed, not recalled and
    // sent by the user, with contents of the listed types only. A text with a picture passes; a
    // text with a file does not.
    for (const auto& part : record.messageList()) {
        if (!part || !part->isUnstored() || part->status() != ZuBMMessageStatus::Failed ||
            part->isCancel() || !part->addresser() || part->addresser()->uid() != me)
            return false;
        for (const auto& content : part->contents()) {
            // A null content is turned into -1 and refused by the default branch.
            switch (content ? content->contentType() : -1) {
                case ZuBMContentType::Text:
                case ZuBMContentType::Face:
                case ZuBMContentType::CFace:
                case ZuBMContentType::Picture:
                case ZuBMContentType::Reply:
                case ZuBMContentType::Href:
                case ZuBMContentType::GroupAt:
                    break;
                default:
                    return false;
            }
        }
    }
    return true;
}

void ZuBMMessageBubbleMessageWebUIObject::preGenerateContentNode() {
    auto from = sender();
    auto message = message_ ? message_->message() : nullptr;
    // Without a sender or a message the fields keep their earlier values.
    if (!from || !message)
        return;
    const auto target = context_ ? context_->target : nullptr;
    portraitImagePath_ = from->getPortraitImagePath().value_or(kDefaultAvatar);
    const ZuBMCharacterType targetType = target ? target->type() : ZuBMCharacterType::None;
    // In a chat with one person or a public account the sender is plain, so no name is shown. Any
    // other target, or none, shows it.
    isShowDisplayName_ = !(targetType == ZuBMCharacterType::Person ||
                           targetType == ZuBMCharacterType::PublicAccount);
    std::optional<std::string> name;
    if (auto person = asPerson(from)) {
        const auto group = message->addressee();
        // The name may differ by group, so the group's id is passed, or 0 when the message has no
        // addressee.
        name = person->groupDisplayName(group ? group->uid() : 0);
    } else {
        name = from->displayName();
    }
    // A sender no character manager knows (a member who has left, someone outside the member
    // list) is named by the id the line came from.
    if (!name || name->empty())
        name = std::to_string(from->uid());
    displayName_ = isShowDisplayName_ ? name : std::nullopt;
    const int64_t me =
        context_ && context_->services ? context_->services->currentUserId() : 0;
    isMe_ = from->uid() == me;
    direction_ = isMe_ ? 1 : 0;
    displayError_ = message->status() == ZuBMMessageStatus::Failed;
    isCancel_ = message->isCancel();
    // Needs isMe_ and displayError_ from the lines above. The contents are walked only for the
    // user's own failed messages.
    sendsAgain_ = isMe_ && displayError_ && canSendAgain(*message_, me);
    isCustomDiv_ = message->bodyType() == 11 || message->bodyType() == 13;
    if (targetType == ZuBMCharacterType::PublicAccount && !message->contents().empty() &&
        message->contents().front()) {
        isNewsMessge_ = message->contents().front()->contentType() == ZuBMContentType::News;
    }
}

void ZuBMMessageBubbleMessageWebUIObject::onPortraitDoubleClick() {
    auto from = sender();
    if (!from || !context_ || !context_->services)
        return;
    // There is no chat with oneself.
    if (from->uid() == context_->services->currentUserId())
        return;
    context_->services->startChat(from);
}

void ZuBMMessageBubbleMessageWebUIObject::onPersonChanged(int64_t personId) {
    auto from = sender();
    auto host = delegate();
    if (!from || from->uid() != personId || !host)
        return;
    // The portrait is taken from the cached person and not from the sender object, and a person
    // not cached or without a picture gets the default avatar. Only the image in the page is
    // replaced; the bubble is not rebuilt.
    std::shared_ptr<ZuBMBaseCharacter> cached =
        context_ && context_->services ? context_->services->cachedPerson(personId) : nullptr;
    std::optional<std::string> path = cached ? cached->getPortraitImagePath() : std::nullopt;
    portraitImagePath_ = path.value_or(kDefaultAvatar);
    if (auto id = objId())
        host->updatePortrait(*id, pagePortraitSource(*portraitImagePath_, host));
}

void ZuBMMessageBubbleMessageWebUIObject::onRecallReceived(int32_t chatType, int64_t chatId,
                                                           uint64_t sBasemsgid,
                                                           uint64_t sMsgid2) {
    auto message = message_ ? message_->message() : nullptr;
    if (!message || message->messageType() != 0 || !context_)
        return;
    const auto opposite = message->opposite();
    // The chat type, the peer and both message ids must all match, since the recall may concern
    // another message of this chat or another chat.
    if (chatType != static_cast<int32_t>(context_->chatType) || !opposite ||
        chatId != opposite->uid() || sBasemsgid != message->s_basemsgid() ||
        sMsgid2 != message->s_msgid2())
        return;
    auto host = delegate();
    if (message->bodyType() == 11) {
        for (const auto& content : message->contents()) {
            auto voice = std::dynamic_pointer_cast<ZuBMMessageContentFile>(content);
            // Only the first voice content is stopped. Its audio element is addressed as
            // "hdaudio_" and the file id, so the page must use the same id.
            if (voice && content->contentType() == ZuBMContentType::HdVoice) {
                QUENDA_LOG(1, "停止播放语音: %s", voice->fileID.c_str());
                if (host)
                    host->executeJavascript(
                        PageScript::call("stopAudio", {"hdaudio_" + voice->fileID}));
                break;
            }
        }
    } else if (message->bodyType() == 12) {
        // A video being fetched stops (its preview panel is closed by the chat window, which
        // follows the same recalls).
        if (auto files = CloudFileBubbleFiles::managerOf(context_)) {
            // Looked up by message id among the downloads only, so an upload of the same message
            // is not touched.
            if (auto download =
                    files->getRequestById(message->s_basemsgid(), CloudFileManager::Kind::Download))
                files->cancelRequest(download);
        }
    }
    // The mark goes on the message as well, because preGenerateContentNode reads isCancel_ back
    // from it. Both are set before the host is told, and also when there is no host.
    message->setIsCancel(true);
    isCancel_ = true;
    if (host)
        host->onWebUIObjectNeedsUpdate(shared_from_this());
}

// --- the content list -----------------------------------------------------------------------

std::vector<IWebUIObjectPtr> ContentListBubbleMessageWebUIObject::generateContentList() {
    std::vector<IWebUIObjectPtr> list;
    if (message_) {
        for (const auto& content : message_->contents()) {
            auto object = getWebUIObjectFromMessageContent(content);
            // Contents without a page object are skipped, and the rest keep their order.
            if (!object)
                continue;
            list.push_back(object);
            // Nothing after the first video is shown.
            if (content->contentType() == ZuBMContentType::Video)
                break;
        }
    }
    // Keeps the children alive after the caller drops the list; the children of an earlier call
    // are released here.
    childObjects_ = list;
    return list;
}

IWebUIObjectPtr ContentListBubbleMessageWebUIObject::getWebUIObjectFromMessageContent(
    const std::shared_ptr<ZuBMMessageContent>& content) {
    if (!content)
        return nullptr;
    ContentElements::linkContentObjects();
    // The class name of the content leads to its page object: "ZuBMMessageContentText" becomes
    // "ZuBMMessageContentTextWebUIObject". A new content type therefore needs a registered class
    // named by this pattern.
    const std::string_view kind = content->className();
    constexpr std::string_view kSuffix = "WebUIObject";
    std::string name;
    name.reserve(kind.size() + kSuffix.size());
    name.append(kind).append(kSuffix);
    auto object = ClassRegistry::shared().make<IWebUIObject>(name);
    auto part = std::dynamic_pointer_cast<IZuBMMessageContentWebUIObject>(object);
    // Null both when the registry made nothing and when the object is no content part; either way
    // the content is logged and dropped, and the other contents still show.
    if (!part) {
        QUENDA_LOG(2, "Cannot convert content %s to web ui object", content->className());
        return nullptr;
    }
    // All of this is set before the object is returned, because drawing reads it: createElement of
    // the text object starts from content().
    part->setContext(context_);
    part->setMessage(message_);
    part->setContent(content);
    object->setDelegate(delegateHandle());
    return object;
}

std::unique_ptr<ui::PageElement> ContentListBubbleMessageWebUIObject::processBubbleNode(
    std::unique_ptr<ui::PageElement> bubble) {
    for (const auto& child : generateContentList()) {
        // The element goes in first, so the part's own processBubbleNode finds it already in the
        // bubble. That call is made even when the child gave no element.
        if (auto element = child->toDOMNode())
            bubble->appendChild(std::move(element));
        if (auto part = std::dynamic_pointer_cast<IZuBMMessageContentWebUIObject>(child))
            part->processBubbleNode(*bubble);
    }
    return bubble;
}

// --- plain text -----------------------------------------------------------------------------

std::unique_ptr<ui::PageElement> ZuBMMessageContentTextWebUIObject::createElement() {
    auto text = std::dynamic_pointer_cast<ZuBMMessageContentText>(content());
    // A content that is null or of another type gives no element.
    if (!text)
        return nullptr;
    return MessageWebUIHelper::createSpan(std::nullopt, std::nullopt, text->text);
}

}  // namespace quenda::app
