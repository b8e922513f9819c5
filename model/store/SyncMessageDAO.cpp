#include "model/store/SyncMessageDAO.h"

#include "model/runtime/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"

namespace quenda {

using StoreText::errorText;

namespace {

// " and <S_MSGID2 or MESSAGE_CTIME> <op> ?" for the message, its value appended to the
// arguments; nothing for a message named by neither.
bool appendMessageCondition(std::string& sql, SqlArgs& args, int64_t messageId, int64_t msgTime,
                            const char* op) {
    if (messageId > 0) {
        sql += std::string(" and S_MSGID2 ") + op + " ?";
        args.push_back(sqlInt(messageId));
        return true;
    }
    if (msgTime > 0) {
        sql += std::string(" and MESSAGE_CTIME ") + op + " ?";
        args.push_back(sqlInt(msgTime));
        return true;
    }
    return false;
}

ErrorPtr unnamedMessage() {
    return makeError(kSqliteErrorDomain, 21, "the message has neither a server id nor a time");
}

}  // namespace

bool SyncMessageDAO::addSyncMessage(const ZuBMDAOSyncMessage& m, ErrorPtr* error) {
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZUSyncMessage (S_MSGID2,CHAT_TYPE,OPPOSITE_ID,MESSAGE_CTIME,"
            "MESSAGE_POSITION) values (?,?,?,?,?)",
            {sqlInt(m.s_msgid2), sqlInt(m.chatType), sqlInt(m.oppositeId), sqlInt(m.messageCTime),
             sqlInt(m.messagePos)},
            error, &failure);
    });
    QUENDA_LOG(1,
               "addSyncMessage_db:s_msgid2=%lld,chatType=%d,oppositeId=%lld,messageCTime=%lld, "
               "messagePos=%d,error=%s",
               static_cast<long long>(m.s_msgid2), m.chatType, static_cast<long long>(m.oppositeId),
               static_cast<long long>(m.messageCTime), m.messagePos, errorText(failure).c_str());
    return ok;
}

ZuBMDAOSyncMessage SyncMessageDAO::syncMessageFromDatabaseResult(const SqliteResultSet& rs) {
    ZuBMDAOSyncMessage m;
    m.s_msgid2 = rs.longLongIntForColumn("S_MSGID2");
    m.chatType = rs.intForColumn("CHAT_TYPE");
    m.oppositeId = static_cast<int64_t>(rs.unsignedLongLongIntForColumn("OPPOSITE_ID"));
    m.messageCTime = rs.longLongIntForColumn("MESSAGE_CTIME");
    m.messagePos = rs.intForColumn("MESSAGE_POSITION");
    return m;
}

namespace {

template <typename Porch>
std::optional<ZuBMDAOSyncMessage> firstRow(Porch& porch, const std::string& sql,
                                           const SqlArgs& args, ErrorPtr* error) {
    auto rows = PorchAccess::readRows(porch, sql, args, error,
                                      SyncMessageDAO::syncMessageFromDatabaseResult, 1);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

}  // namespace

std::optional<ZuBMDAOSyncMessage> SyncMessageDAO::getFirstSyncMessageAfterId(int64_t s_msgid2,
                                                                             ErrorPtr* error) {
    return firstRow(
        porch_, "select * from ZUSyncMessage where S_MSGID2 > ? order by S_MSGID2 asc limit 0,1",
        {sqlInt(s_msgid2)}, error);
}

std::optional<ZuBMDAOSyncMessage> SyncMessageDAO::getFirstSyncMessageBeforeId(int64_t s_msgid2,
                                                                              ErrorPtr* error) {
    return firstRow(
        porch_, "select * from ZUSyncMessage where S_MSGID2 < ? order by S_MSGID2 desc limit 0,1",
        {sqlInt(s_msgid2)}, error);
}

bool SyncMessageDAO::deleteMessageById(int64_t messageId, int64_t msgTime, int64_t opposite,
                                       int32_t pos, ErrorPtr* error) {
    std::string sql = "delete from ZUSyncMessage where OPPOSITE_ID = ?";
    SqlArgs args{sqlInt(opposite)};
    ErrorPtr failure;
    bool ok = false;
    if (!appendMessageCondition(sql, args, messageId, msgTime, "=")) {
        // Without a message every marker of the peer would match: nothing is deleted.
        failure = unnamedMessage();
        if (error)
            *error = failure;
    } else {
        if (pos > 0) {
            sql += " and MESSAGE_POSITION = ?";
            args.push_back(sqlInt(pos));
        }
        ok = PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
            return PorchAccess::runUpdate(db, sql, args, error, &failure);
        });
    }
    QUENDA_LOG(
        1,
        "deleteMessageById_db:messageId=%lld,msgTime=%lld,oppositeId=%lld,messagePos=%d,error=%s",
        static_cast<long long>(messageId), static_cast<long long>(msgTime),
        static_cast<long long>(opposite), pos, errorText(failure).c_str());
    return ok;
}

bool SyncMessageDAO::deleteMessagesBetweenId(int64_t topId, int64_t bottomId, int64_t opposite,
                                             int32_t chatType, ErrorPtr* error) {
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "delete from ZUSyncMessage where (OPPOSITE_ID = ? and CHAT_TYPE = ? and (S_MSGID2 < ? "
            "or (S_MSGID2 = ? and MESSAGE_POSITION = ?)) and (S_MSGID2 > ? or (S_MSGID2 = ? and "
            "MESSAGE_POSITION = ?)))",
            {sqlInt(opposite), sqlInt(chatType), sqlInt(topId), sqlInt(topId), sqlInt(kBottom),
             sqlInt(bottomId), sqlInt(bottomId), sqlInt(kTop)},
            error, &failure);
    });
    QUENDA_LOG(
        1,
        "deleteMessagesBetweenId_db:topId=%lld,bottomId=%lld,oppositeId=%lld,chatType=%d,error=%s",
        static_cast<long long>(topId), static_cast<long long>(bottomId),
        static_cast<long long>(opposite), chatType, errorText(failure).c_str());
    return ok;
}

int64_t SyncMessageDAO::getMessageTimeById(int64_t s_msgid2, int64_t opposite, int32_t chatType,
                                           ErrorPtr* error) {
    auto row = firstRow(
        porch_,
        "select * from ZUSyncMessage where S_MSGID2 = ? and OPPOSITE_ID = ? and CHAT_TYPE = ?",
        {sqlInt(s_msgid2), sqlInt(opposite), sqlInt(chatType)}, error);
    return row ? row->messageCTime : 0;
}

int32_t SyncMessageDAO::getMessagePositionById(int64_t messageId, int64_t msgTime, int64_t opposite,
                                               int32_t chatType, ErrorPtr* error) {
    std::string sql = "select * from ZUSyncMessage where OPPOSITE_ID = ? and CHAT_TYPE = ?";
    SqlArgs args{sqlInt(opposite), sqlInt(chatType)};
    if (!appendMessageCondition(sql, args, messageId, msgTime, "="))
        return 0;
    auto row = firstRow(porch_, sql, args, error);
    return row ? row->messagePos : 0;
}

std::optional<ZuBMDAOSyncMessage> SyncMessageDAO::getFirstOlderMessageById(
    int64_t messageId, int64_t msgTime, int32_t position, int64_t opposite, int32_t chatType,
    ErrorPtr* error) {
    std::string sql =
        "select * from ZUSyncMessage where MESSAGE_POSITION = ? and OPPOSITE_ID = ? and "
        "CHAT_TYPE = ?";
    SqlArgs args{sqlInt(position), sqlInt(opposite), sqlInt(chatType)};
    if (!appendMessageCondition(sql, args, messageId, msgTime, "<"))
        return std::nullopt;
    sql += " order by S_MSGID2 desc limit 0,1";
    return firstRow(porch_, sql, args, error);
}

std::optional<ZuBMDAOSyncMessage> SyncMessageDAO::getFirstNewerBottomMessageById(
    int64_t messageId, int64_t msgTime, int64_t opposite, int32_t chatType, ErrorPtr* error) {
    std::string sql =
        "select * from ZUSyncMessage where MESSAGE_POSITION = ? and OPPOSITE_ID = ? and "
        "CHAT_TYPE = ?";
    SqlArgs args{sqlInt(kBottom), sqlInt(opposite), sqlInt(chatType)};
    if (!appendMessageCondition(sql, args, messageId, msgTime, ">"))
        return std::nullopt;
    sql += " order by S_MSGID2 desc limit 0,1";
    return firstRow(porch_, sql, args, error);
}

}  // namespace quenda
