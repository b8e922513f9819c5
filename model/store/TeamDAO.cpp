/*
 * Keeps teams in ZUTeam and lists them by type and parent. Changing and deleting address a row by
 * team id together with team type. Writes run inside PorchAccess::write and then log their
 * outcome; both list methods end in the same query, whose rows become records through
 * teamFromDatabaseResult.
 */
#include "model/store/TeamDAO.h"

#include "runtime/log/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"

namespace quenda {

using StoreText::errorText;

Result<void> TeamDAO::updateTeam(const ZuBMDAOTeam& t) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // Writes the whole row: where a unique key matches, the old row is removed first and
        // nothing of it is merged in. The record must therefore be complete; updateTeamById is the
        // way to change single columns.
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZUTeam (TEAM_ID,PARENT_TEAM_ID,TEAM_TYPE,TEAM_NAME,"
            "TOTAL_COUNT,ORDER_VALUE) values (?,?,?,?,?,?)",
            {sqlInt(t.teamId), sqlInt(t.parentTeamId), sqlInt(t.teamType),
             sqlTextOrNull(t.teamName), sqlUnsigned(t.totalCount), sqlUnsigned(t.orderValue)});
    });
    // The casts match the %ld in the format and affect the log text alone; the values bound above
    // stay 64-bit.
    QUENDA_LOG(1, "updateTeam_db:teamId=%ld,parentTeamId=%ld,teamType=%d,teamName=%s, error=%s",
               static_cast<long>(t.teamId), static_cast<long>(t.parentTeamId), t.teamType,
               t.teamName.value_or("(null)").c_str(), errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> TeamDAO::updateTeamById(int64_t teamId, int32_t type, const SqlChange& change) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // Both conditions must hold, so a team with the same id but another type is left
        // unchanged.
        return PorchAccess::runChange(db, "ZUTeam", change,
                                      {{"TEAM_ID", sqlInt(teamId)}, {"TEAM_TYPE", sqlInt(type)}});
    });
    QUENDA_LOG(1, "updateTeamById_db:teamId=%ld,teamType=%d,change=%s,error=%s",
               static_cast<long>(teamId), type, PorchAccess::changeText(change).c_str(),
               errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> TeamDAO::deleteTeamById(int64_t teamId, int32_t type) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // The type is needed here too: deleting team 5 of type 0 leaves a team 5 of type 1 in
        // place.
        return PorchAccess::runUpdate(db, "delete from ZUTeam where TEAM_ID = ? and TEAM_TYPE = ?",
                                      {sqlInt(teamId), sqlInt(type)});
    });
    QUENDA_LOG(1, "deleteTeamById_db:teamId=%ld,teamType=%d, error=%s", static_cast<long>(teamId),
               type, errorText(result.errorOrNull()).c_str());
    return result;
}

ZuBMDAOTeam TeamDAO::teamFromDatabaseResult(const SqliteResultSet& rs) {
    ZuBMDAOTeam t;
    t.teamId = rs.longLongIntForColumn("TEAM_ID");
    t.parentTeamId = rs.longLongIntForColumn("PARENT_TEAM_ID");
    t.teamType = rs.intForColumn("TEAM_TYPE");
    // Read as a 32-bit number, as the table has always been read.
    t.totalCount = static_cast<uint64_t>(static_cast<int64_t>(rs.intForColumn("TOTAL_COUNT")));
    t.teamName = rs.stringForColumn("TEAM_NAME");
    // Read as signed and cast back to unsigned, which keeps the 64 bits: a signed reading of -1
    // becomes 18446744073709551615.
    t.orderValue = static_cast<uint64_t>(rs.longLongIntForColumn("ORDER_VALUE"));
    return t;
}

Result<std::vector<ZuBMDAOTeam>> TeamDAO::getAllSubTeamsByParentTeamId(int64_t parentTeamId,
                                                                       int32_t type) {
    std::string sql = "select * from ZUTeam where TEAM_TYPE = ?";
    SqlArgs args{sqlInt(type)};
    // kAllParents is a marker and not a parent id. A parent of 0 is an ordinary value and does
    // filter. Type 0 with parent 5 binds 0 and then 5, in the order of the placeholders.
    if (parentTeamId != kAllParents) {
        sql += " and PARENT_TEAM_ID = ?";
        args.push_back(sqlInt(parentTeamId));
    }
    // Comes last because SQL wants the sort after all conditions. Teams with an equal ORDER_VALUE
    // have no fixed order among themselves.
    sql += " order by ORDER_VALUE";
    return PorchAccess::readRows(porch_, sql, args, teamFromDatabaseResult);
}

Result<std::vector<ZuBMDAOTeam>> TeamDAO::getAllTeamsWithType(int32_t type) {
    // Teams of all parents come in one list sorted by ORDER_VALUE, so children of different
    // parents can be mixed.
    return getAllSubTeamsByParentTeamId(kAllParents, type);
}

}  // namespace quenda
