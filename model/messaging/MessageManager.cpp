/*
 * Serves message history, deletion, the recent chats at sign-in and message search on top of the
 * message service, which is held weakly and looked up anew by the calls that need it. History
 * pages, the calendar and deletion use the store on the service queue, and the first two may ask
 * the server as well. Local search runs on a queue of its own, and cloud search sends its blocking
 * GETs on another. The search links, the day limit and the permission are shared between threads
 * under one mutex. The permission decides whether a cloud search across chats is sent at all.
 */
#include "model/messaging/MessageManager.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "runtime/events/EventPort.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/http/HttpFields.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Exception.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(MessageManager);

namespace {

constexpr const char* kMessageManagerDomain = "MessageManager";

// Stands both for a missing service at the start of a call and for one that went away while a
// reply was awaited.
ErrorPtr managerNotSignedIn() {
    return makeError(kMessageManagerDomain, -1, "not signed in");
}

// Search errors have a domain of their own, because their codes can be the search service's answer
// codes and would otherwise mix with the manager's.
constexpr const char* kSearchDomain = "MessageManager.search";

using Rows = std::vector<ZuBMDAOMessage>;
using nlohmann::json;

// Reads a number whichever JSON type it comes in: 12, 12.7 and "12abc" all give 12. A missing key,
// null, a boolean, an array or an object gives the fallback. So does an answer that is no object,
// since find then returns end().
int64_t intOf(const json& object, const char* key, int64_t fallback = 0) {
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (it->is_number_integer() || it->is_number_unsigned())
        return it->get<int64_t>();
    if (it->is_number_float())
        return static_cast<int64_t>(it->get<double>());
    if (it->is_string()) {
        // stoll throws for text without a leading number and for one too large for 64 bits; both
        // end in the fallback.
        try {
            return std::stoll(it->get<std::string>());
        } catch (const std::exception&) {
            return fallback;
        }
    }
    return fallback;
}

// A number comes back as its JSON text, so 42 gives "42". A missing key, null, a boolean, an array
// or an object gives an empty string, so the caller cannot tell absent from empty.
std::string textOf(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number())
        return it->dump();
    return {};
}

// The rows (ascending) with the parts of each split message gathered into one entry, in the
// order of their first part; `entryOfRow` tells each row's entry. Parts are the rows of one
// sender with the same client base id and a part number.
std::vector<Rows> mergeParts(const Rows& rows, std::vector<size_t>& entryOfRow) {
    std::vector<Rows> entries;
    std::map<std::pair<int64_t, uint64_t>, size_t> split;
    entryOfRow.clear();
    for (const auto& row : rows) {
        // A row without a part number or client base id cannot be matched to others, so it becomes
        // an entry of its own. Without the second test, unrelated rows of one sender with base id
        // 0 would be joined.
        if (row.subId > 0 && row.c_basemsgid != 0) {
            const auto key = std::make_pair(row.from, row.c_basemsgid);
            // emplace claims the next free entry index for a first part and leaves the old index
            // for a later one. With parts A2, a plain row B and then A1, the entries are {A2, A1}
            // and {B}, and entryOfRow is 0, 1, 0.
            auto [it, fresh] = split.emplace(key, entries.size());
            if (!fresh) {
                entries[it->second].push_back(row);
                entryOfRow.push_back(it->second);
                continue;
            }
        }
        entryOfRow.push_back(entries.size());
        entries.push_back({row});
    }
    // Parts can be stored out of order, so they are put in order of part number here. The sort
    // stays inside an entry, which keeps the indexes in entryOfRow valid.
    for (auto& entry : entries) {
        std::stable_sort(entry.begin(), entry.end(),
                         [](const auto& a, const auto& b) { return a.subId < b.subId; });
    }
    return entries;
}

// One message of the parts of an entry: the first part with the contents of all, in order.
ZuBMMessagePtr messageOfParts(const Rows& parts, const std::weak_ptr<IMessageServices>& services) {
    // Needs at least one part, since front() is read unchecked; mergeParts makes no empty entries.
    auto message = std::make_shared<ZuBMMessage>(services);
    message->updateWithDAOMessage(parts.front(), Completion<void>([](ErrorPtr) {}));
    if (parts.size() > 1) {
        std::vector<ZuBMMessageContentPtr> contents = message->contents();
        for (size_t i = 1; i < parts.size(); ++i) {
            auto part = std::make_shared<ZuBMMessage>(services);
            part->updateWithDAOMessage(parts[i], Completion<void>([](ErrorPtr) {}));
            contents.insert(contents.end(), part->contents().begin(), part->contents().end());
        }
        message->setContents(std::move(contents));
    }
    return message;
}

// The frame every search answer has, before its items.
json answerFrame(int64_t code, const std::string& word, int64_t total, int64_t page,
                 int64_t pageSize) {
    // Page and page size are echoed from the caller's request, not read from the server's answer.
    // An empty msgArray is there from the start, so items can be appended without a check.
    return json{
        {"code", code},         {"word", word},      {"total", total},           {"page", page},
        {"pagesize", pageSize}, {"source", "cloud"}, {"msgArray", json::array()}};
}

// Reports a failed search (no answer, the manager gone, or a "code" other than 0) to the
// caller; true when it did.
bool searchFailed(const json& answer, const ErrorPtr& error, bool alive,
                  Completion<SearchAnswer>& slot, const char* what) {
    // The transport error goes before the missing manager when both apply. The slot is used up
    // when this returns true, so the caller has to return without touching it.
    if (error || !alive) {
        slot.fail(error ? error : managerNotSignedIn());
        return true;
    }
    // An answer without a readable code counts as -1 and so as a failure, not as success.
    const int64_t code = intOf(answer, "code", -1);
    if (code == 0)
        return false;
    QUENDA_LOG(1, "%s code=%lld", what, static_cast<long long>(code));
    slot.fail(makeError(kSearchDomain, code, textOf(answer, "msg")));
    return true;
}

// The calendar range of a month stamp, as the store reads it: from the stamp to the first day
// of the following month at local midnight, in seconds since 1970.
std::pair<int64_t, int64_t> monthRange(uint64_t month) {
    // The start is taken as given, so a stamp later than the month's first second leaves out the
    // days before it. The end is exclusive: the first second of the next month is already outside.
    return {static_cast<int64_t>(month), MessageDAO::calendarMonthEnd(month)};
}

// Uses local time, as monthRange does, so a stamp close to midnight falls on the day of the user's
// own calendar. localtime_r fills the caller's struct instead of a buffer shared between threads.
int32_t dayOfMonth(int64_t seconds) {
    const auto stamp = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&stamp, &tm);
    return tm.tm_mday;
}

// Values are encoded but keys are not, so keys have to be plain URL text. The pairs q=x and page=2
// give "q=x&page=2", and no pairs give an empty string.
std::string query(std::initializer_list<std::pair<const char*, std::string>> pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        out += (out.empty() ? "" : "&") + std::string(key) + "=" +
               StringHelper::stringByEncodingURLFormat(value);
    }
    return out;
}

Rows page(MessageDAO& dao, ZUBMChatType chatType, int64_t chatId, uint64_t base, int64_t count,
          bool newer) {
    // A store failure and an empty side both give no rows. For getMsgForMgrView that counts as a
    // side the store cannot fill, so the server is asked. localPage counts on the base row itself
    // not being among the rows.
    auto rows = dao.getLocalMessageListByChatType(chatType, chatId, MessageId(base), count, newer);
    return rows.ok() && *rows ? **rows : Rows{};
}

// The page as the store holds it (on the service queue).
ZuIMSGetMsgForMsgMgrResult localPage(const std::shared_ptr<ZuBMMessageService>& s,
                                     const ZuIMSGetMsgForMsgMgrRequestObject& request) {
    // Gathers rows from oldest to newest (older side, base row, newer side), merges split messages
    // and cuts the page out of the result. Direction 0 wants the messages before the base, 1 those
    // after it, and any other value takes both sides. The cut counts merged entries, so a message
    // of three parts takes one place, not three.
    MessageDAO dao(*s->environment().porch);
    const auto count = static_cast<size_t>(std::max<int64_t>(request.count, 0));
    const auto type = request.chatType;
    const auto id = request.chatId;
    // Twice the page on each side asked, so that the window can be placed.
    Rows all = request.direction == 1
                   ? Rows{}
                   : page(dao, type, id, request.basemsgid, 2 * request.count, false);
    // The older side comes from the store newest first; mergeParts and the window below need
    // ascending order.
    std::reverse(all.begin(), all.end());
    // Stays empty when the store does not hold the base message; the window is then placed by
    // newerFrom instead.
    std::optional<size_t> baseRow;
    if (request.direction == 2) {
        if (auto base = dao.getMessageByChatType(type, id, MessageId(request.basemsgid));
            base.ok() && *base) {
            baseRow = all.size();
            all.push_back(**base);
        }
    }
    // Index of the first row after the base, which is also where a missing base message would
    // stand.
    const size_t newerFrom = all.size();
    if (request.direction != 0) {
        Rows newer = page(dao, type, id, request.basemsgid, 2 * request.count, true);
        all.insert(all.end(), newer.begin(), newer.end());
    }
    std::vector<size_t> entryOfRow;
    auto entries = mergeParts(all, entryOfRow);
    size_t from = 0, to = entries.size();
    if (request.direction == 0) {
        // The entries closest to the base are the last ones here: 25 entries and a count of 10
        // give 15 up to 25.
        from = entries.size() > count ? entries.size() - count : 0;
    } else if (request.direction == 1) {
        // Here the closest entries are the first ones, so the page starts at 0.
        to = std::min(count, entries.size());
    } else {
        // The base message's entry, or where it would stand.
        const size_t at = baseRow                         ? entryOfRow[*baseRow]
                          : newerFrom < entryOfRow.size() ? entryOfRow[newerFrom]
                                                          : entries.size();
        // Puts the base in the middle and pushes the window back inside the list. With 30 entries
        // and a count of 10, a base at 12 gives 7 to 17. One at 3 gives 0 to 10, and one at 28
        // would give 23 to 33, so it is moved to 20 to 30.
        from = at > count / 2 ? at - count / 2 : 0;
        if (from + count > entries.size())
            from = entries.size() > count ? entries.size() - count : 0;
        to = std::min(entries.size(), from + count);
    }
    ZuIMSGetMsgForMsgMgrResult answer;
    for (size_t i = from; i < to; ++i) {
        answer.msgArray.push_back(messageOfParts(entries[i], s->environment().services));
    }
    if (from < to) {
        // Minimum and maximum run over the rows, not the entries, because the parts of a split
        // message have base ids of their own and were sorted by part number.
        uint64_t first = UINT64_MAX, last = 0;
        for (size_t i = from; i < to; ++i) {
            for (const auto& row : entries[i]) {
                first = std::min(first, row.s_basemsgid);
                last = std::max(last, row.s_basemsgid);
            }
        }
        // One row beyond the edge is enough to know that there is more. Forward means older here
        // and backward newer, as with is_forward in the server request.
        answer.hasForwardMsg = !page(dao, type, id, first, 1, false).empty();
        answer.hasBackwardMsg = !page(dao, type, id, last, 1, true).empty();
    }
    return answer;
}

// Asks the server for the sides of a history page in turn and stores what comes; a failure is
// logged and the page is answered from the store.
void fillFromServer(const std::shared_ptr<ZuBMMessageService>& s,
                    const ZuIMSGetMsgForMsgMgrRequestObject& request, std::vector<bool> sides,
                    Task done) {
    // Handles one side and then calls itself with the rest. For {older, newer}, the first round
    // asks the older side, the second the newer one, and the third finds the list empty and calls
    // done.
    auto client = s->environment().client;
    const auto wire = ChatTypeCodes::getEChatTypeFromChatType(request.chatType);
    // With nothing left to ask, or no way to ask it, the page is made from what the store has.
    if (sides.empty() || !client || wire == EChatType::None) {
        done();
        return;
    }
    const bool older = sides.front();
    sides.erase(sides.begin());
    ZuIMSBatchGetDiffMsgsRequestObject ask;
    ask.is_forward = older ? 1 : 0;
    // The same amount that localPage reads on a side, so that merging split messages still leaves
    // enough entries.
    ask.total_msg_count = 2 * std::max<int64_t>(request.count, 0);
    ZuIMSBatchGetDiffMsgsRequestContactItemObject chat;
    chat.chatType = wire;
    // Older messages end at the base, so it is the stop of the range; newer ones begin there, so
    // it is the start.
    chat.chat_id = request.chatId;
    (older ? chat.stop_s_basemsgid : chat.start_s_basemsgid) =
        static_cast<int64_t>(request.basemsgid);
    chat.limit_count = ask.total_msg_count;
    std::weak_ptr<ZuBMMessageService> weak = s;
    // Runs after a side has been stored or has failed. It does not pass the error on, since a page
    // from the store alone is still an answer.
    auto next = [weak, request, sides = std::move(sides),
                 done = std::move(done)](ErrorPtr error) mutable {
        if (error)
            QUENDA_LOG(1, "batch_get_diff_msgs failed: %s", error->description.c_str());
        auto s = weak.lock();
        // done is called here too, since it holds the caller's result, which would otherwise get
        // no page.
        if (!s) {
            done();
            return;
        }
        // Back to the service queue, because the reply may arrive elsewhere and the later steps
        // read the store there.
        s->serviceQueue()->async(
            [s, request, sides = std::move(sides), done = std::move(done)]() mutable {
                fillFromServer(s, request, std::move(sides), std::move(done));
            });
    };
    client->qureyModule().queryBatchGetDiffMsgsWithParam(
        ask, {chat},
        Completion<std::shared_ptr<ZuIMSBatchGetDiffMsgsResult>>(
            [weak, next = std::move(next)](std::shared_ptr<ZuIMSBatchGetDiffMsgsResult> reply,
                                           ErrorPtr error) mutable {
                auto s = weak.lock();
                if (!error && reply && reply->error)
                    error = reply->error;
                // Any code from 200 to 299 is a success. A reply that is missing altogether is
                // reported with -1.
                if (!error && (!reply || reply->ackCode < 200 || reply->ackCode > 299))
                    error = makeError(kMessageManagerDomain, reply ? reply->ackCode : -1,
                                      "batch_get_diff_msgs refused");
                if (error || !s) {
                    next(error);
                    return;
                }
                std::vector<ZuBMMessagePtr> messages;
                for (const auto& item : reply->contactMsgArray) {
                    for (const auto& notice : item.MsgsArray) {
                        if (notice) {
                            if (auto message = s->messageFromNotify(*notice))
                                messages.push_back(std::move(message));
                        }
                    }
                }
                // The next round hangs on the completion of storeHistory, so the page is not read
                // before these messages are in the store.
                s->storeHistory(std::move(messages), Completion<void>(std::move(next)));
            },
            makeError(kMessageManagerDomain, -1, "batch_get_diff_msgs was dropped")));
}

}  // namespace

// One GET to the search service and what to do with its answer object.
struct MessageManager::SearchRequest {
    // Joined to the base URL as it stands, so the base has to bring the slash between them.
    std::string path;
    // Already encoded, without the question mark. It may stay empty, as for the limit request.
    std::string query;
    // Allows one renewal of the sign-in. searchGet clears it before it tries again, so a second
    // expired answer goes to done instead of starting a loop.
    bool mayRenew = true;
    // Called once; it owns the caller's completion.
    UniqueFunction<void(const json& answer, ErrorPtr error)> done;
};

// Two queues, so that a long scan of the local tables does not hold up a cloud request waiting on
// the network, or the other way round.
MessageManager::MessageManager()
    : BaseManager("MessageManager"),
      searchQueue_(DispatchQueue::create("MessageManager.search")),
      localSearchQueue_(DispatchQueue::create("MessageManager.localSearch")) {}

MessageManager::~MessageManager() = default;

// Held weakly, so the manager does not keep a user's service alive.
void MessageManager::attachMessageService(const std::shared_ptr<ZuBMMessageService>& service) {
    std::lock_guard lock(mutex_);
    service_ = service;
}

// Hands out a strong pointer that keeps the service alive during a call. It is null before a
// service is attached and after it is gone, which the callers here test first.
std::shared_ptr<ZuBMMessageService> MessageManager::service() const {
    std::lock_guard lock(mutex_);
    return service_.lock();
}

EChatType MessageManager::getEChatTypeByByCharacter(const ZuBMBaseCharacter& character) {
    return ChatTypeCodes::getEChatTypeByByCharacter(character);
}

std::shared_ptr<ZuBMChatContext> MessageManager::currentChatTarget() const {
    auto s = service();
    return s ? s->currentChatTarget() : nullptr;
}

void MessageManager::recallMessage(ChatKey chat, MessageId sbasemsgid, ServerMessageId smsgid2,
                                   Completion<void> callback) {
    auto s = service();
    if (!s) {
        callback.fail(managerNotSignedIn());
        return;
    }
    s->recallMessage(chat, sbasemsgid, smsgid2, std::move(callback));
}

void MessageManager::sendSeenEvent(int64_t accountId, MessageId sBasemsgid,
                                   Completion<void> callback) {
    auto s = service();
    if (!s) {
        callback.fail(managerNotSignedIn());
        return;
    }
    s->sendSeenEvent(accountId, sBasemsgid, std::move(callback));
}

void MessageManager::getMsgForMgrView(const ZuIMSGetMsgForMsgMgrRequestObject& request,
                                      Completion<ZuIMSGetMsgForMsgMgrResult> result) {
    // Without a service or a store the result gets an empty page along with the error, so a caller
    // that reads the page first finds no messages.
    auto s = service();
    if (!s || !s->environment().porch) {
        result(ZuIMSGetMsgForMsgMgrResult{}, managerNotSignedIn());
        return;
    }
    s->serviceQueue()->async([s, request, result = std::move(result)]() mutable {
        // A side that the store cannot fill is asked of the server first (older, then newer).
        MessageDAO dao(*s->environment().porch);
        const int64_t count = std::max<int64_t>(request.count, 0);
        std::vector<bool> sides;
        // Direction 1 skips the older side and 0 the newer one; any other value checks both. The
        // older side stands first, so it is also asked of the server first.
        for (bool older : {true, false}) {
            if ((older && request.direction == 1) || (!older && request.direction == 0))
                continue;
            // Counts stored rows, not merged messages: with a count of 10, a side with 7 rows is
            // asked of the server and one with 10 is not. A count of 0 asks for nothing.
            if (static_cast<int64_t>(
                    page(dao, request.chatType, request.chatId, request.basemsgid, count, !older)
                        .size()) < count)
                sides.push_back(older);
        }
        // The page comes from the store even when the server failed, so that failure shows in the
        // log and not in the result.
        fillFromServer(s, request, std::move(sides),
                       [s, request, result = std::move(result)]() mutable {
                           result(localPage(s, request), nullptr);
                       });
    });
}

// May call update twice: at once with the days the store knows, then with these and the server's
// days together. The callback is therefore copied, not moved, and has to bear being called again.
// A server failure is passed on only when the store had no days to show.
void MessageManager::getCalendarInfoForMgrView(
    const ZuIMSGetMsgCalendarForMsgMgrRequestObject& request, CalendarUpdate update) {
    if (!update)
        return;
    auto s = service();
    if (!s || !s->environment().porch) {
        update(ZuIMSGetMsgCalendarForMsgMgrResult{}, managerNotSignedIn());
        return;
    }
    s->serviceQueue()->async([s, request, update] {
        auto days = MessageDAO(*s->environment().porch)
                        .getCalendarData(request.chatType, request.chatId, request.month);
        std::set<int32_t> local;
        if (days.ok() && *days) {
            for (const auto& day : **days) {
                // A day on which everything was deleted is left unmarked.
                if (day.undeleted_count > 0)
                    local.insert(day.day);
            }
        }
        auto answerWith = [update](const std::set<int32_t>& merged) {
            ZuIMSGetMsgCalendarForMsgMgrResult answer;
            answer.days.assign(merged.begin(), merged.end());
            update(std::move(answer), nullptr);
        };
        if (!local.empty())
            answerWith(local);
        auto client = s->environment().client;
        const auto wire = ChatTypeCodes::getEChatTypeFromChatType(request.chatType);
        if (!client || wire == EChatType::None) {
            // With no server to ask, an empty month still needs its one answer: the store's error,
            // or an empty list if the store was read without one.
            if (local.empty())
                update(ZuIMSGetMsgCalendarForMsgMgrResult{}, days.ok() ? nullptr : days.error());
            return;
        }
        const auto [start, end] = monthRange(request.month);
        ZuIMSGetMsgCalendarRequestObject ask;
        ask.chatType = wire;
        ask.chat_id = request.chatId;
        ask.start_time = start;
        ask.end_time = end;
        std::weak_ptr<ZuBMMessageService> weak = s;
        client->qureyModule().queryGetMsgCalendarWithParam(
            ask, Completion<std::shared_ptr<ZuIMSGetMsgCalendarResult>>(
                     [weak, local, update, answerWith, start, end](
                         std::shared_ptr<ZuIMSGetMsgCalendarResult> reply, ErrorPtr error) {
                         auto s = weak.lock();
                         if (!s)
                             return;
                         if (!error && reply && reply->error)
                             error = reply->error;
                         // A missing reply counts as code 0 and turns into an error below. That is
                         // why the reply can be used unchecked once no error is left.
                         const int64_t code = reply ? reply->ackCode : 0;
                         if (!error && (code < 200 || code > 299))
                             error = makeError(kMessageManagerDomain, code, "msg_calendar refused");
                         // The second answer is given on the same queue as the first, so it cannot
                         // overtake it.
                         s->serviceQueue()->async([=] {
                             if (error) {
                                 QUENDA_LOG(1, "msg_calendar failed: %s",
                                            error->description.c_str());
                                 if (local.empty())
                                     update(ZuIMSGetMsgCalendarForMsgMgrResult{}, error);
                                 return;
                             }
                             auto merged = local;
                             for (const auto& day : reply->daysArray) {
                                 const auto stamp = static_cast<int64_t>(day.time);
                                 // Stamps outside the month have to go, because dayOfMonth keeps
                                 // just the day number: the first of the next month would mark day
                                 // 1 of this one.
                                 if (day.msg_cnt == 0 || stamp < start || stamp >= end)
                                     continue;
                                 merged.insert(dayOfMonth(stamp));
                             }
                             answerWith(merged);
                         });
                     }));
    });
}

namespace {

// One report per chat, in order, each as soon as its chat is read (on the local search queue).
void searchChats(MessageDAO& dao, const std::string& keyword,
                 const std::vector<MessageSearchChat>& chats, uint64_t beginBaseMsgId,
                 uint64_t endBaseMsgId,
                 const std::function<void(const nlohmann::json& report)>& callback) {
    // Built in the same order as chats, since the search reports by position and the report looks
    // up chats[i].
    std::vector<std::pair<ZUBMChatType, int64_t>> keys;
    keys.reserve(chats.size());
    for (const auto& chat : chats)
        keys.emplace_back(chat.type(), chat.id());
    // One past the last chat reported, which relies on the reports coming in order. If a search of
    // 5 chats fails after index 1, this is 2, and the loop at the end reports 2, 3 and 4 as empty.
    size_t reported = 0;
    const auto report = [&](size_t i, std::vector<MessageDAO::TextHit> hits) {
        const auto& chat = chats[i];
        nlohmann::json data = nlohmann::json::array();
        uint64_t latest = 0;
        for (auto& row : hits) {
            // Takes the first non-zero id of the hits, so it is the newest one only as long as the
            // hits come newest first. It stays 0 for a chat without hits.
            if (latest == 0) {
                latest = row.s_basemsgid;
            }
            // The id goes out as text, because a reader that keeps JSON numbers as doubles would
            // lose digits above 2^53.
            data.push_back({{"sBaseMsgId", std::to_string(row.s_basemsgid)},
                            {"msgText", std::move(row.msgText)},
                            {"msgBody", std::move(row.messageBody)},
                            {"from", row.from}});
        }
        callback({{"seq", i},
                  {"total", chats.size()},
                  {"data", std::move(data)},
                  {"chatId", chat.id()},
                  {"chatType", static_cast<int32_t>(chat.type())},
                  {"keyword", keyword},
                  {"latestSbaseMsgId", latest}});
        reported = i + 1;
    };
    auto found = dao.searchMessageTextsIndexed(keys, keyword, static_cast<int64_t>(beginBaseMsgId),
                                               static_cast<int64_t>(endBaseMsgId), report);
    if (!found.ok())
        QUENDA_LOG(1, "local search failed: %s", found.error()->description.c_str());
    // Every chat is reported once: those the failure left, with nothing found.
    for (size_t i = reported; i < chats.size(); ++i)
        report(i, {});
}

// The chat of a message table "ZUMessage_<chat type>_<id>" (tables with a further suffix are
// replacements of broken ones and hold no chat of their own).
std::optional<MessageSearchChat> chatOfTable(const std::string& table) {
    static constexpr std::string_view prefix = "ZUMessage_";
    // rfind from position 0 can match only at the start, so this tests the prefix without
    // searching the whole name.
    if (table.rfind(prefix, 0) != 0)
        return std::nullopt;
    const std::string rest = table.substr(prefix.size());
    const auto bar = rest.find('_');
    // A second underscore marks a replacement table: "ZUMessage_1_42" passes this test,
    // "ZUMessage_1_42_x" does not.
    if (bar == std::string::npos || rest.find('_', bar + 1) != std::string::npos)
        return std::nullopt;
    const std::string type = rest.substr(0, bar);
    const std::string id = rest.substr(bar + 1);
    auto digits = [](const std::string& t) {
        return !t.empty() && t.size() <= 18 &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(type) || !digits(id))
        return std::nullopt;
    const int code = std::stoi(type);
    // Tables of other chat types are left out, so the caller's filter is not asked about them
    // either.
    if (code != static_cast<int>(ZUBMChatType::Person) && code != static_cast<int>(ZUBMChatType::Group) &&
        code != static_cast<int>(ZUBMChatType::Topic))
        return std::nullopt;
    // The id has at most 18 digits, which fits in 64 bits, so stoll cannot overflow here.
    return MessageSearchChat{static_cast<ZUBMChatType>(code), std::stoll(id)};
}

}  // namespace

void MessageManager::searchMessageCountFromLocal(
    const std::string& keyword, const std::vector<MessageSearchChat>& chats,
    uint64_t beginBaseMsgId, uint64_t endBaseMsgId,
    std::function<void(const nlohmann::json& report)> callback) {
    auto s = service();
    // Returns without a report when the search cannot run, so a caller must not wait for one after
    // an empty keyword or without a signed-in user.
    if (keyword.empty() || !s || !s->environment().porch || !callback) {
        return;
    }
    // The strong pointer keeps the service and its environment alive until the queued search has
    // run.
    localSearchQueue_->async([s, keyword, chats, beginBaseMsgId, endBaseMsgId, callback] {
        MessageDAO dao(*s->environment().porch);
        searchChats(dao, keyword, chats, beginBaseMsgId, endBaseMsgId, callback);
    });
}

void MessageManager::searchMessageCountFromLocal(
    const std::string& keyword, uint64_t beginBaseMsgId, uint64_t endBaseMsgId,
    std::function<bool(const MessageSearchChat&)> include,
    std::function<void(size_t chats)> counted,
    std::function<void(const nlohmann::json& report)> callback) {
    auto s = service();
    if (keyword.empty() || !callback) {
        return;
    }
    if (!s || !s->environment().porch) {
        // Unlike the overload with a list of chats, this one says that nothing will follow when
        // there is no store: counted gets 0 and no report comes.
        if (counted) {
            counted(0);
        }
        return;
    }
    localSearchQueue_->async([s, keyword, beginBaseMsgId, endBaseMsgId, include, counted,
                              callback] {
        MessageDAO dao(*s->environment().porch);
        auto tables = dao.getAllMessageTable();
        std::vector<MessageSearchChat> chats;
        if (tables.ok()) {
            for (const auto& table : *tables) {
                // Without a filter, every chat that chatOfTable recognizes is searched.
                if (auto chat = chatOfTable(table); chat && (!include || include(*chat))) {
                    chats.push_back(*chat);
                }
            }
        }
        // Runs on the same queue before the first report, so the caller knows how many to expect:
        // 3 chats give counted(3) and then three reports. If the tables cannot be listed, it gets
        // 0.
        if (counted) {
            counted(chats.size());
        }
        searchChats(dao, keyword, chats, beginBaseMsgId, endBaseMsgId, callback);
    });
}

void MessageManager::deleteOnStore(ZUBMChatType chatType, Completion<void> callback,
                                   std::function<Result<void>(MessageDAO& dao)> work) {
    // Tested before the service is looked up, so a system chat gets this refusal whether or not a
    // user is signed in.
    if (chatType == ZUBMChatType::System) {
        callback.fail(makeError(kMessageManagerDomain, -1, kSystemDeleteRefusal));
        return;
    }
    auto s = service();
    if (!s || !s->environment().porch) {
        callback.fail(managerNotSignedIn());
        return;
    }
    // Deletions share the service queue with the history pages, so the two take turns on the
    // store. The completion is called from that queue.
    s->serviceQueue()->async([s, callback = std::move(callback), work = std::move(work)]() mutable {
        MessageDAO dao(*s->environment().porch);
        auto deleted = work(dao);
        callback(deleted.ok() ? nullptr : deleted.error());
    });
}

void MessageManager::deleteMsgsForMgrView(ChatKey chat, const std::vector<MessageId>& msgIds,
                                          Completion<void> callback) {
    // The ids are copied because the work runs after this call has returned, when the caller's
    // vector may be gone.
    deleteOnStore(chat.type(), std::move(callback), [chat, ids = msgIds](MessageDAO& dao) {
        return dao.deleteMessagesByChatType(chat.type(), chat.id(), ids);
    });
}

void MessageManager::deleteAllMsgsForMgrView(ChatKey chat, Completion<void> callback) {
    deleteOnStore(chat.type(), std::move(callback), [chat](MessageDAO& dao) {
        return dao.updateAllMessageToDeleteFlag(chat.type(), chat.id());
    });
}

// --- the recent chats at sign-in --------------------------------------------------------------

void MessageManager::getLastMesssageOfContacts(int32_t count, Completion<void> callback) {
    // Works in three steps: the latest contacts, their last messages, then handing these to the
    // message service with the server's unread counts. The user may sign out between the steps, so
    // the service is held weakly and locked again after each reply. The callback moves along from
    // step to step.
    auto s = service();
    auto client = s ? s->environment().client : nullptr;
    if (!client) {
        callback.fail(managerNotSignedIn());
        return;
    }
    std::weak_ptr<ZuBMMessageService> weak = s;
    client->qureyModule().queryGetLatestContactsWithCount(
        count,
        Completion<std::shared_ptr<ZuIMSLatestContactsResponse>>(
            [weak, slot = std::move(callback)](
                std::shared_ptr<ZuIMSLatestContactsResponse> contacts, ErrorPtr error) mutable {
                auto s = weak.lock();
                auto client = s ? s->environment().client : nullptr;
                if (!error && (!contacts || contacts->ackCode != 200))
                    error = makeError(kMessageManagerDomain, contacts ? contacts->ackCode : -1,
                                      "get_latest_contacts refused");
                if (error || !client) {
                    slot(error ? error : managerNotSignedIn());
                    return;
                }
                std::vector<ZuIMSQueryGetLastMessagesObject> chats;
                std::map<ChatKey, int64_t> unread;
                for (const auto& c : contacts->data) {
                    chats.push_back({c.type, c.chat_id, c.last_recv});
                    // Keyed by the local chat type, because the messages are matched by theirs
                    // further down, while the request above takes the wire type as it came.
                    unread[ChatKey{ChatTypeCodes::getChatTypeByEChatType(c.type), c.chat_id}] =
                        c.unread_count;
                }
                // An account without contacts is a success, and the second request is not sent.
                if (chats.empty()) {
                    slot(nullptr);
                    return;
                }
                client->qureyModule().queryGetLastMessagesWithParam(
                    chats,
                    Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>(
                        [weak, slot = std::move(slot), unread](
                            std::shared_ptr<ZuIMSGetOfflineMsgResult> reply,
                            ErrorPtr error) mutable {
                            auto s = weak.lock();
                            if (!error &&
                                (!reply || (reply->ackCode != 200 && reply->ackCode != 210)))
                                error =
                                    makeError(kMessageManagerDomain, reply ? reply->ackCode : -1,
                                              "get_last_messages refused");
                            if (error || !s) {
                                slot(error ? error : managerNotSignedIn());
                                return;
                            }
                            std::vector<ZuIMSOfflineMsgInfo> packets;
                            ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(reply->messageData,
                                                                              packets);
                            std::vector<ZuBMMessagePtr> messages;
                            for (const auto& info : packets) {
                                // A packet can carry other commands or nothing at all; what
                                // follows can read a message notice and nothing else.
                                if (!info.imPacket || info.imPacket->wsCmd != "msg")
                                    continue;
                                ZUIMSMsgNotifyObject notice;
                                notice.updateMsgNotifyFromOffliePacket(*info.imPacket);
                                if (auto client = s->environment().client)
                                    ZUIMSMessageModule::noteMessageTime(*client, notice);
                                if (auto message = s->messageFromNotify(notice))
                                    messages.push_back(std::move(message));
                            }
                            // The newest message of each chat carries the server's count.
                            std::map<ChatKey, ZuBMMessagePtr> newest;
                            for (const auto& m : messages) {
                                // Without an opposite there is no chat to which an unread count
                                // could belong. The message itself is still handed on below.
                                if (!m->opposite())
                                    continue;
                                // The first look at a chat creates a null entry, which the test
                                // below replaces. Base ids 5, 9 and 7 in one chat leave 9,
                                // whatever order they come in.
                                auto& last = newest[ChatKey{m->chatType(), m->opposite()->uid()}];
                                if (!last || last->s_basemsgid() < m->s_basemsgid())
                                    last = m;
                            }
                            // Comes after newest is built, since the list of messages is moved
                            // away here; newest keeps its own shared pointers.
                            s->receivedMessages(
                                std::move(messages), ZuBMMessageService::kSourceRecentChats,
                                Completion<void>([weak, slot = std::move(slot), unread,
                                                  newest](ErrorPtr error) mutable {
                                    auto s = weak.lock();
                                    if (error || !s) {
                                        slot(error ? error : managerNotSignedIn());
                                        return;
                                    }
                                    // The counts are synced after the messages were taken in
                                    // without an error, so each one refers to a message the
                                    // service has been given. A chat that the contact list did not
                                    // name gets 0.
                                    for (const auto& [key, message] : newest) {
                                        auto it = unread.find(key);
                                        s->syncMessage(message, true,
                                                       it == unread.end() ? 0 : it->second,
                                                       Completion<void>([](ErrorPtr) {}));
                                    }
                                    // The service queue runs in order: done after the syncs.
                                    s->serviceQueue()->async(
                                        [slot = std::move(slot)]() mutable { slot(nullptr); });
                                }));
                        },
                        makeError(kMessageManagerDomain, -1, "get_last_messages was dropped")));
            },
            makeError(kMessageManagerDomain, -1, "get_latest_contacts was dropped")));
}

// --- the cloud-history search ------------------------------------------------------------------

void MessageManager::setSearchLinks(MessageSearchLinks links) {
    std::lock_guard lock(mutex_);
    searchLinks_ = std::move(links);
}

MessageSearchLinks MessageManager::searchLinks() const {
    // Returns a copy, so the functions in it are called without the lock and may call back into
    // the manager.
    std::lock_guard lock(mutex_);
    return searchLinks_;
}

int32_t MessageManager::searchDays() const {
    std::lock_guard lock(mutex_);
    return searchDays_;
}

bool MessageManager::searchPermission() const {
    std::lock_guard lock(mutex_);
    return searchPermission_;
}

std::shared_ptr<IEventSource> MessageManager::onSearchLimitChange() {
    // Made on first use because shared_from_this does not work inside the constructor. call_once
    // keeps two threads from making two ports.
    std::call_once(portMade_, [this] { searchLimitPort_ = EventPort::create(shared_from_this()); });
    return searchLimitPort_;
}

void MessageManager::setSearchLimit(int32_t days, bool permission) {
    bool changed = false;
    {
        // The lock ends with this block, before the event is fired, so a listener may read
        // searchDays() or searchPermission() without a deadlock.
        std::lock_guard lock(mutex_);
        changed = days != searchDays_ || permission != searchPermission_;
        searchDays_ = days;
        searchPermission_ = permission;
    }
    if (changed) {
        auto port = onSearchLimitChange();
        // Carries the days alone. A change of the permission fires as well, and a listener has to
        // ask the manager for it.
        EventPort::fireEvent(port, shared_from_this(), std::any(days));
    }
}

void MessageManager::searchGet(SearchRequest request) {
    // Weak, so a request waiting in the queue does not keep the manager alive. If the manager is
    // gone when its turn comes, done gets an error.
    std::weak_ptr<BaseManager> weak = shared_from_this();
    searchQueue_->async([weak, request = std::move(request)]() mutable {
        auto self = std::static_pointer_cast<MessageManager>(weak.lock());
        if (!self) {
            request.done(json(), makeError(kSearchDomain, -1, "the message manager is gone"));
            return;
        }
        const auto links = self->searchLinks();
        const std::string url = links.searchBaseURL + request.path + "?" + request.query;
        // The signature and the sign-in cookie travel with the request, so a URL that may not
        // carry them is refused before either is made.
        if (!HttpHelper::mayCarrySecrets(url)) {
            request.done(json(), makeError(kSearchDomain, -2, "the search service needs HTTPS"));
            return;
        }
        HeaderFields header{{"zuencoding", "0"}};
        // Made from the whole URL with its query, so nothing may be added to the URL after this.
        // Without a signer the header goes out empty.
        header["zusign"] = links.signURL ? links.signURL(url) : std::string();
        if (links.passportKrsid) {
            header["Cookie"] = "KRSID=" + links.passportKrsid();
        }
        JsonPtr answer;
        ErrorPtr error;
        try {
            answer =
                HttpHelper::sendRequestForJSONResult(url, "GET", header, std::nullopt, nullptr);
            // The done functions look up fields by name, so a list or a bare value is turned into
            // an error here.
            if (!answer || !answer->is_object()) {
                error = makeError(kSearchDomain, -1, "the answer is not an object");
            }
        } catch (const Exception& e) {
            // The error carried by the exception is preferred; a text from its name and reason is
            // made only when there is none.
            error = ExceptionHelper::rawError(e);
            if (!error)
                error = makeError(kSearchDomain, -1, e.name() + ": " + e.reason());
        } catch (const std::exception& e) {
            error = makeError(kSearchDomain, -1, e.what());
        }
        if (error) {
            // The query holds the user's search words, so the log gets the redacted URL.
            QUENDA_LOG(1, "search request %s failed: %s", HttpFields::redactedURL(url).c_str(),
                       error->description.c_str());
            request.done(json(), error);
            return;
        }
        // An expired sign-in is renewed and the same request sent once more. The cookie and
        // signature are built on each pass, so the retry picks up the renewed ones. An answer
        // without a code reads as 0 here and is not taken as expired.
        if (intOf(*answer, "code") == kPassportExpiredCode && request.mayRenew &&
            links.getLoginPassport) {
            request.mayRenew = false;
            links.getLoginPassport(Completion<void>(
                [weak, request = std::move(request), answer](ErrorPtr renewError) mutable {
                    auto again = std::static_pointer_cast<MessageManager>(weak.lock());
                    if (renewError || !again) {
                        // When the renewal fails, the first answer is handed on without an error.
                        // The caller then reports the server's own code and message, not the
                        // failed renewal.
                        request.done(*answer, nullptr);
                        return;
                    }
                    again->searchGet(std::move(request));
                }));
            return;
        }
        // Passed on whatever its code is; judging the code is left to done, which knows what a
        // failure means for its request.
        request.done(*answer, nullptr);
    });
}

void MessageManager::searchLimitTime(Completion<SearchAnswer> callback) {
    if (!service()) {
        callback.fail(managerNotSignedIn());
        return;
    }
    SearchRequest request;
    request.path = "search/limit";
    std::weak_ptr<BaseManager> weak = shared_from_this();
    request.done = [weak, callback = std::move(callback)](const json& answer,
                                                          ErrorPtr error) mutable {
        auto self = std::static_pointer_cast<MessageManager>(weak.lock());
        if (error || !self) {
            callback.fail(error ? error : managerNotSignedIn());
            return;
        }
        const int64_t code = intOf(answer, "code", -1);
        if (code != 0) {
            // This one code withdraws the permission. Other failures say nothing about the
            // allowance, so the last known limit stays.
            if (code == kNoSearchAllowanceCode) {
                self->setSearchLimit(0, false);
            }
            callback.fail(makeError(kSearchDomain, code, textOf(answer, "msg")));
            return;
        }
        // The smaller of the two counts, since a search can reach back only as far as both allow:
        // 90 and 30 give 30 days. A missing field reads as 0 and so takes the permission away.
        const int64_t days = std::min(intOf(answer, "searchtime"), intOf(answer, "diffmsgtime"));
        const bool permission = days > 0;
        // The cut to the 32-bit maximum is made in 64 bits, so a huge value is capped instead of
        // wrapping round. Zero and negative values are stored as 0.
        self->setSearchLimit(permission ? static_cast<int32_t>(std::min<int64_t>(
                                              days, std::numeric_limits<int32_t>::max()))
                                        : 0,
                             permission);
        // Called after the limit is set, so searchDays() and searchPermission() are already up to
        // date inside the callback.
        callback(std::make_shared<const json>(answer), nullptr);
    };
    searchGet(std::move(request));
}

void MessageManager::searchMessageFromCloud(const std::string& keyword, const std::string& mode,
                                            int64_t page, int64_t pageSize, const std::string& sort,
                                            Completion<SearchAnswer> callback) {
    if (!service()) {
        // Neither an answer nor an error is given here, so a caller has to test the answer for
        // null even when no error came.
        callback(nullptr, nullptr);
        return;
    }
    // Without the permission no request goes out, and the caller gets an ordinary successful
    // answer with a total of 0 and no items.
    if (!searchPermission()) {
        callback(std::make_shared<const json>(answerFrame(0, keyword, 0, page, pageSize)), nullptr);
        return;
    }
    SearchRequest request;
    request.path = "search/message";
    request.query = query({{"q", keyword},
                           {"mode", mode},
                           {"page", std::to_string(page)},
                           {"pageSize", std::to_string(pageSize)},
                           {"sort", sort}});
    std::weak_ptr<BaseManager> weak = shared_from_this();
    request.done = [weak, callback = std::move(callback), keyword, page, pageSize](
                       const json& answer, ErrorPtr error) mutable {
        auto self = std::static_pointer_cast<MessageManager>(weak.lock());
        // Once this returns false, self is known to be there, which is why it is used unchecked
        // below.
        if (searchFailed(answer, error, self != nullptr, callback, "searchMessageFromCloud")) {
            return;
        }
        auto result = answerFrame(0, keyword, intOf(answer, "total"), page, pageSize);
        const auto links = self->searchLinks();
        const auto data = answer.find("data");
        if (data != answer.end() && data->is_array()) {
            for (const auto& item : *data) {
                if (!item.is_object())
                    continue;
                // The server sends wire types, while the answer and the character cache use the
                // local ones. Anything but a person, a group or a topic is then skipped.
                const auto chatType = ChatTypeCodes::getChatTypeByEChatType(
                    static_cast<EChatType>(intOf(item, "chatType")));
                const int64_t chatId = intOf(item, "chatId");
                if (chatType != ZUBMChatType::Person && chatType != ZUBMChatType::Group &&
                    chatType != ZUBMChatType::Topic)
                    continue;
                auto peer =
                    links.cachedCharacter ? links.cachedCharacter(chatType, chatId) : nullptr;
                // A chat whose character is not in the cache is left out, but the total stays the
                // server's. The answer can therefore hold fewer items than it says: a total of 5
                // with one unknown peer lists 4.
                if (!peer)
                    continue;
                result["msgArray"].push_back({{"displayName", peer->displayName().value_or("")},
                                              {"count", intOf(item, "count")},
                                              {"chatId", chatId},
                                              {"chatType", static_cast<int32_t>(chatType)},
                                              {"portrait", peer->headPic().value_or("")}});
            }
        }
        callback(std::make_shared<const json>(std::move(result)), nullptr);
    };
    searchGet(std::move(request));
}

void MessageManager::postSearchMessageFromCloud(const std::string& keyword, const std::string& mode,
                                                int64_t page, int64_t pageSize,
                                                const std::string& sort, ChatKey chat,
                                                Completion<SearchAnswer> callback) {
    const int64_t uid = chat.id();
    const ZUBMChatType type = chat.type();
    // Captures copies, because it is used again in the reply after this call has returned.
    auto frame = [keyword, page, pageSize, uid, type](int64_t code, int64_t total) {
        auto result = answerFrame(code, keyword, total, page, pageSize);
        result["chatId"] = uid;
        result["chatType"] = static_cast<int32_t>(type);
        return result;
    };
    // Answered at once with an empty frame and no request, even when no user is signed in.
    if (mode == "local") {
        callback(std::make_shared<const json>(frame(0, 0)), nullptr);
        return;
    }
    auto s = service();
    if (!s) {
        callback.fail(managerNotSignedIn());
        return;
    }
    SearchRequest request;
    request.path = "search/message";
    // The chat type goes out as the wire code here, while the frame gives it back to the caller as
    // the local one.
    request.query = query(
        {{"q", keyword},
         {"mode", mode},
         {"page", std::to_string(page)},
         {"pageSize", std::to_string(pageSize)},
         {"sort", sort},
         {"chatId", std::to_string(uid)},
         {"chatType", std::to_string(typeCode(ChatTypeCodes::getEChatTypeFromChatType(type)))}});
    std::weak_ptr<BaseManager> weak = shared_from_this();
    // If the service goes away before the reply, the items are still answered; what is lost is the
    // look into the store for deleted messages.
    std::weak_ptr<ZuBMMessageService> weakService = s;
    request.done = [weak, weakService, callback = std::move(callback), frame, uid, type](
                       const json& answer, ErrorPtr error) mutable {
        auto self = std::static_pointer_cast<MessageManager>(weak.lock());
        if (searchFailed(answer, error, self != nullptr, callback, "postSearchMessageFromCloud")) {
            return;
        }
        auto result = frame(0, intOf(answer, "total"));
        const auto links = self->searchLinks();
        auto s = weakService.lock();
        std::optional<MessageDAO> dao;
        if (s && s->environment().porch) {
            dao.emplace(*s->environment().porch);
        }
        const auto data = answer.find("data");
        if (data != answer.end() && data->is_array()) {
            for (const auto& item : *data) {
                if (!item.is_object())
                    continue;
                const auto base = static_cast<uint64_t>(intOf(item, "sBaseMsgId"));
                const int64_t from = intOf(item, "from");
                bool deleted = false;
                if (dao) {
                    auto row = dao->getMessageByChatType(type, uid, MessageId(base), true);
                    // The server can list a message that was deleted on this client. Such an item
                    // is kept and marked, so the caller decides how to show it. Without a store or
                    // a stored row it counts as not deleted.
                    deleted = row.ok() && *row && (*row)->deleteFlag == 1;
                }
                auto sender = links.cachedCharacter
                                  ? links.cachedCharacter(ZUBMChatType::Person, from)
                                  : nullptr;
                std::string name = sender ? sender->displayName().value_or("") : "";
                // The name from the cache wins; the one the server sent fills in for a sender that
                // is not cached or has no name there.
                if (name.empty())
                    name = textOf(item, "name");
                result["msgArray"].push_back({{"displayName", name},
                                              {"msgBody", textOf(item, "msgBody")},
                                              {"sBaseMsgId", std::to_string(base)},
                                              {"account", textOf(item, "account")},
                                              {"delete", deleted},
                                              {"source", "cloud"}});
            }
        }
        callback(std::make_shared<const json>(std::move(result)), nullptr);
    };
    searchGet(std::move(request));
}

}  // namespace quenda
