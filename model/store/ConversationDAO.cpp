#include "model/store/ConversationDAO.h"

#include <mutex>

#include "model/runtime/LogHelper.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

using StoreText::errorText;

ErrorPtr ConversationDAO::updateConversation(ZuBMDAOConversation& c, SqliteDatabase& db) {
    if (c.chatType == 0)
        return makeError(kConversationChatTypeErrorDomain, -1);
    ErrorPtr result;
    if (!c.sendTime) {
        result = makeError(kSqliteErrorDomain, 21, "the conversation has no send time");
    } else {
        SqlArgs args;
        if (c.conversationId != 0)
            args.push_back(sqlInt(c.conversationId));
        const SqlArgs values{sqlInt(c.charId),
                             sqlInt(c.unreadCount),
                             sqlInt(c.chatType),
                             sqlUnsigned(c.orderValue),
                             sqlInt(c.messageId),
                             sqlInt(c.readmessageId),
                             sqlInt(c.deleteFlag ? 1 : 0),
                             sqlUnsigned(c.s_msgid2),
                             SqlValue{*c.sendTime},
                             sqlText(ZuBMDbPorch::jsonStringFromObject(&c.data))};
        args.insert(args.end(), values.begin(), values.end());
        const std::string sql =
            c.conversationId != 0
                ? "insert or replace into ZUConversation "
                  "(CONVERSATION_ID,CHAR_ID,UNREAD_COUNT,CHAT_TYPE,"
                  "ORDER_VALUE,MESSAGE_ID,READ_MESSAGE_ID,DEL_FLAG,MESSAGE_SMSGID2,MESSAGE_TIME,"
                  "DATA) values "
                  "(?,?,?,?,?,?,?,?,?,?,?)"
                : "insert or replace into ZUConversation "
                  "(CHAR_ID,UNREAD_COUNT,CHAT_TYPE,ORDER_VALUE,"
                  "MESSAGE_ID,READ_MESSAGE_ID,DEL_FLAG,MESSAGE_SMSGID2,MESSAGE_TIME,DATA) values "
                  "(?,?,?,?,?,?,?,?,?,?)";
        if (db.executeUpdate(sql, args)) {
            // Only a successful insert gives the record an id: never an unrelated row's.
            if (c.conversationId == 0)
                c.conversationId = db.lastInsertRowId();
        } else {
            result = db.lastError();
        }
    }
    QUENDA_LOG(
        1,
        "updateConversation_db:conversationId=%ld,charId=%lld,unreadCount=%ld,messageId=%lld, "
        "readmessageId=%lld, deleteFlag=%d, s_msgid2=%llu, sendTime=%s, error=%s",
        static_cast<long>(c.conversationId), static_cast<long long>(c.charId),
        static_cast<long>(c.unreadCount), static_cast<long long>(c.messageId),
        static_cast<long long>(c.readmessageId), c.deleteFlag ? 1 : 0,
        static_cast<unsigned long long>(c.s_msgid2),
        c.sendTime ? StoreText::format("%.3f", c.sendTime->timeIntervalSince1970).c_str()
                   : "(null)",
        errorText(result).c_str());
    return result;
}

bool ConversationDAO::updateConversation(ZuBMDAOConversation& conversation, ErrorPtr* error) {
    std::lock_guard write(ZuBMDbPorch::writeDbMutex());
    bool ok = false;
    if (!porch_.databasePool())
        return false;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            const ErrorPtr result = updateConversation(conversation, *db);
            if (error)
                *error = result;
            ok = !result;
        },
        error);
    return ok;
}

bool ConversationDAO::updateConversations(std::vector<ZuBMDAOConversation>& conversations,
                                          ErrorPtr* error) {
    if (conversations.empty())
        return false;
    std::lock_guard write(ZuBMDbPorch::writeDbMutex());
    bool ok = false;
    if (!porch_.databasePool())
        return false;
    porch_.databasePool()->getDeferredTransactionDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            ok = true;
            ErrorPtr first;
            for (auto& conversation : conversations) {
                if (auto result = updateConversation(conversation, *db)) {
                    ok = false;
                    if (!first)
                        first = result;
                }
            }
            if (error)
                *error = first;
        },
        error);
    return ok;
}

bool ConversationDAO::write(const std::string& sql, const SqlArgs& args, ErrorPtr* error) {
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
        },
        error);
    return ok;
}

bool ConversationDAO::updateConversationById(int64_t conversationId, const SqlChange& change,
                                             ErrorPtr* error) {
    std::lock_guard lock(ZuBMDbPorch::writeDbMutex());
    bool ok = false;
    ErrorPtr lastError;
    if (!porch_.databasePool())
        return false;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto sql = ZuBMDbPorch::changeStatement("ZUConversation", change);
            if (!sql) {
                lastError = makeError(kSqliteErrorDomain, 1,
                                      "the change has no column or a key that is no column name");
            } else {
                SqlChange named = change;
                named.emplace_back("__conversation_id", sqlInt(conversationId));
                ok = db->executeUpdate(*sql + "where CONVERSATION_ID = :__conversation_id", named);
                if (!ok)
                    lastError = db->lastError();
            }
            if (!ok && error)
                *error = lastError;
        },
        error);
    std::string changeText;
    for (const auto& [key, value] : change)
        changeText += key + ";";
    QUENDA_LOG(1, "updateConversationById_db:conversationId=%ld,change=%s,error=%s",
               static_cast<long>(conversationId), changeText.c_str(), errorText(lastError).c_str());
    return ok;
}

bool ConversationDAO::deleteFlagConversationById(int64_t conversationId, ErrorPtr* error) {
    ErrorPtr local;
    const bool ok =
        write("update ZUConversation set DEL_FLAG = ? , UNREAD_COUNT = ? where CONVERSATION_ID = ?",
              {sqlInt(1), sqlInt(0), sqlInt(conversationId)}, &local);
    if (error)
        *error = local;
    QUENDA_LOG(1, "deleteFlagConversationById_db:conversationId=%ld,error=%s",
               static_cast<long>(conversationId), errorText(local).c_str());
    return ok;
}

bool ConversationDAO::clearFlagAllConversation(ErrorPtr* error) {
    const char* sql = "update ZUConversation set DEL_FLAG = ? , UNREAD_COUNT = ? ;";
    ErrorPtr local;
    const bool ok = write(sql, {sqlInt(1), sqlInt(0)}, &local);
    if (error)
        *error = local;
    QUENDA_LOG(1, "clearFlagAllConversation_db:sql=%s,error=%s", sql, errorText(local).c_str());
    return ok;
}

ZuBMDAOConversation ConversationDAO::conversationFromDatabaseResult(const SqliteResultSet& rs) {
    ZuBMDAOConversation c;
    c.conversationId = rs.longLongIntForColumn("CONVERSATION_ID");
    c.charId = static_cast<int64_t>(rs.unsignedLongLongIntForColumn("CHAR_ID"));
    c.unreadCount = rs.longLongIntForColumn("UNREAD_COUNT");
    c.chatType = rs.intForColumn("CHAT_TYPE");
    c.orderValue = rs.unsignedLongLongIntForColumn("ORDER_VALUE");
    c.messageId = rs.longLongIntForColumn("MESSAGE_ID");
    c.readmessageId = rs.longLongIntForColumn("READ_MESSAGE_ID");
    c.deleteFlag = rs.boolForColumn("DEL_FLAG");
    c.s_msgid2 = rs.unsignedLongLongIntForColumn("MESSAGE_SMSGID2");
    c.sendTime = rs.dateForColumn("MESSAGE_TIME");
    auto data = ZuBMDbPorch::objectFromJsonString(rs.stringForColumn("DATA"));
    c.data = data && data->is_object() ? std::move(*data) : nlohmann::json::object();
    return c;
}

std::optional<ZuBMDAOConversation> ConversationDAO::getConversationByCharId(int64_t charId,
                                                                            int32_t chatType,
                                                                            ErrorPtr* error) {
    std::optional<ZuBMDAOConversation> row;
    if (!porch_.databasePool())
        return row;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto rs =
                db->executeQuery("select * from ZUConversation where CHAR_ID = ? and CHAT_TYPE = ?",
                                 {sqlInt(charId), sqlInt(chatType)});
            if (rs && rs->next())
                row = conversationFromDatabaseResult(*rs);
            if (rs)
                rs->close();
            if (db->hadError() && error)
                *error = db->lastError();
        },
        error);
    return row;
}

std::vector<ZuBMDAOConversation> ConversationDAO::getAllConversations(ErrorPtr* error) {
    std::vector<ZuBMDAOConversation> rows;
    if (!porch_.databasePool())
        return rows;
    porch_.databasePool()->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto rs = db->executeQuery(
                "select * from ZUConversation order by DEL_FLAG asc, MESSAGE_TIME desc");
            while (rs && rs->next())
                rows.push_back(conversationFromDatabaseResult(*rs));
            if (rs)
                rs->close();
            if (db->hadError() && error)
                *error = db->lastError();
        },
        error);
    return rows;
}

}  // namespace quenda
