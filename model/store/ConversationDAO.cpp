/*
 * Stores and reads the conversation rows of ZUConversation. Whole records, single or in a batch,
 * all pass through the overload that takes an open connection; it checks the record, builds the
 * insert and puts a new row id back into the caller's object. The other writes change columns of
 * existing rows, and deleting only sets a flag and zeroes the unread count. Both reads share one
 * row mapper, so a column added to the insert has to be added there too.
 */
#include "model/store/ConversationDAO.h"

#include <nlohmann/json.hpp>

#include "model/store/ZuBMDAOConversation.h"

#include "runtime/log/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

using StoreText::errorText;

Result<void> ConversationDAO::updateConversation(ZuBMDAOConversation& c, SqliteDatabase& db) {
    // Chat type 0 is refused at once, before the database is touched and without the log line
    // below.
    if (c.chatType == 0)
        return makeError(kConversationChatTypeErrorDomain, -1);
    Result<void> result = ok();
    // This check guards the dereference of sendTime further down. Unlike a bad chat type, a
    // missing time still reaches the log line before the error is returned.
    if (!c.sendTime) {
        result = makeError(kSqliteErrorDomain, 21, "the conversation has no send time");
    } else {
        SqlArgs args;
        // The id goes first because CONVERSATION_ID leads the longer column list: 11 values with
        // an id, 10 without.
        if (c.conversationId != 0)
            args.push_back(sqlInt(c.conversationId));
        // The order here must match both column lists below, since the values are bound by
        // position; a new column needs a change in all three places.
        const SqlArgs values{sqlInt(c.charId),
                             sqlInt(c.unreadCount),
                             sqlInt(c.chatType),
                             sqlUnsigned(c.orderValue),
                             sqlInt(c.messageId),
                             sqlInt(c.readmessageId),
                             sqlInt(c.deleteFlag ? 1 : 0),
                             sqlUnsigned(c.s_msgid2),
                             SqlValue{*c.sendTime},
                             sqlText(ZuBMDbPorch::jsonColumnText(&c.data))};
        args.insert(args.end(), values.begin(), values.end());
        // Id 0 means not stored yet: the id column is then left out and the row id is read back
        // after the insert. With an id, a row already holding it is replaced whole, so the record
        // must carry every field and not just the changed ones.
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
        result = PorchAccess::runUpdate(db, sql, args);
        // Only a successful insert gives the record an id: never an unrelated row's.
        if (result && c.conversationId == 0)
            c.conversationId = db.lastInsertRowId();
    }
    // Logged after the write, so a newly inserted record shows the id it has just been given,
    // while one that failed still shows 0.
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
        errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> ConversationDAO::updateConversation(ZuBMDAOConversation& conversation) {
    // The record is captured by reference, so the id assigned inside the lambda reaches the
    // caller's object.
    return PorchAccess::write(
        porch_, false, [&](SqliteDatabase& db) { return updateConversation(conversation, db); });
}

Result<void> ConversationDAO::updateConversations(std::vector<ZuBMDAOConversation>& conversations) {
    if (conversations.empty())
        return makeError(kSqliteErrorDomain, 21, "no conversation to store");
    // The return type is spelled out because the body returns both an ErrorPtr and ok(), from
    // which one type could not be deduced.
    return PorchAccess::write(porch_, true, [&](SqliteDatabase& db) -> Result<void> {
        ErrorPtr first;
        for (auto& conversation : conversations) {
            auto done = updateConversation(conversation, db);
            // A failure does not end the loop. If the second of three records has chat type 0, the
            // third is still attempted and the second's error is returned; later errors show only
            // in the log, if there. Ids are set on the records as the loop runs, before the
            // transaction ends.
            if (!done && !first)
                first = done.error();
        }
        if (first)
            return first;
        return ok();
    });
}

Result<void> ConversationDAO::updateConversationById(int64_t conversationId,
                                                     const SqlChange& change) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runChange(db, "ZUConversation", change,
                                      {{"CONVERSATION_ID", sqlInt(conversationId)}});
    });
    // Only the keys of the change are logged, each followed by a semicolon, as in "DEL_FLAG;"; the
    // values are left out.
    std::string changeText;
    for (const auto& [key, value] : change)
        changeText += key + ";";
    QUENDA_LOG(1, "updateConversationById_db:conversationId=%ld,change=%s,error=%s",
               static_cast<long>(conversationId), changeText.c_str(),
               errorText(result.errorOrNull()).c_str());
    return result;
}

// The row stays in the table and both reads still return it, so callers must look at deleteFlag.
// Storing the record again with deleteFlag false makes it visible once more.
Result<void> ConversationDAO::deleteFlagConversationById(int64_t conversationId) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "update ZUConversation set DEL_FLAG = ? , UNREAD_COUNT = ? where CONVERSATION_ID = ?",
            {sqlInt(1), sqlInt(0), sqlInt(conversationId)});
    });
    QUENDA_LOG(1, "deleteFlagConversationById_db:conversationId=%ld,error=%s",
               static_cast<long>(conversationId), errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> ConversationDAO::clearFlagAllConversation() {
    // There is no where clause: every conversation is flagged and its unread count zeroed.
    const char* sql = "update ZUConversation set DEL_FLAG = ? , UNREAD_COUNT = ? ;";
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, sql, {sqlInt(1), sqlInt(0)});
    });
    QUENDA_LOG(1, "clearFlagAllConversation_db:sql=%s,error=%s", sql,
               errorText(result.errorOrNull()).c_str());
    return result;
}

ZuBMDAOConversation ConversationDAO::conversationFromDatabaseResult(const SqliteResultSet& rs) {
    ZuBMDAOConversation c;
    c.conversationId = rs.longLongIntForColumn("CONVERSATION_ID");
    // Read as unsigned and cast to the signed field; the cast keeps the bits, so a value above the
    // int64_t maximum comes out negative.
    c.charId = static_cast<int64_t>(rs.unsignedLongLongIntForColumn("CHAR_ID"));
    c.unreadCount = rs.longLongIntForColumn("UNREAD_COUNT");
    c.chatType = rs.intForColumn("CHAT_TYPE");
    c.orderValue = rs.unsignedLongLongIntForColumn("ORDER_VALUE");
    c.messageId = rs.longLongIntForColumn("MESSAGE_ID");
    c.readmessageId = rs.longLongIntForColumn("READ_MESSAGE_ID");
    c.deleteFlag = rs.boolForColumn("DEL_FLAG");
    c.s_msgid2 = rs.unsignedLongLongIntForColumn("MESSAGE_SMSGID2");
    c.sendTime = rs.dateForColumn("MESSAGE_TIME");
    auto data = ZuBMDbPorch::jsonColumnObject(rs.stringForColumn("DATA"));
    // After a read, data is an object in every case: a column that yields no JSON, or JSON of
    // another kind such as [1,2], becomes {}.
    c.data = data && data->is_object() ? std::move(*data) : nlohmann::json::object();
    return c;
}

Result<std::optional<ZuBMDAOConversation>> ConversationDAO::getConversationByCharId(
    int64_t charId, ZUBMChatType chatType) {
    // The query does not filter on DEL_FLAG, so a flagged conversation is found as well.
    return PorchAccess::readOne(
        porch_, "select * from ZUConversation where CHAR_ID = ? and CHAT_TYPE = ?",
        {sqlInt(charId), sqlInt(typeCode(chatType))}, conversationFromDatabaseResult);
}

Result<std::vector<ZuBMDAOConversation>> ConversationDAO::getAllConversations() {
    // The flag sorts before the time: rows with (flag, time) of (0,10), (1,30) and (0,20) come
    // back with times 20, 10, 30.
    return PorchAccess::readRows(porch_,
                                 "select * from ZUConversation order by DEL_FLAG asc, MESSAGE_TIME "
                                 "desc",
                                 {}, conversationFromDatabaseResult);
}

}  // namespace quenda
