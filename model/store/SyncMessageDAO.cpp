/*
 * Keeps the top and bottom markers of synced stretches in ZUSyncMessage and finds the markers
 * around a given message. Writes run inside PorchAccess::write and log their outcome afterwards,
 * whether or not they succeeded. Lookups go through firstRow, which turns at most one row into a
 * record. Methods that take both a server id and a time build their condition with
 * appendMessageCondition, so a message with neither is caught before the database is asked.
 */
#include "model/store/SyncMessageDAO.h"

#include "runtime/log/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"

namespace quenda {

using StoreText::errorText;

namespace {

// " and <S_MSGID2 or MESSAGE_CTIME> <op> ?" for the message, its value appended to the
// arguments; nothing for a message named by neither.
bool appendMessageCondition(std::string& sql, SqlArgs& args, int64_t messageId, int64_t msgTime,
                            const char* op) {
    // The id is tested first and wins: a message with id 500 and time 1700 is matched by S_MSGID2
    // against 500, and its time is not compared at all.
    if (messageId > 0) {
        // The operator becomes part of the SQL text, so callers pass a fixed one such as "<",
        // while the value is bound. Text and argument are appended together, which keeps the
        // placeholders and the arguments in the same order.
        sql += std::string(" and S_MSGID2 ") + op + " ?";
        args.push_back(sqlInt(messageId));
        return true;
    }
    if (msgTime > 0) {
        sql += std::string(" and MESSAGE_CTIME ") + op + " ?";
        args.push_back(sqlInt(msgTime));
        return true;
    }
    // Nothing has been appended at this point, so a caller must check the result: its statement
    // would otherwise cover far more rows than one message.
    return false;
}

// Made without asking the database, but in the SQLite error domain, so callers and the log line
// handle it like a failed statement.
ErrorPtr unnamedMessage() {
    return makeError(kSqliteErrorDomain, 21, "the message has neither a server id nor a time");
}

}  // namespace

Result<void> SyncMessageDAO::addSyncMessage(const ZuBMDAOSyncMessage& m) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // Where a unique key of the table already holds the same values, SQLite replaces the old
        // row instead of failing.
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZUSyncMessage (S_MSGID2,CHAT_TYPE,OPPOSITE_ID,MESSAGE_CTIME,"
            "MESSAGE_POSITION) values (?,?,?,?,?)",
            {sqlInt(m.s_msgid2), sqlInt(m.chatType), sqlInt(m.oppositeId), sqlInt(m.messageCTime),
             sqlInt(m.messagePos)});
    });
    // Logged after the write so that the line carries its outcome.
    QUENDA_LOG(1,
               "addSyncMessage_db:s_msgid2=%lld,chatType=%d,oppositeId=%lld,messageCTime=%lld, "
               "messagePos=%d,error=%s",
               static_cast<long long>(m.s_msgid2), m.chatType, static_cast<long long>(m.oppositeId),
               static_cast<long long>(m.messageCTime), m.messagePos,
               errorText(result.errorOrNull()).c_str());
    return result;
}

// Static, so that firstRow can hand it over as the row converter. Columns are fetched by name,
// which makes the "select *" queries independent of the column order.
ZuBMDAOSyncMessage SyncMessageDAO::syncMessageFromDatabaseResult(const SqliteResultSet& rs) {
    ZuBMDAOSyncMessage m;
    m.s_msgid2 = rs.longLongIntForColumn("S_MSGID2");
    m.chatType = rs.intForColumn("CHAT_TYPE");
    // The cast keeps the 64 bits as they are, so a peer id above the signed maximum comes out
    // negative.
    m.oppositeId = static_cast<int64_t>(rs.unsignedLongLongIntForColumn("OPPOSITE_ID"));
    m.messageCTime = rs.longLongIntForColumn("MESSAGE_CTIME");
    m.messagePos = rs.intForColumn("MESSAGE_POSITION");
    return m;
}

namespace {

Result<std::optional<ZuBMDAOSyncMessage>> firstRow(ZuBMDbPorch& porch, const std::string& sql,
                                                   const SqlArgs& args) {
    return PorchAccess::readOne(porch, sql, args, SyncMessageDAO::syncMessageFromDatabaseResult);
}

}  // namespace

Result<std::optional<ZuBMDAOSyncMessage>> SyncMessageDAO::getFirstSyncMessageAfterId(
    int64_t s_msgid2) {
    // Ascending order with a limit of one picks the nearest greater id: with markers 10, 20 and
    // 30, asking after 10 gives 20. The comparison is strict, so a marker at the id itself is not
    // returned.
    return firstRow(
        porch_, "select * from ZUSyncMessage where S_MSGID2 > ? order by S_MSGID2 asc limit 0,1",
        {sqlInt(s_msgid2)});
}

Result<std::optional<ZuBMDAOSyncMessage>> SyncMessageDAO::getFirstSyncMessageBeforeId(
    int64_t s_msgid2) {
    // The order must be descending here. With markers 10, 20 and 30, asking before 30 gives 20;
    // ascending order would give 10.
    return firstRow(
        porch_, "select * from ZUSyncMessage where S_MSGID2 < ? order by S_MSGID2 desc limit 0,1",
        {sqlInt(s_msgid2)});
}

Result<void> SyncMessageDAO::deleteMessageById(int64_t messageId, int64_t msgTime, int64_t opposite,
                                               int32_t pos) {
    // The peer condition comes first because the helper's text starts with " and", which needs a
    // condition before it.
    std::string sql = "delete from ZUSyncMessage where OPPOSITE_ID = ?";
    SqlArgs args{sqlInt(opposite)};
    // Both branches leave their outcome here, so the one log line below also reports a refused
    // delete.
    Result<void> result = ok();
    if (!appendMessageCondition(sql, args, messageId, msgTime, "=")) {
        // Without a message every marker of the peer would match: nothing is deleted.
        result = unnamedMessage();
    } else {
        // With a position of 0 or less the top and the bottom marker of the message are both
        // deleted.
        if (pos > 0) {
            sql += " and MESSAGE_POSITION = ?";
            args.push_back(sqlInt(pos));
        }
        result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
            return PorchAccess::runUpdate(db, sql, args);
        });
    }
    QUENDA_LOG(
        1,
        "deleteMessageById_db:messageId=%lld,msgTime=%lld,oppositeId=%lld,messagePos=%d,error=%s",
        static_cast<long long>(messageId), static_cast<long long>(msgTime),
        static_cast<long long>(opposite), pos, errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> SyncMessageDAO::deleteMessagesBetweenId(int64_t topId, int64_t bottomId,
                                                     int64_t opposite, ZUBMChatType chatType) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // Takes the inner ends out of a range so that it reads as one stretch. With topId 100 and
        // bottomId 50, the markers at 51 to 99 go, along with a bottom marker at 100 and a top
        // marker at 50. The top marker at 100 and the bottom marker at 50 stay as the outer ends.
        // If both ids are equal nothing matches, since one row cannot hold both positions.
        return PorchAccess::runUpdate(
            db,
            "delete from ZUSyncMessage where (OPPOSITE_ID = ? and CHAT_TYPE = ? and (S_MSGID2 < ? "
            "or (S_MSGID2 = ? and MESSAGE_POSITION = ?)) and (S_MSGID2 > ? or (S_MSGID2 = ? and "
            "MESSAGE_POSITION = ?)))",
            {sqlInt(opposite), sqlInt(typeCode(chatType)), sqlInt(topId), sqlInt(topId),
             sqlInt(kBottom), sqlInt(bottomId), sqlInt(bottomId), sqlInt(kTop)});
    });
    QUENDA_LOG(
        1,
        "deleteMessagesBetweenId_db:topId=%lld,bottomId=%lld,oppositeId=%lld,chatType=%d,error=%s",
        static_cast<long long>(topId), static_cast<long long>(bottomId),
        static_cast<long long>(opposite), typeCode(chatType),
        errorText(result.errorOrNull()).c_str());
    return result;
}

Result<int64_t> SyncMessageDAO::getMessageTimeById(int64_t s_msgid2, int64_t opposite,
                                                   ZUBMChatType chatType) {
    QUENDA_TRY_ASSIGN(
        auto row, firstRow(porch_,
                           "select * from ZUSyncMessage where S_MSGID2 = ? and OPPOSITE_ID = ? and "
                           "CHAT_TYPE = ?",
                           {sqlInt(s_msgid2), sqlInt(opposite), sqlInt(typeCode(chatType))}));
    // A marker stored with time 0 gives the same answer as no marker.
    return row ? row->messageCTime : int64_t{0};
}

Result<int32_t> SyncMessageDAO::getMessagePositionById(int64_t messageId, int64_t msgTime,
                                                       int64_t opposite, ZUBMChatType chatType) {
    std::string sql = "select * from ZUSyncMessage where OPPOSITE_ID = ? and CHAT_TYPE = ?";
    SqlArgs args{sqlInt(opposite), sqlInt(typeCode(chatType))};
    // A message named by neither id nor time answers 0 without a read, the same as a message
    // without a marker. deleteMessageById reports an error in that case.
    if (!appendMessageCondition(sql, args, messageId, msgTime, "="))
        return int32_t{0};
    QUENDA_TRY_ASSIGN(auto row, firstRow(porch_, sql, args));
    return row ? row->messagePos : int32_t{0};
}

Result<std::optional<ZuBMDAOSyncMessage>> SyncMessageDAO::getFirstOlderMessageById(
    int64_t messageId, int64_t msgTime, int32_t position, int64_t opposite, ZUBMChatType chatType) {
    std::string sql =
        "select * from ZUSyncMessage where MESSAGE_POSITION = ? and OPPOSITE_ID = ? and "
        "CHAT_TYPE = ?";
    SqlArgs args{sqlInt(position), sqlInt(opposite), sqlInt(typeCode(chatType))};
    // The strict "<" keeps the message's own marker out of the result.
    if (!appendMessageCondition(sql, args, messageId, msgTime, "<"))
        return std::optional<ZuBMDAOSyncMessage>();
    // Descending order picks the closest older marker: with 10, 20 and 30 stored, asking for id 30
    // gives 20. The sort is by server id even when the condition compares times.
    sql += " order by S_MSGID2 desc limit 0,1";
    return firstRow(porch_, sql, args);
}

Result<std::optional<ZuBMDAOSyncMessage>> SyncMessageDAO::getFirstNewerBottomMessageById(
    int64_t messageId, int64_t msgTime, int64_t opposite, ZUBMChatType chatType) {
    std::string sql =
        "select * from ZUSyncMessage where MESSAGE_POSITION = ? and OPPOSITE_ID = ? and "
        "CHAT_TYPE = ?";
    SqlArgs args{sqlInt(kBottom), sqlInt(opposite), sqlInt(typeCode(chatType))};
    if (!appendMessageCondition(sql, args, messageId, msgTime, ">"))
        return std::optional<ZuBMDAOSyncMessage>();
    // With ">" the same descending order picks the farthest marker, not the nearest: with bottom
    // markers 20, 30 and 40, asking for id 10 gives 40.
    sql += " order by S_MSGID2 desc limit 0,1";
    return firstRow(porch_, sql, args);
}

}  // namespace quenda
