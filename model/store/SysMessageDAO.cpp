/*
 * Stores the messages of the system chat in ZUSysMessage and reads them back by id or by status.
 * An insert leaves the id to the database and copies it into the caller's record, and the later
 * update, delete and lookup by id depend on that value. Writes run inside PorchAccess::write and
 * log their outcome, while reads turn their rows into records with sysMessageFromDatabaseResult.
 */
#include "model/store/SysMessageDAO.h"

#include "runtime/log/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"

namespace quenda {

using StoreText::errorText;

Result<void> SysMessageDAO::addSysMessage(ZuBMDAOSysMessage& m) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // MESSAGE_ID is not among the columns, so the record's own id is ignored on the way in.
        // The new id is read on the same connection, straight after the insert and still inside
        // the write, before another insert can change it. A missing time is bound as an empty
        // value, which keeps it apart from a time of zero.
        auto done = PorchAccess::runUpdate(
            db,
            "insert into ZUSysMessage (SYSMSG_TYPE,REQUEST_ID,MESSAGE_BODY,MESSAGE_CTIME,RESULT,"
            "STATUS,S_BASEMSGID,APPER_CHAR,ACCER_CHAR) values (?,?,?,?,?,?,?,?,?)",
            {sqlInt(m.sysMsgType), sqlTextOrNull(m.requestId), sqlTextOrNull(m.messageBody),
             m.messageCTime ? SqlValue{*m.messageCTime} : SqlValue{}, sqlInt(m.result),
             sqlInt(m.status), sqlUnsigned(m.s_basemsgid), sqlInt(m.apper), sqlInt(m.accer)});
        // Only a successful insert gives the record an id, never an unrelated row's.
        if (done.ok())
            m.messageId = db.lastInsertRowId();
        return done;
    });
    QUENDA_LOG(1,
               "addSysMessage_db:sysMsgType=%d,requestId=%s,messageCTime＝%s,result＝%d,status=%d,"
               "s_basemsgid=%llu,apper=%lld,accer=%lld,error=%s",
               m.sysMsgType, m.requestId.value_or("(null)").c_str(),
               m.messageCTime
                   ? StoreText::format("%.3f", m.messageCTime->timeIntervalSince1970).c_str()
                   : "(null)",
               m.result, m.status, static_cast<unsigned long long>(m.s_basemsgid),
               static_cast<long long>(m.apper), static_cast<long long>(m.accer),
               errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> SysMessageDAO::updateSysMessageById(int64_t messageId, const SqlChange& change) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // The caller decides which columns change, so runChange builds the statement, and
        // changeText renders the same change for the log line.
        return PorchAccess::runChange(db, "ZUSysMessage", change,
                                      {{"MESSAGE_ID", sqlInt(messageId)}});
    });
    QUENDA_LOG(1, "updateSysMessageById_db:messageId=%lld,change=%s,error=%s",
               static_cast<long long>(messageId), PorchAccess::changeText(change).c_str(),
               errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> SysMessageDAO::deleteSysMessageById(int64_t messageId) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // An id without a row makes the delete match nothing, which SQL does not count as an
        // error.
        return PorchAccess::runUpdate(db, "delete from ZUSysMessage where MESSAGE_ID = ?",
                                      {sqlInt(messageId)});
    });
    QUENDA_LOG(1, "deleteSysMessageById_db:messageId=%lld,error=%s",
               static_cast<long long>(messageId), errorText(result.errorOrNull()).c_str());
    return result;
}

// Passed as the row converter by the single lookup and the list query alike, so a new column has
// to be added both here and in the insert.
ZuBMDAOSysMessage SysMessageDAO::sysMessageFromDatabaseResult(const SqliteResultSet& rs) {
    ZuBMDAOSysMessage m;
    m.messageId = rs.longLongIntForColumn("MESSAGE_ID");
    m.sysMsgType = rs.intForColumn("SYSMSG_TYPE");
    m.requestId = rs.stringForColumn("REQUEST_ID");
    m.messageBody = rs.stringForColumn("MESSAGE_BODY");
    m.messageCTime = rs.dateForColumn("MESSAGE_CTIME");
    m.result = rs.intForColumn("RESULT");
    m.status = rs.intForColumn("STATUS");
    m.s_basemsgid = rs.unsignedLongLongIntForColumn("S_BASEMSGID");
    // Both values are read as unsigned and cast to the signed fields with their 64 bits kept, so a
    // reading of 18446744073709551615 becomes -1. S_BASEMSGID needs no cast because its field is
    // unsigned.
    m.apper = static_cast<int64_t>(rs.unsignedLongLongIntForColumn("APPER_CHAR"));
    m.accer = static_cast<int64_t>(rs.unsignedLongLongIntForColumn("ACCER_CHAR"));
    return m;
}

Result<std::optional<ZuBMDAOSysMessage>> SysMessageDAO::getSysMessageById(int64_t messageId) {
    return PorchAccess::readOne(porch_, "select * from ZUSysMessage where MESSAGE_ID = ?",
                                {sqlInt(messageId)}, sysMessageFromDatabaseResult);
}

Result<std::vector<ZuBMDAOSysMessage>> SysMessageDAO::getAllSysMessageByStatus(int32_t status) {
    std::string sql = "select * from ZUSysMessage";
    SqlArgs args;
    // The clause and its argument are added together. Status 3 gives "where STATUS = ?" with one
    // argument; 0 or -1 gives neither, so placeholders and arguments still match.
    if (status > 0) {
        sql += " where STATUS = ?";
        args.push_back(sqlInt(status));
    }
    // The leading space separates this from the table name or the status clause. The limit applies
    // after the sort: of 250 matching rows, the 100 with the smallest base ids come back and the
    // other 150 are left out.
    sql += " order by S_BASEMSGID limit 0,100";
    return PorchAccess::readRows(porch_, sql, args, sysMessageFromDatabaseResult);
}

Result<std::vector<ZuBMDAOSysMessage>> SysMessageDAO::getAllSysMessageWithError() {
    // The value -1 switches the status filter off, so rows of every status are returned, still
    // sorted by base id and limited to 100. RESULT is not tested.
    return getAllSysMessageByStatus(-1);
}

}  // namespace quenda
