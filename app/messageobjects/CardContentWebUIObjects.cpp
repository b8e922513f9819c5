#include "app/messageobjects/CardContentWebUIObjects.h"

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QString>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/pagekit/PageScript.h"
#include "app/messageobjects/BubbleMessageWebUIObject.h"
#include "app/messageobjects/InlineContentWebUIObjects.h"
#include "app/messageobjects/MessageContentServices.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/base/Utf16Text.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

// The objects are created by class name, so a card class without a line here could not be found.
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentNewsMsgWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentNewsMsgScheduledBusWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentNewsMsgToDoWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentToDoWebUIObject);
QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentShareMsgWebUIObject);

// The body is empty because the call itself is what counts: a reference to this function makes the
// linker keep this object file, and with it the registrations above, which nothing else names
// directly.
void ContentElements::linkCardObjects() {}

namespace {

using Element = std::unique_ptr<ui::PageElement>;
using Classes = MessageWebUIHelper::Classes;

Classes cls(std::initializer_list<const char*> names) {
    std::vector<std::string> list;
    for (const char* name : names)
        list.emplace_back(name);
    return list;
}

Element div(Classes classes = std::nullopt) {
    return MessageWebUIHelper::createDiv(std::nullopt, std::move(classes), std::nullopt);
}

Element node(const std::string& tag, Classes classes = std::nullopt) {
    return MessageWebUIHelper::createNode(tag, std::nullopt, std::move(classes), std::nullopt);
}

// An "a" of a card's text ("target" _blank, "id" def_value).
Element textLink(bool plainLink = false) {
    auto a = node("a");
    a->setAttribute("target", "_blank");
    // Many of these share the id; nothing looks them up by it.
    a->setId("def_value");
    if (plainLink)
        a->setAttribute("link", "text-decoration:none");
    return a;
}

// Empty parts are kept and there is at least one part: "a;;b" split at ";" gives "a", "" and "b",
// and a text without the separator comes back whole. The separator must not be empty, or the
// search would stop advancing.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string localizedFormat(const char* key, const std::string& a) {
    return ui::localized(QString::fromLatin1(key)).arg(QString::fromStdString(a)).toStdString();
}

// The text takes the lowest-numbered place marker of the localized string and the number takes the
// next one, so a translation may put them in either order.
std::string localizedFormat(const char* key, const std::string& a, long long b) {
    return ui::localized(QString::fromLatin1(key))
        .arg(QString::fromStdString(a))
        .arg(b)
        .toStdString();
}

std::optional<std::string> idWith(const char* prefix, const std::shared_ptr<MessageUIObj>& record) {
    if (!record)
        return std::nullopt;
    return prefix + std::to_string(static_cast<long long>(record->s_basemsgid()));
}

}  // namespace

// --- shared rules -----------------------------------------------------------------------------

namespace CardText {

// The words "null" and "zu_default" arrive as text in place of an address and count as no picture,
// just like an empty string.
bool isPicUrlValid(const std::string& url) {
    return !url.empty() && url != "null" && url != "zu_default";
}

// The limit is in UTF-16 units and leaves out the dots. With a limit of 80, a text of 80 units
// comes back unchanged, while one of 81 becomes 80 units plus "...", 83 in all.
std::string cut(const std::string& text, size_t units) {
    const std::u16string wide = Utf16Text::fromUtf8(text);
    if (wide.size() <= units)
        return text;
    size_t end = units;
    // Never half of a surrogate pair.
    if (end > 0 && wide[end - 1] >= 0xD800 && wide[end - 1] <= 0xDBFF)
        --end;
    return Utf16Text::toUtf8(std::u16string_view(wide).substr(0, end)) + "...";
}

// The page's openUrl receives the address percent-escaped, not raw.
std::string openUrlHandler(const std::string& url) {
    return PageScript::call("openUrl", {MessageWebUIHelper::percentEscape(url)});
}

// Fractions of a second survive down to the millisecond, so 1.5 becomes 1500 ms. The result is in
// the time zone of the user's machine.
std::string dateOfSeconds(double seconds, const std::string& pattern) {
    const QDateTime time =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)))
            .toLocalTime();
    return time.toString(QString::fromStdString(pattern)).toStdString();
}

// Empty or unreadable text counts as 0 and so shows the start of the epoch instead of failing the
// whole card. std::stod stops at the first character that does not fit, so "1500abc" is read as
// 1500, which is 1.5 seconds.
std::string dateOfMillis(const std::string& millis, const std::string& pattern) {
    double value = 0;
    try {
        value = millis.empty() ? 0 : std::stod(millis);
    } catch (...) {
        value = 0;
    }
    // std::stod accepts "inf" and "nan" without throwing, and llround has no usable result for
    // them.
    if (!std::isfinite(value))
        value = 0;
    return dateOfSeconds(value / 1000.0, pattern);
}

}  // namespace CardText

// --- news -------------------------------------------------------------------------------------

std::optional<std::string> ZuBMMessageContentNewsMsgWebUIObject::objId() const {
    // The share card uses the same prefix, so the number after it is what tells the two kinds of
    // line apart.
    return idWith("share_", message());
}

// Links a picture to its loader. startPictureLoads stores under this key and picture() looks it
// up, so both have to pass the item's position in the list. Without an address, a time of "1500"
// at index 2 gives "15002". Two items with the same originUrl share one key, and the loader stored
// last is the one found.
std::string ZuBMMessageContentNewsMsgWebUIObject::pictureKey(const ZuBMMessageContentItem& item,
                                                             int index) {
    if (!item.originUrl.empty())
        return SecurityHelper::md5(item.originUrl);
    return item.time + std::to_string(index);
}

// Loading starts here and not in createElement, because each finished load causes another build,
// and a build that started loads would go round without end.
void ZuBMMessageContentNewsMsgWebUIObject::setContent(std::shared_ptr<ZuBMMessageContent> content) {
    BaseZuBMMessageContentWebUIObject::setContent(std::move(content));
    startPictureLoads();
}

// Gives each item with a usable picture address its own loader. The callbacks hold the card
// weakly, so a load that ends after the line is gone does nothing.
void ZuBMMessageContentNewsMsgWebUIObject::startPictureLoads() {
    auto news = std::dynamic_pointer_cast<ZuBMMessageContentNewsMsg>(content());
    if (!news)
        return;
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    for (size_t i = 0; i < news->items.size(); ++i) {
        const auto& item = news->items[i];
        if (!CardText::isPicUrlValid(item.picUrl))
            continue;
        auto loader =
            std::make_shared<MessageContentResourceLoader>(ContentElements::services(context()));
        // The manager is made for the first picture that needs it; a card without pictures keeps
        // it null, which picture() checks.
        if (!imageLoaderManager_)
            imageLoaderManager_ = std::make_shared<MessageContentResourceLoaderManager>();
        // The loader is stored before its load starts, so a rebuild caused by the callback finds
        // it however soon that comes. The pool also keeps the loader alive after this loop.
        imageLoaderManager_->loaderPool()[pictureKey(item, static_cast<int>(i))] = loader;
        loader->loadResourceForNewsContent(
            item, message() ? message()->message() : nullptr,
            [weak](std::optional<std::string>, ErrorPtr) {
                // Success and failure are treated alike: the card is built again, and picture()
                // reads the outcome from the loader, so the callback's own arguments are not
                // needed.
                auto self = weak.lock();
                if (!self)
                    return;
                if (auto host = self->delegate())
                    host->onWebUIObjectNeedsUpdate(self);
            });
    }
}

// The kind chooses the frame: 0 for the single card, 1 for the head row and 2 for the smaller
// rows, where the picture floats at the side and the image gets a class of its own.
std::unique_ptr<ui::PageElement> ZuBMMessageContentNewsMsgWebUIObject::picture(
    const ZuBMMessageContentItem& item, int index, int kind) const {
    std::string source = item.picUrl;
    // Separates the source of a loaded file, which may itself contain a colon, from one that came
    // with the message. The colon test below applies just to the latter.
    bool stored = false;
    if (imageLoaderManager_) {
        const auto& pool = imageLoaderManager_->loaderPool();
        if (auto it = pool.find(pictureKey(item, index)); it != pool.end() && it->second) {
            const auto& loader = *it->second;
            stored = loader.loadingStatus() == MessageContentResourceLoader::kLoaded;
            // Loaded shows the file and loading shows the waiting picture. A loader in another
            // state, failed or not started, shows the failed picture.
            if (stored)
                source = ContentElements::pictureSource(
                    *this, loader.resourcePath().value_or(std::string()));
            else if (loader.loadingStatus() == MessageContentResourceLoader::kLoading)
                source = "./img_loading.png";
            else
                source = "./img_failed.png";
        }
    }
    // Only a loaded file or the page's own pictures are shown; an address from the message
    // never is.
    if (!stored && source.find(':') != std::string::npos)
        source = "./img_failed.png";
    auto wrap = div(kind == 0   ? cls({"thumb_wrap"})
                    : kind == 1 ? cls({"thumb_wraphead"})
                                : cls({"fr", "thumb_wrap"}));
    auto a = node("a");
    auto img = MessageWebUIHelper::createImg(
        std::nullopt, kind == 2 ? cls({"thumb"}) : std::nullopt, source);
    // The picture's height is not known until it has loaded, so the scroll handler has to run then
    // and not when the card is inserted.
    img->setAttribute("onload", ContentElements::scrollHandler());
    a->appendChild(std::move(img));
    wrap->appendChild(std::move(a));
    return wrap;
}

// The layout for a message with one item: title, day, picture, description and a line for reading
// on.
std::unique_ptr<ui::PageElement> ZuBMMessageContentNewsMsgWebUIObject::singleCard(
    const ZuBMMessageContentItem& item) const {
    std::string title = item.title;
    if (title.find("&#10;") != std::string::npos) {
        replaceAll(title, "&#10;", " ");
        replaceAll(title, "-->", "\u2014");
    }
    auto cell = div(cls({"cell"}));
    auto con = div(cls({"con"}));
    // One test governs the pointer, the click and the read-on line at the bottom, so a card
    // without an address does not look as if it could be opened.
    const bool linked = !item.originUrl.empty();
    if (linked) {
        con->setAttribute("style", "cursor: pointer");
        con->setAttribute("onmousedown", CardText::openUrlHandler(item.originUrl));
    }
    auto titleBox = div(cls({"titlesingle"}));
    auto titleLink = textLink();
    MessageWebUIHelper::setText(title, titleLink.get());
    titleBox->appendChild(std::move(titleLink));
    con->appendChild(std::move(titleBox));

    QUENDA_LOG(0, "confromTimespconfromTimesp  = %s", item.time.c_str());
    auto info = div(cls({"info"}));
    auto date = node("a", cls({"date"}));
    date->setText(CardText::dateOfMillis(item.time, ContentElements::text("cardContentWebUIObjects_DayFormat")));
    info->appendChild(std::move(date));
    con->appendChild(std::move(info));

    // Items of sub type 3 are shown without a picture. Index 0 is right here because the single
    // card's item is the first in the list, which is the position its loader was stored under.
    if (item.newsSubType != 3)
        con->appendChild(picture(item, 0, 0));

    auto desc = node("p", cls({"desc"}));
    auto descLink = textLink(true);
    MessageWebUIHelper::setText(item.desc, descLink.get());
    desc->appendChild(std::move(descLink));
    con->appendChild(std::move(desc));

    if (linked) {
        auto detail = div(cls({"detailItem"}));
        auto a = node("a");
        a->setAttribute("link", "text-decoration:none");
        MessageWebUIHelper::setText(ContentElements::text("zuBMMessageContent_ReadFullText"), a.get());
        detail->appendChild(std::move(a));
        con->appendChild(std::move(detail));
    }
    cell->appendChild(std::move(con));
    return cell;
}

// The head row puts its title before the picture and later rows put it after. Index 1 has a class
// of its own, so the first small row can be styled apart from those that follow.
std::unique_ptr<ui::PageElement> ZuBMMessageContentNewsMsgWebUIObject::row(
    const ZuBMMessageContentItem& item, int index) const {
    auto r = div(index == 0   ? cls({"headItem"})
                 : index == 1 ? cls({"clearfix", "commonItemfrist"})
                              : cls({"clearfix", "commonItem"}));
    r->setAttribute("onmousedown", CardText::openUrlHandler(item.originUrl));
    r->setAttribute("style", "cursor: pointer");
    auto title = div(index == 0 ? cls({"smalltitle"}) : cls({"title"}));
    auto titleLink = textLink();
    MessageWebUIHelper::setText(item.title, titleLink.get());
    title->appendChild(std::move(titleLink));
    if (index == 0) {
        r->appendChild(std::move(title));
        r->appendChild(picture(item, index, 1));
    } else {
        r->appendChild(picture(item, index, 2));
        r->appendChild(std::move(title));
    }
    return r;
}

// One item gives the large card, and two or more give a head row with small rows. With no items
// the result is an empty div and not null, since null stands for content of another type.
std::unique_ptr<ui::PageElement> ZuBMMessageContentNewsMsgWebUIObject::createElement() {
    auto news = std::dynamic_pointer_cast<ZuBMMessageContentNewsMsg>(content());
    if (!news)
        return nullptr;
    auto root = div();
    if (news->items.size() == 1) {
        root->appendChild(singleCard(news->items[0]));
    } else if (news->items.size() > 1) {
        auto cell = div(cls({"cell", "multiple"}));
        auto con = div(cls({"con"}));
        for (size_t i = 0; i < news->items.size(); ++i)
            con->appendChild(row(news->items[i], static_cast<int>(i)));
        cell->appendChild(std::move(con));
        root->appendChild(std::move(cell));
    }
    return root;
}

// --- scheduled bus ----------------------------------------------------------------------------

std::unique_ptr<ui::PageElement> ZuBMMessageContentNewsMsgScheduledBusWebUIObject::createElement() {
    auto news = std::dynamic_pointer_cast<ZuBMMessageContentNewsMsgScheduledBus>(content());
    if (!news)
        return nullptr;
    // Just the first item is drawn; an empty list leaves an empty div.
    auto root = div();
    if (news->items.empty())
        return root;
    const auto& item = news->items[0];
    QUENDA_LOG(0, "itemOjc.time ---- : %s", item.time.c_str());
    const std::string date =
        CardText::dateOfMillis(item.time, ContentElements::text("zuBMMessageContent_DateFormat1"));
    std::optional<std::string> second;
    if (item.title.find("&#10;") != std::string::npos) {
        auto parts = split(item.title, "&#10;");
        if (parts.size() >= 2) {
            std::string line = parts[1];
            replaceAll(line, "-->", "\u2014");
            second = line;
        }
    }
    auto cell = div(cls({"buscell"}));
    auto con = div(cls({"con"}));
    auto pictureBox = div(cls({"fl", "busImgWarp"}));
    pictureBox->appendChild(MessageWebUIHelper::createImg(std::nullopt, std::nullopt, "./busheadb.png"));
    con->appendChild(std::move(pictureBox));
    auto heading = div(cls({"busTitle"}));
    auto headingLink = node("a");
    MessageWebUIHelper::setText(ContentElements::text("zuBMMessageContent_ScheduledBusTip"),
                                headingLink.get());
    heading->appendChild(std::move(headingLink));
    con->appendChild(std::move(heading));
    if (second) {
        auto title2 = div(cls({"busTitle2"}));
        auto a = node("a");
        MessageWebUIHelper::setText(*second, a.get());
        title2->appendChild(std::move(a));
        con->appendChild(std::move(title2));
    }
    auto detail = node("p", cls({"busDetail"}));
    auto lines = node("a");
    // The date comes first, and the lines of the description follow it in the same element.
    MessageWebUIHelper::setTodoText(date, lines.get());
    std::string desc = item.desc;
    // Semicolons, plain and full-width, are removed before the split, which also shortens an
    // encoded line feed from "&#10;" to "&#10". That is why the search below has no semicolon:
    // "Gate 2;&#10;Seat 5" becomes "Gate 2&#10Seat 5" and gives the lines "Gate 2" and "Seat 5".
    replaceAll(desc, ";", "");
    replaceAll(desc, "\uFF1B", "");
    if (desc.find("&#10") != std::string::npos) {
        for (const auto& line : split(desc, "&#10"))
            MessageWebUIHelper::setTodoText(line, lines.get());
    } else {
        MessageWebUIHelper::setTodoText(desc, lines.get());
    }
    detail->appendChild(std::move(lines));
    con->appendChild(std::move(detail));
    cell->appendChild(std::move(con));
    root->appendChild(std::move(cell));
    return root;
}

// --- to-do ------------------------------------------------------------------------------------

namespace {

// What a to-do card shows, already worded and localized, so that both kinds of to-do content share
// one layout. An empty link makes a card that opens nothing, and an empty stamp leaves out the
// badge together with opDate.
struct TodoCard {
    std::string link;
    std::string heading;
    std::string title;
    std::optional<std::string> remarks;
    std::string from;
    std::string stamp;
    std::string opDate;
    std::string deadline;
    std::string participants;
    // Chooses the badge's colour and matters just when stamp is set: 6 is red, 4 is grey and other
    // values are green.
    int kind = 1;
    // True puts the icon in a box of its own beside the text, false puts it inside the heading.
    bool newsPicture = false;
};

// The cached display name wins over the one carried in the message. The carried name is used when
// the person is not cached or has an empty name.
std::string nameOf(const std::shared_ptr<ChatPageContext>& context, int64_t uid,
                   const std::string& carried) {
    auto services = context ? context->services : nullptr;
    auto person = services ? services->cachedPerson(uid) : nullptr;
    auto name = person ? person->displayName() : std::nullopt;
    if (name && !name->empty())
        return *name;
    return carried;
}

// The message carries no name for the user, so the result is empty when the user is not cached.
std::string myName(const std::shared_ptr<ChatPageContext>& context) {
    const int64_t me = context && context->services ? context->services->currentUserId() : 0;
    return nameOf(context, me, "");
}

// A deadline of exactly 0 means none was set, and the line then says so instead of showing the
// start of the epoch.
std::string deadlineLine(double deadline) {
    if (deadline == 0)
        return localizedFormat("zuBMMessageContent_Deadline",
                               ContentElements::text("zuBMMessageContent_DeadlineNone"));
    return localizedFormat(
        "zuBMMessageContent_Deadline",
        CardText::dateOfSeconds(deadline, ContentElements::text("zuBMMessageContent_DateFormat2")));
}

// An empty result means that no to-do host is known, and buildTodoCard then leaves the click
// handler out. The id is escaped because it goes into the query part of the address.
std::string todoLink(const std::shared_ptr<ChatPageContext>& context, const std::string& tdid) {
    auto contents = ContentElements::services(context);
    const std::string host = contents ? contents->todoHost() : std::string();
    if (host.empty())
        return {};
    return "https://" + host + "/todo?tdid=" + MessageWebUIHelper::percentEscape(tdid);
}

// The badge is added to the outer cell and the click handler to the inner box, so pressing the
// badge does not open the to-do.
Element buildTodoCard(const TodoCard& card) {
    auto cell = div(cls({"todocell"}));
    if (!card.stamp.empty()) {
        auto stamp = div(card.kind == 6   ? cls({"fr", "todoBigRedImgWarp"})
                         : card.kind == 4 ? cls({"fr", "todoBigGrayImgWarp"})
                                          : cls({"fr", "todoBigGreenImgWarp"}));
        auto b = node("b");
        b->setText(card.stamp);
        b->appendChild(std::make_unique<ui::PageElement>("br"));
        stamp->appendChild(std::move(b));
        auto i = node("i");
        i->setText(card.opDate);
        stamp->appendChild(std::move(i));
        cell->appendChild(std::move(stamp));
    }
    auto con = div(cls({"con"}));
    con->setAttribute("style", "cursor: pointer");
    // Without a to-do host the card opens nothing.
    if (!card.link.empty())
        con->setAttribute("onmousedown", CardText::openUrlHandler(card.link));
    // The same icon is used in either place; this branch and the test in the heading exclude each
    // other, so it appears once.
    if (card.newsPicture) {
        auto picture = div(cls({"fl", "todoImgWarp"}));
        picture->appendChild(MessageWebUIHelper::createImg(std::nullopt, std::nullopt, "./todoheadb.png"));
        con->appendChild(std::move(picture));
    }
    auto heading = div(cls({"todoTitle"}));
    if (!card.newsPicture)
        heading->appendChild(MessageWebUIHelper::createImg(std::nullopt, std::nullopt, "./todoheadb.png"));
    auto headingLink = textLink();
    MessageWebUIHelper::setTodoText(card.heading, headingLink.get());
    heading->appendChild(std::move(headingLink));
    con->appendChild(std::move(heading));

    auto title = div(cls({"todoContent"}));
    auto titleLink = textLink();
    MessageWebUIHelper::setTodoText(card.title, titleLink.get());
    title->appendChild(std::move(titleLink));
    con->appendChild(std::move(title));

    auto detail = node("p", cls({"todoDetail"}));
    auto lines = textLink(true);
    // The order of these calls is the order of the lines: origin, remarks if there are some,
    // deadline, participants.
    MessageWebUIHelper::setTodoText(card.from, lines.get());
    if (card.remarks && !card.remarks->empty())
        MessageWebUIHelper::setTodoText(*card.remarks, lines.get());
    MessageWebUIHelper::setTodoText(card.deadline, lines.get());
    MessageWebUIHelper::setTodoText(card.participants, lines.get());
    detail->appendChild(std::move(lines));
    con->appendChild(std::move(detail));

    auto read = node("p", cls({"todoRead"}));
    auto readLink = textLink(true);
    MessageWebUIHelper::setText(ContentElements::text("zuBMMessageContent_ViewDetails"), readLink.get());
    read->appendChild(std::move(readLink));
    con->appendChild(std::move(read));
    cell->appendChild(std::move(con));
    return cell;
}

}  // namespace

std::optional<std::string> ZuBMMessageContentNewsMsgToDoWebUIObject::objId() const {
    return idWith("newsmagtodo_", message());
}

// Words a notice about a change to a to-do, taken from the first item; an empty list gives an
// empty div. The item's type decides the heading and whether there is a badge.
std::unique_ptr<ui::PageElement> ZuBMMessageContentNewsMsgToDoWebUIObject::createElement() {
    auto news = std::dynamic_pointer_cast<ZuBMMessageContentNewsMsgToDo>(content());
    if (!news)
        return nullptr;
    auto root = div();
    if (news->items.empty())
        return root;
    const auto& item = news->items[0];
    const auto ctx = context();
    const int64_t me = ctx && ctx->services ? ctx->services->currentUserId() : 0;
    TodoCard card;
    card.newsPicture = true;
    card.link = todoLink(ctx, std::to_string(static_cast<long long>(item.tdid)));
    card.title = item.title;
    // The calendar year: "YY" would take the week's year near New Year.
    card.opDate = CardText::dateOfSeconds(item.editTime, "yy-MM-dd");
    // Both names are looked up at the start because the heading depends on the type: creation
    // names the creator, while change, deletion and removal name the editor. The origin line names
    // the creator in each case.
    const std::string creator = nameOf(ctx, item.creator, item.creatorName);
    const std::string editor = nameOf(ctx, item.editor, item.editorName);
    card.from = localizedFormat("zuBMMessageContent_ComeFrom", creator);
    if (!item.content.empty())
        card.remarks = localizedFormat("zuBMMessageContent_Remarks", item.content);
    card.deadline = deadlineLine(item.deadline);
    QUENDA_LOG(0, "deadline %s", card.deadline.c_str());
    // A user among the coworkers is named together with the total. That total is the item's
    // memberCount and not the length of the coworker list. Otherwise a fixed text says that the
    // user does not take part.
    const bool among = std::find(item.coworker.begin(), item.coworker.end(), me) != item.coworker.end();
    card.participants = among ? localizedFormat("zuBMMessageContent_Participants", myName(ctx),
                                                static_cast<long long>(item.memberCount))
                              : ContentElements::text("zuBMMessageContent_ParticipantsNotMe");
    // Types 4, 6 and 9 set a stamp and so get a badge: grey for deleted, red for expired and, as 9
    // has no colour of its own in buildTodoCard, green for done. A type not listed, such as 3,
    // gets the general heading without a badge.
    switch (item.type) {
        case 1: card.heading = localizedFormat("zuBMMessageContent_CreateToDo", creator); break;
        case 2: card.heading = localizedFormat("zuBMMessageContent_ModifyToDo", editor); break;
        case 4:
            card.heading = localizedFormat("zuBMMessageContent_DeleteToDo", editor);
            card.stamp = ContentElements::text("zuBMMessageContent_Deleted");
            card.kind = 4;
            break;
        case 5: card.heading = ContentElements::text("zuBMMessageContent_ToDoDFiled"); break;
        case 6:
            card.heading = ContentElements::text("zuBMMessageContent_ToDoExpire");
            card.stamp = ContentElements::text("zuBMMessageContent_Expire");
            card.kind = 6;
            break;
        case 7: card.heading = ContentElements::text("zuBMMessageContent_ToDoTip"); break;
        case 8: card.heading = localizedFormat("zuBMMessageContent_ToDoRomoveYou", editor); break;
        case 9:
            card.heading = ContentElements::text("zuBMMessageContent_ToDoDone");
            card.stamp = ContentElements::text("zuBMMessageContent_Done");
            card.kind = 9;
            break;
        default: card.heading = ContentElements::text("zuBMMessageContent_ToDo"); break;
    }
    root->appendChild(buildTodoCard(card));
    return root;
}

std::optional<std::string> ZuBMMessageContentToDoWebUIObject::objId() const {
    return idWith("todo_", message());
}

// Words the to-do message itself, which is shown as newly created by its creator. No stamp is set,
// so there is no badge, and the icon goes into the heading.
std::unique_ptr<ui::PageElement> ZuBMMessageContentToDoWebUIObject::createElement() {
    auto todo = std::dynamic_pointer_cast<ZuBMMessageContentToDo>(content());
    if (!todo)
        return nullptr;
    const auto ctx = context();
    const int64_t me = ctx && ctx->services ? ctx->services->currentUserId() : 0;
    QUENDA_LOG(0, "----itemOjc.tdid %s", todo->tdid.c_str());
    TodoCard card;
    card.link = todoLink(ctx, todo->tdid);
    card.title = todo->infoTitle;
    const std::string creator = nameOf(ctx, todo->creatorUID, todo->creatorName);
    card.heading = localizedFormat("zuBMMessageContent_CreateToDo", creator);
    card.from = localizedFormat("zuBMMessageContent_ComeFrom", creator);
    if (!todo->infoContent.empty())
        card.remarks = localizedFormat("zuBMMessageContent_Remarks", todo->infoContent);
    card.deadline = deadlineLine(todo->infoDeadline);
    QUENDA_LOG(0, "deadline %s", card.deadline.c_str());
    // The recipients are kept as text here, so the user's uid has to become decimal text before
    // the search. The total shown is the length of this list.
    const std::string mine = std::to_string(static_cast<long long>(me));
    const bool among =
        std::find(todo->recipicents.begin(), todo->recipicents.end(), mine) != todo->recipicents.end();
    card.participants = among ? localizedFormat("zuBMMessageContent_Participants", myName(ctx),
                                                static_cast<long long>(todo->recipicents.size()))
                              : ContentElements::text("zuBMMessageContent_ParticipantsNotMe");
    auto root = div();
    root->appendChild(buildTodoCard(card));
    return root;
}

// --- share ------------------------------------------------------------------------------------

std::optional<std::string> ZuBMMessageContentShareMsgWebUIObject::objId() const {
    return idWith("share_", message());
}

// Shrinks the file in place to fit 480 by 360. True means that it was rewritten; false covers a
// picture that already fits, one that cannot be read and a failed write. The size is asked for
// before decoding, so a picture that fits is not decoded at all.
bool ZuBMMessageContentShareMsgWebUIObject::fitPicture(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    // Keeps the pixels in their stored orientation, so the decoded image has the same width and
    // height as the size tested below.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || (size.width() <= 480 && size.height() <= 360))
        return false;
    QImage image = reader.read();
    if (image.isNull())
        return false;
    double width = image.width();
    double height = image.height();
    QUENDA_LOG(1, "分享消息大图压缩处理.width:%.0f,height:%.0f", width, height);
    const double ratio = width / height;
    // The width is limited first and the height follows from the ratio: 1600 by 800 has ratio 2
    // and becomes 480 by 240.
    if (width > 480) {
        width = 480;
        height = 480 / ratio;
    }
    // A tall picture can still be too high after the first step: 600 by 900 becomes 480 by 720
    // there, then 240 by 360 here. This step just makes the width smaller, so the first limit
    // still holds.
    if (height > 360) {
        height = 360;
        width = ratio * 360;
    }
    // An extreme shape can round down to nothing: 10000 by 10 becomes 480 by 0.48, which the cast
    // turns into 0. The lower bound of 1 keeps the scaled image from being empty.
    const QImage scaled = image.scaled(std::max(1, static_cast<int>(width)),
                                       std::max(1, static_cast<int>(height)),
                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // QSaveFile writes beside the target and replaces it on commit, so a failure on the way leaves
    // the old picture whole. The data is written as JPEG whatever the file's name says.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || !scaled.save(&file, "JPEG") || !file.commit())
        return false;
    return true;
}

// The content is copied to the base and not moved, because it is used again below. Without a
// usable picture address no loader is made, and createElement reads a null loader as a card
// without a picture.
void ZuBMMessageContentShareMsgWebUIObject::setContent(std::shared_ptr<ZuBMMessageContent> content) {
    BaseZuBMMessageContentWebUIObject::setContent(content);
    auto share = std::dynamic_pointer_cast<ZuBMMessageContentShareMsg>(content);
    if (!share || !CardText::isPicUrlValid(share->picUrl))
        return;
    imageLoader_ = std::make_shared<MessageContentResourceLoader>(ContentElements::services(context()));
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    imageLoader_->loadResourceForContent(
        content, message() ? message()->message() : nullptr,
        [weak](std::optional<std::string> path, ErrorPtr error) {
            const bool ok = path && !error;
            auto self = weak.lock();
            if (!self)
                return;
            ExecutionHelper::runGuarded([&] {
                // The file is shrunk before the update is requested, so the rebuilt card refers to
                // the smaller one. The result is ignored because a picture that was not rewritten
                // is shown as it is.
                if (ok && path)
                    (void)fitPicture(*path);
                if (auto host = self->delegate()) {
                    // The order matters: the page notes its position before the redraw can change
                    // the line's height, and refreshes the scrollbar after it. This also runs
                    // after a failed load, so that the card stops showing the loading state.
                    host->executeJavascript(PageScript::call("recordLastLocation", {}));
                    host->onWebUIObjectNeedsUpdate(self);
                    host->executeJavascript(PageScript::call("updateScrollbar", {}));
                }
            });
        });
}

// The test keeps the class from being added twice when the same bubble comes through again.
void ZuBMMessageContentShareMsgWebUIObject::processBubbleNode(ui::PageElement& bubble) {
    if (!bubble.hasClass("msg-bubble-share"))
        bubble.addClass("msg-bubble-share");
}

// Puts the linked title first, then the picture in whatever state its loader is, then the
// description.
std::unique_ptr<ui::PageElement> ZuBMMessageContentShareMsgWebUIObject::createElement() {
    auto share = std::dynamic_pointer_cast<ZuBMMessageContentShareMsg>(content());
    if (!share)
        return nullptr;
    auto root = div();
    auto title = div(cls({"msg-bubble-share-title"}));
    title->appendChild(MessageWebUIHelper::createLink(share->originUrl, share->title));
    root->appendChild(std::move(title));
    if (imageLoader_) {
        if (imageLoader_->loadingStatus() == MessageContentResourceLoader::kLoaded) {
            auto picture = div(cls({"msg-bubble-share-pic"}));
            // A loaded picture is drawn as a background so that it fills its box by cropping the
            // edges instead of being stretched. cssUrl prepares the source for use inside a style
            // value.
            picture->setAttribute("style",
                                  "background-image:" +
                                      PageScript::cssUrl(ContentElements::pictureSource(
                                          *this, imageLoader_->resourcePath().value_or(""))) +
                                      "; background-size:cover; background-position:center; "
                                      "background-repeat: no-repeat");
            root->appendChild(std::move(picture));
        } else {
            // While the picture is loading or has failed, the shared helper chooses what to show
            // from the loader's state.
            root->appendChild(ContentElements::createImageFromLoader(imageLoader_.get(), *this));
        }
    }
    // The word "null" counts as no description. A longer text is cut to 80 UTF-16 units plus dots.
    if (!share->description.empty() && share->description != "null") {
        root->appendChild(MessageWebUIHelper::createDiv(
            std::nullopt, cls({"msg-bubble-share-desc"}), CardText::cut(share->description, 80)));
    }
    return root;
}

}  // namespace quenda::app
