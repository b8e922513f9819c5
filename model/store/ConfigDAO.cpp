/*
 * Runs the SQL for two small tables, text settings per character and log file records per user and
 * trace id. Writes pass a lambda to PorchAccess::write, reads pass a row mapper to readOne or
 * readRows, and either way the Result goes back to the caller. The log table is made on its own
 * insert path, so storing a record needs no earlier setup call.
 */
#include "model/store/ConfigDAO.h"

#include <nlohmann/json.hpp>

#include "runtime/log/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"

namespace quenda {

using StoreText::errorText;

// "insert or replace" takes over an old row only where a unique or primary key collides, so
// holding one value per character, type and key depends on such a key in the table. The Result is
// kept in a variable so that the outcome can be logged before it is returned.
Result<void> ConfigDAO::updateConfigByCharId(int64_t characterId, ZuBMCharacterType type,
                                             const std::string& key,
                                             const std::optional<std::string>& value) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZUConfig (CHARACTER_ID,CHARACTER_TYPE,CONFIG_KEY,"
            "CONFIG_VALUE) values (?,?,?,?)",
            {sqlInt(characterId), sqlInt(typeCode(type)), sqlText(key), sqlTextOrNull(value)});
    });
    QUENDA_LOG(1,
               "updateConfigByCharId_db(insert or replace):characterId=%lld,charType=%d,key=%s,"
               "value=%s,error=%s",
               static_cast<long long>(characterId), typeCode(type), key.c_str(),
               value.value_or("(null)").c_str(), errorText(result.errorOrNull()).c_str());
    return result;
}

Result<std::optional<std::string>> ConfigDAO::getConfigValueByCharId(int64_t characterId,
                                                                     ZuBMCharacterType type,
                                                                     const std::string& key) {
    QUENDA_TRY_ASSIGN(
        auto row,
        PorchAccess::readOne(
            porch_,
            "select * from ZUConfig where CHARACTER_ID = ? and CHARACTER_TYPE = "
            "? and CONFIG_KEY = ?",
            {sqlInt(characterId), sqlInt(typeCode(type)), sqlText(key)},
            [](const SqliteResultSet& rs) { return rs.stringForColumn("CONFIG_VALUE"); }));
    // Two optionals are folded into one here: the outer is empty when no row matched, the inner
    // when CONFIG_VALUE is NULL. Callers cannot tell these cases apart.
    return row ? *row : std::nullopt;
}

Result<void> ConfigDAO::checkZuConfig() {
    return PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        // The count does not depend on the row being tested, so it switches the whole delete on or
        // off. With only "ZuServiceListMd5" rows it is 0 and nothing goes; one "ServiceListMd5"
        // row makes it 1 and the rows of both keys go. A repeated run then leaves newly stored
        // "ZuServiceListMd5" rows alone.
        return PorchAccess::runUpdate(
            db,
            "delete from ZUConfig where (CONFIG_KEY = ? or CONFIG_KEY = ?) and (select count(1) "
            "from ZUConfig where CONFIG_KEY = ?) > 0",
            {sqlText("ZuServiceListMd5"), sqlText("ServiceListMd5"), sqlText("ServiceListMd5")});
    });
}

Result<void> ConfigDAO::updateLogFileByCharId(int64_t uid, int64_t traceId,
                                              const std::optional<std::string>& filepath,
                                              const std::optional<std::string>& url,
                                              const std::optional<std::string>& detail) {
    return PorchAccess::write(porch_, false, [&](SqliteDatabase& db) -> Result<void> {
        // Must come before the insert, which needs the table; IF NOT EXISTS makes it a no-op on
        // later calls.
        QUENDA_TRY(PorchAccess::runUpdate(db, kLogFileTableSql));
        // The primary key is (uid,traceId), so a second record for the same pair replaces the
        // whole row: passing no url erases a url stored before. The bound values follow the column
        // list, with url ahead of filepath, unlike the parameters.
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZuLogFileV2 (uid,traceId,url,filepath,detail) values "
            "(?,?,?,?,?)",
            {sqlInt(uid), sqlInt(traceId), sqlTextOrNull(url), sqlTextOrNull(filepath),
             sqlTextOrNull(detail)});
    });
}

Result<std::vector<nlohmann::json>> ConfigDAO::getLogFileValue() {
    return PorchAccess::readRows(porch_, "select * from ZuLogFileV2 ", {},
                                 [](const SqliteResultSet& rs) {
                                     nlohmann::json record = nlohmann::json::object();
                                     for (const char* key : {"filepath", "url", "detail"}) {
                                         // A NULL column leaves its key out instead of storing a
                                         // JSON null, so readers must test for the key.
                                         if (auto text = rs.stringForColumn(key))
                                             record[key] = *text;
                                     }
                                     record["uid"] = rs.longLongIntForColumn("uid");
                                     record["traceId"] = rs.longLongIntForColumn("traceId");
                                     return record;
                                 });
}

Result<void> ConfigDAO::deleteLogFileValueTraceId(int64_t traceId) {
    return PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, "delete from ZuLogFileV2 where traceId = ? ",
                                      {sqlInt(traceId)});
    });
}

}  // namespace quenda
