/*
 * Carries rows of the old message tables into ZUMessage in two halves that share no state. The
 * reading half builds its queries in readPage, so its four readers differ only in table, id column
 * and how a row becomes a record. The writing half turns a record into a ZuBMDAOMessage, working
 * out sender, receiver and status from the old flags, and addMessage runs the insert. A caller
 * links the halves: it reads a page, inserts the records and passes the page's last id as the next
 * start.
 */
#include "model/store/KRDatabaseUpgradeHelper.h"

#include <string>

#include "model/store/PorchAccess.h"
#include "model/store/SqliteDatabase.h"

namespace quenda {

namespace {

// A page of a table, newest first: "select * from <table>[ where <id> < ?] order by <id> desc
// limit 0, ?". The table and column are this file's own names; the numbers are bound.
template <typename Convert>
auto readPage(SqliteDatabase& db, const char* table, const char* idColumn, int64_t fromMessageId,
              int64_t count, Convert&& convert) {
    std::string sql = std::string("select * from ") + table;
    SqlArgs args;
    // Paging goes by id, not by offset: with ids 9, 7, 4 and 2 and a count of 2, a start of 0
    // gives 9 and 7, a start of 7 gives 4 and 2, and a start of 2 gives an empty page.
    if (fromMessageId > 0) {
        sql += std::string(" where ") + idColumn + " < ?";
        args.push_back(sqlInt(fromMessageId));
    }
    // Values are bound in the order of the question marks, so the count has to be pushed after the
    // optional id. SQLite takes a negative limit as no limit at all.
    sql += std::string(" order by ") + idColumn + " desc limit 0, ?";
    args.push_back(sqlInt(count));
    // A read that stopped on an error gives no rows: a partial page must not pass for a whole
    // one.
    return PorchAccess::queryRows(db, sql, args, std::forward<Convert>(convert));
}

// The fields that every old message table shares.
void readCommon(const SqliteResultSet& rs, OldMessageFields& m) {
    // Columns are fetched by name, so their order in the table does not matter, but the spellings,
    // destation_uid and reservefiled included, have to match it. The row's own id is left to the
    // callers because its column differs: msg_id or receive_id.
    m.subId = rs.longLongIntForColumn("sub_id");
    m.systemMessageType = rs.intForColumn("system_msg_type");
    m.messageBody = rs.stringForColumn("msg_body");
    m.thumbnailUrl = rs.stringForColumn("thumbnail_url");
    m.inOrOut = rs.boolForColumn("in_out");
    m.readOrNot = rs.boolForColumn("read_or_not");
    m.sentStatus = rs.intForColumn("sent_status");
    m.oppositeUid = rs.longLongIntForColumn("opposite_uid");
    m.messageCTime = rs.dateForColumn("msg_ctime");
    m.messageContentType = rs.intForColumn("msg_type");
    m.s_basemsgid = rs.unsignedLongLongIntForColumn("s_basemsgid");
    m.s_msgid = rs.unsignedLongLongIntForColumn("s_msgid");
    m.c_basemsgid = rs.unsignedLongLongIntForColumn("c_basemsgid");
    m.c_msgid = rs.unsignedLongLongIntForColumn("c_msgid");
    m.destationUid = rs.longLongIntForColumn("destation_uid");
    m.reserveFiled = rs.stringForColumn("reservefiled");
}

Result<std::vector<OldMessage>> readOldMessages(SqliteDatabase& db, const char* table,
                                                int32_t chatType, int64_t fromMessageId,
                                                int64_t count) {
    return readPage(db, table, "msg_id", fromMessageId, count, [&](const SqliteResultSet& rs) {
        OldMessage m;
        m.messageId = rs.longLongIntForColumn("msg_id");
        readCommon(rs, m);
        // The type follows from the table the row came from; no column is read for it.
        m.msgChatType = chatType;
        return m;
    });
}

}  // namespace

Result<std::vector<SendMessage>> KRDatabaseUpgradeHelper::querySendingMessagesWithDBConn(
    SqliteDatabase& db, int64_t fromMessageId, int64_t count) {
    return readPage(db, "send_message", "msg_id", fromMessageId, count,
                    [](const SqliteResultSet& rs) {
                        SendMessage m;
                        m.msgId = rs.longLongIntForColumn("msg_id");
                        m.chatType = rs.intForColumn("chat_type");
                        m.toUid = rs.longLongIntForColumn("to_uid");
                        m.waitTime = static_cast<float>(rs.doubleForColumn("wait_time"));
                        return m;
                    });
}

Result<std::vector<ReceiveMessage>> KRDatabaseUpgradeHelper::queryReceivingMessagesWithDBConn(
    SqliteDatabase& db, int64_t fromMessageId, int64_t count) {
    // This table is paged by receive_id, so the next start has to be a receiveId.
    return readPage(db, "receive_message", "receive_id", fromMessageId, count,
                    [](const SqliteResultSet& rs) {
                        ReceiveMessage m;
                        m.receiveId = rs.longLongIntForColumn("receive_id");
                        m.eChatType = rs.intForColumn("echat_type");
                        m.fromUid = rs.longLongIntForColumn("from_uid");
                        m.waitTime = static_cast<float>(rs.doubleForColumn("wait_time"));
                        readCommon(rs, m);
                        return m;
                    });
}

Result<std::vector<OldMessage>> KRDatabaseUpgradeHelper::queryDoubleMessagesWithDBConn(
    SqliteDatabase& db, int64_t fromMessageId, int64_t count) {
    return readOldMessages(db, "message", 2, fromMessageId, count);
}

Result<std::vector<OldMessage>> KRDatabaseUpgradeHelper::queryGroupMessagesWithDBConn(
    SqliteDatabase& db, int64_t fromMessageId, int64_t count) {
    return readOldMessages(db, "groupmessage", 3, fromMessageId, count);
}

Result<void> KRDatabaseUpgradeHelper::insertSendingMessage(const SendMessage&, SqliteDatabase&) {
    return ok();
}

Result<void> KRDatabaseUpgradeHelper::insertReceivingMessage(const ReceiveMessage& message,
                                                             int64_t userId, SqliteDatabase& db) {
    ZuBMDAOMessage row;
    // A stored type that is neither person nor group becomes None; the row is still written, with
    // its receiver chosen as for a group.
    row.chatType = typeCode(getZuBMChatTypeByEChatType(static_cast<EChatType>(message.eChatType)));
    row.status = 4;
    row.messageBody = message.messageBody;
    row.messageCTime = message.messageCTime;
    row.subId = message.subId;
    // A true inOrOut means the other side wrote the message. With user 10 and opposite 25 in a
    // person chat, true gives from 25 to 10 and false gives from 10 to 25; in other chats the
    // receiver is destationUid either way.
    row.from = message.inOrOut ? message.oppositeUid : userId;
    if (row.chatType == typeCode(ZUBMChatType::Person))
        row.to = message.inOrOut ? userId : message.oppositeUid;
    else
        row.to = message.destationUid;
    row.s_basemsgid = message.s_basemsgid;
    row.s_msgid = message.s_msgid;
    row.c_basemsgid = message.c_basemsgid;
    row.c_msgid = message.c_msgid;
    return addMessage(row, db);
}

Result<void> KRDatabaseUpgradeHelper::insertMessage(const OldMessage& message, int64_t userId,
                                                    ZUBMChatType chatType, SqliteDatabase& db) {
    ZuBMDAOMessage row;
    // The chatType argument decides both the stored type and the receiver below;
    // message.msgChatType is not consulted, so the caller has to pass the type that fits the
    // record.
    row.chatType = typeCode(chatType);
    row.status = getMessageStatusBySentStatus(message.sentStatus, message.readOrNot);
    row.messageBody = message.messageBody;
    row.messageCTime = message.messageCTime;
    row.subId = message.subId;
    row.from = message.inOrOut ? message.oppositeUid : userId;
    if (chatType == ZUBMChatType::Person)
        row.to = message.inOrOut ? userId : message.oppositeUid;
    else
        row.to = message.destationUid;
    row.s_basemsgid = message.s_basemsgid;
    row.s_msgid = message.s_msgid;
    row.c_basemsgid = message.c_basemsgid;
    row.c_msgid = message.c_msgid;
    return addMessage(row, db);
}

Result<void> KRDatabaseUpgradeHelper::addMessage(ZuBMDAOMessage& message, SqliteDatabase& db) {
    // The twelve values follow the column list one for one, so both have to change together.
    // s_msgid2 goes in with the record's initial value, since neither inserter sets it. On failure
    // the macro returns here and messageId stays as it was.
    QUENDA_TRY(PorchAccess::runUpdate(
        db,
        "insert into ZUMessage (SUB_ID,CHAT_TYPE,FROM_CHAR,TO_CHAR,S_BASEMSGID,S_MSGID,S_MSGID2,"
        "C_BASEMSGID,C_MSGID,MESSAGE_BODY,MESSAGE_CTIME,STATUS) values (?,?,?,?,?,?,?,?,?,?,?,?)",
        {sqlInt(message.subId), sqlInt(message.chatType), sqlInt(message.from), sqlInt(message.to),
         sqlUnsigned(message.s_basemsgid), sqlUnsigned(message.s_msgid),
         sqlUnsigned(message.s_msgid2), sqlUnsigned(message.c_basemsgid),
         sqlUnsigned(message.c_msgid), sqlTextOrNull(message.messageBody),
         message.messageCTime ? SqlValue{*message.messageCTime} : SqlValue{},
         sqlInt(message.status)}));
    // SQLite keeps this id per connection, so it has to be read before another insert runs on db.
    message.messageId = db.lastInsertRowId();
    return ok();
}

ZUBMChatType KRDatabaseUpgradeHelper::getZuBMChatTypeByEChatType(EChatType eChatType) {
    switch (eChatType) {
        case EChatType::Person:
            return ZUBMChatType::Person;
        case EChatType::Group:
            return ZUBMChatType::Group;
        default:
            return ZUBMChatType::None;
    }
}

int32_t KRDatabaseUpgradeHelper::getMessageStatusBySentStatus(int32_t sentStatus, bool readOrNot) {
    // Tested first, so that a failed send stays failed even when flagged as read: (5, true) gives
    // 3, while (1, true) gives 6 and (1, false) gives 2.
    if (sentStatus == 5)
        return 3;
    return readOrNot ? 6 : 2;
}

}  // namespace quenda
