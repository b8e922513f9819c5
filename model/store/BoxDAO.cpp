#include "model/store/BoxDAO.h"

#include "model/runtime/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

using StoreText::errorText;

namespace {

BoxMessageRow boxFromRow(const SqliteResultSet& rs) {
    BoxMessageRow b;
    b.uuid = rs.stringForColumn("UUID_ID");
    b.chatType = static_cast<uint32_t>(rs.intForColumn("CHAT_TYPE"));
    b.s_basemsgid = rs.longLongIntForColumn("S_BASEMSGID");
    b.sendTime = rs.dateForColumn("SEND_TIME");
    b.comment = rs.stringForColumn("COMMENT");
    b.addresseeUid = rs.longLongIntForColumn("ADDRESSEE_ID");
    b.paramDict = ZuBMDbPorch::objectFromJsonString(rs.stringForColumn("PARAM"));
    if (b.paramDict && b.paramDict->is_null())
        b.paramDict.reset();
    b.sysType = static_cast<uint32_t>(rs.intForColumn("SYSTYPE"));
    b.boxStatus = rs.intForColumn("STATUS");
    b.readStatus = rs.intForColumn("READ_STATUS");
    return b;
}

}  // namespace

bool BoxDAO::saveBoxMessage(const BoxMessageRow& m) {
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, nullptr, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZUBoxMessage (UUID_ID,CHAT_TYPE,S_BASEMSGID,SEND_TIME,"
            "ADDRESSEE_ID,COMMENT,PARAM,STATUS,SYSTYPE,READ_STATUS) values (?,?,?,?,?,?,?,?,?,?)",
            {sqlTextOrNull(m.uuid), sqlInt(m.chatType), sqlInt(m.s_basemsgid),
             m.sendTime ? SqlValue{*m.sendTime} : SqlValue{}, sqlInt(m.addresseeUid),
             sqlTextOrNull(m.comment),
             sqlText(ZuBMDbPorch::jsonStringFromObject(m.paramDict ? &*m.paramDict : nullptr)),
             sqlInt(m.boxStatus), sqlInt(m.sysType), sqlInt(0)},
            nullptr, &failure);
    });
    QUENDA_LOG(1,
               "saveBoxMessage_db:uuid=%s,s_basemsgid=%llu,sendTime=%s,addresser.uid=%lld,error=%s",
               m.uuid.value_or("(null)").c_str(), static_cast<unsigned long long>(m.s_basemsgid),
               m.sendTime ? StoreText::format("%.3f", m.sendTime->timeIntervalSince1970).c_str()
                          : "(null)",
               static_cast<long long>(m.addresseeUid), errorText(failure).c_str());
    return ok;
}

std::optional<BoxMessageRow> BoxDAO::queryBoxMessageById(const std::string& uuid) {
    ErrorPtr poolError;
    auto rows = PorchAccess::readRows(
        porch_,
        "select CHAT_TYPE,S_BASEMSGID,SEND_TIME,ADDRESSEE_ID,COMMENT,PARAM,STATUS,SYSTYPE,"
        "READ_STATUS from ZUBoxMessage where UUID_ID = ?;",
        {sqlText(uuid)}, &poolError, boxFromRow, 1);
    if (poolError && poolError->domain == kDatabasePoolErrorDomain)
        return std::nullopt;
    if (!porch_.databasePool())
        return std::nullopt;
    if (rows.empty())
        return BoxMessageRow{};
    rows.front().uuid = uuid;
    return std::move(rows.front());
}

std::vector<BoxMessageRow> BoxDAO::queryBoxMessageChatType(int32_t chatType, int32_t limitCount) {
    std::string sql =
        "select UUID_ID,CHAT_TYPE,S_BASEMSGID,SEND_TIME,ADDRESSEE_ID,COMMENT,PARAM,STATUS,SYSTYPE,"
        "READ_STATUS from ZUBoxMessage where CHAT_TYPE = ? and STATUS != 500 ORDER BY SEND_TIME "
        "DESC";
    SqlArgs args{sqlInt(chatType)};
    if (limitCount > 0) {
        sql += " limit ?";
        args.push_back(sqlInt(limitCount));
    }
    return PorchAccess::readRows(porch_, sql, args, nullptr, boxFromRow);
}

bool BoxDAO::updateMessageStatus(const std::string& uuid, int32_t status) {
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, nullptr, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, "update ZUBoxMessage set STATUS = ? where UUID_ID = ? ;",
                                      {sqlInt(status), sqlText(uuid)}, nullptr, &failure);
    });
    QUENDA_LOG(1, "updateMessageStatus_db:uuid=%s, status=%d, error=%s", uuid.c_str(), status,
               errorText(failure).c_str());
    return ok;
}

int32_t BoxDAO::queryBoxMessageUnreadCount(int32_t chatType) {
    auto rows = PorchAccess::readRows(
        porch_,
        "select count(*) as n from ZUBoxMessage where READ_STATUS = 0 and CHAT_TYPE = ? and "
        "STATUS != 500;",
        {sqlInt(chatType)}, nullptr, [](const SqliteResultSet& rs) { return rs.intForColumn("n"); },
        1);
    return rows.empty() ? 0 : rows.front();
}

bool BoxDAO::setBoxMessageReadByChatType(int32_t chatType) {
    const char* sql = "update ZUBoxMessage set READ_STATUS = 1 where CHAT_TYPE = ?;";
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, nullptr, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, sql, {sqlInt(chatType)}, nullptr, &failure);
    });
    QUENDA_LOG(1, "setBoxMessageReadByChatType_db:sql=%s,chatType=%d,error=%s", sql, chatType,
               errorText(failure).c_str());
    return ok;
}

bool BoxDAO::deleteBoxMessageByChatType(int32_t chatType) {
    const char* sql = "delete from ZUBoxMessage where CHAT_TYPE = ?;";
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, nullptr, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, sql, {sqlInt(chatType)}, nullptr, &failure);
    });
    QUENDA_LOG(1, "deleteBoxMessageByChatType_db:sql=%s,chatType=%d,error=%s", sql, chatType,
               errorText(failure).c_str());
    return ok;
}

}  // namespace quenda
