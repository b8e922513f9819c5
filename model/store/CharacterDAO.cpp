/*
 * Stores character records in ZUCharacter and group card lists in ZuGroupCard, and reads them back
 * as structs or JSON. Writes run as callbacks inside PorchAccess::write, and their results are
 * logged before they go back to the caller. Whole records are written through one shared insert
 * statement with matching arguments, while partial changes name only the columns to alter. Reads
 * of full character rows share characterFromDatabaseResult, so a new column has to be added to the
 * insert text, its arguments and that reader together.
 */
#include "model/store/CharacterDAO.h"

#include <nlohmann/json.hpp>

#include "model/store/ZuBMDAOCharacter.h"

#include "runtime/log/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

using StoreText::errorText;

namespace {

// The column order here must match the value order in characterArgs, since the values are bound by
// position. On a key conflict SQLite removes the old row first, so the record has to be complete:
// nothing of the old row is merged in.
constexpr const char* kInsertCharacter =
    "insert or replace into ZUCharacter (CHAR_ID,CHAR_TYPE,TEAM_ID,TIME_STAMP,CLIENT_TIME_STAMP,"
    "ORDER_VALUE,DATA) values (?,?,?,?,?,?,?)";

SqlArgs characterArgs(const ZuBMDAOCharacter& c) {
    return {sqlInt(c.characterId),
            sqlInt(c.characterType),
            sqlInt(c.teamId),
            sqlInt(c.timeStamp),
            sqlInt(c.cTimeStamp),
            sqlInt(c.orderValue),
            sqlText(ZuBMDbPorch::jsonColumnText(c.data ? &*c.data : nullptr))};
}

}  // namespace

// Writes the complete record. To alter some columns and leave the rest alone, use the overload
// that takes a change.
Result<void> CharacterDAO::updateCharacter(const ZuBMDAOCharacter& c) {
    auto result = PorchAccess::write(porch_, true, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, kInsertCharacter, characterArgs(c));
    });
    QUENDA_LOG(1, "updateCharacter_db:characterId=%lld,timeStamp=%lld,cTimeStamp=%lld,error=%s",
               static_cast<long long>(c.characterId), static_cast<long long>(c.timeStamp),
               static_cast<long long>(c.cTimeStamp), errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> CharacterDAO::updateCharacters(const std::vector<ZuBMDAOCharacter>& characters) {
    // An empty list is reported as an error before any write starts, unlike the overload taking
    // changes, which answers success for an empty list.
    if (characters.empty())
        return makeError(kSqliteErrorDomain, 21, "no character to store");
    return PorchAccess::write(porch_, true, [&](SqliteDatabase& db) -> Result<void> {
        // A failed record does not stop the loop; later ones are still tried. With records A, B
        // and C where B and C fail, both failures are logged and B's error is returned.
        ErrorPtr first;
        for (const auto& c : characters) {
            auto done = PorchAccess::runUpdate(db, kInsertCharacter, characterArgs(c));
            if (!done) {
                if (!first)
                    first = done.error();
                QUENDA_LOG(1,
                           "updateCharacters_db(insert or relplace):characterId=%lld,"
                           "timeStamp=%lld,cTimeStamp=%lld,error=%s",
                           static_cast<long long>(c.characterId),
                           static_cast<long long>(c.timeStamp),
                           static_cast<long long>(c.cTimeStamp), errorText(done.error()).c_str());
            }
        }
        if (first)
            return first;
        return ok();
    });
}

// Alters only the columns named in the change. The row is picked by id and type together, so a
// character with the same id under another type is untouched.
Result<void> CharacterDAO::updateCharacter(int64_t characterId, ZuBMCharacterType type,
                                           const SqlChange& change) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runChange(
            db, "ZUCharacter", change,
            {{"CHAR_ID", sqlInt(characterId)}, {"CHAR_TYPE", sqlInt(typeCode(type))}});
    });
    QUENDA_LOG(1, "updateCharacter_db:characterId=%lld,change=%s,error=%s",
               static_cast<long long>(characterId), PorchAccess::changeText(change).c_str(),
               errorText(result.errorOrNull()).c_str());
    return result;
}

// All changes share the one type given, while each brings its own id and columns. Every change is
// logged with its outcome, not just the failed ones.
Result<void> CharacterDAO::updateCharacters(const std::vector<UpdateCharacterDAO>& changes,
                                            ZuBMCharacterType type) {
    return PorchAccess::write(porch_, true, [&](SqliteDatabase& db) -> Result<void> {
        ErrorPtr first;
        for (const auto& element : changes) {
            auto done = PorchAccess::runChange(
                db, "ZUCharacter", element.change,
                {{"CHAR_ID", sqlInt(element.characterId)}, {"CHAR_TYPE", sqlInt(typeCode(type))}});
            // Only the first error is kept, and the remaining changes are still tried.
            if (!done && !first)
                first = done.error();
            QUENDA_LOG(1, "updateCharacters_db:characterType=%d,change=%s,error=%s", typeCode(type),
                       PorchAccess::changeText(element.change).c_str(),
                       errorText(done.errorOrNull()).c_str());
        }
        if (first)
            return first;
        return ok();
    });
}

// Id and type must both match, because the same number may be stored under several types.
Result<void> CharacterDAO::deleteCharacter(int64_t characterId, ZuBMCharacterType type) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db,
                                      "delete from ZUCharacter where CHAR_ID = ? and CHAR_TYPE = ?",
                                      {sqlInt(characterId), sqlInt(typeCode(type))});
    });
    QUENDA_LOG(1, "deleteCharacter_db:characterId=%lld,error=%s",
               static_cast<long long>(characterId), errorText(result.errorOrNull()).c_str());
    return result;
}

// Applies to characters of every type. The limit itself is kept: with 1000, a row stamped 999 goes
// and one stamped 1000 stays. Rows whose client time stamp is NULL also stay, since the comparison
// is not true for them.
Result<void> CharacterDAO::deleteCharactersOlderThanCTimeStamp(int64_t clientTimeStamp) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, "delete from ZUCharacter where CLIENT_TIME_STAMP < ?",
                                      {sqlInt(clientTimeStamp)});
    });
    QUENDA_LOG(1, "deleteCharactersOlderThanCTimeStamp_db:clientTimeStamp=%lld,error=%s",
               static_cast<long long>(clientTimeStamp), errorText(result.errorOrNull()).c_str());
    return result;
}

Result<void> CharacterDAO::updateGroupCard(int64_t groupId, int64_t stampTime,
                                           const nlohmann::json* cardInfo) {
    // The list is turned into text before the write starts, so the encoding work does not lengthen
    // the time spent inside it.
    const std::string detail = ZuBMDbPorch::jsonColumnText(cardInfo);
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // The stamp column is left out of this insert rather than set to -1. When the group's old
        // row is replaced, its earlier stamp is dropped with it and the column takes its default.
        if (stampTime == -1) {
            return PorchAccess::runUpdate(db,
                                          "insert or replace into ZuGroupCard (GID,detail) "
                                          "values (?,?)",
                                          {sqlInt(groupId), sqlText(detail)});
        }
        return PorchAccess::runUpdate(
            db, "insert or replace into ZuGroupCard (GID,detail,stamp_time) values (?,?,?)",
            {sqlInt(groupId), sqlText(detail), sqlInt(stampTime)});
    });
    // Only failures are logged here; a successful card update leaves no log line.
    if (!result) {
        QUENDA_LOG(1, "updateGroupCard_db:gid=%lld,error=%s", static_cast<long long>(groupId),
                   errorText(result.error()).c_str());
    }
    return result;
}

// The counterpart of characterArgs. Columns are fetched by name, so the order in which "select *"
// delivers them does not matter, but every column named here has to be in the result.
ZuBMDAOCharacter CharacterDAO::characterFromDatabaseResult(const SqliteResultSet& rs) {
    ZuBMDAOCharacter c;
    c.characterId = rs.longLongIntForColumn("CHAR_ID");
    c.characterType = rs.intForColumn("CHAR_TYPE");
    c.teamId = rs.longLongIntForColumn("TEAM_ID");
    c.timeStamp = rs.longLongIntForColumn("TIME_STAMP");
    c.cTimeStamp = rs.longLongIntForColumn("CLIENT_TIME_STAMP");
    c.orderValue = rs.longLongIntForColumn("ORDER_VALUE");
    c.data = ZuBMDbPorch::jsonColumnObject(rs.stringForColumn("DATA"));
    return c;
}

// Group cards keep their JSON in "detail", not in "DATA" as characters do. The result is empty
// when the text does not decode.
std::optional<nlohmann::json> CharacterDAO::groupCardFromDatabaseResult(const SqliteResultSet& rs) {
    return ZuBMDbPorch::jsonColumnObject(rs.stringForColumn("detail"));
}

// An empty optional inside a successful result means that no such character is stored; a failed
// read comes back as an error instead.
Result<std::optional<ZuBMDAOCharacter>> CharacterDAO::getCharacter(int64_t characterId,
                                                                   ZuBMCharacterType type) {
    return PorchAccess::readOne(
        porch_, "select * from ZUCharacter where CHAR_ID = ? and CHAR_TYPE = ?",
        {sqlInt(characterId), sqlInt(typeCode(type))}, characterFromDatabaseResult);
}

Result<std::optional<std::vector<ZuBMDAOCharacter>>> CharacterDAO::getCharactersWithImids(
    const std::vector<int64_t>& ids, ZuBMCharacterType type) {
    SqlArgs args;
    for (int64_t id : ids) {
        if (id != 0)
            args.push_back(sqlInt(id));
    }
    // With no usable id the query is skipped and the optional stays empty. A query that ran but
    // matched nothing gives an empty vector instead, so callers can tell the two apart.
    if (args.empty())
        return std::optional<std::vector<ZuBMDAOCharacter>>();
    // For ids 7, 0 and 9 the arguments are 7 and 9, and two placeholders are made. Ids that are
    // not stored simply have no entry, and the query sets no order, so results must be matched by
    // characterId and not by position.
    const std::string sql = "select * from ZUCharacter where CHAR_ID in (" +
                            PorchAccess::placeholders(args.size()) + ") and CHAR_TYPE = ?";
    // Added only after the SQL text is built, because the placeholder count is taken from the
    // number of ids. It also has to come last to meet the final "?".
    args.push_back(sqlInt(typeCode(type)));
    QUENDA_TRY_ASSIGN(auto rows,
                      PorchAccess::readRows(porch_, sql, args, characterFromDatabaseResult));
    return std::optional<std::vector<ZuBMDAOCharacter>>(std::move(rows));
}

Result<std::vector<ZuBMDAOCharacter>> CharacterDAO::getCharactersWithType(ZuBMCharacterType type,
                                                                          int64_t teamId,
                                                                          bool orderDESC) {
    // The direction is joined into the text because SQL cannot bind a keyword as a parameter. It
    // comes from two fixed words, while type and team are bound.
    return PorchAccess::readRows(porch_,
                                 std::string("select * from ZUCharacter where CHAR_TYPE = ? and "
                                             "TEAM_ID = ? order by ORDER_VALUE ") +
                                     (orderDESC ? "DESC" : "ASC"),
                                 {sqlInt(typeCode(type)), sqlInt(teamId)},
                                 characterFromDatabaseResult);
}

Result<std::vector<ZuBMDAOCharacter>> CharacterDAO::getLastCharactersWithType(
    ZuBMCharacterType type, bool orderDESC, int64_t countNum) {
    const char* direction = orderDESC ? "DESC" : "ASC";
    // Only topics get the extra conditions, so a topic with an order value of 0 is left out here
    // although getCharactersWithType would still list it. Both variants have just the type as a
    // bound value, which lets the code below treat them alike.
    std::string sql = type == ZuBMCharacterType::Topic
                          ? std::string(
                                "select * from ZUCharacter where CHAR_TYPE = ? and TEAM_ID >= 0 "
                                "and ORDER_VALUE >0 order by ORDER_VALUE ") +
                                direction
                          : std::string(
                                "select * from ZUCharacter where CHAR_TYPE = ? order by "
                                "ORDER_VALUE ") +
                                direction;
    SqlArgs args{sqlInt(typeCode(type))};
    // The limit applies after sorting: a count of 20 gives the 20 highest order values when
    // descending and the 20 lowest when ascending. Its value must follow the type in the
    // arguments.
    if (countNum > 0) {
        sql += " limit ?";
        args.push_back(sqlInt(countNum));
    }
    return PorchAccess::readRows(porch_, sql, args, characterFromDatabaseResult);
}

Result<std::vector<ZuBMDAOCharacter>> CharacterDAO::getAllCharactersWithType(ZuBMCharacterType type,
                                                                             bool orderDESC) {
    // The count of 0 leaves the limit out; the extra conditions for topics still apply.
    return getLastCharactersWithType(type, orderDESC, 0);
}

Result<int64_t> CharacterDAO::getGroupCardStampTime(int64_t groupId) {
    QUENDA_TRY_ASSIGN(
        auto row, PorchAccess::readOne(porch_, "select stamp_time from ZuGroupCard where gid= ?",
                                       {sqlInt(groupId)}, [](const SqliteResultSet& rs) {
                                           return rs.longLongIntForColumn("stamp_time");
                                       }));
    // A result of 0 can therefore mean either no card or a card without a stamp; a failed read is
    // returned as an error before this point.
    return row.value_or(0);
}

Result<std::vector<nlohmann::json>> CharacterDAO::getGroupCard() {
    // A row whose list does not decode gives an entry without "data".
    return PorchAccess::readRows(
        porch_, "select * from ZuGroupCard ", {}, [](const SqliteResultSet& rs) {
            nlohmann::json entry = {{"gid", rs.longLongIntForColumn("GID")}};
            if (auto data = groupCardFromDatabaseResult(rs))
                entry["data"] = std::move(*data);
            return entry;
        });
}

}  // namespace quenda
