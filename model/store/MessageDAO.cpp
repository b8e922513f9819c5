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
using namespace message_dao_detail;

// The summary date of a row from its base id (bound as the parameter): the local calendar date
// of the base id's milliseconds, exactly as the tables' update trigger computes it.
const std::string kSummaryDateOfBaseId = "date((?>>20)/1000, 'unixepoch', 'localtime')";
constexpr const char* kNoConnectionLog = "打开database  失败 , when op table: %s";

std::string orEmpty(const std::optional<std::string>& v) {
    return v.value_or("");
}
std::string dateText(const std::optional<Date>& d) {
    return d ? format("%.3f", d->timeIntervalSince1970) : std::string("(null)");
}

// The texts of the statements that store a message into one table. A batch stores into the same
// table row after row: the texts of the last table are kept (per thread) instead of being built
// again for every row.
struct TableStatements {
    std::string table;
    std::string insert;
    std::string duplicate;
    std::string duplicateWithClientIds;
    // The insert with the summary date bound as worked out before (MessageDAO::SummaryDates).
    std::string insertWithDate;
};

const TableStatements& statementsOf(const std::string& table) {
    thread_local TableStatements last;
    if (last.table != table) {
        last.table = table;
        last.insert =
            "insert into " + table +
            " (SUB_ID,NEXT_SUB_ID,CHAT_TYPE,FROM_CHAR,TO_CHAR,S_BASEMSGID,S_MSGID,S_MSGID2,C_"
            "BASEMSGID,C_MSGID,MESSAGE_BODY,MESSAGE_CTIME,STATUS,MSGTEXT,DELETEFLAG,SENDERNAME,"
            "CONTENTTYPE,RESERVEINT64,RESERVETEXT,SUMMARYDATE) values "
            "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?," +
            kSummaryDateOfBaseId + ")";
        last.insertWithDate =
            last.insert.substr(0, last.insert.size() - kSummaryDateOfBaseId.size() - 1) + "?)";
        last.duplicate = "select MESSAGE_ID from " + table +
                         " where CHAT_TYPE = ? and FROM_CHAR = ? and TO_CHAR = ? and SUB_ID = ? "
                         "and MESSAGE_CTIME = ?";
        last.duplicateWithClientIds = last.duplicate + " and C_BASEMSGID = ? and C_MSGID = ?";
    }
    return last;
}

ZUBMChatType chatTypeOf(const ZuBMDAOMessage& message) {
    return static_cast<ZUBMChatType>(message.chatType);
}

}  // namespace

namespace message_dao_detail {

std::string rowsLogText(const std::vector<ZuBMDAOMessage>& rows) {
    std::string text;
    for (const auto& m : rows) {
        text += format("%lld|%llu,", static_cast<long long>(m.s_basemsgid),
                       static_cast<unsigned long long>(m.s_msgid2));
    }
    return text;
}

// The legacy table's condition for one chat; nothing for chat types without one.
std::optional<std::string> legacyChatCondition(ZUBMChatType chatType) {
    if (chatType == ZUBMChatType::Person || chatType == ZUBMChatType::PublicAccount)
        return std::string(" and (FROM_CHAR = ? or TO_CHAR = ?) ");
    if (chatType == ZUBMChatType::Group || chatType == ZUBMChatType::Topic)
        return std::string(" and (TO_CHAR = ?)");
    return std::nullopt;
}

}  // namespace message_dao_detail

bool storeRefusesWrites(const ErrorPtr& error) {
    constexpr int kReadOnly = 8, kIoError = 10, kFull = 13;
    return error && error->domain == kSqliteErrorDomain &&
           (error->code == kReadOnly || error->code == kIoError || error->code == kFull);
}

bool storeRefusalPasses(const ErrorPtr& error) {
    constexpr int kBusy = 5, kLocked = 6;
    const int64_t primary = error ? error->code & 0xff : 0;
    return error && error->domain == kSqliteErrorDomain && (primary == kBusy || primary == kLocked);
}

// The summary dates of a batch's rows. Working the local date out in every insert costs a time
// zone conversion per row, while the rows of a batch fall on few seconds: each second's date is
// asked of the same connection with the very expression of the insert, once per batch.
struct MessageDAO::SummaryDates {
    std::unordered_map<int64_t, std::optional<std::string>> bySecond;

    // The date of a base id; nothing when it could not be asked (the insert then works it out).
    std::optional<SqlValue> of(SqliteDatabase& db, uint64_t baseId) {
        // As the statement reads the bound base id: a signed integer, shifted and divided.
        const int64_t second = (static_cast<int64_t>(baseId) >> 20) / 1000;
        auto it = bySecond.find(second);
        if (it == bySecond.end()) {
            auto found =
                db.executeQuery("select date(?, 'unixepoch', 'localtime') as D", {sqlInt(second)});
            if (!found || !found->next() || db.hadError())
                return std::nullopt;
            it = bySecond.emplace(second, found->stringForColumn("D")).first;
        }
        return sqlTextOrNull(it->second);
    }
};

// --- tables -----------------------------------------------------------------------------------

std::string MessageDAO::baseTableName(int64_t oppositeId, ZUBMChatType chatType) {
    // Built only from the two integers: the one kind of name that goes into statement text.
    // Asked for every stored row: joined by hand, as printf's parsing of the format costs more
    // than the rest of the name.
    std::string name = "ZUMessage_";
    name += std::to_string(typeCode(chatType));
    name += '_';
    name += std::to_string(oppositeId);
    return name;
}

Result<std::string> MessageDAO::checkedTableName(int64_t oppositeId, ZUBMChatType chatType) const {
    // A minus sign is no character of a plain SQL name: such a table could never be made or
    // read, so the id is refused before any statement is formed.
    if (oppositeId < 0 || typeCode(chatType) < 0) {
        return makeError(kSqliteErrorDomain, 21,
                         format("no message table for chat type %d and id %lld: a negative "
                                "number makes no table name",
                                typeCode(chatType), static_cast<long long>(oppositeId)));
    }
    return getMessageTableName(oppositeId, chatType);
}

std::string MessageDAO::getMessageTableName(int64_t oppositeId, ZUBMChatType chatType) const {
    const std::string base = baseTableName(oppositeId, chatType);
    return porch_.corruptTableReplacement(base).value_or(base);
}

std::vector<std::string> MessageDAO::chatTableStatements(const std::string& n) {
    return {
        "CREATE TABLE IF NOT EXISTS " + n +
            " (MESSAGE_ID integer NOT NULL primary key autoincrement,SUB_ID "
            "integer,NEXT_SUB_ID "
            "integer,CHAT_TYPE integer,FROM_CHAR integer,TO_CHAR integer,S_BASEMSGID "
            "integer,S_MSGID "
            "integer,S_MSGID2 integer,C_BASEMSGID integer,C_MSGID integer,MID integer NOT NULL "
            "default "
            "0,LAST_MID integer NOT NULL default 0,MESSAGE_BODY text,MESSAGE_CTIME date,STATUS "
            "integer,MSGTEXT text,DELETEFLAG integer,SENDERNAME text,CONTENTTYPE "
            "integer,RESERVEINT64 "
            "integer,RESERVETEXT text,SUMMARYDATE date)",
        "CREATE INDEX index_sbasemsgid_" + n + " on " + n + "(S_BASEMSGID,DELETEFLAG)",
        "CREATE INDEX index_status_" + n + " on " + n + "(STATUS)",
        "CREATE INDEX index_contenttype_" + n + " on " + n + "(CONTENTTYPE)",
        "CREATE INDEX index_msgid2_" + n + " on " + n + "(S_MSGID2)",
        "CREATE INDEX index_summarydate_" + n + " on " + n + "(SUMMARYDATE)",
        // The duplicate test of every stored message selects by the message time: without
        // this index each insert scans the whole chat.
        "CREATE INDEX index_ctime_" + n + " on " + n + "(MESSAGE_CTIME)",
        // The insert sets the summary date itself (kSummaryDateOfBaseId): an insert trigger
        // would make every stored row open a statement journal. Tables made before still
        // carry one; it writes the same date again.
        "CREATE TRIGGER " + n + "_trigger_u AFTER UPDATE OF S_BASEMSGID ON " + n +
            " FOR EACH ROW BEGIN UPDATE OR IGNORE " + n +
            " SET SUMMARYDATE = date((NEW.S_BASEMSGID>>20)/1000, 'unixepoch', 'localtime') "
            "WHERE "
            "MESSAGE_ID=NEW.MESSAGE_ID;END",
    };
}

bool MessageDAO::createTable(int64_t oppositeId, ZUBMChatType chatType, SqliteDatabase& db) {
    auto name = checkedTableName(oppositeId, chatType);
    return name && createTableNamed(*name, db);
}

bool MessageDAO::createTableNamed(const std::string& name, SqliteDatabase& db, ErrorPtr* why) {
    if (porch_.isKnownTable(name))
        return true;
    bool outcome = db.tableExists(name);
    if (!outcome) {
        std::lock_guard write(ZuBMDbPorch::writeDbMutex());
        const std::vector<std::string> statements = chatTableStatements(name);
        if (db.inTransaction()) {
            // Inside a caller's transaction (a batch): its statements join it, and the table
            // counts as made when the table statement succeeded.
            outcome = db.executeUpdate(statements[0]);
            if (!outcome && why != nullptr)
                *why = db.lastError();
            for (size_t i = 1; i < statements.size(); ++i)
                db.executeUpdate(statements[i]);
        } else {
            // The table is made when its statement and the commit succeed: a table statement
            // the store refused (a full disk) leaves an empty transaction that commits.
            db.beginDeferredTransaction();
            outcome = db.executeUpdate(statements[0]);
            for (size_t i = 1; outcome && i < statements.size(); ++i)
                db.executeUpdate(statements[i]);
            outcome = outcome && db.commit();
            // A commit that failed (the file busy) leaves the transaction open: the rows
            // written next would join it and be kept by nobody.
            if (!outcome) {
                if (why != nullptr)
                    *why = db.lastError();
                db.rollback();
            }
        }
    }
    QUENDA_LOG(1, "建表 : %s, %s", name.c_str(), outcome ? "成功" : "失败");
    if (outcome)
        porch_.addKnownTable(name);
    return outcome;
}

std::string MessageDAO::repairCorruptTable(int64_t oppositeId, ZUBMChatType chatType) {
    const std::string base = baseTableName(oppositeId, chatType);
    const std::string replacement = format(
        "%s_%llu", base.c_str(), static_cast<unsigned long long>(StoreText::nowMilliseconds()));
    porch_.updateTableMap(base, replacement);
    porch_.removeKnownTable(base);
    return replacement;
}

// --- storing ----------------------------------------------------------------------------------

int64_t MessageDAO::oppositeIdOf(const ZuBMDAOMessage& message) const {
    return message.to == StoreServices::currentUserId() ? message.from : message.to;
}

std::optional<std::string> MessageDAO::getUserConfigsPath() const {
    const auto& pool = porch_.databasePool();
    if (!pool)
        return std::nullopt;
    const std::string& dbPath = pool->DBPath();
    const auto cut = dbPath.find("/db/");
    if (cut == std::string::npos)
        return std::nullopt;
    const std::string path = dbPath.substr(0, cut) + "/user_config.plist";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return std::nullopt;
    return path;
}

double MessageDAO::getPolicy23Time() const {
    const auto path = getUserConfigsPath();
    if (!path)
        return -1;
    return UserConfigFile::numberValue(UserConfigFile::read(*path), "policy_23_time");
}

Result<bool> MessageDAO::isDuplicateMessage(SqliteDatabase& db, ZuBMDAOMessage& message) {
    QUENDA_TRY_ASSIGN(const std::string table,
                      checkedTableName(oppositeIdOf(message), chatTypeOf(message)));
    return isDuplicateIn(db, message, table);
}

Result<bool> MessageDAO::isDuplicateIn(SqliteDatabase& db, ZuBMDAOMessage& message,
                                       const std::string& table) {
    if (!porch_.policy23TimeKnown())
        porch_.setPolicy23Time(getPolicy23Time());
    const double time = message.messageCTime ? message.messageCTime->timeIntervalSince1970 : 0;
    const TableStatements& statements = statementsOf(table);
    SqlArgs args;
    args.reserve(7);
    args.insert(args.end(), {sqlInt(message.chatType), sqlInt(message.from), sqlInt(message.to),
                             sqlInt(message.subId),
                             message.messageCTime ? SqlValue{*message.messageCTime} : SqlValue{}});
    // Messages older than the policy time are matched without the client ids.
    const bool withClientIds = !(time < porch_.policy23Time());
    if (withClientIds) {
        args.push_back(u64(message.c_basemsgid));
        args.push_back(u64(message.c_msgid));
    }
    const std::string& sql =
        withClientIds ? statements.duplicateWithClientIds : statements.duplicate;
    const auto id = db.firstInt64(sql, args);
    if (db.hadError())
        return db.lastError();
    if (!id)
        return false;
    message.messageId = *id;
    QUENDA_LOG(1, "checkDupSql='%s',messageCTime=%.3f", sql.c_str(), time);
    return true;
}

Result<bool> MessageDAO::addMessageOn(SqliteDatabase& db, ZuBMDAOMessage& message, bool& retry,
                                      bool logRow, bool duplicateTest, SummaryDates* summaryDates,
                                      const std::string* knownTable) {
    retry = false;
    const int64_t opposite = oppositeIdOf(message);
    std::string table;
    if (knownTable != nullptr) {
        table = *knownTable;
    } else {
        QUENDA_TRY_ASSIGN(table, checkedTableName(opposite, chatTypeOf(message)));
    }
    // A store that takes no writes (a full disk) says so, not that the table is missing.
    if (ErrorPtr why; !createTableNamed(table, db, &why) && storeRefusesWrites(why))
        return why;
    if (message.chatType == 0)
        return makeError(kSqliteErrorDomain, 21, "the message has no chat type");

    auto duplicate = duplicateTest ? isDuplicateIn(db, message, table) : Result<bool>(false);
    if (duplicate.ok() && *duplicate) {
        QUENDA_LOG(1, "重复消息:%lld", static_cast<long long>(message.s_basemsgid));
        SqlChange change{{"S_MSGID2", u64(message.s_msgid2)},
                         {"S_BASEMSGID", u64(message.s_basemsgid)},
                         {"RESERVEINT64", sqlInt(message.reserveInt64)}};
        if (message.reserveInt64 == 1) {
            removeDownloadedResource(chatTypeOf(message), opposite, MessageId(message.s_basemsgid),
                                     ServerMessageId(message.s_msgid2));
            change.emplace_back("MESSAGE_BODY", sqlText(kRecallBody));
        }
        (void)update(db, message.messageId, opposite, chatTypeOf(message), change);
        return false;
    }
    if (!duplicate.ok()) {
        // The test could not run: nothing is stored and nothing else is touched.
        QUENDA_LOG(1, "addMessage_db:duplicate test failed, table=%s, error=%s", table.c_str(),
                   errorText(duplicate.error()).c_str());
        return duplicate.error();
    }

    const TableStatements& statements = statementsOf(table);
    const std::string* insert = &statements.insert;
    SqlValue summaryDate = u64(message.s_basemsgid);
    if (summaryDates != nullptr) {
        if (auto date = summaryDates->of(db, message.s_basemsgid)) {
            insert = &statements.insertWithDate;
            summaryDate = std::move(*date);
        }
    }
    const bool ok = db.executeUpdate(
        *insert, {sqlInt(message.subId),
                  sqlInt(message.nextSubId),
                  sqlInt(message.chatType),
                  sqlInt(message.from),
                  sqlInt(message.to),
                  u64(message.s_basemsgid),
                  u64(message.s_msgid),
                  u64(message.s_msgid2),
                  u64(message.c_basemsgid),
                  u64(message.c_msgid),
                  sqlTextOrNull(message.messageBody),
                  message.messageCTime ? SqlValue{*message.messageCTime} : SqlValue{},
                  sqlInt(message.status),
                  sqlText(orEmpty(message.msgText)),
                  sqlInt(message.deleteFlag),
                  sqlText(orEmpty(message.senderName)),
                  sqlInt(message.contentType),
                  sqlInt(message.reserveInt64),
                  sqlText(orEmpty(message.reserveText)),
                  std::move(summaryDate)});
    const ErrorPtr lastError = ok ? nullptr : db.lastError();
    if (ok)
        message.messageId = db.lastInsertRowId();
    if (!ok && lastError->code == kSqliteCorrupt) {
        repairCorruptTable(opposite, chatTypeOf(message));
        retry = createTable(opposite, chatTypeOf(message), db);
        StoreServices::sendStatisticData(
            "sqlite3",
            format("event=insertDB type=%d imid=%lld id=0 err=%ld ext=0 msg=%s", message.chatType,
                   static_cast<long long>(opposite), static_cast<long>(lastError->code),
                   (table + "损坏重新映射").c_str()));
    }
    // A failure is always logged; a stored row only when stored on its own (a batch logs once).
    if (logRow || !ok)
        QUENDA_LOG(1,
                   "addMessage_db:subId=%lld,nextSubId=%lld,charType=%d,from=%lld,to=%lld,s_"
                   "basemsgid=%llu,"
                   "s_msgid=%llu,s_msgid2=%llu,c_basemsgid=%llu,c_msgid=%llu,messageCTime=%s,"
                   "status=%d,error=%"
                   "s",
                   static_cast<long long>(message.subId), static_cast<long long>(message.nextSubId),
                   message.chatType, static_cast<long long>(message.from),
                   static_cast<long long>(message.to),
                   static_cast<unsigned long long>(message.s_basemsgid),
                   static_cast<unsigned long long>(message.s_msgid),
                   static_cast<unsigned long long>(message.s_msgid2),
                   static_cast<unsigned long long>(message.c_basemsgid),
                   static_cast<unsigned long long>(message.c_msgid),
                   dateText(message.messageCTime).c_str(), message.status,
                   errorText(lastError).c_str());
    if (!ok)
        return lastError;
    return true;
}

Result<bool> MessageDAO::addMessage(ZuBMDAOMessage& message, int32_t retryCount) {
    std::lock_guard write(ZuBMDbPorch::writeDbMutex());
    if (message.from < 1 && message.s_msgid2 != 0) {
        QUENDA_LOG(3, "!!!系统消息s_msgid2 error：sbasemsgid=%lld smsgid2=%lld",
                   static_cast<long long>(message.s_basemsgid),
                   static_cast<long long>(message.s_msgid2));
    }
    bool retry = false;
    auto stored = PorchAccess::write(
        porch_, false, [&](SqliteDatabase& db) { return addMessageOn(db, message, retry, true); });
    if (!stored.ok() && stored.error()->domain == kDatabasePoolErrorDomain) {
        QUENDA_LOG(1, kNoConnectionLog,
                   getMessageTableName(oppositeIdOf(message), chatTypeOf(message)).c_str());
    }
    if (retryCount == 0 && retry)
        return addMessage(message, retryCount + 1);
    return stored;
}

// Which rows of a batch can be duplicates, so that only they run the duplicate test. A stored
// duplicate has the very message time of the row: one look-up per table over the batch's times
// (in chunks of bound parameters) reads the stored rows of those times with the columns that the
// duplicate test compares, and a row is tested only when a stored row agrees with it on each of
// them (the rows of a page that share their millisecond with a stored message are not each
// looked up again). A row may also repeat an earlier row of the same batch: it is tested when an
// earlier row agrees on every column its duplicate test compares. Whatever cannot be settled here
// (no time, no table name, a failed look-up) is tested row by row.
std::vector<char> MessageDAO::rowsNeedingDuplicateTest(SqliteDatabase& db,
                                                       const std::vector<ZuBMDAOMessage>& messages,
                                                       const std::vector<std::string>& tables) {
    constexpr size_t kChunk = 500;
    std::vector<char> test(messages.size(), 1);
    if (!porch_.policy23TimeKnown())
        porch_.setPolicy23Time(getPolicy23Time());
    const double policyTime = porch_.policy23Time();
    // The columns of the duplicate test (isDuplicateIn); the client ids only from the policy
    // time on.
    using Compared = std::tuple<double, int64_t, int64_t, int64_t, int64_t, uint64_t, uint64_t>;
    const auto compared = [policyTime](double time, int64_t chatType, int64_t from, int64_t to,
                                       int64_t subId, uint64_t clientBase, uint64_t clientId) {
        const bool withClientIds = !(time < policyTime);
        return Compared{time,
                        chatType,
                        from,
                        to,
                        subId,
                        withClientIds ? clientBase : 0,
                        withClientIds ? clientId : 0};
    };
    std::map<std::string, std::vector<size_t>> byTable;
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        if (m.chatType == 0 || !m.messageCTime || tables[i].empty())
            continue;
        byTable[tables[i]].push_back(i);
    }
    for (const auto& [table, rows] : byTable) {
        std::set<Compared> stored;
        bool known = true;
        if (db.tableExists(table)) {
            for (size_t from = 0; from < rows.size() && known; from += kChunk) {
                const size_t n = std::min(kChunk, rows.size() - from);
                std::string sql = "select MESSAGE_CTIME,CHAT_TYPE,FROM_CHAR,TO_CHAR,SUB_ID,"
                                  "C_BASEMSGID,C_MSGID from " +
                                  table + " where MESSAGE_CTIME in (";
                SqlArgs args;
                args.reserve(n);
                for (size_t k = 0; k < n; ++k) {
                    sql += k ? ",?" : "?";
                    args.emplace_back(*messages[rows[from + k]].messageCTime);
                }
                sql += ")";
                auto found = db.executeQuery(sql, args);
                if (!found || db.hadError()) {
                    known = false;
                    break;
                }
                // A stored value that the test's comparison would not match (a NULL read as 0)
                // at most makes a row tested that needed no test.
                while (found->next())
                    stored.insert(compared(found->doubleForColumn("MESSAGE_CTIME"),
                                           found->longLongIntForColumn("CHAT_TYPE"),
                                           found->longLongIntForColumn("FROM_CHAR"),
                                           found->longLongIntForColumn("TO_CHAR"),
                                           found->longLongIntForColumn("SUB_ID"),
                                           found->unsignedLongLongIntForColumn("C_BASEMSGID"),
                                           found->unsignedLongLongIntForColumn("C_MSGID")));
                if (db.hadError())
                    known = false;
            }
        }
        if (!known)
            continue;
        std::set<Compared> seen;
        for (size_t i : rows) {
            const ZuBMDAOMessage& m = messages[i];
            const Compared key = compared(m.messageCTime->timeIntervalSince1970, m.chatType,
                                          m.from, m.to, m.subId, m.c_basemsgid, m.c_msgid);
            test[i] = stored.count(key) != 0 || !seen.insert(key).second;
        }
    }
    return test;
}

Result<void> MessageDAO::addMessages(std::vector<ZuBMDAOMessage>& messages,
                                     std::vector<char>* inserted,
                                     std::vector<ErrorPtr>* rowErrors) {
    if (inserted != nullptr)
        inserted->assign(messages.size(), 0);
    if (rowErrors != nullptr)
        rowErrors->assign(messages.size(), nullptr);
    if (messages.empty())
        return ok();
    ErrorPtr first;
    std::vector<ErrorPtr> failures(messages.size());
    std::vector<size_t> retries;
    size_t stored = 0, duplicates = 0;
    // Each row's table, named once per chat of the batch (empty: the row has none, and
    // addMessageOn reports why).
    std::vector<std::string> tables(messages.size());
    {
        std::map<std::pair<int64_t, int32_t>, std::string> named;
        for (size_t i = 0; i < messages.size(); ++i) {
            const auto& m = messages[i];
            const std::pair<int64_t, int32_t> chat{oppositeIdOf(m), m.chatType};
            auto it = named.find(chat);
            if (it == named.end()) {
                auto table = checkedTableName(chat.first, chatTypeOf(m));
                it = named.emplace(chat, table ? *table : std::string()).first;
            }
            tables[i] = it->second;
        }
    }
    // The tables the batch may make: made inside its transaction, they are gone with it.
    std::set<std::string> unknownTables;
    for (const auto& table : tables) {
        if (!table.empty() && !unknownTables.count(table) && !porch_.isKnownTable(table))
            unknownTables.insert(table);
    }
    auto written = PorchAccess::write(porch_, true, [&](SqliteDatabase& db) -> Result<void> {
        const std::vector<char> test = rowsNeedingDuplicateTest(db, messages, tables);
        failures.assign(messages.size(), nullptr);
        SummaryDates summaryDates;
        // A corrupt table met on the way is replaced under a new name: after a row that failed,
        // the rows ask for their table's name again.
        bool renamed = false;
        for (size_t i = 0; i < messages.size(); ++i) {
            bool retry = false;
            const std::string* table = renamed || tables[i].empty() ? nullptr : &tables[i];
            auto added =
                addMessageOn(db, messages[i], retry, false, test[i] != 0, &summaryDates, table);
            renamed = renamed || !added.ok();
            if (added.ok()) {
                ++(*added ? stored : duplicates);
                if (inserted != nullptr)
                    (*inserted)[i] = *added ? 1 : 0;
                continue;
            }
            if (retry) {
                retries.push_back(i);
                continue;
            }
            failures[i] = added.error();
            if (!first)
                first = added.error();
        }
        return ok();
    });
    if (!written.ok()) {
        // The transaction did not commit (rolled back): no row of the batch is stored.
        if (inserted != nullptr)
            inserted->assign(messages.size(), 0);
        for (const auto& table : unknownTables)
            porch_.removeKnownTable(table);
        QUENDA_LOG(1, "addMessages_db:count=%zu,not stored,error=%s", messages.size(),
                   errorText(written.error()).c_str());
        return written.error();
    }
    // A row that met a corrupt table goes once more, on its own, into the replacement table.
    for (size_t i : retries) {
        auto added = addMessage(messages[i], 1);
        if (!added.ok())
            failures[i] = added.error();
        if (!added.ok() && !first)
            first = added.error();
        if (inserted != nullptr && added.ok())
            (*inserted)[i] = *added ? 1 : 0;
    }
    QUENDA_LOG(1, "addMessages_db:count=%zu,stored=%zu,duplicates=%zu,retried=%zu,error=%s",
               messages.size(), stored, duplicates, retries.size(), errorText(first).c_str());
    if (rowErrors != nullptr)
        *rowErrors = std::move(failures);
    if (first)
        return first;
    return ok();
}

Result<void> MessageDAO::update(SqliteDatabase& db, int64_t messageId, int64_t toId,
                                ZUBMChatType chatType, const SqlChange& change) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(toId, chatType));
    createTable(toId, chatType, db);
    bool done = false;
    ErrorPtr lastError;
    if (auto sql = ZuBMDbPorch::changeStatement(table, change)) {
        SqlChange named = change;
        named.emplace_back("__message_id", sqlInt(messageId));
        done = db.executeUpdate(*sql + "where MESSAGE_ID = :__message_id", named);
        if (!done)
            lastError = db.lastError();
    } else {
        lastError = PorchAccess::invalidChangeError();
    }
    if (!done) {
        if (lastError->code == kSqliteCorrupt) {
            repairCorruptTable(toId, chatType);
            createTable(toId, chatType, db);
            StoreServices::sendStatisticData(
                "sqlite3", format("event=updateDB type=%d imid=%lld id=0 err=%ld ext=0 msg=%s",
                                  typeCode(chatType), static_cast<long long>(toId),
                                  static_cast<long>(lastError->code), table.c_str()));
        }
    }
    QUENDA_LOG(1, "updateMessageById_db:messageId=%lld,error=%s", static_cast<long long>(messageId),
               errorText(lastError).c_str());
    if (!done)
        return lastError;
    return ok();
}

Result<void> MessageDAO::updateMessageById(int64_t messageId, int64_t toId, ZUBMChatType chatType,
                                           const SqlChange& change) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return update(db, messageId, toId, chatType, change);
    });
    if (!result.ok() && result.error()->domain == kDatabasePoolErrorDomain)
        QUENDA_LOG(1, kNoConnectionLog, getMessageTableName(toId, chatType).c_str());
    return result;
}

Result<void> MessageDAO::write(const std::string& sql, const SqlArgs& args) {
    return PorchAccess::write(
        porch_, false, [&](SqliteDatabase& db) { return PorchAccess::runUpdate(db, sql, args); });
}

Result<void> MessageDAO::deleteMessagesByChatType(ZUBMChatType chatType, int64_t characterId,
                                                  const std::vector<MessageId>& sbasemsgids) {
    if (sbasemsgids.empty())
        return makeError(kSqliteErrorDomain, 21, "no message to delete");
    SqlArgs args;
    for (MessageId id : sbasemsgids)
        args.push_back(u64(id.value()));
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    auto result =
        write("update " + table + " set  DELETEFLAG=1 where STATUS != 4 and S_BASEMSGID in (" +
                  PorchAccess::placeholders(sbasemsgids.size()) + ") ",
              args);
    QUENDA_LOG(1, "deleteMessagesByChatType_db:characterId=%lld,chatType=%d,error=%s",
               static_cast<long long>(characterId), typeCode(chatType),
               errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> MessageDAO::deleteMessageByChatType(ZUBMChatType chatType, int64_t characterId,
                                                 MessageId sbasemsgid) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    auto result =
        write("update " + table + " set  DELETEFLAG=1 where STATUS != 4 and S_BASEMSGID = ?",
              {u64(sbasemsgid.value())});
    QUENDA_LOG(1, "deleteMessageByChatType_db:characterId=%lld,chatType=%d,error=%s",
               static_cast<long long>(characterId), typeCode(chatType),
               errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> MessageDAO::updateAllMessageToDeleteFlag(ZUBMChatType chatType, int64_t characterId) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    auto result = write("update " + table + " set  DELETEFLAG=1 where STATUS != 4 ", {});
    QUENDA_LOG(1, "updateAllMessageToDeleteFlagWithError_db:characterId=%lld,chatType=%d,error=%s",
               static_cast<long long>(characterId), typeCode(chatType),
               errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> MessageDAO::setMessageCancelByChatType(ZUBMChatType chatType, int64_t characterId,
                                                    MessageId sbasemsgid, ServerMessageId msgid2) {
    QUENDA_TRY_ASSIGN(const std::string table, checkedTableName(characterId, chatType));
    return PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        removeDownloadedResource(chatType, characterId, sbasemsgid, msgid2);
        auto result = PorchAccess::runUpdate(
            db,
            "update " + table +
                " set RESERVEINT64 = 1,MESSAGE_BODY = ?, MSGTEXT = ''  where "
                "S_BASEMSGID = ? and S_MSGID2 = ?",
            {sqlText(kRecallBody), u64(sbasemsgid.value()), u64(msgid2.value())});
        if (!result)
            QUENDA_LOG(1, "setMessageCancelByChatType error=%s", errorText(result.error()).c_str());
        return result;
    });
}

void MessageDAO::removeDownloadedResource(ZUBMChatType chatType, int64_t characterId,
                                          MessageId sbasemsgid, ServerMessageId) {
    auto row = getMessageByChatType(chatType, characterId, sbasemsgid, false)
                   .valueOr(std::optional<ZuBMDAOMessage>());
    if (!row || row->reserveInt64 == 1 || row->messageBody == std::string(kRecallBody) ||
        row->from == StoreServices::currentUserId()) {
        return;
    }
    if (auto services = StoreServices::current())
        services->deleteLocalResource(ChatKey{chatType, characterId}, *row);
}

Result<void> MessageDAO::deleteMessageById(int64_t messageId) {
    auto result = write("delete from ZUMessage where MESSAGE_ID = ?", {sqlInt(messageId)});
    QUENDA_LOG(1, "deleteMessageById_db:messageId=%lld,error=%s", static_cast<long long>(messageId),
               errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> MessageDAO::clearAllMessage() {
    auto result = write("delete from ZUMessage ;", {});
    QUENDA_LOG(1, "clearAllMessageWithError_db:error=%s", errorText(result.errorOrNull()).c_str());
    return result;
}

namespace {
ErrorPtr noLegacyCondition(ZUBMChatType chatType) {
    return makeError(kSqliteErrorDomain, 21,
                     format("the legacy table holds no chat of type %d", typeCode(chatType)));
}
}  // namespace

Result<void> MessageDAO::deleteAllMessageByChatType(ZUBMChatType chatType, int64_t characterId) {
    const auto condition = legacyChatCondition(chatType);
    if (!condition)
        return noLegacyCondition(chatType);
    SqlArgs args{sqlInt(typeCode(chatType)), sqlInt(characterId)};
    if (chatType == ZUBMChatType::Person || chatType == ZUBMChatType::PublicAccount)
        args.push_back(sqlInt(characterId));
    auto result = write("delete from ZUMessage where CHAT_TYPE = ?" + *condition, args);
    QUENDA_LOG(1, "deleteAllMessageByChatType_db:characterId=%lld,chatType=%d,error=%s",
               static_cast<long long>(characterId), typeCode(chatType),
               errorText(result.errorOrNull()).c_str());
    return result;
}

}  // namespace quenda
