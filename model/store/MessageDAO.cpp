#include "model/store/MessageDAO.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "model/runtime/LogHelper.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/StoreText.h"
#include "model/store/UserConfigFile.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {

using StoreText::errorText;
using StoreText::format;

constexpr int32_t kSystemChatType = 1;
constexpr const char* kNoConnectionLog = "打开database  失败 , when op table: %s";

SqlValue u64(uint64_t v) {
    return sqlUnsigned(v);
}
std::string orEmpty(const std::optional<std::string>& v) {
    return v.value_or("");
}
std::string dateText(const std::optional<Date>& d) {
    return d ? format("%.3f", d->timeIntervalSince1970) : std::string("(null)");
}
ErrorPtr invalidChange() {
    return makeError(kSqliteErrorDomain, 1,
                     "the change has no column or a key that is no column name");
}

std::string rowsLogText(const std::vector<ZuBMDAOMessage>& rows) {
    std::string text;
    for (const auto& m : rows) {
        text += format("%lld|%llu,", static_cast<long long>(m.s_basemsgid),
                       static_cast<unsigned long long>(m.s_msgid2));
    }
    return text;
}

}  // namespace

// --- tables -----------------------------------------------------------------------------------

std::string MessageDAO::baseTableName(int64_t oppositeId, int32_t chatType) {
    // Built only from the two integers: the one kind of name that goes into statement text.
    return format("ZUMessage_%d_%lld", chatType, static_cast<long long>(oppositeId));
}

std::string MessageDAO::getMessageTableName(int64_t oppositeId, int32_t chatType) const {
    const std::string base = baseTableName(oppositeId, chatType);
    return porch_.corruptTableReplacement(base).value_or(base);
}

bool MessageDAO::createTable(int64_t oppositeId, int32_t chatType, SqliteDatabase& db) {
    const std::string name = getMessageTableName(oppositeId, chatType);
    if (porch_.isKnownTable(name))
        return true;
    bool outcome = db.tableExists(name);
    if (!outcome) {
        std::lock_guard write(ZuBMDbPorch::writeDbMutex());
        const std::string n = name;
        const std::string statements[] = {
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
            "CREATE TRIGGER " + n + "_trigger_i AFTER INSERT ON " + n +
                " FOR EACH ROW BEGIN UPDATE OR IGNORE " + n +
                " SET SUMMARYDATE = date((NEW.S_BASEMSGID>>20)/1000, 'unixepoch', 'localtime') "
                "WHERE "
                "MESSAGE_ID=NEW.MESSAGE_ID;END",
            "CREATE TRIGGER " + n + "_trigger_u AFTER UPDATE OF S_BASEMSGID ON " + n +
                " FOR EACH ROW BEGIN UPDATE OR IGNORE " + n +
                " SET SUMMARYDATE = date((NEW.S_BASEMSGID>>20)/1000, 'unixepoch', 'localtime') "
                "WHERE "
                "MESSAGE_ID=NEW.MESSAGE_ID;END",
        };
        if (db.inTransaction()) {
            // Inside a caller's transaction (a batch): its statements join it, and the table
            // counts as made when the table statement succeeded.
            outcome = db.executeUpdate(statements[0]);
            for (size_t i = 1; i < std::size(statements); ++i)
                db.executeUpdate(statements[i]);
        } else {
            db.beginDeferredTransaction();
            for (const auto& sql : statements)
                db.executeUpdate(sql);
            outcome = db.commit();
        }
    }
    QUENDA_LOG(1, "建表 : %s, %s", name.c_str(), outcome ? "成功" : "失败");
    if (outcome)
        porch_.addKnownTable(name);
    return outcome;
}

std::string MessageDAO::repairCorruptTable(int64_t oppositeId, int32_t chatType) {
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

bool MessageDAO::isDuplicateMessage(SqliteDatabase& db, ZuBMDAOMessage& message, ErrorPtr* error) {
    if (porch_.policy23Time() < 0.1)
        porch_.setPolicy23Time(getPolicy23Time());
    const double time = message.messageCTime ? message.messageCTime->timeIntervalSince1970 : 0;
    const std::string table = getMessageTableName(oppositeIdOf(message), message.chatType);
    std::string sql = "select MESSAGE_ID from " + table +
                      " where CHAT_TYPE = ? and FROM_CHAR = ? and TO_CHAR = ? and SUB_ID = ? and "
                      "MESSAGE_CTIME = ?";
    SqlArgs args{sqlInt(message.chatType), sqlInt(message.from), sqlInt(message.to),
                 sqlInt(message.subId),
                 message.messageCTime ? SqlValue{*message.messageCTime} : SqlValue{}};
    // Messages older than the policy time are matched without the client ids.
    if (!(time < porch_.policy23Time())) {
        sql += " and C_BASEMSGID = ? and C_MSGID = ?";
        args.push_back(u64(message.c_basemsgid));
        args.push_back(u64(message.c_msgid));
    }
    auto rs = db.executeQuery(sql, args);
    const bool found = rs && rs->next();
    if (db.hadError()) {
        if (error)
            *error = db.lastError();
        return false;
    }
    if (found) {
        message.messageId = rs->longLongIntForColumn("MESSAGE_ID");
        QUENDA_LOG(1, "checkDupSql='%s',messageCTime=%.3f", sql.c_str(), time);
    }
    return found;
}

bool MessageDAO::addMessageOn(SqliteDatabase& db, ZuBMDAOMessage& message, ErrorPtr* error,
                              bool& retry) {
    retry = false;
    const int64_t opposite = oppositeIdOf(message);
    createTable(opposite, message.chatType, db);
    if (message.chatType == 0)
        return false;
    const std::string table = getMessageTableName(opposite, message.chatType);

    ErrorPtr dupError;
    if (isDuplicateMessage(db, message, &dupError)) {
        QUENDA_LOG(1, "重复消息:%lld", static_cast<long long>(message.s_basemsgid));
        SqlChange change{{"S_MSGID2", u64(message.s_msgid2)},
                         {"S_BASEMSGID", u64(message.s_basemsgid)},
                         {"RESERVEINT64", sqlInt(message.reserveInt64)}};
        if (message.reserveInt64 == 1) {
            removeDownloadedResource(message.chatType, opposite,
                                     static_cast<int64_t>(message.s_basemsgid),
                                     static_cast<int64_t>(message.s_msgid2));
            change.emplace_back("MESSAGE_BODY", sqlText(kRecallBody));
        }
        update(db, message.messageId, opposite, message.chatType, change, nullptr);
        return false;
    }
    if (dupError) {
        // The test could not run: nothing is stored and nothing else is touched.
        if (error)
            *error = dupError;
        QUENDA_LOG(1, "addMessage_db:duplicate test failed, table=%s, error=%s", table.c_str(),
                   errorText(dupError).c_str());
        return false;
    }

    const bool ok = db.executeUpdate(
        "insert into " + table +
            " (SUB_ID,NEXT_SUB_ID,CHAT_TYPE,FROM_CHAR,TO_CHAR,S_BASEMSGID,S_MSGID,S_MSGID2,C_"
            "BASEMSGID,"
            "C_MSGID,MESSAGE_BODY,MESSAGE_CTIME,STATUS,MSGTEXT,DELETEFLAG,SENDERNAME,CONTENTTYPE,"
            "RESERVEINT64,RESERVETEXT) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {sqlInt(message.subId), sqlInt(message.nextSubId), sqlInt(message.chatType),
         sqlInt(message.from), sqlInt(message.to), u64(message.s_basemsgid), u64(message.s_msgid),
         u64(message.s_msgid2), u64(message.c_basemsgid), u64(message.c_msgid),
         sqlTextOrNull(message.messageBody),
         message.messageCTime ? SqlValue{*message.messageCTime} : SqlValue{},
         sqlInt(message.status), sqlText(orEmpty(message.msgText)), sqlInt(message.deleteFlag),
         sqlText(orEmpty(message.senderName)), sqlInt(message.contentType),
         sqlInt(message.reserveInt64), sqlText(orEmpty(message.reserveText))});
    const ErrorPtr lastError = ok ? nullptr : db.lastError();
    if (ok) {
        message.messageId = db.lastInsertRowId();
    } else if (error) {
        *error = lastError;
    }
    if (!ok && lastError->code == kSqliteCorrupt) {
        repairCorruptTable(opposite, message.chatType);
        retry = createTable(opposite, message.chatType, db);
        StoreServices::sendStatisticData(
            "sqlite3",
            format("event=insertDB type=%d imid=%lld id=0 err=%ld ext=0 msg=%s", message.chatType,
                   static_cast<long long>(opposite), static_cast<long>(lastError->code),
                   (table + "损坏重新映射").c_str()));
    }
    QUENDA_LOG(
        1,
        "addMessage_db:subId=%lld,nextSubId=%lld,charType=%d,from=%lld,to=%lld,s_basemsgid=%llu,"
        "s_msgid=%llu,s_msgid2=%llu,c_basemsgid=%llu,c_msgid=%llu,messageCTime=%s,status=%d,error=%"
        "s",
        static_cast<long long>(message.subId), static_cast<long long>(message.nextSubId),
        message.chatType, static_cast<long long>(message.from), static_cast<long long>(message.to),
        static_cast<unsigned long long>(message.s_basemsgid),
        static_cast<unsigned long long>(message.s_msgid),
        static_cast<unsigned long long>(message.s_msgid2),
        static_cast<unsigned long long>(message.c_basemsgid),
        static_cast<unsigned long long>(message.c_msgid), dateText(message.messageCTime).c_str(),
        message.status, errorText(lastError).c_str());
    return ok;
}

bool MessageDAO::addMessage(ZuBMDAOMessage& message, ErrorPtr* error, int32_t retryCount) {
    std::lock_guard write(ZuBMDbPorch::writeDbMutex());
    if (message.from < 1 && message.s_msgid2 != 0) {
        QUENDA_LOG(3, "!!!系统消息s_msgid2 error：sbasemsgid=%lld smsgid2=%lld",
                   static_cast<long long>(message.s_basemsgid),
                   static_cast<long long>(message.s_msgid2));
    }
    bool ok = false;
    bool retry = false;
    if (!porch_.databasePool())
        return false;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr) {
                QUENDA_LOG(1, kNoConnectionLog,
                           getMessageTableName(oppositeIdOf(message), message.chatType).c_str());
                return;
            }
            ok = addMessageOn(*db, message, error, retry);
        },
        error);
    if (retryCount == 0 && retry)
        return addMessage(message, error, retryCount + 1);
    return ok;
}

bool MessageDAO::addMessages(std::vector<ZuBMDAOMessage>& messages, ErrorPtr* error) {
    if (messages.empty())
        return true;
    std::lock_guard write(ZuBMDbPorch::writeDbMutex());
    if (!porch_.databasePool())
        return false;
    bool allOk = false;
    ErrorPtr first;
    std::vector<size_t> retries;
    porch_.databasePool()->getDeferredTransactionDatabase(
        [&](SqliteDatabase* db, ErrorPtr poolError) {
            if (db == nullptr) {
                first = poolError;
                return;
            }
            allOk = true;
            for (size_t i = 0; i < messages.size(); ++i) {
                ErrorPtr rowError;
                bool retry = false;
                if (!addMessageOn(*db, messages[i], &rowError, retry) && rowError) {
                    if (retry) {
                        retries.push_back(i);
                        continue;
                    }
                    allOk = false;
                    if (!first)
                        first = rowError;
                }
            }
        },
        nullptr);
    // A row that met a corrupt table goes once more, on its own, into the replacement table.
    for (size_t i : retries) {
        ErrorPtr rowError;
        if (!addMessage(messages[i], &rowError, 1) && rowError) {
            allOk = false;
            if (!first)
                first = rowError;
        }
    }
    if (error)
        *error = allOk ? nullptr : first;
    return allOk;
}

bool MessageDAO::update(SqliteDatabase& db, int64_t messageId, int64_t toId, int32_t chatType,
                        const SqlChange& change, ErrorPtr* error) {
    const std::string table = getMessageTableName(toId, chatType);
    createTable(toId, chatType, db);
    bool ok = false;
    ErrorPtr lastError;
    if (auto sql = ZuBMDbPorch::changeStatement(table, change)) {
        SqlChange named = change;
        named.emplace_back("__message_id", sqlInt(messageId));
        ok = db.executeUpdate(*sql + "where MESSAGE_ID = :__message_id", named);
        if (!ok)
            lastError = db.lastError();
    } else {
        lastError = invalidChange();
    }
    if (!ok) {
        if (error)
            *error = lastError;
        if (lastError->code == kSqliteCorrupt) {
            repairCorruptTable(toId, chatType);
            createTable(toId, chatType, db);
            StoreServices::sendStatisticData(
                "sqlite3", format("event=updateDB type=%d imid=%lld id=0 err=%ld ext=0 msg=%s",
                                  chatType, static_cast<long long>(toId),
                                  static_cast<long>(lastError->code), table.c_str()));
        }
    }
    QUENDA_LOG(1, "updateMessageById_db:messageId=%lld,error=%s", static_cast<long long>(messageId),
               errorText(lastError).c_str());
    return ok;
}

bool MessageDAO::updateMessageById(int64_t messageId, int64_t toId, int32_t chatType,
                                   const SqlChange& change, ErrorPtr* error) {
    std::lock_guard write(ZuBMDbPorch::writeDbMutex());
    bool ok = false;
    if (!porch_.databasePool())
        return false;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr) {
                QUENDA_LOG(1, kNoConnectionLog, getMessageTableName(toId, chatType).c_str());
                return;
            }
            ok = update(*db, messageId, toId, chatType, change, error);
        },
        error);
    return ok;
}

bool MessageDAO::write(const char* name, const std::string& sql, const SqlArgs& args,
                       ErrorPtr* error) {
    std::lock_guard lock(ZuBMDbPorch::writeDbMutex());
    bool ok = false;
    if (!porch_.databasePool())
        return false;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            ok = db->executeUpdate(sql, args);
            if (!ok && error)
                *error = db->lastError();
            (void)name;
        },
        error);
    return ok;
}

bool MessageDAO::deleteMessagesByChatType(int32_t chatType, int64_t characterId,
                                          const std::vector<uint64_t>& sbasemsgids,
                                          ErrorPtr* error) {
    if (sbasemsgids.empty())
        return false;
    std::string list = " (";
    SqlArgs args;
    for (size_t i = 0; i < sbasemsgids.size(); ++i) {
        list += i == 0 ? "?" : ",?";
        args.push_back(u64(sbasemsgids[i]));
    }
    list += ") ";
    const std::string table = getMessageTableName(characterId, chatType);
    const bool ok =
        write("deleteMessagesByChatType",
              "update " + table + " set  DELETEFLAG=1 where STATUS != 4 and S_BASEMSGID in" + list,
              args, error);
    QUENDA_LOG(1, "deleteMessagesByChatType_db:characterId=%lld,chatType=%d,error=%s",
               static_cast<long long>(characterId), chatType,
               errorText(ok || !error ? nullptr : *error).c_str());
    return ok;
}

bool MessageDAO::deleteMessageByChatType(int32_t chatType, int64_t characterId, uint64_t sbasemsgid,
                                         ErrorPtr* error) {
    const std::string table = getMessageTableName(characterId, chatType);
    const bool ok =
        write("deleteMessageByChatType",
              "update " + table + " set  DELETEFLAG=1 where STATUS != 4 and S_BASEMSGID = ?",
              {u64(sbasemsgid)}, error);
    QUENDA_LOG(1, "deleteMessageByChatType_db:characterId=%lld,chatType=%d,error=%s",
               static_cast<long long>(characterId), chatType,
               errorText(ok || !error ? nullptr : *error).c_str());
    return ok;
}

bool MessageDAO::updateAllMessageToDeleteFlag(int32_t chatType, int64_t characterId,
                                              ErrorPtr* error) {
    const std::string table = getMessageTableName(characterId, chatType);
    const bool ok = write("updateAllMessageToDeleteFlag",
                          "update " + table + " set  DELETEFLAG=1 where STATUS != 4 ", {}, error);
    QUENDA_LOG(1, "updateAllMessageToDeleteFlagWithError_db:characterId=%lld,chatType=%d,error=%s",
               static_cast<long long>(characterId), chatType,
               errorText(ok || !error ? nullptr : *error).c_str());
    return ok;
}

void MessageDAO::setMessageCancelByChatType(int32_t chatType, int64_t characterId,
                                            int64_t sbasemsgid, int64_t msgid2, ErrorPtr* error) {
    std::lock_guard lock(ZuBMDbPorch::writeDbMutex());
    if (!porch_.databasePool())
        return;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            removeDownloadedResource(chatType, characterId, sbasemsgid, msgid2);
            const std::string table = getMessageTableName(characterId, chatType);
            if (!db->executeUpdate(
                    "update " + table +
                        " set RESERVEINT64 = 1,MESSAGE_BODY = ?, MSGTEXT = ''  where "
                        "S_BASEMSGID = ? and S_MSGID2 = ?",
                    {sqlText(kRecallBody), sqlInt(sbasemsgid), sqlInt(msgid2)})) {
                if (error)
                    *error = db->lastError();
                QUENDA_LOG(1, "setMessageCancelByChatType error=%s",
                           errorText(db->lastError()).c_str());
            }
        },
        error);
}

void MessageDAO::removeDownloadedResource(int32_t chatType, int64_t characterId, int64_t sbasemsgid,
                                          int64_t) {
    auto row = getMessageByChatType(chatType, characterId, static_cast<uint64_t>(sbasemsgid), false,
                                    nullptr);
    if (!row || row->reserveInt64 == 1 || row->messageBody == std::string(kRecallBody) ||
        row->from == StoreServices::currentUserId()) {
        return;
    }
    if (auto services = StoreServices::current())
        services->deleteLocalResource(*row);
}

bool MessageDAO::deleteMessageById(int64_t messageId, ErrorPtr* error) {
    const bool ok = write("deleteMessageById", "delete from ZUMessage where MESSAGE_ID = ?",
                          {sqlInt(messageId)}, error);
    QUENDA_LOG(1, "deleteMessageById_db:messageId=%lld,error=%s", static_cast<long long>(messageId),
               errorText(ok || !error ? nullptr : *error).c_str());
    return ok;
}

bool MessageDAO::clearAllMessage(ErrorPtr* error) {
    const bool ok = write("clearAllMessage", "delete from ZUMessage ;", {}, error);
    QUENDA_LOG(1, "clearAllMessageWithError_db:error=%s",
               errorText(ok || !error ? nullptr : *error).c_str());
    return ok;
}

namespace {
// The legacy table's condition for one chat; nothing for chat types without one.
std::optional<std::string> legacyChatCondition(int32_t chatType) {
    if (chatType == 2 || chatType == 7)
        return std::string(" and (FROM_CHAR = ? or TO_CHAR = ?) ");
    if (chatType == 3 || chatType == 4)
        return std::string(" and (TO_CHAR = ?)");
    return std::nullopt;
}
}  // namespace

bool MessageDAO::deleteAllMessageByChatType(int32_t chatType, int64_t characterId,
                                            ErrorPtr* error) {
    const auto condition = legacyChatCondition(chatType);
    if (!condition)
        return false;
    SqlArgs args{sqlInt(chatType), sqlInt(characterId)};
    if (chatType == 2 || chatType == 7)
        args.push_back(sqlInt(characterId));
    const bool ok = write("deleteAllMessageByChatType",
                          "delete from ZUMessage where CHAT_TYPE = ?" + *condition, args, error);
    QUENDA_LOG(1, "deleteAllMessageByChatType_db:characterId=%lld,chatType=%d,error=%s",
               static_cast<long long>(characterId), chatType,
               errorText(ok || !error ? nullptr : *error).c_str());
    return ok;
}

// --- reads ------------------------------------------------------------------------------------

ZuBMDAOMessage MessageDAO::messageFromDatabaseResult(const SqliteResultSet& rs) {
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

std::vector<ZuBMDAOMessage> MessageDAO::readList(const std::string& sql, const SqlArgs& args,
                                                 ErrorPtr* error, bool logRows) {
    std::vector<ZuBMDAOMessage> rows;
    if (!porch_.databasePool())
        return rows;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            if (logRows)
                QUENDA_LOG(1, "check消息 in db with sql: %s", sql.c_str());
            auto rs = db->executeQuery(sql, args);
            while (rs && rs->next())
                rows.push_back(messageFromDatabaseResult(*rs));
            if (rs)
                rs->close();
            if (db->hadError() && error)
                *error = db->lastError();
            if (logRows) {
                QUENDA_LOG(1, "check消息 in db: count=%lld s_basemsgid=(%s)",
                           static_cast<long long>(rows.size()), rowsLogText(rows).c_str());
            }
        },
        error);
    return rows;
}

std::optional<ZuBMDAOMessage> MessageDAO::readOne(const std::string& sql, const SqlArgs& args,
                                                  ErrorPtr* error) {
    std::optional<ZuBMDAOMessage> row;
    if (!porch_.databasePool())
        return row;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto rs = db->executeQuery(sql, args);
            if (rs && rs->next())
                row = messageFromDatabaseResult(*rs);
            if (rs)
                rs->close();
            if (db->hadError() && error)
                *error = db->lastError();
        },
        error);
    return row;
}

std::optional<ZuBMDAOMessage> MessageDAO::getMessageById(int64_t messageId, int64_t toId,
                                                         int32_t chatType, ErrorPtr* error) {
    return readOne("select * from " + getMessageTableName(toId, chatType) +
                       " where MESSAGE_ID = ? and DELETEFLAG = 0 ",
                   {sqlInt(messageId)}, error);
}

std::optional<ZuBMDAOMessage> MessageDAO::getMessageByChatType(int32_t chatType,
                                                               int64_t characterId,
                                                               uint64_t sbaseMsgId,
                                                               bool containDelete,
                                                               ErrorPtr* error) {
    return readOne("select * from " + getMessageTableName(characterId, chatType) +
                       " where S_BASEMSGID = ?" + (containDelete ? "" : " and DELETEFLAG = 0"),
                   {u64(sbaseMsgId)}, error);
}

std::optional<ZuBMDAOMessage> MessageDAO::getReadAckMessage(int64_t toId, int32_t chatType,
                                                            ErrorPtr* error) {
    return readOne(
        "select * from " + getMessageTableName(toId, chatType) +
            " where s_msgid2 > 0 or (status = 2 or status = 5 or status = 6) order by s_basemsgid "
            "desc limit 1",
        {}, error);
}

std::optional<ZuBMDAOMessage> MessageDAO::getLastMessageByChatType(int32_t chatType,
                                                                   int64_t characterId,
                                                                   ErrorPtr* error) {
    return readOne("select * from " + getMessageTableName(characterId, chatType) +
                       " where DELETEFLAG!=1 order by S_BASEMSGID desc limit 0,1",
                   {}, error);
}

int64_t MessageDAO::getLocalMessageCountByChatType(int32_t chatType, int64_t characterId,
                                                   ErrorPtr* error) {
    if (chatType == kSystemChatType)
        return 0;
    int64_t count = 0;
    if (!porch_.databasePool())
        return 0;
    const std::string sql = "select count(*) as count from " +
                            getMessageTableName(characterId, chatType) +
                            " where STATUS != 4  and DELETEFLAG = 0 ";
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto rs = db->executeQuery(sql);
            if (rs && rs->next())
                count = rs->intForColumn("count");
            if (rs)
                rs->close();
            if (db->hadError() && error)
                *error = db->lastError();
        },
        error);
    return count;
}

bool MessageDAO::isMessageDelete(int64_t sbasemsgid, int32_t chatType, int64_t chatId,
                                 ErrorPtr* error) {
    return readOne("select * from " + getMessageTableName(chatId, chatType) +
                       " where S_BASEMSGID = ? and DELETEFLAG = 1",
                   {sqlInt(sbasemsgid)}, error)
        .has_value();
}

std::optional<std::vector<ZuBMDAOMessage>> MessageDAO::getLocalMessageList(
    int32_t chatType, int64_t characterId, int64_t from, int64_t count, bool isASC,
    ErrorPtr* error) {
    if (chatType == kSystemChatType)
        return std::nullopt;
    return readList("select * from " + getMessageTableName(characterId, chatType) +
                        " where STATUS != 4 order by S_BASEMSGID " + (isASC ? "asc" : "desc") +
                        " limit ?,?",
                    {sqlInt(from), sqlInt(count)}, error);
}

std::vector<ZuBMDAOMessage> MessageDAO::getMessagesInSameMsgid(int32_t chatType,
                                                               int64_t characterId,
                                                               uint64_t sbasemsgid, uint64_t msgid2,
                                                               ErrorPtr* error) {
    std::string sql = "select * from " + getMessageTableName(characterId, chatType) +
                      " where STATUS != 4  and DELETEFLAG = 0 ";
    SqlArgs args;
    if (sbasemsgid != 0) {
        sql += " and (S_BASEMSGID = ?)";
        args.push_back(u64(sbasemsgid));
    }
    if (msgid2 != 0) {
        sql += " and (S_MSGID2 = ?)";
        args.push_back(u64(msgid2));
    }
    sql += " order by S_BASEMSGID desc, SUB_ID desc";
    return readList(sql, args, error, true);
}

std::optional<std::vector<ZuBMDAOMessage>> MessageDAO::getLocalMessageListBefore(
    int32_t chatType, int64_t characterId, uint64_t beforeSbaseMsgId, int64_t count,
    ErrorPtr* error) {
    if (chatType == kSystemChatType)
        return std::nullopt;
    std::string sql = "select * from " + getMessageTableName(characterId, chatType) +
                      " where STATUS != 4 and DELETEFLAG = 0 ";
    SqlArgs args;
    if (beforeSbaseMsgId != 0) {
        sql += " and (S_BASEMSGID < ?)";
        args.push_back(u64(beforeSbaseMsgId));
    }
    sql += " order by S_BASEMSGID desc, SUB_ID desc limit ?";
    args.push_back(sqlInt(count));
    auto rows = readList(sql, args, error, true);
    if (!rows.empty() && rows.back().subId != 0) {
        const auto last = rows.back();
        auto parts =
            getMessagesInSameMsgid(chatType, characterId, last.s_basemsgid, last.s_msgid2, error);
        // The parts the page holds already are not added twice (the page may end with more
        // than one part of the message).
        for (const auto& part : parts) {
            const bool onPage = std::any_of(rows.begin(), rows.end(), [&](const auto& r) {
                return r.messageId == part.messageId;
            });
            if (!onPage)
                rows.push_back(part);
        }
    }
    return rows;
}

std::optional<std::vector<ZuBMDAOMessage>> MessageDAO::pageRead(
    int32_t chatType, int64_t characterId, const std::string* searchText, int64_t lower,
    int64_t upper, int64_t count, bool dataDirect, bool isClosed, bool isRetSysMsg, bool isCancel,
    ErrorPtr* error) {
    std::vector<ZuBMDAOMessage> answer;
    if (!porch_.databasePool())
        return answer;
    const std::string table = getMessageTableName(characterId, chatType);
    const std::string filters = std::string(isRetSysMsg ? "" : " and FROM_CHAR != 0") +
                                (isCancel ? " and RESERVEINT64 = 0" : "");
    std::string bounds;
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
    if (searchText != nullptr && !searchText->empty()) {
        // The text is a parameter, matched literally: its "%", "_" and "\" are escaped.
        textCondition = " and MSGTEXT like ? escape '\\' ";
        textArgs.push_back(sqlText("%" + escapeLike(*searchText) + "%"));
    }
    auto join = [](SqlArgs a, const SqlArgs& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string where = " where STATUS != 4 and DELETEFLAG = 0" + filters;
    const char* dir = dataDirect ? "asc" : "desc";

    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            std::string sql = "select * from " + table + where + bounds + textCondition +
                              " order by S_BASEMSGID " + dir + ", SUB_ID asc";
            SqlArgs args = join(boundArgs, textArgs);
            if (count > 0) {
                sql += " limit ?";
                args.push_back(sqlInt(count));
            }
            QUENDA_LOG(1, "check消息 in db with sql: %s", sql.c_str());
            auto rs = db->executeQuery(sql, args);
            bool widen = false;
            while (rs && rs->next()) {
                auto m = messageFromDatabaseResult(*rs);
                if (m.nextSubId != 0) {
                    widen = true;
                    answer.clear();
                    break;
                }
                answer.push_back(std::move(m));
            }
            if (rs)
                rs->close();
            if (db->hadError()) {
                if (error)
                    *error = db->lastError();
                return;
            }
            if (widen) {
                // Every split message in the page is answered whole: all parts of the page's
                // distinct base ids.
                std::string group = "select S_BASEMSGID ,count() as count from " + table + where +
                                    bounds + textCondition +
                                    " group by S_BASEMSGID order by S_BASEMSGID " + dir;
                SqlArgs groupArgs = join(boundArgs, textArgs);
                if (count > 0) {
                    group += " limit ?";
                    groupArgs.push_back(sqlInt(count));
                }
                auto ids = db->executeQuery(group, groupArgs);
                int64_t firstId = 0, lastId = 0;
                bool any = false;
                while (ids && ids->next()) {
                    lastId = ids->longLongIntForColumn("S_BASEMSGID");
                    if (!any)
                        firstId = lastId;
                    any = true;
                }
                if (ids)
                    ids->close();
                const int64_t lo = dataDirect ? firstId : lastId;
                const int64_t hi = dataDirect ? lastId : firstId;
                auto all = db->executeQuery(
                    "select * from " + table +
                        " where STATUS != 4 and S_BASEMSGID>=? and S_BASEMSGID<=? and "
                        "DELETEFLAG = 0" +
                        filters + textCondition + " order by S_BASEMSGID " + dir + ", SUB_ID",
                    join({sqlInt(lo), sqlInt(hi)}, textArgs));
                while (all && all->next())
                    answer.push_back(messageFromDatabaseResult(*all));
                if (all)
                    all->close();
                if (db->hadError() && error)
                    *error = db->lastError();
            }
            QUENDA_LOG(1, "check消息 in db: count=%lld s_basemsgid=(%s)",
                       static_cast<long long>(answer.size()), rowsLogText(answer).c_str());
        },
        error);
    return answer;
}

std::optional<std::vector<ZuBMDAOMessage>> MessageDAO::getLocalMessageListByChatType(
    int32_t chatType, int64_t characterId, uint64_t beforeSbaseMsgId, int64_t count,
    bool dataDirect, bool isClosed, bool isRetSysMsg, bool isCancel, ErrorPtr* error) {
    if (chatType == kSystemChatType)
        return std::nullopt;
    const auto b = static_cast<int64_t>(beforeSbaseMsgId);
    return pageRead(chatType, characterId, nullptr, dataDirect ? b : 0, dataDirect ? 0 : b, count,
                    dataDirect, isClosed, isRetSysMsg, isCancel, error);
}

std::optional<std::vector<ZuBMDAOMessage>> MessageDAO::getLocalMessageListByChatType(
    int32_t chatType, int64_t characterId, uint64_t beforeSbaseMsgId, int64_t count,
    bool dataDirect, ErrorPtr* error) {
    return getLocalMessageListByChatType(chatType, characterId, beforeSbaseMsgId, count, dataDirect,
                                         false, true, false, error);
}

std::vector<ZuBMDAOMessage> MessageDAO::searchLocalMessageListByChatType(
    int32_t chatType, int64_t characterId, const std::string& searchText, int64_t startId,
    int64_t endId, int64_t count, bool dataDirect, bool isClosed, bool isRetSysMsg, bool isCancel,
    ErrorPtr* error) {
    return pageRead(chatType, characterId, &searchText, startId, endId, count, dataDirect, isClosed,
                    isRetSysMsg, isCancel, error)
        .value_or(std::vector<ZuBMDAOMessage>{});
}

std::string MessageDAO::escapeLike(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::optional<std::vector<ZuBMDAOMessage>> MessageDAO::getLocalMessageListBySearchText(
    int32_t chatType, int64_t characterId, const std::string& searchText, int64_t count,
    ErrorPtr* error) {
    if (chatType == kSystemChatType)
        return std::nullopt;
    return readList(
        "select * from " + getMessageTableName(characterId, chatType) +
            " where STATUS != 4 and DELETEFLAG = 0 and MSGTEXT like ? escape '\\' order by "
            "S_BASEMSGID desc limit ?",
        {sqlText("%" + escapeLike(searchText) + "%"), sqlInt(count)}, error);
}

std::optional<std::vector<ZuCalendarDataResult>> MessageDAO::getCalendarData(int32_t chatType,
                                                                             int64_t characterId,
                                                                             uint64_t monthStamp,
                                                                             ErrorPtr* error) {
    if (chatType == kSystemChatType)
        return std::nullopt;
    std::vector<ZuCalendarDataResult> answer;
    // The end is the first day of the following month at local midnight.
    const std::time_t stamp = static_cast<std::time_t>(monthStamp);
    std::tm tm{};
    localtime_r(&stamp, &tm);
    tm.tm_mday = 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_mon += 1;
    tm.tm_isdst = -1;
    const std::time_t end = std::mktime(&tm);

    uint32_t undeleted[32] = {}, deleted[32] = {};
    if (!porch_.databasePool())
        return answer;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto rs = db->executeQuery(
                "select SUMMARYDATE as DAYTEXT, DELETEFLAG, count(*) as count  from " +
                    getMessageTableName(characterId, chatType) +
                    " where STATUS != 4 and DELETEFLAG = 0 and FROM_CHAR != 0 and "
                    "SUMMARYDATE>=date(?,'unixepoch','localtime') and "
                    "SUMMARYDATE<date(?,'unixepoch','localtime') "
                    "group by SUMMARYDATE order by SUMMARYDATE,DELETEFLAG ",
                {u64(monthStamp), sqlInt(static_cast<int64_t>(end))});
            while (rs && rs->next()) {
                // The day is read from the stored local date itself ("yyyy-mm-dd"), not
                // converted back through a time zone.
                const std::string day = rs->stringForColumn("DAYTEXT").value_or("");
                if (day.size() < 10)
                    continue;
                const int d = std::atoi(day.substr(8, 2).c_str());
                if (d < 1 || d > 31)
                    continue;
                const auto n = static_cast<uint32_t>(rs->intForColumn("count"));
                (rs->intForColumn("DELETEFLAG") == 1 ? deleted : undeleted)[d] += n;
            }
            if (rs)
                rs->close();
            if (db->hadError() && error)
                *error = db->lastError();
        },
        error);
    for (int d = 1; d <= 31; ++d) {
        if (undeleted[d] == 0 && deleted[d] == 0)
            continue;
        answer.push_back(ZuCalendarDataResult{static_cast<uint8_t>(d), undeleted[d], deleted[d]});
    }
    return answer;
}

std::vector<std::string> MessageDAO::getAllMessageTable(ErrorPtr* error) {
    std::vector<std::string> names;
    if (!porch_.databasePool())
        return names;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto rs = db->executeQuery(
                "select tbl_name from sqlite_master where tbl_name like 'ZUMessage_%' and type = "
                "'table' order by "
                "tbl_name");
            while (rs && rs->next())
                names.push_back(rs->stringForColumn("tbl_name").value_or(""));
            if (rs)
                rs->close();
            if (db->hadError() && error)
                *error = db->lastError();
        },
        error);
    return names;
}

std::vector<ZuBMDAOMessage> MessageDAO::getSendingMessageList(ErrorPtr* error) {
    return readList("select * from ZUMessage where STATUS = ? order by S_BASEMSGID", {sqlInt(1)},
                    error);
}

std::vector<ZuBMDAOMessage> MessageDAO::getReceivingMessageList(ErrorPtr* error) {
    return readList("select * from ZUMessage where STATUS = ? order by S_BASEMSGID", {sqlInt(4)},
                    error);
}

std::optional<ZuBMDAOMessage> MessageDAO::getMaxSMsgId2MessageByChatType(int32_t chatType,
                                                                         int64_t characterId,
                                                                         ErrorPtr* error) {
    const auto condition = legacyChatCondition(chatType);
    if (!condition)
        return std::nullopt;
    SqlArgs args{sqlInt(chatType), sqlInt(characterId)};
    if (chatType == 2 || chatType == 7)
        args.push_back(sqlInt(characterId));
    return readOne("select * from ZUMessage where CHAT_TYPE = ?" + *condition +
                       " order by S_MSGID2 desc limit 0,1",
                   args, error);
}

}  // namespace quenda
