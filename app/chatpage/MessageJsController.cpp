/*
 * Answers the events of the chat history pages: paging, deleting, the calendar, pictures, links,
 * copying and keyword search. routeHistoryEvent picks the handler by name; the handler reads the
 * page's loosely typed JSON, takes service and chat from historyRequest, and sends its result as
 * JSON text to the page function named by the callback. A chat set as context wins over the one in
 * the request. The service is asked for anew at each request, and asynchronous answers hold the
 * controller weakly, as they may come after it is gone.
 */
#include "app/chatpage/MessageJsController.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QUrl>
#include <QWebEnginePage>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/chat/ChatWindowSlots.h"
#include "app/chatpage/HistoryBodyParts.h"
#include "app/chatpage/PageJson.h"
#include "app/pagekit/PageScript.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/pagekit/WebViewEx.h"
#include "app/services/HistoryService.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMPerson.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/ParsedUrl.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {
namespace {

using json = nlohmann::json;

// Takes text only and converts nothing: the number 12 gives the fallback, not "12".
std::string textOr(const json& value, std::string fallback = {}) {
    return value.is_string() ? value.get<std::string>() : fallback;
}

int64_t numberOf(const json& value) {
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<int64_t>(d) : 0;
    }
    if (value.is_string()) {
        if (auto id = MessageJsController::idFromPage(value))
            return static_cast<int64_t>(*id);
        const std::string t = value.get<std::string>();
        // idFromPage refuses a sign, so the minus is taken off and put back: "-15" is read as 15
        // and returned as -15. A lone "-" stays 0.
        if (t.size() > 1 && t[0] == '-') {
            if (auto id = MessageJsController::idFromPage(json(t.substr(1))))
                return -static_cast<int64_t>(*id);
        }
    }
    return 0;
}

// One host for the whole process, shared by all controllers and created at the first use, so it
// does not depend on the order in which static objects are initialised. It is empty until
// setLinkHost is called, and processLink then cuts nothing.
std::string& linkHost() {
    static std::string host;
    return host;
}

// The sort key for names: lower case, so that upper and lower case letters do not form separate
// runs in a list.
std::string lowerPinyin(const std::string& text) {
    return QString::fromStdString(StringHelper::stringToPinYin(text)).toLower().toStdString();
}

// Used for the "code" of an answer: "ok" is success, any other text is the error's description.
std::string errorText(const ErrorPtr& error) {
    return error ? error->description : std::string("ok");
}

}  // namespace

MessageJsController::MessageJsController(HistoryProvider history, QObject* parent)
    : QObject(parent),
      historyProvider_(std::move(history)),
      pictures_(std::make_shared<PagePictures>()) {}

MessageJsController::~MessageJsController() = default;

void MessageJsController::setView(WebViewEx* view) {
    view_ = view;
    // The pages show stored pictures by the addresses this controller hands out.
    if (view != nullptr && view->page() != nullptr)
        StoredPictureSchemeHandler::installOn(view->page()->profile());
}

// Extends a part such as ["img", name] in place to ["img", name, address]. Items or parts of
// another shape are passed over. As a part must have exactly two elements, a second run over the
// same list adds no second address.
void MessageJsController::addPictureAddresses(json& items, IHistoryService& history,
                                              PagePictures& pictures) {
    if (!items.is_array())
        return;
    for (auto& item : items) {
        if (!item.is_object())
            continue;
        auto parts = item.find("parts");
        if (parts == item.end() || !parts->is_array())
            continue;
        for (auto& part : *parts) {
            if (!part.is_array() || part.size() != 2 || !part[0].is_string() || !part[1].is_string())
                continue;
            // A reference into the part itself. It must not be used after push_back below, which
            // may move the part's elements.
            const std::string& kind = part[0].get_ref<const std::string&>();
            if (kind != "img" && kind != "cface")
                continue;
            // A picture the store does not have leaves its part at two elements, so the page can
            // see that no address is known.
            if (auto path = history.storedPicture(part[1].get<std::string>(), kind))
                part.push_back(pictures.address(*path));
        }
    }
}

// Gathers what a handler needs: service, chat type, chat id and a weak pointer to this controller,
// in the order in which callers unpack them. The service may be null and each caller tests it.
// Handlers that need just the service pass an empty JSON value and leave the chat unused.
MessageJsController::HistoryRequest MessageJsController::historyRequest(const json& data) {
    const ChatKey chat = chatOf(data);
    return HistoryRequest{history(), chat.type(), chat.id(), QPointer<MessageJsController>(this)};
}

std::shared_ptr<IHistoryService> MessageJsController::history() const {
    return historyProvider_ ? historyProvider_() : nullptr;
}

// Returns whether the name was known. The handlers for "openUrl", "copyMsg" and "imagePreview" get
// no callback, as they answer nothing. Two names lead to the same keyword search.
bool MessageJsController::routeHistoryEvent(const std::string& event, const json& data,
                                            const json& callback) {
    if (event == "startSearchDetail" || event == "searchMsg")
        onJs_StartSearchDetail(data, callback);
    else if (event == "getMsg")
        onJs_GetMsg(data, callback);
    else if (event == "delMsg")
        onJs_DelMsg(data, callback);
    else if (event == "clearMsg")
        onJs_ClearMsg(data, callback);
    else if (event == "calendarData")
        onJs_CalendarData(data, callback);
    else if (event == "getConfig")
        onJs_Config(data, callback);
    else if (event == "getImage")
        onJs_GetImage(data, callback);
    else if (event == "openUrl")
        onJs_OpenUrl(data);
    else if (event == "copyMsg")
        onJs_CopyMsg(data);
    else if (event == "imagePreview")
        onJs_ImagePreview(data);
    else if (event == "getContactList")
        onJs_GetContactList(data, callback);
    else if (event == "getSearchDays")
        onJs_GetSearchDays(data, callback);
    else
        return false;
    return true;
}

// The text goes to the page as a single string argument, so the page parses the JSON itself. A
// view that is gone or a callback that is no string drops the answer without a trace. It calls
// into the web view, so answers from other threads come here through ui::onMain.
void MessageJsController::callGetMsgCallback(const std::string& text, const json& callback) {
    if (!view_ || !callback.is_string())
        return;
    view_->callWebScriptMethod(callback.get<std::string>(), json::array({text}));
}

// An unknown direction gives 0, the same as "forward", so a caller cannot tell the two apart.
int32_t MessageJsController::directionCode(const std::string& direction) {
    if (direction == "forward")
        return 0;
    if (direction == "backward")
        return 1;
    if (direction == "bothSides")
        return 2;
    return 0;
}

// An unknown action gives 0, which is also the code of "lastPage".
int32_t MessageJsController::actionCode(const std::string& action) {
    if (action == "firstPage")
        return 3;
    if (action == "prePage")
        return 1;
    if (action == "nextPage")
        return 2;
    if (action == "lastPage")
        return 0;
    if (action == "clickCalendar")
        return 4;
    if (action == "locateMsg")
        return 5;
    return 0;
}

// Accepts an id as a number or as decimal text. Pages send large ids as text because a JavaScript
// number is exact only up to 2^53. Negative numbers, fractions and text with anything but digits
// give no value, which differs from an id of 0.
std::optional<uint64_t> MessageJsController::idFromPage(const json& value) {
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        return v >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(v)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bound lies just below 2^64, about 1.845e19, so the cast stays in range. 12.0 is
        // accepted as 12 and 12.5 is refused.
        if (!std::isfinite(d) || d < 0 || d >= 1.8e19 || d != std::floor(d))
            return std::nullopt;
        return static_cast<uint64_t>(d);
    }
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    // The largest 64-bit value has 20 digits. The digit check is needed because strtoull itself
    // skips leading spaces and takes signs: "-1" would come out as 18446744073709551615.
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // strtoull sets errno only on failure, so an older value must be cleared first. It catches
    // 20-digit numbers that are too large, such as 99999999999999999999.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0')
        return std::nullopt;
    return static_cast<uint64_t>(parsed);
}

void MessageJsController::setLinkHost(const std::string& host) {
    linkHost() = host;
}

std::string MessageJsController::processLink(const std::string& link) {
    // Escapes what may not stand in a link, such as spaces, while keeping escapes that are already
    // there. The link "a b%20c" first becomes "a%20b%2520c", and the last replacement turns it
    // into "a%20b%20c".
    QString escaped = QString::fromLatin1(QUrl::toPercentEncoding(
        QString::fromStdString(link), QByteArrayLiteral("!#$&'()*+,/:;=?@[]~")));
    escaped.replace(QLatin1String("%23"), QLatin1String("#"));
    escaped.replace(QLatin1String("%2F"), QLatin1String("/"));
    escaped.replace(QLatin1String("%3A"), QLatin1String(":"));
    escaped.replace(QLatin1String("%3F"), QLatin1String("?"));
    // Must stay the last replacement. A "%23" in the link has become "%2523" by now and comes back
    // as "%23"; done earlier, it would be turned into "#" by the replacement for that sign and
    // change the link's meaning.
    escaped.replace(QLatin1String("%25"), QLatin1String("%"));
    std::string out = escaped.toStdString();
    const std::string& host = linkHost();
    // For links that contain the configured host anywhere, the part from "#c=" on is cut:
    // "page#c=12" becomes "page". A link that begins with "#c=" is kept whole, as cutting would
    // leave nothing.
    if (!host.empty() && out.find(host) != std::string::npos) {
        const auto mark = out.find("#c=");
        if (mark != std::string::npos && mark > 0)
            out = out.substr(0, mark);
    }
    return out;
}

std::pair<uint64_t, uint64_t> MessageJsController::localSearchWindow(double serverTime,
                                                                     int32_t days,
                                                                     int32_t serverDays) {
    // The server's day and its midnight, both in GMT+0800.
    constexpr int64_t kOffset = 8 * 3600;
    constexpr int64_t kDay = 86400;
    // Gives the range of the local search as whole days that end where the server's part begins.
    // For time 1000000, 7 days and 3 server days, the shifted time 1028800 lies in day 11 and
    // midnight is 921600. The range runs from 403200 to 748800, the four older days.
    const auto seconds = static_cast<int64_t>(std::floor(serverTime));
    const int64_t shifted = seconds + kOffset;
    // Integer division cuts toward zero, so negative times need the correction to round down: -1
    // gives day -1 and not day 0.
    const int64_t day = shifted >= 0 ? shifted / kDay : (shifted - kDay + 1) / kDay;
    const int64_t midnight = day * kDay - kOffset;
    const int64_t begin = midnight - (static_cast<int64_t>(days) - 1) * kDay;
    // With no server days the range includes all of today. Otherwise it stops at the start of the
    // server's oldest day, so the two parts neither overlap nor leave a gap.
    const int64_t end = serverDays <= 0 ? midnight + kDay
                                        : midnight - (static_cast<int64_t>(serverDays) - 1) * kDay;
    // Seconds are multiplied by 1048576000, which is 1000 times 2^20. A start at or before 0 is
    // set to 0 first, since a negative number would become a huge unsigned one.
    auto base = [](int64_t s) { return s <= 0 ? uint64_t(0) : uint64_t(s) * 1048576000ULL; };
    return {base(begin), base(end)};
}

std::string MessageJsController::topicPortrait(int64_t topicId) {
    // Picks one of ten pictures by the id's last digit. A remainder in C++ can be negative, so 10
    // is added: id 27 gives 7, and id -3 gives -3, then 7.
    return "TopicDefaultPortrait_" + std::to_string(((topicId % 10) + 10) % 10) + ".tiff";
}

ChatKey MessageJsController::chatOf(const json& data) const {
    // With a context set, the type and id in the page's request are ignored. Without one, missing
    // fields read as 0.
    if (context_)
        return ChatKey{context_->chatType(), context_->uid()};
    return ChatKey{
        static_cast<ZUBMChatType>(static_cast<int32_t>(numberOf(field(data, "chatType")))),
        numberOf(field(data, "chatId"))};
}

bool MessageJsController::getBlock(int64_t chatId, int32_t chatType) {
    // Only groups and topics are asked about; for other types the answer is false without a call
    // to the service. A missing service or an unknown scheme also counts as not blocked.
    if (chatType != static_cast<int32_t>(ZUBMChatType::Group) &&
        chatType != static_cast<int32_t>(ZUBMChatType::Topic))
        return false;
    auto h = history();
    auto scheme =
        h ? h->messageScheme(ChatKey(static_cast<ZUBMChatType>(chatType), chatId)) : std::nullopt;
    return scheme && *scheme == 3;
}

std::shared_ptr<ZuBMBaseCharacter> MessageJsController::sender(const ZuBMMessagePtr& message) {
    // Null only when the message names no sender. Without a service, or with a person the cache
    // lacks, the message's own sender is used.
    auto from = message->addresser();
    if (!from)
        return nullptr;
    // The cached person is the freshest: the message's own sender may be a bare id.
    auto h = history();
    if (auto cached = h ? h->cachedCharacter(ChatKey(ZUBMChatType::Person, from->uid())) : nullptr)
        return cached;
    return from;
}

std::string MessageJsController::senderName(const std::shared_ptr<ZuBMBaseCharacter>& from,
                                            ZUBMChatType chatType, int64_t chatId) {
    if (!from)
        return {};
    // A person can have a different name in each group, so the group's id decides. A sender that
    // is no person falls through to the general display name.
    if (chatType == ZUBMChatType::Group) {
        if (auto person = asPerson(from))
            return person->groupDisplayName(chatId);
    }
    return from->displayName().value_or("");
}

json MessageJsController::getJsMsgArrayByMsgArray(const std::vector<ZuBMMessagePtr>& messages,
                                                  ZUBMChatType chatType, int64_t chatId) {
    json items = json::array();
    for (const auto& message : messages) {
        // The result can be shorter than the input: cancelled messages and those without a name or
        // body are left out, so its length does not tell how many messages were fetched.
        if (!message || message->isCancel())
            continue;
        auto from = sender(message);
        const std::string name = senderName(from, chatType, chatId);
        const std::string body = message->getBodyText();
        std::string account = from ? from->userName().value_or("") : std::string();
        // The name stands in for a missing account, so a sender without a user name is still
        // listed.
        if (account.empty())
            account = name;
        if (name.empty() || body.empty() || account.empty())
            continue;
        items.push_back({{"displayName", name},
                         {"msgBody", body},
                         {"parts", historyBodyParts(body, message->bodyType() == ZuBMBodyType::System
                                                              ? HistoryBody::SystemNotice
                                                              : HistoryBody::Message)},
                         {"sBaseMsgId", std::to_string(message->s_basemsgid())},
                         {"account", account},
                         {"chatType", static_cast<int32_t>(chatType)},
                         {"chatId", std::to_string(chatId)}});
    }
    // Runs after the loop because it works on the finished "parts". Without a service the list is
    // returned without picture addresses.
    if (auto h = history())
        addPictureAddresses(items, *h, *pictures_);
    return items;
}

// ---- Paging, deleting, the calendar

void MessageJsController::onJs_GetMsg(const json& data, const json& callback) {
    // A request lacking a field, with an unreadable start id or without a service is dropped
    // without an answer. The checks come before the request is built, so the service sees just
    // complete ones.
    if (!data.is_object())
        return;
    // Without a context the chat must come from the page, and an id below 1 names none. With a
    // context the page's id does not matter and is not tested.
    if (!context_ && numberOf(field(data, "chatId")) < 1)
        return;
    const json start = field(data, "startMsgID");
    const json direction = field(data, "direction");
    const json action = field(data, "action");
    if (start.is_null() || direction.is_null() || action.is_null())
        return;
    const auto base = idFromPage(start);
    if (!base)
        return;
    const std::string uuid = textOr(field(data, "uuid"));
    const bool locate = textOr(action) == "locateMsg";
    const std::string word = locate ? textOr(field(data, "word")) : std::string();
    const auto [h, chatType, chatId, self] = historyRequest(data);
    if (!h)
        return;
    ZuIMSGetMsgForMsgMgrRequestObject request;
    request.chatType = chatType;
    request.chatId = chatId;
    request.direction = directionCode(textOr(direction));
    request.basemsgid = *base;
    request.count = kPageCount;
    h->getMsgForMgrView(
        request,
        ui::guarded<ZuIMSGetMsgForMsgMgrResult>(
            this, [self, action, direction, word, locate, uuid, base = *base, chatType, chatId,
                   callback](ZuIMSGetMsgForMsgMgrResult result, ErrorPtr error) {
                if (!self)
                    return;
                // An error is only logged, and the page hears nothing; deleting differs in that it
                // reports the error in "code".
                if (error) {
                    LogHelper::logError(*error);
                    return;
                }
                // The request's action, direction and uuid go back with the messages, so the page
                // can place them. Ids are written as text to keep their digits, even where the
                // page sent a number.
                json answer = {{"action", action},
                               {"startMsgID", std::to_string(base)},
                               {"direction", direction},
                               {"hasForwardMsg", result.hasForwardMsg},
                               {"hasBackwardMsg", result.hasBackwardMsg},
                               {"msgArray", self->getJsMsgArrayByMsgArray(result.msgArray, chatType,
                                                                          chatId)},
                               {"chatType", static_cast<int32_t>(chatType)},
                               {"chatId", std::to_string(chatId)},
                               {"uuid", uuid}};
                if (locate)
                    answer["word"] = word;
                self->callGetMsgCallback(dump(answer), callback);
            }));
}

void MessageJsController::onJs_DelMsg(const json& data, const json& callback) {
    const json action = field(data, "action");
    const json ids = field(data, "msgId");
    if (action.is_null() || !ids.is_array() || ids.empty())
        return;
    // Two lists grow in step: "kept" holds the ids just as the page wrote them, for the answer,
    // and "msgIds" the numbers for the store. An id sent as "15" therefore comes back as "15" and
    // not as 15.
    json kept = json::array();
    std::vector<MessageId> msgIds;
    for (const auto& element : ids) {
        if (element.is_null())
            continue;
        auto id = idFromPage(element);
        // idFromPage accepts the full unsigned range, so values above the signed 64-bit maximum
        // are left out here. One bad id does not stop the others from being deleted.
        if (!id || *id > static_cast<uint64_t>(INT64_MAX)) {
            QUENDA_LOG(2, "delMsg: an id that is no decimal number was left out");
            continue;
        }
        kept.push_back(element);
        msgIds.emplace_back(*id);
    }
    if (msgIds.empty())
        return;
    const auto [h, chatType, chatId, self] = historyRequest(data);
    if (!h)
        return;
    h->deleteMsgsForMgrView(
        chatOf(data), msgIds,
        ui::guarded<void>(this, [self, action, kept, chatType, chatId, callback](ErrorPtr error) {
            if (!self)
                return;
            if (error)
                LogHelper::logError(*error);
            // The answer is sent after a failure too, with the same id lists; "code" alone tells
            // whether the deletion worked.
            const json answer = {{"action", action},
                                 {"msgId", kept},
                                 {"delMsgId", kept},
                                 {"code", errorText(error)},
                                 {"chatType", static_cast<int32_t>(chatType)},
                                 {"chatId", std::to_string(chatId)}};
            self->callGetMsgCallback(dump(answer), callback);
        }));
}

void MessageJsController::onJs_ClearMsg(const json& data, const json& callback) {
    const auto [h, chatType, chatId, self] = historyRequest(data);
    if (!h)
        return;
    h->deleteAllMsgsForMgrView(
        chatOf(data), ui::guarded<void>(this, [self, chatType, chatId, callback](ErrorPtr error) {
            if (!self)
                return;
            if (error)
                LogHelper::logError(*error);
            const json answer = {{"code", errorText(error)},
                                 {"chatType", static_cast<int32_t>(chatType)},
                                 {"chatId", std::to_string(chatId)}};
            // The page is answered first, then the chat view beside it is told to clear itself.
            // The delegate is optional.
            self->callGetMsgCallback(dump(answer), callback);
            if (self->delegate_ != nullptr)
                self->delegate_->clearMessageView();
        }));
}

void MessageJsController::onJs_CalendarData(const json& data, const json& callback) {
    // Only the first month of the list is read, and the answer again holds a list of one. The
    // value is returned in the form the page sent, so the page can match it.
    const json months = field(data, "months");
    if (!months.is_array() || months.empty())
        return;
    const json first = months[0];
    const auto millis = idFromPage(first);
    if (!millis)
        return;
    const auto [h, chatType, chatId, self] = historyRequest(data);
    if (!h)
        return;
    ZuIMSGetMsgCalendarForMsgMgrRequestObject request;
    request.chatType = chatType;
    request.chatId = chatId;
    // The page counts in milliseconds, the request in seconds: 1700000000123 becomes 1700000000.
    request.month = *millis / 1000;
    // The store may answer at once and the server later: every answer reaches the page.
    h->getCalendarInfoForMgrView(
        request, [self, first, chatType, chatId, callback](ZuIMSGetMsgCalendarForMsgMgrResult result,
                                                           ErrorPtr error) {
            ui::onMain(self, [self, first, chatType, chatId, callback, result, error] {
                if (error) {
                    LogHelper::logError(*error);
                    return;
                }
                const json answer = {
                    {"months", json::array({first})},
                    {"calendar", json::array({{{"month", first}, {"date", result.days}}})},
                    {"chatType", static_cast<int32_t>(chatType)},
                    {"chatId", std::to_string(chatId)}};
                self->callGetMsgCallback(dump(answer), callback);
            });
        });
}

// ---- Configuration, pictures, links, copying

void MessageJsController::onJs_Config(const json&, const json& callback) {
    const auto h = historyRequest(json()).history;
    if (!h)
        return;
    json faces = json::object();
    // Both sets go into one map from id to icon. If an id occurs in both, the icon of set 2
    // replaces that of set 1. Entries whose id or icon is no text are skipped.
    for (int32_t set : {1, 2}) {
        for (const auto& entry : h->emotionList(set)) {
            const json id = field(entry, "id");
            const json icon = field(entry, "icon");
            if (id.is_string() && icon.is_string())
                faces[id.get<std::string>()] = icon;
        }
    }
    const std::string custom = h->customFaceFolder();
    // The built-in emoticon pictures are the pages' own: their folder beside the page.
    const json answer = {{"face", faces},
                         {"path",
                          {{"face", "emotion/"},
                           {"cface0", custom},
                           {"cface1", custom},
                           {"img", h->imageFolder()}}}};
    callGetMsgCallback(dump(answer), callback);
}

void MessageJsController::onJs_GetImage(const json& data, const json& callback) {
    // The data is itself the list of pictures. A null element is skipped, but a malformed one ends
    // the loop; downloads ordered for the elements before it go on and are answered.
    if (!data.is_array())
        return;
    const auto [h, chatType, chatId, self] = historyRequest(json());
    if (!h)
        return;
    // Letters and digits only, 1 to 64 of them. A name such as "a/b" or "..", which could lead out
    // of a folder, does not reach the store.
    auto isName = [](const std::string& t) {
        return !t.empty() && t.size() <= 64 && std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    };
    for (const auto& element : data) {
        if (element.is_null())
            continue;
        const json type = field(element, "type");
        const json md5 = field(element, "md5");
        if (type.is_null() || md5.is_null()) {
            QUENDA_LOG(1, "getImage: an element without type or md5 ends the list");
            return;
        }
        if (!type.is_string() || !md5.is_string() || !isName(md5.get<std::string>())) {
            QUENDA_LOG(2, "getImage: an element that names no picture ends the list");
            return;
        }
        // A picture stored by the download is named to the page by its address ("src").
        h->downloadImageForMgrView(
            md5.get<std::string>(), type.get<std::string>(), [self, type, md5, callback] {
                ui::onMain(self, [self, type, md5, callback] {
                    // Each picture is answered on its own as a list of one, when its download
                    // reports back. The service is asked for again, as it may have changed
                    // meanwhile. Without a stored picture the element goes out without "src".
                    json element = {{"type", type}, {"md5", md5}};
                    if (auto h = self->history()) {
                        if (auto path = h->storedPicture(md5.get<std::string>(),
                                                         type.get<std::string>()))
                            element["src"] = self->pictures_->address(*path);
                    }
                    self->callGetMsgCallback(dump(json::array({element})), callback);
                });
            });
    }
}

void MessageJsController::onJs_OpenUrl(const json& data) {
    // The data is the link itself. It is decoded first and then escaped again by processLink; text
    // that cannot be decoded is dropped without a log entry.
    if (!data.is_string())
        return;
    const auto decoded = StringHelper::stringByDecodingURLFormat(data.get<std::string>());
    if (!decoded)
        return;
    const std::string link = processLink(*decoded);
    if (!ui::MiscHelper::openLink(QString::fromStdString(link)))
        QUENDA_LOG(2, "Failed to open link: %s", linkForLog(link).c_str());
}

void MessageJsController::onJs_CopyMsg(const json& data) {
    const json text = field(data, "text");
    if (!text.is_string())
        return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(text.get<std::string>()));
}

void MessageJsController::onJs_ImagePreview(const json& data) {
    QString path = QString::fromStdString(textOr(field(data, "src")));
    // A file address is turned into a local path, which also resolves its escapes. Any other text
    // is taken as a path as it stands and has to pass the checks below.
    if (path.startsWith(QLatin1String("file://")))
        path = QUrl(path).toLocalFile();
    const QFileInfo info(path);
    // Only a picture is opened, never a program or another file named like one.
    if (path.isEmpty() || !info.isFile() || info.isExecutable() ||
        QImageReader::imageFormat(path).isEmpty()) {
        QUENDA_LOG(2, "imagePreview: not a picture, not opened");
        return;
    }
    ui::workspace().openFile(info.absoluteFilePath());
}

// ---- The keyword search

json MessageJsController::contactEntry(const std::shared_ptr<ZuBMBaseCharacter>& character,
                                       ZUBMChatType chatType) {
    // Ids have two forms here: text for a person, a number for groups and topics. Code reading
    // these entries has to expect both.
    const int64_t id = character->uid();
    json entry = {{"chatType", static_cast<int32_t>(chatType)},
                  {"displayName", character->displayName().value_or("")}};
    if (chatType == ZUBMChatType::Person)
        entry["chatId"] = std::to_string(id);
    else
        entry["chatId"] = id;
    if (chatType == ZUBMChatType::Topic)
        entry["portrait"] = topicPortrait(id);
    else
        entry["portrait"] = character->getPortraitImagePath().value_or("");
    return entry;
}

void MessageJsController::onJs_GetContactList(const json&, const json& callback) {
    // Besides the page's own request, the window calls this after a new search context, with null
    // data; the data is not read.
    const auto h = historyRequest(json()).history;
    if (!h)
        return;
    auto byPinyin = [](json& list) {
        std::vector<std::pair<std::string, json>> keyed;
        // The key is made once per entry rather than at each comparison. std::move only marks the
        // entry, so its name is still readable when the key is computed. Equal keys keep their
        // order.
        for (auto& e : list)
            keyed.emplace_back(lowerPinyin(textOr(e["displayName"])), std::move(e));
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        list = json::array();
        for (auto& [key, e] : keyed)
            list.push_back(std::move(e));
    };
    struct Team {
        int64_t id;
        std::string name;
        json members;
    };
    std::vector<Team> teams;
    for (const auto& team : h->friendTeams()) {
        // A team without member ids is left out. One whose members are all missing from the cache
        // stays, with an empty list.
        if (team.memberIds.empty())
            continue;
        json members = json::array();
        for (int64_t uid : team.memberIds) {
            // A member the person cache lacks has no name to list: left out.
            auto person = h->cachedCharacter(ChatKey(ZUBMChatType::Person, uid));
            if (person && person->displayName())
                members.push_back(contactEntry(person, ZUBMChatType::Person));
        }
        byPinyin(members);
        teams.push_back({team.teamId, team.teamName, std::move(members)});
    }
    std::stable_sort(teams.begin(), teams.end(), [](const Team& a, const Team& b) {
        // Teams are sorted by pinyin, except that a comparison with id 0 goes by id. With ids of 0
        // and above, team 0 therefore stands first whatever its name is.
        if (a.id != 0 && b.id != 0)
            return lowerPinyin(a.name) < lowerPinyin(b.name);
        return a.id < b.id;
    });
    json contact = json::array();
    for (auto& team : teams)
        contact.push_back({{"teamId", team.id}, {"teamName", team.name}, {"members", team.members}});
    json groups = json::array();
    for (const auto& group : h->groups())
        groups.push_back(contactEntry(group, ZUBMChatType::Group));
    byPinyin(groups);
    json topics = json::array();
    for (const auto& topic : h->latestTopics())
        topics.push_back(contactEntry(topic, ZUBMChatType::Topic));
    byPinyin(topics);
    const json answer = {{"group", groups}, {"topic", topics}, {"contact", contact}};
    callGetMsgCallback(dump(answer), callback);
}

void MessageJsController::onJs_GetSearchDays(const json&, const json& callback) {
    const auto [h, chatType, chatId, self] = historyRequest(json());
    if (!h)
        return;
    // A known limit is sent at once. Otherwise it is requested and read again afterwards; if it is
    // still 0, or the service is gone by then, the page gets no answer.
    if (const int32_t days = h->searchDays(); days > 0) {
        callGetMsgCallback(dump(json{{"days", days}}), callback);
        return;
    }
    std::weak_ptr<IHistoryService> weak = h;
    h->searchLimitTime([self, weak, callback] {
        ui::onMain(self, [self, weak, callback] {
            auto h = weak.lock();
            if (!h)
                return;
            if (const int32_t days = h->searchDays(); days > 0)
                self->callGetMsgCallback(dump(json{{"days", days}}), callback);
        });
    });
}

void MessageJsController::onJs_StartSearchDetail(const json& data, const json& callback) {
    const auto [h, chatType, chatId, self] = historyRequest(data);
    const std::string word = textOr(field(data, "word"));
    const int64_t page = numberOf(field(data, "page"));
    const int64_t pageSize = numberOf(field(data, "pagesize"));
    const int64_t days = numberOf(field(data, "days"));
    const std::string uuid = textOr(field(data, "uuid"));
    // The common part of both failures: code 400 is added when nobody is signed in, 500 when the
    // search fails. The page gets its word and uuid back either way.
    const json refusal = {{"uuid", uuid},
                          {"chatId", chatId},
                          {"chatType", static_cast<int32_t>(chatType)},
                          {"word", word}};
    // Signed out (no session's history, or its login gone): refused at once.
    if (!h || !h->isLogin()) {
        json answer = refusal;
        answer["code"] = 400;
        ui::onMain(self, [self, answer, callback] { self->callGetMsgCallback(dump(answer), callback); });
        return;
    }
    std::string mode = chatType == ZUBMChatType::Person ? "double" : "group";
    int32_t serverDays = h->searchDays();
    // Without permission, and for public accounts, the mode is "local" and the server counts as
    // covering 0 days, so the local range below reaches to the end of today. The request still
    // goes through the same call.
    if (!h->searchPermission() || chatType == ZUBMChatType::PublicAccount) {
        mode = "local";
        serverDays = 0;
    }
    const bool block = getBlock(chatId, static_cast<int32_t>(chatType));
    // With 7 server days, a first page over 30 days also needs the local store; over 7 days, or on
    // page 2, it does not. Local hits thus come once, with the first page.
    const bool reachesPast = page <= 1 && days > serverDays;
    std::weak_ptr<IHistoryService> weak = h;
    const auto window = localSearchWindow(h->serverTime(), static_cast<int32_t>(days), serverDays);
    auto answerFailure = [self, refusal, callback] {
        json answer = refusal;
        answer["code"] = 500;
        ui::onMain(self, [self, answer, callback] { self->callGetMsgCallback(dump(answer), callback); });
    };
    // The completion keeps the picture addresses by shared pointer and the service weakly, so it
    // can prepare the answer even if the controller is gone by then.
    h->postSearchMessageFromCloud(
        word, mode, page, pageSize, "time", ChatKey(chatType, chatId),
        Completion<SearchAnswer>([self, weak, pictures = pictures_, reachesPast, page, word,
                                  chatType, chatId, window, uuid, block, callback,
                                  answerFailure](SearchAnswer result, ErrorPtr) {
            if (!result) {
                answerFailure();
                return;
            }
            json answer = *result;
            answer["uuid"] = uuid;
            answer["block"] = block ? 1 : 0;
            auto h = weak.lock();
            if (auto found = answer.find("msgArray"); found != answer.end()) {
                // The order matters: addPictureAddresses passes over items without "parts", so the
                // body parts have to be added first.
                addHistoryBodyParts(*found);
                if (h)
                    addPictureAddresses(*found, *h, *pictures);
            }
            // An empty keyword finds nothing in the store: the server part is the answer.
            if (!reachesPast || word.empty() || !h) {
                // Just the first page gets the empty local list; on later pages the cloud's answer
                // is left without this addition.
                if (page <= 1)
                    answer["localMsgArray"] = json::array();
                ui::onMain(self, [self, answer, callback] {
                    self->callGetMsgCallback(dump(answer), callback);
                });
                return;
            }
            h->searchMessageCountFromLocal(
                word, {MessageSearchChat{chatType, chatId}}, window.first, window.second,
                [self, answer, chatType, chatId, callback](const json& report) {
                    const json found = field(report, "data");
                    // Hits are never system rows: each body is read as the message it is.
                    struct Hit {
                        int64_t from;
                        std::string text;
                        std::string body;
                        std::string id;
                    };
                    // The report is turned into plain rows here, before the switch to the GUI
                    // thread, where the names are looked up. A field that is missing or of the
                    // wrong type becomes 0 or an empty text and does not drop the row.
                    std::vector<Hit> rows;
                    if (found.is_array())
                        for (const auto& row : found)
                            rows.push_back({numberOf(field(row, "from")),
                                            textOr(field(row, "msgText")),
                                            textOr(field(row, "msgBody")),
                                            textOr(field(row, "sBaseMsgId"))});
                    ui::onMain(self, [self, answer, rows, chatType, chatId, callback]() mutable {
                        auto h = self->history();
                        json local = json::array();
                        for (const auto& [from, text, body, id] : rows) {
                            auto sender =
                                h ? h->cachedCharacter(ChatKey(ZUBMChatType::Person, from))
                                  : nullptr;
                            std::string name;
                            std::string account;
                            // A sender missing from the cache leaves name and account empty, and
                            // the hit is still listed. In the paging list such a message would be
                            // left out.
                            if (sender) {
                                auto person = asPerson(sender);
                                name = chatType == ZUBMChatType::Group && person
                                           ? person->groupDisplayName(chatId)
                                           : sender->displayName().value_or("");
                                account = sender->userName().value_or("");
                            }
                            if (account.empty())
                                account = name;
                            // "msgBody" carries the plain text of the hit, while "parts" is made
                            // from the stored body. "source" marks the row as local, which sets it
                            // apart from the cloud's rows in "msgArray".
                            local.push_back({{"displayName", name},
                                             {"msgBody", text},
                                             {"parts", historyBodyParts(body, HistoryBody::Message)},
                                             {"sBaseMsgId", id},
                                             {"account", account},
                                             {"source", "local"},
                                             {"delete", 0}});
                        }
                        if (h)
                            addPictureAddresses(local, *h, *self->pictures_);
                        // The local hits join the cloud's answer, so the page gets both parts in
                        // one call.
                        answer["localMsgArray"] = std::move(local);
                        self->callGetMsgCallback(dump(answer), callback);
                    });
                });
        }));
}

}  // namespace quenda::app
