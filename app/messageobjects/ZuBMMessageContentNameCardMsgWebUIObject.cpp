/*
 * Draws a shared name card as a chat bubble and opens the matching window when it is clicked. The
 * first build binds the object: it looks up the character, portrait and staff data, starts fetches
 * for what is not at hand and subscribes to changes. Results land in corpId_, portraitPath_,
 * staffName_ and staffDepartmentName_, which the node builder reads each time it runs. A late
 * answer or a change event updates those fields first and then asks the host for a redraw.
 * Callbacks hold the object weakly, so an answer that arrives after the bubble is gone does
 * nothing.
 */
#include "app/messageobjects/ZuBMMessageContentNameCardMsgWebUIObject.h"

#include <QString>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/pagekit/PageScript.h"
#include "app/messageobjects/InlineContentWebUIObjects.h"
#include "app/messageobjects/MessageContentServices.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/base/Utf16Text.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/PageElement.h"

namespace quenda::app {

void ContentElements::linkNameCardObject() {}

namespace {

constexpr const char* kDefaultPortrait = "./default_user_avatar.png";
// groupAvatarColor() takes a remainder by 10 as the index here, so the number of colours and that
// divisor have to change together. Reordering the entries changes the colour that existing groups
// get.
constexpr const char* kColors[] = {"#f4c327", "#71d381", "#389af2", "#bd6de2", "#f79f57",
                                   "#f96e75", "#6ec7cc", "#737ee0", "#b4d344", "#9eb6d8"};

using Element = std::unique_ptr<ui::PageElement>;

Element nameCardDiv(std::initializer_list<const char*> classes) {
    std::vector<std::string> list(classes.begin(), classes.end());
    return MessageWebUIHelper::createDiv(std::nullopt, list, std::nullopt);
}

// Strips spaces and tabs only; line breaks stay. For " ab " the first kept index is 1 and the last
// is 2, so two characters are copied. Text of nothing but blanks returns early, because substr()
// throws when its start is npos.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first character, whole (a pair of UTF-16 units when it needs two).
std::string firstCharacter(const std::string& text) {
    const std::u16string wide = Utf16Text::fromUtf8(text);
    if (wide.empty())
        return {};
    // A character beyond the 16-bit range is stored as a high unit followed by a low unit. U+1F600
    // is D83D DE00, so both units are kept; cutting after the first would leave half a character
    // that has no valid UTF-8 form. The size test comes first so that wide[1] is read only when it
    // exists.
    const bool pair = wide.size() > 1 && wide[0] >= 0xD800 && wide[0] <= 0xDBFF &&
                      wide[1] >= 0xDC00 && wide[1] <= 0xDFFF;
    return Utf16Text::toUtf8(std::u16string_view(wide).substr(0, pair ? 2 : 1));
}

// Absolute paths are turned into a source the page can load, while relative ones such as the
// default portrait go out unchanged. The empty test protects front().
std::string source(const IWebUIObject& owner, const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return ContentElements::pictureSource(owner, path);
    return path;
}

}  // namespace

// Gives null for a null message, for one without contents and for a first content of another type,
// so callers need just one test before they use the card.
std::shared_ptr<ZuBMMessageContentNameCardMsg>
ZuBMMessageContentNameCardMsgWebUIObject::getNameCardMsgContentFromMessage(
    const ZuBMMessagePtr& message) {
    if (!message || message->contents().empty())
        return nullptr;
    return std::dynamic_pointer_cast<ZuBMMessageContentNameCardMsg>(message->contents().front());
}

std::string ZuBMMessageContentNameCardMsgWebUIObject::groupAvatarColor(int64_t groupId) {
    // The remainder of a negative number is negative in C++, so it is shifted back into 0 to 9. Id
    // 23 gives index 3, "#bd6de2"; id -13 gives -3, then 7, "#737ee0". The same id gets the same
    // colour on each redraw.
    int64_t index = groupId % 10;
    if (index < 0)
        index += 10;
    return kColors[index];
}

std::optional<std::string> ZuBMMessageContentNameCardMsgWebUIObject::objId() const {
    if (!message_)
        return std::nullopt;
    return "namecard_" + std::to_string(static_cast<long long>(message_->s_basemsgid()));
}

bool ZuBMMessageContentNameCardMsgWebUIObject::handleEvent(std::string_view name) {
    if (name == "onOpenNameCardeClick") {
        onOpenNameCardeClick();
        return true;
    }
    return ZuBMMessageBubbleMessageWebUIObject::handleEvent(name);
}

// An empty result for a group is a signal and not an error: buildNameCardMsgNode() then draws the
// coloured square. The other card types fall back to the default picture, also when the character
// is unknown.
std::optional<std::string> ZuBMMessageContentNameCardMsgWebUIObject::portraitOf(
    const std::shared_ptr<ZuBMBaseCharacter>& character) const {
    auto card = getNameCardMsgContentFromMessage(message_ ? message_->message() : nullptr);
    if (!card)
        return std::nullopt;
    if (!character)
        return std::string(kDefaultPortrait);
    // The picture hash carried by the card fills a gap in the character object itself, although
    // this method is const, so other holders of that object see it too. It is set before the image
    // path is asked for, and a hash already present is not overwritten.
    if (card->cardtype == kPerson || card->cardtype == kGroup) {
        const auto head = character->headPic();
        if ((!head || head->empty()) && !card->head_Md5.empty())
            character->setHeadPic(card->head_Md5);
    }
    if (auto path = character->getPortraitImagePath()) {
        // The error_code form reports a file system failure as false instead of throwing, so an
        // unreadable path is handled like an absent picture.
        std::error_code error;
        if (std::filesystem::is_regular_file(*path, error))
            return path;
    }
    if (card->cardtype == kGroup)
        return std::nullopt;
    return std::string(kDefaultPortrait);
}

// Runs once per object. The flag is set before the checks, so a build that finds no card or no
// services is not followed by a second attempt.
void ZuBMMessageContentNameCardMsgWebUIObject::bind() {
    bound_ = true;
    auto card = getNameCardMsgContentFromMessage(message_ ? message_->message() : nullptr);
    auto contents = ContentElements::services(context_);
    if (!card || !contents)
        return;
    corpId_ = 0;
    auto character = contents->cardCharacter(card->id, card->cardtype);
    if (!character)
        QUENDA_LOG(2, "onOpenNameCardeClick %s  web ui object, can't get character",
                   objId().value_or("").c_str());
    portraitPath_ = portraitOf(character);
    // The callbacks below can run after the bubble has been dropped. They lock this pointer and
    // return when nothing is left, so a pending fetch does not keep the object alive.
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    const int64_t cardId = card->id;
    if (card->cardtype == kPerson) {
        // Staff data already at hand is used at once and needs no redraw. Otherwise the card is
        // first drawn from its own title and digest, and the answer to the fetch redraws it.
        auto staff = contents->staffForDisplay(card->id);
        if (staff) {
            corpId_ = staff->corpId;
            staffName_ = staff->name;
            staffDepartmentName_ = staff->department;
        } else {
            contents->fetchStaff(card->id, [weak, cardId](std::optional<IMessageContentServices::StaffCard> found, ErrorPtr) {
                auto self = std::dynamic_pointer_cast<ZuBMMessageContentNameCardMsgWebUIObject>(weak.lock());
                // An answer without data, or for a person other than the one this card was bound
                // to, is dropped and leaves the fields as they are.
                if (!self || !found || found->uid != cardId)
                    return;
                ExecutionHelper::runGuarded([&] {
                    self->corpId_ = found->corpId;
                    self->staffName_ = found->name;
                    self->staffDepartmentName_ = found->department;
                    self->refreshUIbySomeThingChanged();
                });
            });
        }
    } else if (card->cardtype == kGroup) {
        // For a group the inner_group() value serves as corpId_, which decides on the logo later.
        // If the character is not a group, the 0 set above remains and no logo appears.
        if (auto group = asGroup(character))
            corpId_ = group->inner_group();
    } else if (card->cardtype == kServiceAccount && !character) {
        // Not cached: drawn from the card's texts now, again once the manager answers.
        contents->fetchServiceAccount(card->id, [weak](IMessageContentServices::Character account, ErrorPtr) {
            auto self = std::dynamic_pointer_cast<ZuBMMessageContentNameCardMsgWebUIObject>(weak.lock());
            if (!self || !account)
                return;
            // The answer takes the same way as a change event, so the character is looked up again
            // through the services and the id is compared with the card's.
            self->onCharacterChanged(account->uid());
        });
    }
    // Portrait and service-account changes redraw the card while it is shown.
    changes_ = contents->observeCardChanges([weak](int64_t id) {
        auto self = std::dynamic_pointer_cast<ZuBMMessageContentNameCardMsgWebUIObject>(weak.lock());
        if (self)
            self->onCharacterChanged(id);
    });
}

// Events arrive for any character, so ids other than the card's are filtered out here. The
// portrait is worked out again from a fresh lookup; the staff name and department are left
// untouched, since only the staff answer fills them.
void ZuBMMessageContentNameCardMsgWebUIObject::onCharacterChanged(int64_t id) {
    auto card = getNameCardMsgContentFromMessage(message_ ? message_->message() : nullptr);
    auto contents = ContentElements::services(context_);
    if (!card || !contents || card->id != id)
        return;
    auto character = contents->cardCharacter(card->id, card->cardtype);
    if (!character)
        return;
    portraitPath_ = portraitOf(character);
    if (card->cardtype == kServiceAccount)
        corpId_ = 0;
    QUENDA_LOG(2, "onPersonChangedEventHandlerForNameCard portraitPath=%s  title=%s",
               portraitPath_.value_or("").c_str(), card->title.c_str());
    refreshUIbySomeThingChanged();
}

void ZuBMMessageContentNameCardMsgWebUIObject::refreshUIbySomeThingChanged() {
    if (auto contents = ContentElements::services(context_))
        contents->updateLastMessage();
    if (auto host = delegate()) {
        // The page gets this script before the host is asked to replace the node, so it works on
        // the page as it was before the redraw.
        host->executeJavascript(PageScript::call("recordLastLocation", {}));
        host->onWebUIObjectNeedsUpdate(shared_from_this());
    }
}

void ZuBMMessageContentNameCardMsgWebUIObject::preGenerateContentNode() {
    ZuBMMessageBubbleMessageWebUIObject::preGenerateContentNode();
    // A redraw comes through here again; the flag keeps it from fetching and subscribing a second
    // time.
    if (!bound_)
        bind();
}

std::unique_ptr<ui::PageElement> ZuBMMessageContentNameCardMsgWebUIObject::processBubbleNode(
    std::unique_ptr<ui::PageElement> bubble) {
    bubble->addClass("namecardcell");
    bubble->addClass(isMe() ? "namecardcellright" : "namecardcellleft");
    if (auto card = getNameCardMsgContentFromMessage(message_ ? message_->message() : nullptr))
        bubble->appendChild(buildNameCardMsgNode(*card));
    return bubble;
}

// Picks the texts by card type first, then assembles head, body and info line. A card type that
// none of the branches knows keeps its own title and digest and gets the default kind label.
std::unique_ptr<ui::PageElement> ZuBMMessageContentNameCardMsgWebUIObject::buildNameCardMsgNode(
    const ZuBMMessageContentNameCardMsg& card) {
    // Texts.
    std::string title = card.title;
    std::string detail = card.digest;
    std::string kind = ContentElements::text("NameCardMsgWebUIHelper_default");
    // A person with no company id is described by the digest. With an empty title the digest moves
    // up: title "" and digest "12345" give the title "12345" and no detail, which leads to the
    // single-line layout below.
    if (card.cardtype == kPerson && corpId_ < 1) {
        detail = ContentElements::text("NameCardMsgWebUIHelper_Account") + card.digest;
        if (card.title.empty()) {
            title = card.digest;
            detail.clear();
        }
        kind = ContentElements::text("NameCardMsgWebUIHelper_DOUBLECHAT");
    } else if (card.cardtype == kPerson) {
        // Staff values win only when they are present and not empty, so before the fetch is
        // answered the card's own title and digest are shown.
        title = staffName_ && !staffName_->empty() ? *staffName_ : card.title;
        detail = staffDepartmentName_ && !staffDepartmentName_->empty()
                     ? ContentElements::text("NameCardMsgWebUIHelper_Department") + *staffDepartmentName_
                     : card.digest;
        kind = ContentElements::text("NameCardMsgWebUIHelper_DOUBLECHAT");
    } else if (card.cardtype == kGroup) {
        detail = ContentElements::text("NameCardMsgWebUIHelper_GroupNumber") + std::to_string(static_cast<long long>(card.id));
        kind = ContentElements::text("NameCardMsgWebUIHelper_GROUPCHAT");
    } else if (card.cardtype == kServiceAccount) {
        kind = ContentElements::text("NameCardMsgWebUIHelper_PUBLIC_ACCOUNT");
    }
    // The pair has to go first: "a\r\nb" becomes "a b", whereas replacing the single characters
    // first would leave two spaces.
    replaceAll(detail, "\r\n", " ");
    replaceAll(detail, "\r", " ");
    replaceAll(detail, "\n", " ");

    auto box = nameCardDiv({"namecard-Box"});
    box->setAttribute("title", ContentElements::text("NameCardMsgWebUIHelper_ClickOpen"));
    // The click comes back through handleEvent(), which compares this exact string, so the
    // spelling has to stay the same in both places.
    box->setAttribute("onclick", PageScript::call("onWebUIObjectEvent",
                                                  {"onOpenNameCardeClick", objId().value_or("")}));
    auto head = nameCardDiv({"namecard-HeadLine"});
    head->appendChild(MessageWebUIHelper::createDiv(
        std::nullopt, std::vector<std::string>{"namecard-cardtype"}, kind));
    auto contents = ContentElements::services(context_);
    // The logo needs both the card's company id and the user's to be 1. Two equal ids of another
    // value show none.
    if (contents && corpId_ == 1 && contents->myCorpId() == corpId_) {
        head->appendChild(MessageWebUIHelper::createImg(
            std::nullopt, std::vector<std::string>{"namecard-logo"}, "korva_logo_namecard.png"));
    }
    box->appendChild(std::move(head));
    box->appendChild(nameCardDiv({"namecard-splitline"}));

    auto body = nameCardDiv({"namecard-bodybox"});
    if (card.cardtype != kGroup || (portraitPath_ && !portraitPath_->empty())) {
        auto portraitBox = nameCardDiv({"namecard-portrait-box"});
        portraitBox->appendChild(MessageWebUIHelper::createImg(
            std::nullopt, std::vector<std::string>{"namecard-portrait"},
            source(*this, portraitPath_.value_or(kDefaultPortrait))));
        body->appendChild(std::move(portraitBox));
    } else {
        auto avatar = nameCardDiv({"namecard-portrait-box-groupavatar"});
        avatar->setAttribute("style", "background-color:" + groupAvatarColor(card.id) + ";");
        const std::string name = trimmed(card.title);
        // The initial comes from the trimmed title, so "  Team" shows "T". A blank title leaves
        // the coloured square without text.
        if (!name.empty()) {
            avatar->setText(firstCharacter(name));
        } else {
            QUENDA_LOG(2, "createpGroupavatarElement name.length ==0 %s  gid=%lld", card.title.c_str(),
                       static_cast<long long>(card.id));
        }
        body->appendChild(std::move(avatar));
    }
    auto info = nameCardDiv({"namecard-info"});
    // An empty detail switches to a separate class for one line instead of leaving a gap under the
    // title. In both layouts the title attribute repeats the full text as a tooltip.
    if (!detail.empty()) {
        auto titleNode = MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"namecard-title"}, std::nullopt);
        titleNode->setText(title);
        titleNode->setAttribute("title", title);
        info->appendChild(std::move(titleNode));
        info->appendChild(nameCardDiv({"namecard-emptyline"}));
        auto digest = MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"namecard-digest"}, std::nullopt);
        digest->setText(detail);
        digest->setAttribute("title", detail);
        info->appendChild(std::move(digest));
    } else {
        auto single = MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"namecard-title-singleline"}, std::nullopt);
        single->setText(title);
        single->setAttribute("title", title);
        info->appendChild(std::move(single));
    }
    body->appendChild(std::move(info));
    box->appendChild(std::move(body));
    return box;
}

void ZuBMMessageContentNameCardMsgWebUIObject::onOpenNameCardeClick() {
    const std::string id = objId().value_or("");
    QUENDA_LOG(2, "onOpenNameCardeClick %s  web ui object", id.c_str());
    auto card = getNameCardMsgContentFromMessage(message_ ? message_->message() : nullptr);
    auto contents = ContentElements::services(context_);
    if (!card || !contents)
        return;
    // Looked up at click time and not kept from bind(), so a character that became available since
    // then opens too. If there is still none, the click ends with a log entry.
    auto character = contents->cardCharacter(card->id, card->cardtype);
    if (!character) {
        QUENDA_LOG(2, "onOpenNameCardeClick %s  web ui object, can't get character", id.c_str());
        return;
    }
    const int64_t me = context_ && context_->services ? context_->services->currentUserId() : 0;
    if (card->cardtype == kPerson) {
        // The last argument tells the window code that the card is the user's own. Without
        // services the user id is 0.
        contents->openCardWindow(kPerson, character, card->id == me);
    } else if (card->cardtype == kGroup) {
        // Gaps in the group are filled from the card before the window opens, and values the group
        // already has are kept. This writes to the shared group object and not to a copy.
        if (auto group = asGroup(character)) {
            const auto head = group->headPic();
            if (!head || head->empty())
                group->setHeadPic(card->head_Md5);
            const auto name = group->groupName();
            if (!name || name->empty())
                group->setGroupName(card->title);
        }
        contents->openCardWindow(kGroup, character, false);
    } else if (card->cardtype == kServiceAccount) {
        contents->openCardWindow(kServiceAccount, character, false);
    }
}

}  // namespace quenda::app
