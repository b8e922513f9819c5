/*
 * Remembers where local copies of cloud files lie, in two tables: one looked up by file id or
 * message, the other by remote folder and file name. Rows leave as JSON objects built by
 * rowDictionary, and most read failures are turned into an empty answer. Chat type, chat id and
 * file name are copied out of the JSON data into their own columns when saving, because later
 * queries filter on those columns. The lookup by folder and name also checks the disk and deletes
 * entries whose copy is gone.
 */
#include "model/store/CloudFileDAO.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "model/store/PorchAccess.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

using StoreText::errorText;

namespace {

// Lowers ASCII letters only. Bytes from 0x80 up are passed through, so multi-byte UTF-8 characters
// stay intact: "/Docs/Ä" becomes "/docs/Ä". Taking the byte as unsigned matters, since
// std::tolower is undefined for negative values.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    });
    return text;
}

// A member of the extra data as a bound value: numbers as numbers, texts as texts, else NULL.
SqlValue member(const nlohmann::json* data, const char* key) {
    if (data == nullptr || !data->is_object())
        return SqlValue{};
    auto it = data->find(key);
    if (it == data->end())
        return SqlValue{};
    // Integers are tested first because is_number is true for them as well, and they would
    // otherwise be stored as doubles. So 5 is bound as an integer and 5.5 as a double, while true,
    // an array or an object ends up as NULL.
    if (it->is_number_integer())
        return sqlInt(it->get<int64_t>());
    if (it->is_number())
        return SqlValue{it->get<double>()};
    if (it->is_string())
        return sqlText(it->get<std::string>());
    return SqlValue{};
}

// A column that is NULL gets no member at all, so readers must look a key up before using it.
// "STATUS" is always set, and "DATA" appears only when its text decodes. The query has to select
// both, along with the listed text columns.
nlohmann::json rowDictionary(const SqliteResultSet& rs,
                             std::initializer_list<const char*> textColumns) {
    nlohmann::json row = nlohmann::json::object();
    for (const char* column : textColumns) {
        if (auto text = rs.stringForColumn(column))
            row[column] = *text;
    }
    row["STATUS"] = rs.intForColumn("STATUS");
    if (auto data = ZuBMDbPorch::jsonColumnObject(rs.stringForColumn("DATA")))
        row["DATA"] = std::move(*data);
    return row;
}

std::string dataText(const nlohmann::json* data) {
    return ZuBMDbPorch::jsonColumnText(data);
}

}  // namespace

// STATUS is not among the inserted columns, so saving again over an existing row resets it to the
// column's default. Without "char_type" and "char_id" in the data those columns become NULL, and
// downloadsOfMessage cannot find the row.
Result<void> CloudFileDAO::saveCloudFileBookmarkData(const std::string& requestId,
                                                     const std::string& localPath,
                                                     const std::string& fid,
                                                     const std::string& bookmark,
                                                     const std::optional<std::string>& cPath,
                                                     const nlohmann::json* data) {
    const std::string text = dataText(data);
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZUCloudFile (S_BASEMSGID,FID,CPATH,LOCALPATH,BOOKMARKDATA,"
            "DATA,CHAR_TYPE,CHAR_ID) values (?,?,?,?,?,?,?,?)",
            {sqlText(requestId), sqlText(fid), sqlTextOrNull(cPath), sqlText(localPath),
             sqlText(bookmark), sqlText(text), member(data, "char_type"), member(data, "char_id")});
    });
    QUENDA_LOG(1,
               "saveCloudFileBookmarkData_db:requestId=%s, withPath=%s,fid=%s,bookmark=%s,"
               "data=%s,error=%s",
               requestId.c_str(), localPath.c_str(), fid.c_str(), bookmark.c_str(), text.c_str(),
               errorText(result.errorOrNull()).c_str());
    return result;
}

nlohmann::json CloudFileDAO::queryCloudFileBookmarkData(const std::string& fid) {
    auto rows = PorchAccess::readOne(
        porch_,
        "select S_BASEMSGID,FID,LOCALPATH,BOOKMARKDATA,STATUS,DATA,CPATH from ZUCloudFile where "
        "FID = ?;",
        {sqlText(fid)}, [](const SqliteResultSet& rs) {
            return rowDictionary(rs, {"S_BASEMSGID", "FID", "LOCALPATH", "BOOKMARKDATA", "CPATH"});
        });
    // A failed read looks the same to the caller as an unknown id.
    if (!rows.ok() || !rows->has_value())
        return nlohmann::json::object();
    return std::move(**rows);
}

std::vector<nlohmann::json> CloudFileDAO::downloadsOfMessage(ChatKey chat, MessageId baseId) {
    // The base id is bound as decimal text because the save stores the request id as text. A
    // record is found only if it was saved with that same text, for example "1234" for message
    // 1234.
    auto rows = PorchAccess::readRows(
        porch_,
        "select S_BASEMSGID,FID,LOCALPATH,BOOKMARKDATA,STATUS,DATA,CPATH from ZUCloudFile where "
        "S_BASEMSGID = ? and CHAR_TYPE = ? and CHAR_ID = ?;",
        {sqlText(std::to_string(static_cast<int64_t>(baseId.value()))),
         sqlInt(typeCode(chat.type())), sqlInt(chat.id())},
        [](const SqliteResultSet& rs) {
            return rowDictionary(rs, {"S_BASEMSGID", "FID", "LOCALPATH", "BOOKMARKDATA", "CPATH"});
        });
    // A failure is logged and then answered like a message without downloads.
    if (!rows.ok()) {
        QUENDA_LOG(1, "downloadsOfMessage:sbasemsgid=%llu,error=%s",
                   static_cast<unsigned long long>(baseId.value()),
                   errorText(rows.error()).c_str());
        return {};
    }
    std::vector<nlohmann::json> downloads;
    for (auto& row : *rows) {
        // The direction is known only from "transType" inside the JSON, so it is filtered here and
        // not in the query. A row without data, or with any value other than "down", is skipped.
        const auto data = row.find("DATA");
        if (data == row.end() || !data->is_object())
            continue;
        const auto way = data->find("transType");
        if (way != data->end() && way->is_string() && way->get<std::string>() == "down")
            downloads.push_back(std::move(row));
    }
    return downloads;
}

Result<void> CloudFileDAO::updateCloudFileStatus(const std::string& fid, int32_t status) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, "update ZUCloudFile set STATUS = ? where FID = ? ;",
                                      {sqlInt(status), sqlText(fid)});
    });
    QUENDA_LOG(1, "updateCloudFileStatus_db:fileId=%s, status=%d,error=%s", fid.c_str(), status,
               errorText(result.errorOrNull()).c_str());
    return result;
}

// Removes the record only; the local file itself is not touched.
Result<void> CloudFileDAO::deleteCloudFileBookmarkData(const std::string& fid) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, "delete from ZUCloudFile where FID = ? ;",
                                      {sqlText(fid)});
    });
    QUENDA_LOG(1, "deleteCloudFile:fileId=%s,error=%s", fid.c_str(),
               errorText(result.errorOrNull()).c_str());
    return result;
}

// The file name comes from "fname" in the data. Without it FNAME is stored as NULL, which no
// equality test matches, so neither the query nor the delete by folder and name can reach the row.
// As in the other table, STATUS is not written here.
Result<void> CloudFileDAO::saveCloudFileBookmarkDataByCPath(const std::string& cPath,
                                                            const std::string& localPath,
                                                            const std::string& bookmark,
                                                            const nlohmann::json* data) {
    const std::string text = dataText(data);
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db,
            "insert or replace into ZUCloudFileList (CPATH,LOCALPATH,BOOKMARKDATA,DATA,CHAR_TYPE,"
            "CHAR_ID, FNAME) values (?,?,?,?,?,?,?)",
            {sqlText(lower(cPath)), sqlText(localPath), sqlText(bookmark), sqlText(text),
             member(data, "char_type"), member(data, "char_id"), member(data, "fname")});
    });
    QUENDA_LOG(1,
               "saveCloudFileBookmarkData_db:cPath=%s, withPath=%s, bookmark=%s,data=%s,error=%s",
               cPath.c_str(), localPath.c_str(), bookmark.c_str(), text.c_str(),
               errorText(result.errorOrNull()).c_str());
    return result;
}

std::optional<std::vector<nlohmann::json>> CloudFileDAO::queryCloudFilesByCPathInternal(
    const std::optional<std::string>& cPath, const std::optional<std::string>& fileName) {
    // A missing argument gives an empty optional, while a query that fails or finds nothing gives
    // an empty vector.
    if (!cPath || !fileName)
        return std::nullopt;
    // The folder is lowered just as it was on saving, so "/Docs" finds an entry saved under
    // "/docs". The file name is passed on unchanged.
    auto rows = PorchAccess::readRows(
        porch_,
        "select LOCALPATH,BOOKMARKDATA,STATUS,DATA,CPATH, FNAME from ZUCloudFileList where CPATH "
        "= ? AND FNAME = ?;",
        {sqlText(lower(*cPath)), sqlText(*fileName)}, [](const SqliteResultSet& rs) {
            return rowDictionary(rs, {"LOCALPATH", "BOOKMARKDATA", "CPATH", "FNAME"});
        });
    if (!rows.ok()) {
        // Errors of the database pool's own domain are not logged, though the caller still gets
        // the empty list.
        if (rows.error()->domain != kDatabasePoolErrorDomain) {
            QUENDA_LOG(1, "queryCloudFilesByCPath:cPath=%s,fname=%s,error=%s", cPath->c_str(),
                       fileName->c_str(), errorText(rows.error()).c_str());
        }
        return std::vector<nlohmann::json>();
    }
    return std::move(*rows);
}

std::optional<std::string> CloudFileDAO::resolveLocation(const nlohmann::json& row) {
    std::error_code ec;
    auto text = [&row](const char* key) -> std::optional<std::string> {
        auto it = row.find(key);
        if (it == row.end() || !it->is_string() || it->get<std::string>().empty())
            return std::nullopt;
        return it->get<std::string>();
    };
    if (auto bookmark = text("BOOKMARKDATA")) {
        // The bookmark is used only if it decodes to a path where something exists now. The
        // error_code form of exists returns false on a failure and does not throw.
        if (auto path = StringHelper::decodeBase64(*bookmark);
            path && !path->empty() && std::filesystem::exists(*path, ec)) {
            return path;
        }
    }
    // This path is returned without checking the disk, so a result does not prove that the file is
    // there; queryCloudFileBookmarkDataByCPath does that check itself.
    return text("LOCALPATH");
}

std::optional<nlohmann::json> CloudFileDAO::queryCloudFileBookmarkDataByCPath(
    const std::string& cPath, const std::string& fileName) {
    auto rows = queryCloudFilesByCPathInternal(cPath, fileName);
    if (!rows)
        return std::nullopt;
    // The rows were already read into a vector, so deleting entries inside the loop does not
    // disturb the iteration. With a stale, a valid and another stale entry, the first is deleted,
    // the second returned and the third never looked at.
    for (const auto& row : *rows) {
        const auto location = resolveLocation(row);
        // An entry with neither a resolvable bookmark nor a local path is passed over but not
        // deleted.
        if (!location)
            continue;
        std::error_code ec;
        if (std::filesystem::exists(*location, ec))
            return row;
        (void)deleteCloudFileBookmarkDataByCPathInternal(
            row.value("CPATH", ""), row.value("FNAME", ""), row.value("LOCALPATH", ""));
    }
    return std::nullopt;
}

// The local path is part of the condition so that only the one stale copy goes, while other copies
// of the same remote file keep their entries. Lowering a folder that comes from a stored row
// changes nothing, so both raw and stored paths may be passed.
Result<void> CloudFileDAO::deleteCloudFileBookmarkDataByCPathInternal(
    const std::string& cPath, const std::string& fileName, const std::string& localPath) {
    auto result = PorchAccess::write(porch_, false, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(
            db, "delete from ZUCloudFileList where CPATH = ? AND FNAME = ? AND LOCALPATH = ?;",
            {sqlText(lower(cPath)), sqlText(fileName), sqlText(localPath)});
    });
    QUENDA_LOG(1, "deleteCloudFile:cPath=%s,fname=%s, localPath=%s, error=%s", cPath.c_str(),
               fileName.c_str(), localPath.c_str(), errorText(result.errorOrNull()).c_str());
    return result;
}

bool CloudFileDAO::deleteCloudFileBookmarkDataByCPath(const std::string&) {
    return false;
}

}  // namespace quenda
