/*
 * Answers questions about stored messages: it builds select statements, runs them through
 * PorchAccess on the porch's databases, and turns rows into messages, counts, text hits or
 * calendar days. Reads of a chat table first get its name from checkedTableName, whose error ends
 * the read before any SQL is formed. Plain reads then go through readOne or readList, paged lists
 * and the paged search share pageRead, and the text-hit search uses searchTextRows. A few reads go
 * to the legacy table ZUMessage instead. Nothing is kept between calls, so a result depends only
 * on the arguments and the stored rows.
 */
#include "model/store/MessageDAO.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "runtime/log/LogHelper.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAOInternals.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"
#include "model/store/UserConfigFile.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {

using StoreText::errorText;
using StoreText::format;

}  // namespace

using namespace message_dao_detail;

// --- reads ------------------------------------------------------------------------------------

ZuBMDAOMessage MessageDAO::messageFromDatabaseResult(const SqliteResultSet& rs) {
    // Columns are fetched by name, so a statement using this mapper must select them all, which is
    // why those statements say "select *"; narrower selects bring their own mapper. The five S_
    // and C_ message ids are read unsigned, the row, sub and character ids signed.
    ZuBMDAOMessage m;
    m.messageId = rs.longLongIntForColumn("MESSAGE_ID");
    m.chatType = rs.intForColumn("CHAT_TYPE");
    m.status = rs.intForColumn("STATUS");
    m.messageBody = rs.stringForColumn("MESSAGE_BODY");
    m.messageCTime = rs.dateForColumn("MESSAGE_CTIME");
    m.subId = rs.longLongIntForColumn("SUB_ID");
    m.nextSubId = rs.longLongIntForColumn("NEXT_SUB_ID");
    m.from = rs.longLongIntForColumn("FROM_CHAR");
    m.to = rs.longLongIntForColumn("TO_CHAR");
    m.s_basemsgid = rs.unsignedLongLongIntForColumn("S_BASEMSGID");
    m.s_msgid = rs.unsignedLongLongIntForColumn("S_MSGID");
    m.s_msgid2 = rs.unsignedLongLongIntForColumn("S_MSGID2");
    m.c_basemsgid = rs.unsignedLongLongIntForColumn("C_BASEMSGID");
    m.c_msgid = rs.unsignedLongLongIntForColumn("C_MSGID");
    m.msgText = rs.stringForColumn("MSGTEXT");
    m.deleteFlag = rs.intForColumn("DELETEFLAG");
    m.senderName = rs.stringForColumn("SENDERNAME");
    m.contentType = rs.intForColumn("CONTENTTYPE");
    m.reserveInt64 = rs.longLongIntForColumn("RESERVEINT64");
    m.reserveText = rs.stringForColumn("RESERVETEXT");
    return m;
}

// With logRows the statement is logged before it runs, with its "?" marks and not the bound
// values, and the ids found are logged only after success. An error is passed on to the caller
// without a log line here.
Result<std::vector<ZuBMDAOMessage>> MessageDAO::readList(const std::string& sql,
                                                         const SqlArgs& args, bool logRows) {
    if (logRows)
        QUENDA_LOG(1, "check消息 in db with sql: %s", sql.c_str());
    auto rows = PorchAccess::readRows(porch_, sql, args, messageFromDatabaseResult);
    if (logRows && rows.ok()) {
        QUENDA_LOG(1, "check消息 in db: count=%lld s_basemsgid=(%s)",
                   static_cast<long long>(rows->size()), rowsLogText(*rows).c_str());
    }
    return rows;
}

// Finding no row is a success holding an empty optional; an error means the read itself failed.
// Callers such as isMessageDelete rely on that difference.
Result<std::optional<ZuBMDAOMessage>> MessageDAO::readOne(const std::string& sql,
                                                          const SqlArgs& args) {
    return PorchAccess::readOne(porch_, sql, args, messageFromDatabaseResult);
}

Result<std::optional<ZuBMDAOMessage>> MessageDAO::getMessageById(int64_t messageId, int64_t toId,
                                                                 ZUBMChatType chatType) {
    // SQLite cannot bind a table name as a parameter, so it is spliced into the text. It must
    // therefore come from checkedTableName, while values go in as "?" arguments.
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(toId, chatType));
    return readOne("select * from " + table + " where MESSAGE_ID = ? and DELETEFLAG = 0 ",
                   {sqlInt(messageId)});
}

Result<std::optional<ZuBMDAOMessage>> MessageDAO::getMessageByChatType(ZUBMChatType chatType,
                                                                       int64_t characterId,
                                                                       MessageId sbaseMsgId,
                                                                       bool containDelete) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    // Without containDelete, a message marked deleted looks the same to the caller as one that was
    // never stored.
    return readOne("select * from " + table + " where S_BASEMSGID = ?" +
                       (containDelete ? "" : " and DELETEFLAG = 0"),
                   {u64(sbaseMsgId.value())});
}

Result<std::optional<ZuBMDAOMessage>> MessageDAO::getReadAckMessage(int64_t toId,
                                                                    ZUBMChatType chatType) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(toId, chatType));
    // There is no DELETEFLAG test, so a deleted row can still be the answer. A row qualifies by
    // having a server id in s_msgid2 or by its status alone, and the highest base id among those
    // wins.
    const std::string sql =
        "select * from " + table +
        " where s_msgid2 > 0 or (status = 2 or status = 5 or status = 6) order by s_basemsgid "
        "desc limit 1";
    // The table test and the query share one connection inside a single read. tableExists answers
    // false both for a missing table and for a failed look-up, so hadError is asked before the
    // chat is reported as empty.
    return PorchAccess::read(
        porch_, [&](SqliteDatabase& db) -> Result<std::optional<ZuBMDAOMessage>> {
            // A chat that never stored a message has no table yet: nothing to acknowledge.
            if (!db.tableExists(table))
                return db.hadError() ? Result<std::optional<ZuBMDAOMessage>>(db.lastError())
                                     : std::nullopt;
            QUENDA_TRY_ASSIGN(auto rows,
                              PorchAccess::queryRows(db, sql, {}, messageFromDatabaseResult, 1));
            if (rows.empty())
                return std::nullopt;
            return std::move(rows.front());
        });
}

Result<std::optional<ZuBMDAOMessage>> MessageDAO::getLastMessageByChatType(ZUBMChatType chatType,
                                                                           int64_t characterId) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    // The test is "not 1" where other reads ask for "= 0", and STATUS is not tested, so a row
    // still being received can be the last message here though the lists leave it out.
    return readOne(
        "select * from " + table + " where DELETEFLAG!=1 order by S_BASEMSGID desc limit 0,1", {});
}

Result<int64_t> MessageDAO::getLocalMessageCountByChatType(ZUBMChatType chatType,
                                                           int64_t characterId) {
    if (chatType == ZUBMChatType::System)
        return int64_t{0};
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    // Rows are counted, not messages: a message split into three parts adds three. Rows with
    // STATUS 4 (still being received) and deleted ones are left out.
    QUENDA_TRY_ASSIGN(
        auto count,
        PorchAccess::readOne(
            porch_,
            "select count(*) as count from " + table + " where STATUS != 4  and DELETEFLAG = 0 ",
            {}, [](const SqliteResultSet& rs) { return rs.longLongIntForColumn("count"); }));
    return count.value_or(0);
}

Result<bool> MessageDAO::isMessageDelete(MessageId sbasemsgid, ZUBMChatType chatType,
                                         int64_t chatId) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(chatId, chatType));
    // True needs a stored row with DELETEFLAG 1. An undeleted message and an unknown one both give
    // false, so false does not prove that the message exists.
    QUENDA_TRY_ASSIGN(
        auto row, readOne("select * from " + table + " where S_BASEMSGID = ? and DELETEFLAG = 1",
                          {u64(sbasemsgid.value())}));
    return row.has_value();
}

Result<std::optional<std::vector<ZuBMDAOMessage>>> MessageDAO::getLocalMessageList(
    ZUBMChatType chatType, int64_t characterId, int64_t from, int64_t count, bool isASC) {
    // The empty optional says that this chat type has no list at all, which callers can tell apart
    // from an empty vector, meaning that no row matched.
    if (chatType == ZUBMChatType::System)
        return std::optional<std::vector<ZuBMDAOMessage>>();
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    // Deleted rows are included, since only STATUS is filtered. In "limit ?,?" the first value is
    // the offset: from 20 and count 10 skips 20 rows and returns at most 10.
    QUENDA_TRY_ASSIGN(
        auto rows, readList("select * from " + table + " where STATUS != 4 order by S_BASEMSGID " +
                                (isASC ? "asc" : "desc") + " limit ?,?",
                            {sqlInt(from), sqlInt(count)}));
    return std::optional<std::vector<ZuBMDAOMessage>>(std::move(rows));
}

Result<std::vector<ZuBMDAOMessage>> MessageDAO::getMessagesInSameMsgid(ZUBMChatType chatType,
                                                                       int64_t characterId,
                                                                       MessageId sbasemsgid,
                                                                       ServerMessageId msgid2) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    std::string sql = "select * from " + table + " where STATUS != 4  and DELETEFLAG = 0 ";
    SqlArgs args;
    // A zero id drops its condition instead of matching zero. With both ids zero, nothing narrows
    // the read and all undeleted, fully received rows of the chat come back, so pass at least one.
    if (!sbasemsgid.isZero()) {
        sql += " and (S_BASEMSGID = ?)";
        args.push_back(u64(sbasemsgid.value()));
    }
    if (!msgid2.isZero()) {
        sql += " and (S_MSGID2 = ?)";
        args.push_back(u64(msgid2.value()));
    }
    // The order is the same as in getLocalMessageListBefore, so parts appended there carry on the
    // page's descending SUB_ID.
    sql += " order by S_BASEMSGID desc, SUB_ID desc";
    return readList(sql, args, true);
}

Result<std::optional<std::vector<ZuBMDAOMessage>>> MessageDAO::getLocalMessageListBefore(
    ZUBMChatType chatType, int64_t characterId, MessageId beforeSbaseMsgId, int64_t count) {
    if (chatType == ZUBMChatType::System)
        return std::optional<std::vector<ZuBMDAOMessage>>();
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    // A chat that never stored a message has no table yet: its history is empty.
    QUENDA_TRY_ASSIGN(const bool stored,
                      PorchAccess::read(porch_, [&](SqliteDatabase& db) -> Result<bool> {
                          return db.tableExists(table);
                      }));
    // The list is present but empty here, unlike the system chat's missing list. Leaving early
    // also keeps the select from running on a table that does not exist.
    if (!stored)
        return std::optional<std::vector<ZuBMDAOMessage>>(std::vector<ZuBMDAOMessage>{});
    std::string sql = "select * from " + table + " where STATUS != 4 and DELETEFLAG = 0 ";
    SqlArgs args;
    // A zero id sets no upper bound, so the page starts at the newest message.
    if (!beforeSbaseMsgId.isZero()) {
        sql += " and (S_BASEMSGID < ?)";
        args.push_back(u64(beforeSbaseMsgId.value()));
    }
    sql += " order by S_BASEMSGID desc, SUB_ID desc limit ?";
    args.push_back(sqlInt(count));
    QUENDA_TRY_ASSIGN(auto rows, readList(sql, args, true));
    // The limit counts rows, so it can cut a split message. SUB_ID descends, so a last row with
    // SUB_ID 0 ends its message and needs no more parts. Example: count 2 gives message 50 and
    // part 2 of message 49; parts 2, 1 and 0 are fetched, 1 and 0 are appended, and the page
    // returns four rows, more than count.
    if (!rows.empty() && rows.back().subId != 0) {
        const auto last = rows.back();
        QUENDA_TRY_ASSIGN(auto parts,
                          getMessagesInSameMsgid(chatType, characterId, MessageId(last.s_basemsgid),
                                                 ServerMessageId(last.s_msgid2)));
        // The parts the page holds already are not added twice (the page may end with more
        // than one part of the message).
        for (const auto& part : parts) {
            // Parts share their base id, so only the row id MESSAGE_ID can tell whether this very
            // part is on the page.
            const bool onPage = std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
                return r.messageId == part.messageId;
            });
            if (!onPage)
                rows.push_back(part);
        }
    }
    return std::optional<std::vector<ZuBMDAOMessage>>(std::move(rows));
}

// Reads one page for both the list and the search. A bound of 0 or less is open, and a count of 0
// or less means no limit. The page is read first; only if it holds part of a split message do two
// more queries on the same connection find the page's base ids and read their rows again.
Result<std::vector<ZuBMDAOMessage>> MessageDAO::pageRead(
    ZUBMChatType chatType, int64_t characterId, const std::string* searchText, int64_t lower,
    int64_t upper, int64_t count, bool dataDirect, bool isClosed, bool isRetSysMsg, bool isCancel) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    // Setting isCancel leaves out recalled rows, those whose RESERVEINT64 is not 0; it does not
    // ask for them. Clearing isRetSysMsg leaves out rows whose FROM_CHAR is 0, the system
    // messages.
    const std::string filters = std::string(isRetSysMsg ? "" : " and FROM_CHAR != 0") +
                                (isCancel ? " and RESERVEINT64 = 0" : "");
    std::string bounds;
    // Bounds and text keep their own argument lists because the statements combine them
    // differently: the first two use both, the last replaces the bounds with the range it found.
    // Values must stay in the order of their "?" marks.
    SqlArgs boundArgs;
    if (lower > 0) {
        bounds += std::string(" and (S_BASEMSGID ") + (isClosed ? ">=" : ">") + " ?) ";
        boundArgs.push_back(sqlInt(lower));
    }
    if (upper > 0) {
        bounds += std::string(" and (S_BASEMSGID ") + (isClosed ? "<=" : "<") + " ?) ";
        boundArgs.push_back(sqlInt(upper));
    }
    std::string textCondition;
    SqlArgs textArgs;
    // An empty text adds no condition at all. The pattern "%%" would not be equivalent, as LIKE
    // never matches a null MSGTEXT and such rows would drop out.
    if (searchText != nullptr && !searchText->empty()) {
        // The text is a parameter, matched literally: its "%", "_" and "\" are escaped.
        textCondition = " and MSGTEXT like ? escape '\\' ";
        textArgs.push_back(sqlText("%" + escapeLike(*searchText) + "%"));
    }
    // The first list is taken by value, so boundArgs and textArgs stay unchanged for the next
    // statement.
    auto join = [](SqlArgs a, const SqlArgs& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string where = " where STATUS != 4 and DELETEFLAG = 0" + filters;
    const char* dir = dataDirect ? "asc" : "desc";

    return PorchAccess::read(
        porch_, [&](SqliteDatabase& db) -> Result<std::vector<ZuBMDAOMessage>> {
            // SUB_ID ascends in both directions, so the parts of a message read in order even on a
            // page that runs from new to old.
            std::string sql = "select * from " + table + where + bounds + textCondition +
                              " order by S_BASEMSGID " + dir + ", SUB_ID asc";
            SqlArgs args = join(boundArgs, textArgs);
            if (count > 0) {
                sql += " limit ?";
                args.push_back(sqlInt(count));
            }
            QUENDA_LOG(1, "check消息 in db with sql: %s", sql.c_str());
            QUENDA_TRY_ASSIGN(auto answer,
                              PorchAccess::queryRows(db, sql, args, messageFromDatabaseResult));
            // Because SUB_ID ascends, a message cut by the limit leaves its earlier parts on the
            // page, and a nextSubId other than 0 marks a row that another part follows.
            const bool widen = std::any_of(answer.begin(), answer.end(),
                                           [](const auto& m) { return m.nextSubId != 0; });
            if (widen) {
                // Every split message in the page is answered whole: all parts of the page's
                // distinct base ids.
                std::string group = "select S_BASEMSGID ,count() as count from " + table + where +
                                    bounds + textCondition +
                                    " group by S_BASEMSGID order by S_BASEMSGID " + dir;
                SqlArgs groupArgs = join(boundArgs, textArgs);
                if (count > 0) {
                    // Here the limit counts distinct base ids, not rows. Descending with count 3,
                    // the first query may give 50 and two parts of 49; this one gives 50, 49 and
                    // 48, so the final page runs from 48 to 50 with all their matching parts and
                    // can exceed count.
                    group += " limit ?";
                    groupArgs.push_back(sqlInt(count));
                }
                QUENDA_TRY_ASSIGN(
                    auto ids,
                    PorchAccess::queryRows(db, group, groupArgs, [](const SqliteResultSet& rs) {
                        return rs.longLongIntForColumn("S_BASEMSGID");
                    }));
                const int64_t firstId = ids.empty() ? 0 : ids.front();
                const int64_t lastId = ids.empty() ? 0 : ids.back();
                // On a descending page the first id is the highest, so the ends are swapped;
                // otherwise the range below would be empty.
                const int64_t lo = dataDirect ? firstId : lastId;
                const int64_t hi = dataDirect ? lastId : firstId;
                // This replaces the first answer. The filters and the text condition still apply,
                // so in a search only those parts come back that match the text themselves.
                QUENDA_TRY_ASSIGN(
                    answer,
                    PorchAccess::queryRows(
                        db,
                        "select * from " + table +
                            " where STATUS != 4 and S_BASEMSGID>=? and S_BASEMSGID<=? and "
                            "DELETEFLAG = 0" +
                            filters + textCondition + " order by S_BASEMSGID " + dir + ", SUB_ID",
                        join({sqlInt(lo), sqlInt(hi)}, textArgs), messageFromDatabaseResult));
            }
            QUENDA_LOG(1, "check消息 in db: count=%lld s_basemsgid=(%s)",
                       static_cast<long long>(answer.size()), rowsLogText(answer).c_str());
            return answer;
        });
}

Result<std::optional<std::vector<ZuBMDAOMessage>>> MessageDAO::getLocalMessageListByChatType(
    ZUBMChatType chatType, int64_t characterId, MessageId beforeSbaseMsgId, int64_t count,
    bool dataDirect, bool isClosed, bool isRetSysMsg, bool isCancel) {
    if (chatType == ZUBMChatType::System)
        return std::optional<std::vector<ZuBMDAOMessage>>();
    // The page's limit of 0 asks for no row (a negative count has no limit).
    if (count == 0)
        return std::optional<std::vector<ZuBMDAOMessage>>(std::vector<ZuBMDAOMessage>());
    // The id becomes the lower bound when reading newer messages and the upper one when reading
    // older, with the other side open. For example, 100 with dataDirect true asks for ids above
    // 100, ascending. Zero opens both sides, so the page starts at the oldest or newest end.
    const auto b = static_cast<int64_t>(beforeSbaseMsgId.value());
    QUENDA_TRY_ASSIGN(
        auto rows, pageRead(chatType, characterId, nullptr, dataDirect ? b : 0, dataDirect ? 0 : b,
                            count, dataDirect, isClosed, isRetSysMsg, isCancel));
    return std::optional<std::vector<ZuBMDAOMessage>>(std::move(rows));
}

// Unlike the list above, a count of 0 is not answered with an empty page: pageRead then sets no
// limit and returns all matches in the range.
Result<std::vector<ZuBMDAOMessage>> MessageDAO::searchLocalMessageListByChatType(
    ZUBMChatType chatType, int64_t characterId, const std::string& searchText, int64_t startId,
    int64_t endId, int64_t count, bool dataDirect, bool isClosed, bool isRetSysMsg, bool isCancel) {
    return pageRead(chatType, characterId, &searchText, startId, endId, count, dataDirect, isClosed,
                    isRetSysMsg, isCancel);
}

Result<std::vector<MessageDAO::TextHit>> MessageDAO::searchMessageTexts(
    ZUBMChatType chatType, int64_t characterId, const std::string& searchText, int64_t startId,
    int64_t endId) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    return searchTextRows(table, searchText, startId, endId, "");
}

Result<std::vector<MessageDAO::TextHit>> MessageDAO::searchTextRows(const std::string& table,
                                                                    const std::string& searchText,
                                                                    int64_t startId, int64_t endId,
                                                                    const std::string& rows) {
    std::string sql = "select S_BASEMSGID, FROM_CHAR, MSGTEXT, MESSAGE_BODY from " + table +
                      " where STATUS != 4 and DELETEFLAG = 0 and FROM_CHAR != 0 and "
                      "RESERVEINT64 = 0";
    // The condition is spliced in as SQL, so it must never be raw user text. It cannot hold a "?",
    // as no argument is bound for it, and an "or" in it needs its own parentheses because "and"
    // binds tighter.
    if (!rows.empty())
        sql += " and " + rows;
    SqlArgs args;
    if (startId > 0) {
        sql += " and S_BASEMSGID >= ?";
        args.push_back(sqlInt(startId));
    }
    if (endId > 0) {
        sql += " and S_BASEMSGID <= ?";
        args.push_back(sqlInt(endId));
    }
    if (!searchText.empty()) {
        sql += " and MSGTEXT like ? escape '\\'";
        args.push_back(sqlText("%" + escapeLike(searchText) + "%"));
    }
    // There is no limit, so the caller gets all hits in the range, and the ids and text are its
    // only means of keeping the result small.
    sql += " order by S_BASEMSGID desc, SUB_ID asc";
    return PorchAccess::readRows(porch_, sql, args, [](const SqliteResultSet& rs) {
        // The values are given by position and must follow the order of TextHit's fields. A null
        // text or body becomes an empty string.
        return TextHit{rs.unsignedLongLongIntForColumn("S_BASEMSGID"),
                       rs.longLongIntForColumn("FROM_CHAR"),
                       rs.stringForColumn("MSGTEXT").value_or(""),
                       rs.stringForColumn("MESSAGE_BODY").value_or("")};
    });
}

// Puts a backslash before each character that LIKE treats specially, so 50%_a becomes 50\%\_a. It
// works only in a statement that says escape '\', and the caller adds the surrounding "%"
// afterwards, since escaping those would make them literal.
std::string MessageDAO::escapeLike(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash itself is escaped too, or one in the text would swallow the character
        // after it. Going byte by byte is fine for UTF-8, where these three values never occur
        // inside a longer character.
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

Result<std::optional<std::vector<ZuBMDAOMessage>>> MessageDAO::getLocalMessageListBySearchText(
    ZUBMChatType chatType, int64_t characterId, const std::string& searchText, int64_t count) {
    if (chatType == ZUBMChatType::System)
        return std::optional<std::vector<ZuBMDAOMessage>>();
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    // System and recalled rows are kept here, unlike in searchMessageTexts. The limit counts rows,
    // and a split message at the end of the page is not completed.
    QUENDA_TRY_ASSIGN(
        auto rows,
        readList("select * from " + table +
                     " where STATUS != 4 and DELETEFLAG = 0 and MSGTEXT like ? escape '\\' order "
                     "by S_BASEMSGID desc limit ?",
                 {sqlText("%" + escapeLike(searchText) + "%"), sqlInt(count)}));
    return std::optional<std::vector<ZuBMDAOMessage>>(std::move(rows));
}

int64_t MessageDAO::calendarMonthEnd(uint64_t monthStamp) {
    const auto stamp = static_cast<std::time_t>(monthStamp);
    std::tm tm{};
    localtime_r(&stamp, &tm);
    // The day must be 1 before the month moves on: 31 January plus one month would be 31 February,
    // which mktime turns into a day in March.
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // December becomes month 12, out of range for a tm, and mktime carries it over to January of
    // the next year.
    tm.tm_mon += 1;
    // With -1, mktime works out daylight saving for the new date. Keeping the flag of the original
    // stamp could move the result by an hour when the clocks change in between.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

Result<std::optional<std::vector<ZuCalendarDataResult>>> MessageDAO::getCalendarData(
    ZUBMChatType chatType, int64_t characterId, uint64_t monthStamp) {
    if (chatType == ZUBMChatType::System)
        return std::optional<std::vector<ZuCalendarDataResult>>();
    const int64_t end = calendarMonthEnd(monthStamp);

    struct DayCount {
        std::string day;
        int32_t deleteFlag = 0;
        uint32_t count = 0;
    };
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    // The range starts at the local day of monthStamp itself, not at the first of its month, and
    // ends before the day of `end`. A stamp on 10 March covers 10 to 31 March, so a whole month
    // needs a stamp on its first day. Dates in yyyy-mm-dd form sort correctly as text.
    QUENDA_TRY_ASSIGN(
        auto rows,
        PorchAccess::readRows(
            porch_,
            "select SUMMARYDATE as DAYTEXT, DELETEFLAG, count(*) as count  from " + table +
                " where STATUS != 4 and DELETEFLAG = 0 and FROM_CHAR != 0 and "
                "SUMMARYDATE>=date(?,'unixepoch','localtime') and "
                "SUMMARYDATE<date(?,'unixepoch','localtime') "
                "group by SUMMARYDATE order by SUMMARYDATE,DELETEFLAG ",
            {u64(monthStamp), sqlInt(end)}, [](const SqliteResultSet& rs) {
                return DayCount{rs.stringForColumn("DAYTEXT").value_or(""),
                                rs.intForColumn("DELETEFLAG"),
                                static_cast<uint32_t>(rs.intForColumn("count"))};
            }));
    // The day of the month is the index, so slot 0 stays empty. Days cannot collide, because the
    // query never reaches past the end of one month.
    uint32_t undeleted[32] = {}, deleted[32] = {};
    for (const auto& row : rows) {
        // The day is read from the stored local date itself ("yyyy-mm-dd"), not converted back
        // through a time zone.
        if (row.day.size() < 10)
            continue;
        // The two characters from position 8 are the day: a date ending in "-03-07" gives "07", so
        // 7. atoi yields 0 for text that is not a number, and the range test then drops the row
        // before it can index outside the arrays.
        const int d = std::atoi(row.day.substr(8, 2).c_str());
        if (d < 1 || d > 31)
            continue;
        (row.deleteFlag == 1 ? deleted : undeleted)[d] += row.count;
    }
    std::vector<ZuCalendarDataResult> answer;
    for (int d = 1; d <= 31; ++d) {
        // Days without messages are left out, so the answer has gaps, and its entries must be
        // found by their day and not by their position.
        if (undeleted[d] == 0 && deleted[d] == 0)
            continue;
        answer.push_back(ZuCalendarDataResult{static_cast<uint8_t>(d), undeleted[d], deleted[d]});
    }
    return std::optional<std::vector<ZuCalendarDataResult>>(std::move(answer));
}

Result<std::vector<std::string>> MessageDAO::getAllMessageTable() {
    // In LIKE the "_" stands for any one character, so the pattern needs at least one character
    // after "ZUMessage", which leaves out the legacy table. The type test matters because indexes
    // and triggers also carry their table's name in tbl_name.
    return PorchAccess::readRows(
        porch_,
        "select tbl_name from sqlite_master where tbl_name like "
        "'ZUMessage_%' and type = 'table' order by tbl_name",
        {}, [](const SqliteResultSet& rs) { return rs.stringForColumn("tbl_name").value_or(""); });
}

Result<std::vector<ZuBMDAOMessage>> MessageDAO::getSendingMessageList() {
    // Only the legacy table is searched, so messages in the per-chat tables with the same status
    // are not found here. The order is oldest first.
    return readList("select * from ZUMessage where STATUS = ? order by S_BASEMSGID", {sqlInt(1)});
}

Result<std::vector<ZuBMDAOMessage>> MessageDAO::getReceivingMessageList() {
    // Status 4 is the still-receiving state that the chat lists filter out.
    return readList("select * from ZUMessage where STATUS = ? order by S_BASEMSGID", {sqlInt(4)});
}

Result<std::optional<ZuBMDAOMessage>> MessageDAO::getMaxSMsgId2MessageByChatType(
    ZUBMChatType chatType, int64_t characterId) {
    const auto condition = legacyChatCondition(chatType);
    if (!condition)
        return std::optional<ZuBMDAOMessage>();
    SqlArgs args{sqlInt(typeCode(chatType)), sqlInt(characterId)};
    // The condition for these two chat types holds the chat's id in two places, so it is bound
    // twice. A change to the "?" marks in legacyChatCondition must be matched here.
    if (chatType == ZUBMChatType::Person || chatType == ZUBMChatType::PublicAccount)
        args.push_back(sqlInt(characterId));
    // Neither STATUS nor DELETEFLAG is tested, so the row with the highest S_MSGID2 is returned
    // even when it is deleted or still being received.
    return readOne("select * from ZUMessage where CHAT_TYPE = ?" + *condition +
                       " order by S_MSGID2 desc limit 0,1",
                   args);
}

}  // namespace quenda
