#include "model/store/CharacterDAO.h"

#include "model/runtime/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

using StoreText::errorText;

namespace {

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
            sqlText(ZuBMDbPorch::jsonStringFromObject(c.data ? &*c.data : nullptr))};
}

}  // namespace

bool CharacterDAO::updateCharacter(const ZuBMDAOCharacter& c, ErrorPtr* error) {
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, true, error, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, kInsertCharacter, characterArgs(c), error, &failure);
    });
    QUENDA_LOG(1, "updateCharacter_db:characterId=%lld,timeStamp=%lld,cTimeStamp=%lld,error=%s",
               static_cast<long long>(c.characterId), static_cast<long long>(c.timeStamp),
               static_cast<long long>(c.cTimeStamp), errorText(failure).c_str());
    return ok;
}

bool CharacterDAO::updateCharacters(const std::vector<ZuBMDAOCharacter>& characters,
                                    ErrorPtr* error) {
    if (characters.empty())
        return false;
    return PorchAccess::write(porch_, true, error, [&](SqliteDatabase& db) {
        ErrorPtr first;
        for (const auto& c : characters) {
            ErrorPtr failure;
            if (!PorchAccess::runUpdate(db, kInsertCharacter, characterArgs(c), nullptr,
                                        &failure)) {
                if (!first)
                    first = failure;
                QUENDA_LOG(1,
                           "updateCharacters_db(insert or relplace):characterId=%lld,"
                           "timeStamp=%lld,cTimeStamp=%lld,error=%s",
                           static_cast<long long>(c.characterId),
                           static_cast<long long>(c.timeStamp),
                           static_cast<long long>(c.cTimeStamp), errorText(failure).c_str());
            }
        }
        if (error)
            *error = first;
        return !first;
    });
}

bool CharacterDAO::updateCharacter(int64_t characterId, int32_t type, const SqlChange& change,
                                   ErrorPtr* error) {
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
        const bool done = PorchAccess::runChange(
            db, "ZUCharacter", change,
            {{"CHAR_ID", sqlInt(characterId)}, {"CHAR_TYPE", sqlInt(type)}}, &failure);
        if (!done && error)
            *error = failure;
        return done;
    });
    QUENDA_LOG(1, "updateCharacter_db:characterId=%lld,change=%s,error=%s",
               static_cast<long long>(characterId), PorchAccess::changeText(change).c_str(),
               errorText(failure).c_str());
    return ok;
}

bool CharacterDAO::updateCharacters(const std::vector<UpdateCharacterDAO>& changes, int32_t type,
                                    ErrorPtr* error) {
    return PorchAccess::write(porch_, true, error, [&](SqliteDatabase& db) {
        ErrorPtr first;
        for (const auto& element : changes) {
            ErrorPtr failure;
            PorchAccess::runChange(
                db, "ZUCharacter", element.change,
                {{"CHAR_ID", sqlInt(element.characterId)}, {"CHAR_TYPE", sqlInt(type)}}, &failure);
            if (failure && !first)
                first = failure;
            QUENDA_LOG(1, "updateCharacters_db:characterType=%d,change=%s,error=%s", type,
                       PorchAccess::changeText(element.change).c_str(), errorText(failure).c_str());
        }
        if (error)
            *error = first;
        return !first;
    });
}

bool CharacterDAO::deleteCharacter(int64_t characterId, int32_t type, ErrorPtr* error) {
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db,
                                      "delete from ZUCharacter where CHAR_ID = ? and CHAR_TYPE = ?",
                                      {sqlInt(characterId), sqlInt(type)}, error, &failure);
    });
    QUENDA_LOG(1, "deleteCharacter_db:characterId=%lld,error=%s",
               static_cast<long long>(characterId), errorText(failure).c_str());
    return ok;
}

bool CharacterDAO::deleteCharactersOlderThanCTimeStamp(int64_t clientTimeStamp, ErrorPtr* error) {
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, "delete from ZUCharacter where CLIENT_TIME_STAMP < ?",
                                      {sqlInt(clientTimeStamp)}, error, &failure);
    });
    QUENDA_LOG(1, "deleteCharactersOlderThanCTimeStamp_db:clientTimeStamp=%lld,error=%s",
               static_cast<long long>(clientTimeStamp), errorText(failure).c_str());
    return ok;
}

bool CharacterDAO::updateGroupCard(int64_t groupId, int64_t stampTime,
                                   const nlohmann::json* cardInfo, ErrorPtr* error) {
    ErrorPtr failure;
    const std::string detail = ZuBMDbPorch::jsonStringFromObject(cardInfo);
    const bool ok = PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
        if (stampTime == -1) {
            return PorchAccess::runUpdate(db,
                                          "insert or replace into ZuGroupCard (GID,detail) "
                                          "values (?,?)",
                                          {sqlInt(groupId), sqlText(detail)}, error, &failure);
        }
        return PorchAccess::runUpdate(
            db, "insert or replace into ZuGroupCard (GID,detail,stamp_time) values (?,?,?)",
            {sqlInt(groupId), sqlText(detail), sqlInt(stampTime)}, error, &failure);
    });
    if (!ok) {
        QUENDA_LOG(1, "updateGroupCard_db:gid=%lld,error=%s", static_cast<long long>(groupId),
                   errorText(failure).c_str());
    }
    return ok;
}

ZuBMDAOCharacter CharacterDAO::characterFromDatabaseResult(const SqliteResultSet& rs) {
    ZuBMDAOCharacter c;
    c.characterId = rs.longLongIntForColumn("CHAR_ID");
    c.characterType = rs.intForColumn("CHAR_TYPE");
    c.teamId = rs.longLongIntForColumn("TEAM_ID");
    c.timeStamp = rs.longLongIntForColumn("TIME_STAMP");
    c.cTimeStamp = rs.longLongIntForColumn("CLIENT_TIME_STAMP");
    c.orderValue = rs.longLongIntForColumn("ORDER_VALUE");
    c.data = ZuBMDbPorch::objectFromJsonString(rs.stringForColumn("DATA"));
    return c;
}

std::optional<nlohmann::json> CharacterDAO::groupCardFromDatabaseResult(const SqliteResultSet& rs) {
    return ZuBMDbPorch::objectFromJsonString(rs.stringForColumn("detail"));
}

std::optional<ZuBMDAOCharacter> CharacterDAO::getCharacter(int64_t characterId, int32_t type,
                                                           ErrorPtr* error) {
    auto rows = PorchAccess::readRows(
        porch_, "select * from ZUCharacter where CHAR_ID = ? and CHAR_TYPE = ?",
        {sqlInt(characterId), sqlInt(type)}, error, characterFromDatabaseResult, 1);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::optional<std::vector<ZuBMDAOCharacter>> CharacterDAO::getCharactersWithImids(
    const std::vector<int64_t>& ids, int32_t type, ErrorPtr* error) {
    SqlArgs args;
    for (int64_t id : ids) {
        if (id != 0)
            args.push_back(sqlInt(id));
    }
    if (args.empty() || !porch_.databasePool())
        return std::nullopt;
    const std::string sql = "select * from ZUCharacter where CHAR_ID in (" +
                            PorchAccess::placeholders(args.size()) + ") and CHAR_TYPE = ?";
    args.push_back(sqlInt(type));
    ErrorPtr poolError;
    bool connected = true;
    auto rows = PorchAccess::readRows(porch_, sql, args, &poolError, characterFromDatabaseResult);
    if (poolError && poolError->domain == kDatabasePoolErrorDomain)
        connected = false;
    if (error)
        *error = poolError;
    if (!connected)
        return std::nullopt;
    return rows;
}

std::vector<ZuBMDAOCharacter> CharacterDAO::getCharactersWithType(int32_t type, int64_t teamId,
                                                                  bool orderDESC, ErrorPtr* error) {
    return PorchAccess::readRows(porch_,
                                 std::string("select * from ZUCharacter where CHAR_TYPE = ? and "
                                             "TEAM_ID = ? order by ORDER_VALUE ") +
                                     (orderDESC ? "DESC" : "ASC"),
                                 {sqlInt(type), sqlInt(teamId)}, error,
                                 characterFromDatabaseResult);
}

std::vector<ZuBMDAOCharacter> CharacterDAO::getCharactersWithType(int32_t type, int64_t teamId,
                                                                  ErrorPtr* error) {
    return getCharactersWithType(type, teamId, true, error);
}

std::vector<ZuBMDAOCharacter> CharacterDAO::getLastCharactersWithType(int32_t type, bool orderDESC,
                                                                      int64_t countNum,
                                                                      ErrorPtr* error) {
    const char* direction = orderDESC ? "DESC" : "ASC";
    std::string sql = type == 5
                          ? std::string(
                                "select * from ZUCharacter where CHAR_TYPE = ? and TEAM_ID >= 0 "
                                "and ORDER_VALUE >0 order by ORDER_VALUE ") +
                                direction
                          : std::string(
                                "select * from ZUCharacter where CHAR_TYPE = ? order by "
                                "ORDER_VALUE ") +
                                direction;
    SqlArgs args{sqlInt(type)};
    if (countNum > 0) {
        sql += " limit ?";
        args.push_back(sqlInt(countNum));
    }
    return PorchAccess::readRows(porch_, sql, args, error, characterFromDatabaseResult);
}

std::vector<ZuBMDAOCharacter> CharacterDAO::getAllCharactersWithType(int32_t type, bool orderDESC,
                                                                     ErrorPtr* error) {
    return getLastCharactersWithType(type, orderDESC, 0, error);
}

std::vector<ZuBMDAOCharacter> CharacterDAO::getAllCharactersWithType(int32_t type,
                                                                     ErrorPtr* error) {
    return getAllCharactersWithType(type, true, error);
}

int64_t CharacterDAO::getGroupCardStampTime(int64_t groupId, ErrorPtr* error) {
    auto rows = PorchAccess::readRows(
        porch_, "select stamp_time from ZuGroupCard where gid= ?", {sqlInt(groupId)}, error,
        [](const SqliteResultSet& rs) { return rs.longLongIntForColumn("stamp_time"); }, 1);
    return rows.empty() ? 0 : rows.front();
}

std::vector<nlohmann::json> CharacterDAO::getGroupCard(ErrorPtr* error) {
    // A row whose list does not decode gives an entry without "data".
    return PorchAccess::readRows(
        porch_, "select * from ZuGroupCard ", {}, error, [](const SqliteResultSet& rs) {
            nlohmann::json entry = {{"gid", rs.longLongIntForColumn("GID")}};
            if (auto data = groupCardFromDatabaseResult(rs))
                entry["data"] = std::move(*data);
            return entry;
        });
}

}  // namespace quenda
