/*
 * Stores, lists, counts and deletes notify-box messages, with one SQL statement per method run
 * through PorchAccess on the porch given at construction. Writes log their outcome and hand the
 * result to the caller, while reads turn failures into neutral values such as an empty list or 0.
 * Box status and read status are separate columns: updateMessageStatus changes the first,
 * setBoxMessageReadByChatType the second, and saving a message sets both.
 */
#include "model/store/BoxDAO.h"

#include <nlohmann/json.hpp>

#include "model/store/BoxMessageRow.h"

#include "runtime/log/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

using StoreText::errorText;

namespace {

// Columns are looked up by name, so the order in a select does not matter, but a renamed or
// aliased column would no longer be found. Both message queries share this mapping.
BoxMessageRow boxFromRow(const SqliteResultSet& rs) {
    BoxMessageRow b;
    b.uuid = rs.stringForColumn("UUID_ID");
    b.chatType = static_cast<uint32_t>(rs.intForColumn("CHAT_TYPE"));
    b.s_basemsgid = rs.longLongIntForColumn("S_BASEMSGID");
    b.sendTime = rs.dateForColumn("SEND_TIME");
    b.comment = rs.stringForColumn("COMMENT");
    b.addresseeUid = rs.longLongIntForColumn("ADDRESSEE_ID");
    b.paramDict = ZuBMDbPorch::jsonColumnObject(rs.stringForColumn("PARAM"));
    // A stored JSON null is treated as no parameters, so callers need only test for presence.
    if (b.paramDict && b.paramDict->is_null())
        b.paramDict.reset();
    b.sysType = static_cast<uint32_t>(rs.intForColumn("SYSTYPE"));
    b.boxStatus = rs.intForColumn("STATUS");
    b.readStatus = rs.intForColumn("READ_STATUS");
    return b;
}

}  // namespace

// The bound values must follow the column list exactly, with STATUS before SYSTYPE. The last one
// is a literal 0 for READ_STATUS, so the message's own readStatus is ignored: saving a message
// that was already read makes it count as unread again.
Result<void> BoxDAO::saveBoxMessage(const BoxMessageRow& m) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZUBoxMessage (UUID_ID,CHAT_TYPE,S_BASEMSGID,SEND_TIME,"
            "ADDRESSEE_ID,COMMENT,PARAM,STATUS,SYSTYPE,READ_STATUS) values (?,?,?,?,?,?,?,?,?,?)",
            {sqlTextOrNull(m.uuid), sqlInt(m.chatType), sqlInt(m.s_basemsgid),
             m.sendTime ? SqlValue{*m.sendTime} : SqlValue{}, sqlInt(m.addresseeUid),
             sqlTextOrNull(m.comment),
             sqlText(ZuBMDbPorch::jsonColumnText(m.paramDict ? &*m.paramDict : nullptr)),
             sqlInt(m.boxStatus), sqlInt(m.sysType), sqlInt(0)});
    });
    QUENDA_LOG(1,
               "saveBoxMessage_db:uuid=%s,s_basemsgid=%llu,sendTime=%s,addresser.uid=%lld,error=%s",
               m.uuid.value_or("(null)").c_str(), static_cast<unsigned long long>(m.s_basemsgid),
               m.sendTime ? StoreText::format("%.3f", m.sendTime->timeIntervalSince1970).c_str()
                          : "(null)",
               static_cast<long long>(m.addresseeUid), errorText(result.errorOrNull()).c_str());
    return result;
}

std::optional<BoxMessageRow> BoxDAO::queryBoxMessageById(const std::string& uuid) {
    auto row = PorchAccess::readOne(
        porch_,
        "select CHAT_TYPE,S_BASEMSGID,SEND_TIME,ADDRESSEE_ID,COMMENT,PARAM,STATUS,SYSTYPE,"
        "READ_STATUS from ZUBoxMessage where UUID_ID = ?;",
        {sqlText(uuid)}, boxFromRow);
    // Only an error from the connection pool's domain is reported as "nothing". Another SQL
    // failure ends in the same empty record as an unknown UUID, so callers check uuid to learn
    // whether a row was found.
    if (!row.ok() && row.error()->domain == kDatabasePoolErrorDomain)
        return std::nullopt;
    if (!row.ok() || !row->has_value())
        return BoxMessageRow{};
    (*row)->uuid = uuid;
    return std::move(**row);
}

// The 500 in the SQL is the value of kIgnoredStatus written out; the two must change together,
// here and in the unread count.
std::vector<BoxMessageRow> BoxDAO::queryBoxMessageChatType(ZUBMChatType chatType,
                                                           int32_t limitCount) {
    std::string sql =
        "select UUID_ID,CHAT_TYPE,S_BASEMSGID,SEND_TIME,ADDRESSEE_ID,COMMENT,PARAM,STATUS,SYSTYPE,"
        "READ_STATUS from ZUBoxMessage where CHAT_TYPE = ? and STATUS != 500 ORDER BY SEND_TIME "
        "DESC";
    SqlArgs args{sqlInt(typeCode(chatType))};
    // The placeholder and its argument are added together and in this order, since binding goes by
    // position: chat type first, limit second. Zero or a negative limit returns all matching rows.
    if (limitCount > 0) {
        sql += " limit ?";
        args.push_back(sqlInt(limitCount));
    }
    // A failed read gives an empty list, which callers cannot tell from a box without messages.
    return PorchAccess::readRows(porch_, sql, args, boxFromRow)
        .valueOr(std::vector<BoxMessageRow>());
}

// Leaves READ_STATUS alone. Setting 500 takes the message out of the list and the unread count
// while its row stays, and setting another status brings it back.
Result<void> BoxDAO::updateMessageStatus(const std::string& uuid, int32_t status) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, "update ZUBoxMessage set STATUS = ? where UUID_ID = ? ;",
                                      {sqlInt(status), sqlText(uuid)});
    });
    QUENDA_LOG(1, "updateMessageStatus_db:uuid=%s, status=%d, error=%s", uuid.c_str(), status,
               errorText(result.errorOrNull()).c_str());
    return result;
}

// Uses the same status filter as the list, so the number covers only messages the list can show:
// with three unread rows of a type, one of them at 500, the answer is 2.
int32_t BoxDAO::queryBoxMessageUnreadCount(ZUBMChatType chatType) {
    auto row = PorchAccess::readOne(
        porch_,
        "select count(*) as n from ZUBoxMessage where READ_STATUS = 0 and CHAT_TYPE = ? and "
        "STATUS != 500;",
        {sqlInt(typeCode(chatType))},
        [](const SqliteResultSet& rs) { return rs.intForColumn("n"); });
    // Two fallbacks in a row: a failed read becomes an empty optional, and an empty optional
    // becomes 0.
    return row.valueOr(std::optional<int32_t>()).value_or(0);
}

// There is no status filter, so ignored rows are marked read too; one that later gets another
// status does not come back as unread.
Result<void> BoxDAO::setBoxMessageReadByChatType(ZUBMChatType chatType) {
    const char* sql = "update ZUBoxMessage set READ_STATUS = 1 where CHAT_TYPE = ?;";
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, sql, {sqlInt(typeCode(chatType))});
    });
    QUENDA_LOG(1, "setBoxMessageReadByChatType_db:sql=%s,chatType=%d,error=%s", sql,
               typeCode(chatType), errorText(result.errorOrNull()).c_str());
    return result;
}

// Removes the ignored rows of this chat type along with the visible ones; other chat types are
// untouched.
Result<void> BoxDAO::deleteBoxMessageByChatType(ZUBMChatType chatType) {
    const char* sql = "delete from ZUBoxMessage where CHAT_TYPE = ?;";
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, sql, {sqlInt(typeCode(chatType))});
    });
    QUENDA_LOG(1, "deleteBoxMessageByChatType_db:sql=%s,chatType=%d,error=%s", sql,
               typeCode(chatType), errorText(result.errorOrNull()).c_str());
    return result;
}

}  // namespace quenda
