#include "model/store/ConfigDAO.h"

#include "model/runtime/LogHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"

namespace quenda {

using StoreText::errorText;

bool ConfigDAO::updateConfigByCharId(int64_t characterId, int32_t type, const std::string& key,
                                     const std::optional<std::string>& value, ErrorPtr* error) {
    ErrorPtr failure;
    const bool ok = PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZUConfig (CHARACTER_ID,CHARACTER_TYPE,CONFIG_KEY,"
            "CONFIG_VALUE) values (?,?,?,?)",
            {sqlInt(characterId), sqlInt(type), sqlText(key), sqlTextOrNull(value)}, error,
            &failure);
    });
    QUENDA_LOG(1,
               "updateConfigByCharId_db(insert or replace):characterId=%lld,charType=%d,key=%s,"
               "value=%s,error=%s",
               static_cast<long long>(characterId), type, key.c_str(),
               value.value_or("(null)").c_str(), errorText(failure).c_str());
    return ok;
}

std::optional<std::string> ConfigDAO::getConfigValueByCharId(int64_t characterId, int32_t type,
                                                             const std::string& key,
                                                             ErrorPtr* error) {
    auto rows = PorchAccess::readRows(
        porch_,
        "select * from ZUConfig where CHARACTER_ID = ? and CHARACTER_TYPE = ? and CONFIG_KEY = ?",
        {sqlInt(characterId), sqlInt(type), sqlText(key)}, error,
        [](const SqliteResultSet& rs) { return rs.stringForColumn("CONFIG_VALUE"); }, 1);
    return rows.empty() ? std::nullopt : rows.front();
}

bool ConfigDAO::checkZuConfig() {
    ErrorPtr ignored;
    return PorchAccess::write(porch_, false, &ignored, [&](SqliteDatabase& db) {
        return db.executeUpdate(
            "delete from ZUConfig where (CONFIG_KEY = ? or CONFIG_KEY = ?) and (select count(1) "
            "from ZUConfig where CONFIG_KEY = ?) > 0",
            {sqlText("ZuServiceListMd5"), sqlText("ServiceListMd5"), sqlText("ServiceListMd5")});
    });
}

bool ConfigDAO::updateLogFileByCharId(int64_t uid, int64_t traceId,
                                      const std::optional<std::string>& filepath,
                                      const std::optional<std::string>& url,
                                      const std::optional<std::string>& detail, ErrorPtr* error) {
    return PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
        if (!db.executeUpdate("CREATE TABLE IF NOT EXISTS ZuLogFileV2 (uid integer NOT NULL, "
                              "traceId integer NOT NULL, detail text, filepath text, url text, "
                              "primary key(uid,traceId));"))
            return false;
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZuLogFileV2 (uid,traceId,url,filepath,detail) values "
            "(?,?,?,?,?)",
            {sqlInt(uid), sqlInt(traceId), sqlTextOrNull(url), sqlTextOrNull(filepath),
             sqlTextOrNull(detail)},
            error);
    });
}

std::vector<nlohmann::json> ConfigDAO::getLogFileValue(ErrorPtr* error) {
    return PorchAccess::readRows(porch_, "select * from ZuLogFileV2 ", {}, error,
                                 [](const SqliteResultSet& rs) {
                                     nlohmann::json record = nlohmann::json::object();
                                     for (const char* key : {"filepath", "url", "detail"}) {
                                         if (auto text = rs.stringForColumn(key))
                                             record[key] = *text;
                                     }
                                     record["uid"] = rs.longLongIntForColumn("uid");
                                     record["traceId"] = rs.longLongIntForColumn("traceId");
                                     return record;
                                 });
}

bool ConfigDAO::deleteLogFileValueTraceId(int64_t traceId, ErrorPtr* error) {
    return PorchAccess::write(porch_, false, error, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, "delete from ZuLogFileV2 where traceId = ? ",
                                      {sqlInt(traceId)}, error);
    });
}

}  // namespace quenda
