/*
 * Stores, deletes and reads the member rows of ZUMember, each tied to a character by id and type.
 * Writes run as a block on a connection that PorchAccess::write supplies, and store rows through
 * one shared insert statement and one argument builder. Reads hand PorchAccess a query and the row
 * mapper, which undoes what the argument builder did. Errors travel back as Result values, and
 * single writes are logged whether they succeed or fail.
 */
#include "model/store/MemberDAO.h"

#include <nlohmann/json.hpp>

#include "model/store/ZuBMDAOMember.h"

#include "runtime/log/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

using StoreText::errorText;

namespace {

// On a clash with a unique key SQLite deletes the old row and inserts this one, so a column
// missing from this list would fall back to its default rather than keep its old value.
constexpr const char* kInsertMember =
    "insert or replace into ZUMember (CHAR_ID,CHAR_TYPE,MEMBER_ID,MEMBER_TYPE,MEMBER_ROLE,"
    "ORDER_VALUE,DATA) values (?,?,?,?,?,?,?)";

// The values are bound by position, so their order must stay that of the column list in
// kInsertMember. A record without data passes a null pointer on to the JSON conversion.
SqlArgs memberArgs(const ZuBMDAOMember& m) {
    return {sqlInt(m.characterId),
            sqlInt(m.characterType),
            sqlInt(m.memberId),
            sqlInt(m.memberType),
            sqlInt(m.memberRole),
            sqlInt(m.orderValue),
            sqlText(ZuBMDbPorch::jsonColumnText(m.data ? &*m.data : nullptr))};
}

void logMember(const char* name, const ZuBMDAOMember& m, const ErrorPtr& failure) {
    QUENDA_LOG(1,
               "%s:characterId=%lld,characterType=%d,memberId=%lld,memberType=%d, "
               "memberRole=%d,orderValue=%lld,error=%s",
               name, static_cast<long long>(m.characterId), m.characterType,
               static_cast<long long>(m.memberId), m.memberType, m.memberRole,
               static_cast<long long>(m.orderValue), errorText(failure).c_str());
}

}  // namespace

Result<void> MemberDAO::updateMember(const ZuBMDAOMember& m) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, kInsertMember, memberArgs(m));
    });
    logMember("updateMember_db", m, result.errorOrNull());
    return result;
}

Result<void> MemberDAO::updateMemberList(const std::vector<ZuBMDAOMember>& members) {
    // The return type is spelled out because the block returns both an ErrorPtr and ok(), from
    // which no single type could be deduced.
    return PorchAccess::write(porch_, false, [&](SqliteDatabase& db) -> Result<void> {
        ErrorPtr first;
        for (const auto& m : members) {
            auto done = PorchAccess::runUpdate(db, kInsertMember, memberArgs(m));
            // A failed row does not end the loop: with rows A, B and C where B and C fail, A stays
            // written and B's error is the one answered.
            if (!done && !first)
                first = done.error();
            logMember("updateMemberList_db", m, done.errorOrNull());
        }
        if (first)
            return first;
        return ok();
    });
}

Result<void> MemberDAO::deleteMemberByMemberId(int64_t memberId, int32_t memberType, int64_t charId,
                                               ZuBMCharacterType charType) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "delete from ZUMember where MEMBER_ID = ? and MEMBER_TYPE = "
            "? and CHAR_ID = ? and CHAR_TYPE = ?",
            {sqlInt(memberId), sqlInt(memberType), sqlInt(charId), sqlInt(typeCode(charType))});
    });
    QUENDA_LOG(
        1, "deleteMemberByMemberId_db:memberId=%lld,membetType=%d,charId=%lld,charType=%d,error=%s",
        static_cast<long long>(memberId), memberType, static_cast<long long>(charId),
        typeCode(charType), errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> MemberDAO::updateMembers(const std::vector<ZuBMDAOMember>& members) {
    // Each record is a write of its own, so when the second of three fails, the first stays stored
    // and the third is not tried.
    for (const auto& m : members)
        QUENDA_TRY(updateMember(m));
    return ok();
}

Result<void> MemberDAO::deleteMembers(const std::vector<ZuBMDAOMember>& members) {
    // Only the four key fields select the row to delete; role, order value and data play no part.
    for (const auto& m : members)
        QUENDA_TRY(deleteMemberByMemberId(m.memberId, m.memberType, m.characterId,
                                          static_cast<ZuBMCharacterType>(m.characterType)));
    return ok();
}

// Columns are read by name, so the order in which "select *" yields them does not matter, but a
// renamed column must be changed here too.
ZuBMDAOMember MemberDAO::memberFromDatabaseResult(const SqliteResultSet& rs) {
    ZuBMDAOMember m;
    m.characterId = static_cast<int64_t>(rs.unsignedLongLongIntForColumn("CHAR_ID"));
    m.characterType = rs.intForColumn("CHAR_TYPE");
    m.memberId = rs.longLongIntForColumn("MEMBER_ID");
    m.memberType = rs.intForColumn("MEMBER_TYPE");
    m.memberRole = rs.intForColumn("MEMBER_ROLE");
    m.orderValue = rs.longLongIntForColumn("ORDER_VALUE");
    m.data = ZuBMDbPorch::jsonColumnObject(rs.stringForColumn("DATA"));
    return m;
}

Result<std::optional<ZuBMDAOMember>> MemberDAO::getMemberByMemberId(int64_t memberId,
                                                                    int32_t memberType,
                                                                    int64_t charId,
                                                                    ZuBMCharacterType charType) {
    return PorchAccess::readOne(
        porch_,
        "select * from ZUMember where MEMBER_ID = ? and MEMBER_TYPE "
        "= ? and CHAR_ID = ? and CHAR_TYPE = ?",
        {sqlInt(memberId), sqlInt(memberType), sqlInt(charId), sqlInt(typeCode(charType))},
        memberFromDatabaseResult);
}

Result<std::vector<ZuBMDAOMember>> MemberDAO::getAllMemberByCharId(int64_t charId,
                                                                   ZuBMCharacterType charType,
                                                                   bool orderDESC) {
    // A sort direction cannot be a bound parameter, so it is joined into the text, from two fixed
    // words only. Members with equal ORDER_VALUE come in no defined order.
    return PorchAccess::readRows(porch_,
                                 std::string("select * from ZUMember where CHAR_ID = ? and "
                                             "CHAR_TYPE = ? order by ORDER_VALUE ") +
                                     (orderDESC ? "DESC" : "ASC"),
                                 {sqlInt(charId), sqlInt(typeCode(charType))},
                                 memberFromDatabaseResult);
}

}  // namespace quenda
