/*
 * Turns one message record into the page element of a chat line and carries out what the user
 * picks from the portrait's menu. A build runs the subclass hook, then makes either the grey
 * recall line or the portrait, name, bubble and error mark, and puts the time label in front. The
 * menu is made on first use, and its callbacks reach the bubble through weak pointers, so the
 * bubble has to be owned by a shared_ptr by then. A recall that succeeds sets isCancel_ and asks
 * the host for an update, and the next build then takes the recall branch. Mentions and replies
 * leave through the notification center instead of changing the line.
 */
#include "app/messageobjects/BubbleMessageWebUIObject.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/pagekit/PageScript.h"
#include "app/pagekit/RecallLine.h"
#include "app/messageobjects/InlineContentWebUIObjects.h"
#include "app/messageobjects/MemberMenu.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "app/toolkit/CommonUtilManager.h"
#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/base/PercentEncoding.h"
#include "runtime/base/Utf16Text.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringZu.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {


// A null character counts as not being a public account.
bool isPublicAccount(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    return character && character->type() == ZuBMCharacterType::PublicAccount;
}

// Falls back to 0 when the context or its services are absent, so callers can compare uids without
// checking for either.
int64_t currentUser(const std::shared_ptr<ChatPageContext>& context) {
    return context && context->services ? context->services->currentUserId() : 0;
}

}  // namespace

std::string pageImageSource(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return path;
    return "file://" + PercentEncoding::encode(path, [](unsigned char c) {
               return c == '/' || PercentEncoding::isUnreserved(c);
           });
}

// Tries the host's address first and the embedded bytes second; a failed step falls back to
// pageImageSource, so the caller gets a source string in each case.
std::string pagePortraitSource(const std::string& path,
                               const std::shared_ptr<IWebUIObjectDelegate>& host) {
    // 4 << 20 is 4194304 bytes; a file of exactly that size still passes, as the test below is a
    // plain greater-than.
    constexpr qint64 kLimit = 4 << 20;
    if (path.empty() || path.front() != '/')
        return pageImageSource(path);
    QFile file(QString::fromStdString(path));
    // QFile reports size 0 for a file that does not exist, so this test covers missing files as
    // well as empty ones.
    if (file.size() <= 0 || file.size() > kLimit)
        return pageImageSource(path);
    // A host that serves stored pictures gives the file an address of the page: a portrait
    // shown in many lines is read once, not carried in each of them.
    if (host && ContentElements::pictureFileType(path) != nullptr) {
        // A host that gives no address for this path leaves the portrait to the embedding below.
        if (auto address = host->storedPictureAddress(path))
            return *address;
    }
    if (!file.open(QIODevice::ReadOnly))
        return pageImageSource(path);
    QByteArray bytes = file.readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format comes from the bytes and not from the file's extension, so a PNG named ".jpg" is
    // still labelled png. An empty format means Qt recognises no picture in the data.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty())
        return pageImageSource(path);
    return "data:image/" + format.toStdString() + ";base64," + bytes.toBase64().toStdString();
}

BubbleMessageWebUIObject::BubbleMessageWebUIObject(std::shared_ptr<MessageUIObj> message,
                                                   std::shared_ptr<ChatPageContext> context)
    : message_(std::move(message)), context_(std::move(context)) {}

// The result tells whether the name was taken. onSendAgainClick and onPortraitDoubleClick, which
// the built element can also send, answer false at this level.
bool BubbleMessageWebUIObject::handleEvent(std::string_view name) {
    if (name == "onPortraitClick") {
        onPortraitClick();
        return true;
    }
    return false;
}

std::shared_ptr<ZuBMBaseCharacter> BubbleMessageWebUIObject::sender() const {
    return message_ ? message_->addresser() : nullptr;
}

// Both times start out equal. Clearing sendTime_ later leaves lineTime_ alone, but running this
// again would bring a cleared label back.
void BubbleMessageWebUIObject::setupMenu() {
    if (message_)
        sendTime_ = ui::MiscHelper::baseMsgIdToTime(message_->s_basemsgid());
    lineTime_ = sendTime_;
}

// Tags 6, 7 and 8 are reply, mention and recall, as the operation block below shows. The blocks
// capture a weak pointer because the bubble owns the menu: a strong one would make a cycle that
// keeps both alive. For the same reason each block has to cope with a bubble that is already gone.
const std::shared_ptr<MemberMenu>& BubbleMessageWebUIObject::menuController() {
    if (menu_)
        return menu_;
    menu_ = std::make_shared<MemberMenu>();
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    menu_->setClickedItemSource([weak]() -> MemberMenu::Character {
        auto self = std::static_pointer_cast<BubbleMessageWebUIObject>(weak.lock());
        return self ? self->getClickedItem() : nullptr;
    });
    // Decides which items show for the character at hand. Tags 6, 7 and 8 get a fresh value on
    // each run, so an earlier result does not stick.
    menu_->setMenuItemProcessBlock([weak](MemberMenu::Item& item,
                                          const MemberMenu::Character& character) {
        auto self = std::static_pointer_cast<BubbleMessageWebUIObject>(weak.lock());
        if (!self || !character)
            return;
        const int64_t me = currentUser(self->context_);
        const int32_t type = self->message_ ? self->message_->type() : -1;
        switch (item.tag) {
        // A reply is offered just on lines that carry a non-empty name.
        case 6:
            item.hidden = !(self->displayName_ && !self->displayName_->empty());
            break;
        // Neither a public account nor the user can be mentioned from here.
        case 7:
            item.hidden = isPublicAccount(character) || character->uid() == me;
            break;
        // Recall shows for the user's own message that did not fail, and it needs something to
        // recall: a stored message, or an upload whose s_msgid2 is 0 or more. An upload with
        // s_msgid2 of -1 keeps the item hidden.
        case 8:
            item.hidden = !(!self->displayError_ && !isPublicAccount(character) &&
                            character->uid() == me &&
                            (type == MessageUIObj::CoreMessage ||
                             (type == MessageUIObj::FileToUpload &&
                              self->message_->s_msgid2() >= 0)));
            break;
        // Hides the item in a one-to-one chat; in other chats its state stays as it came in.
        case 1:
            if (self->context_ && self->context_->chatType == ZUBMChatType::Person)
                item.hidden = true;
            break;
        default:
            break;
        }
    });
    menu_->useCharacterDefaults(context_);
    // True means the bubble has dealt with the item. Other tags, and a bubble that no longer
    // exists, answer false.
    menu_->setMenuItemOperationBlock([weak](const MemberMenu::Item& item,
                                            const MemberMenu::Character&) {
        auto self = std::static_pointer_cast<BubbleMessageWebUIObject>(weak.lock());
        if (!self)
            return false;
        switch (item.tag) {
        case 6:
            self->onReplyClick();
            return true;
        case 7:
            self->onAtClick();
            return true;
        case 8:
            self->onRecallClick();
            return true;
        default:
            return false;
        }
    });
    return menu_;
}

// The cached person is preferred to the sender carried by the message, which serves when the cache
// has no entry for that uid. An upload has no such second choice: it gives null when the services
// or the cached user are absent.
std::shared_ptr<ZuBMBaseCharacter> BubbleMessageWebUIObject::getClickedItem() {
    auto services = context_ ? context_->services : nullptr;
    if (message_ && message_->type() == MessageUIObj::FileToUpload)
        return services ? services->cachedPerson(services->currentUserId()) : nullptr;
    auto from = sender();
    if (!from)
        return nullptr;
    if (services) {
        if (auto cached = services->cachedPerson(from->uid()))
            return cached;
    }
    return from;
}

std::unique_ptr<ui::PageElement> BubbleMessageWebUIObject::timeLabel() const {
    if (!sendTime_)
        return nullptr;
    return MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{"time"},
                                         CommonUtilManager::chatTimeLabel(*sendTime_).toStdString());
}

// The label goes in through relabel, the same code that changes a line already shown, so both ways
// give the same order of children.
std::unique_ptr<ui::PageElement> BubbleMessageWebUIObject::createElement() {
    auto element = BaseMessageWebUIObject::createElement();
    relabel(*element);
    return element;
}

// The old label is known by being the first child with class "time", so nothing may be put in
// front of it. Removing before inserting keeps a repeated call from leaving two labels, and
// without sendTime_ the call just removes.
void BubbleMessageWebUIObject::relabel(ui::PageElement& element) const {
    const auto& children = element.children();
    if (!children.empty() && children.front()->hasClass("time"))
        element.removeChild(children.front().get());
    if (auto label = timeLabel())
        element.insertBefore(std::move(label), children.empty() ? nullptr : children.front().get());
}

// Builds item > portrait + cont, where cont holds the name and the bubble with the error mark
// before or after them. The hook has to run first, because the fields read below, isCancel_
// included, may be set in it.
std::unique_ptr<ui::PageElement> BubbleMessageWebUIObject::generateContentNode() {
    preGenerateContentNode();
    if (isCancel_)
        return generateCancelNode();
    auto item = std::make_unique<ui::PageElement>("div");
    item->addClass("item");
    item->addClass(direction_ != 0 ? "content_right" : "content_left");
    if (isCustomDiv_)
        item->addClass("customDiv");
    // A news card goes without a portrait even when a path is set.
    if (!isNewsMessge_ && portraitImagePath_) {
        auto portrait = MessageWebUIHelper::createImg(
            std::nullopt, std::nullopt, pagePortraitSource(*portraitImagePath_, delegate()));
        portrait->addClass("portraitImage");
        item->appendChild(processPortraitNode(std::move(portrait)));
    }
    auto cont = std::make_unique<ui::PageElement>("div");
    cont->addClass("cont");
    // In the user's own line the mark comes before the name and bubble in the element; the mark of
    // a received line is appended after them further down.
    if (direction_ == 1 && displayError_) {
        auto mark = MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"msg-error-right"}, std::nullopt);
        if (sendsAgain_) {
            mark->addClass("handCursor");
            mark->setAttribute(
                "title",
                ui::localized(QStringLiteral("bubbleMessageWebUIObject_SendAgain")).toStdString());
            // The event carries the line's object id, or an empty string when it has none.
            mark->setAttribute("onclick", PageScript::handler("onClick", "onWebUIObjectEvent",
                                                              {"onSendAgainClick",
                                                               objId().value_or(std::string())}));
        }
        cont->appendChild(std::move(mark));
    }
    if (displayName_) {
        auto name = MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"displayName"}, std::nullopt);
        name->setText(*displayName_);
        cont->appendChild(std::move(name));
    }
    // A news card gets its own classes whatever the direction, a custom div gets none and is left
    // to the subclass to style, and other bubbles get a side class.
    auto bubble = std::make_unique<ui::PageElement>("div");
    if (isNewsMessge_) {
        QUENDA_LOG(0, "tuwen msg..3");
        bubble->addClass("msg-bubble-newscard");
        bubble->addClass("left");
    } else if (!isCustomDiv_) {
        bubble->addClass("msg-bubble");
        bubble->addClass(direction_ == 0 ? "left" : "right");
    }
    // The bubble is handed over and whatever comes back is used. A subclass may return another
    // element, or null to leave the line without a bubble.
    if (auto filled = processBubbleNode(std::move(bubble)))
        cont->appendChild(std::move(filled));
    if (direction_ == 0 && displayError_) {
        cont->appendChild(MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"msg-error-left"}, std::nullopt));
    }
    item->appendChild(std::move(cont));
    return item;
}

std::unique_ptr<ui::PageElement> BubbleMessageWebUIObject::processBubbleNode(
    std::unique_ptr<ui::PageElement> bubble) {
    return bubble;
}

// A stored message words its own recall line. Other cases, an upload or no record, are worded as
// recalled by the user.
std::unique_ptr<ui::PageElement> BubbleMessageWebUIObject::generateCancelNode() {
    const std::string text =
        message_ && message_->type() == MessageUIObj::CoreMessage && message_->message()
            ? recallLine(*message_->message())
            : ui::localized(QStringLiteral("messageRecall_ByYou")).toStdString();
    auto item = MessageWebUIHelper::createDiv(
        std::nullopt, std::vector<std::string>{"item", "content_middle"}, std::nullopt);
    auto local = MessageWebUIHelper::createDiv(
        std::nullopt, std::vector<std::string>{"msg-bubble-local"}, std::nullopt);
    local->appendChild(MessageWebUIHelper::createDiv(std::nullopt, std::nullopt, text));
    item->appendChild(std::move(local));
    return item;
}

// A record that is not a stored message counts as the user's own. In groups and topics each
// portrait takes a click and those of others a double click too; in a one-to-one chat just the
// user's own portrait is clickable. Other chat types, and a line without a context, get no
// handler.
std::unique_ptr<ui::PageElement> BubbleMessageWebUIObject::processPortraitNode(
    std::unique_ptr<ui::PageElement> portrait) {
    const int64_t me = currentUser(context_);
    auto from = sender();
    const bool own = !message_ || message_->type() != MessageUIObj::CoreMessage ||
                     (from && from->uid() == me);
    const std::string id = objId().value_or(std::string());
    const ZUBMChatType chatType = context_ ? context_->chatType : ZUBMChatType::None;
    const auto click = [&] {
        portrait->setAttribute("onclick", PageScript::handler("onClick", "onWebUIObjectEvent",
                                                              {"onPortraitClick", id}));
        portrait->addClass("handCursor");
    };
    if (chatType == ZUBMChatType::Group || chatType == ZUBMChatType::Topic) {
        if (!own) {
            portrait->setAttribute("ondblclick",
                                   PageScript::handler("onDbClick", "onWebUIObjectEvent",
                                                       {"onPortraitDoubleClick", id}));
        }
        click();
    } else if (chatType == ZUBMChatType::Person && own) {
        click();
    }
    return portrait;
}

// Without a host nothing happens, and the menu is not made either.
void BubbleMessageWebUIObject::onPortraitClick() {
    if (auto host = delegate())
        host->displayContextMenu(menuController(), shared_from_this());
}

// Sends the recall and returns at once; the line changes when the answer arrives, so a refused
// recall leaves the bubble as it was.
void BubbleMessageWebUIObject::onRecallClick() {
    auto host = delegate();
    if (!host || !context_ || !context_->services || !message_)
        return;
    // A stored message brings its own ids, while an upload has them on the record. Other kinds of
    // record have nothing to recall.
    uint64_t base = 0;
    uint64_t msgid2 = 0;
    if (message_->type() == MessageUIObj::CoreMessage && message_->message()) {
        base = message_->message()->s_basemsgid();
        msgid2 = message_->message()->s_msgid2();
    } else if (message_->type() == MessageUIObj::FileToUpload) {
        base = message_->s_basemsgid();
        // The record's value is signed, and a negative one would turn into a huge id here. The
        // menu offers recall on an upload just for values from 0 up.
        msgid2 = static_cast<uint64_t>(message_->s_msgid2());
    } else {
        return;
    }
    // A base id of 0 means there is no message to name, so no request goes out.
    if (base == 0)
        return;
    const int64_t chatId = context_->target ? context_->target->uid() : context_->uid;
    // The page may be closed before the answer comes, so the callback must not keep the bubble,
    // the host or the services alive.
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    std::weak_ptr<IWebUIObjectDelegate> weakHost = host;
    std::weak_ptr<IChatPageServices> weakServices = context_->services;
    context_->services->recall(
        static_cast<int32_t>(context_->chatType), chatId, base, msgid2,
        Completion<void>([weak, weakHost, weakServices](ErrorPtr error) {
            // Here the bubble is just tested, not locked: it is used inside onMain, and it can
            // still go away in between, so the pointers are locked again there.
            auto host = weakHost.lock();
            if (!host || weak.expired())
                return;
            host->onMain([weak, weakServices, error] {
                auto self = std::static_pointer_cast<BubbleMessageWebUIObject>(weak.lock());
                auto services = weakServices.lock();
                if (!self || !services)
                    return;
                if (!error) {
                    // The message itself is recalled too: every later build reads it.
                    self->isCancel_ = true;
                    if (self->message_ && self->message_->message())
                        self->message_->message()->setIsCancel(true);
                    if (auto host = self->delegate())
                        host->onWebUIObjectNeedsUpdate(self);
                    // The explanation is shown after the first successful recall; the stored flag
                    // keeps it from coming back.
                    if (!services->boolDefault("cancelTip")) {
                        services->setBoolDefault("cancelTip", true);
                        services->showErrorTipSheet(
                            ui::localized(QStringLiteral("bubbleMessageWebUIObject_RecallTip"))
                                .toStdString());
                    }
                } else if (error->code == 404) {
                    // Code 404 is reported as too late, with the limit divided by 60: a limit of
                    // 300 is shown as 5.
                    services->addOnetimeMessage(
                        ui::localized(QStringLiteral("bubbleMessageWebUIObject_RecallTooLate"))
                            .arg(static_cast<long long>(services->msgCancelTimeLimit() / 60))
                            .toStdString(),
                        0);
                } else {
                    services->addOnetimeMessage(
                        ui::localized(QStringLiteral("bubbleMessageWebUIObject_RecallFailed"))
                            .toStdString(),
                        0);
                }
            });
        }));
}

// The mention carries two names: the public one, and the one used in the group the message was
// addressed to. A sender who is not a person has no group name, so the plain display name stands
// in. Type 1 marks the user's own uid and 2 anyone else's.
void BubbleMessageWebUIObject::onAtClick() {
    auto from = sender();
    if (!from)
        return;
    auto mention = std::make_shared<ZuBMMessageContentGroupAt>();
    mention->username = "@" + from->publicDisplayName().value_or(std::string());
    std::string groupName;
    if (auto person = asPerson(from)) {
        const auto group = message_ ? message_->addressee() : nullptr;
        groupName = person->groupDisplayName(group ? group->uid() : 0);
    } else {
        groupName = from->displayName().value_or(std::string());
    }
    mention->displayname = "@" + groupName;
    mention->imid = from->uid();
    mention->type = from->uid() == currentUser(context_) ? 1 : 2;
    // The mention is stored as a pointer to the base content type, the same type onReplyClick
    // posts, so a receiver has to ask for that type.
    NotificationCenter::defaultCenter().post(
        "atSendNotification", nullptr,
        Dictionary{{"message", std::shared_ptr<ZuBMMessageContent>(mention)}});
}

// Each line feed or tab turns into one space, so the length does not change before the cut. A text
// of 150 plain letters keeps its first 100; if unit 100 is the first half of a pair, 99 units
// remain.
std::string BubbleMessageWebUIObject::replyText(const std::string& description) {
    std::u16string units = Utf16Text::fromUtf8(description);
    for (auto& unit : units) {
        if (unit == u'\n' || unit == u'\t')
            unit = u' ';
    }
    if (units.size() > 100) {
        size_t cut = 100;
        // Never end on the first half of a surrogate pair.
        if (units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF)
            --cut;
        units.resize(cut);
    }
    return Utf16Text::toUtf8(units);
}

// Posts the quoted message together with a drawn picture of the quote. The statistic goes out
// first, so a click counts even if the picture then fails.
void BubbleMessageWebUIObject::onReplyClick() {
    if (!context_ || !context_->services || !message_)
        return;
    auto services = context_->services;
    const ZUBMChatType chatType = context_->chatType;
    services->sendStatisticData(
        "reply",
        "type=" + std::to_string(ChatTypeCodes::logTypeFromChatType(chatType)) + " count=1");


    auto reply = std::make_shared<ZuBMMessageContentReply>();
    reply->type = 1;
    reply->content = replyText(message_->dataDesc(*services).value_or(std::string()));
    std::string name;
    auto character = getClickedItem();
    // In a group the member's card name comes first. It is trimmed of plain spaces, so a card name
    // of blanks counts as empty and the public name below is used.
    if (character && chatType == ZUBMChatType::Group) {
        const int64_t groupId = context_->target ? context_->target->uid() : context_->uid;
        name = StringZu::stringByTrimmingLeadingAndTrailingCharactersInSet(
            services->groupCardName(groupId, character->uid()).value_or(std::string()),
            [](char32_t c) { return c == U' '; });
    }
    if (name.empty() && character)
        name = character->publicDisplayName().value_or(std::string());
    reply->nodeID = name;
    QUENDA_LOG(1, "回复click: objId=%s text=%s", objId().value_or("").c_str(),
               reply->content.c_str());
    ui::ReplyQuote quote;
    quote.type = reply->type;
    quote.nodeID = QString::fromStdString(reply->nodeID);
    quote.content = QString::fromStdString(reply->content);
    const QImage image = ui::MiscHelper::generateImage(quote);
    // A quote that cannot be drawn posts nothing, so receivers do not get a null image.
    if (image.isNull())
        return;
    NotificationCenter::defaultCenter().post(
        "ReplyNotification", nullptr,
        Dictionary{{"message", std::shared_ptr<ZuBMMessageContent>(reply)}, {"image", image}});
}

}  // namespace quenda::app
