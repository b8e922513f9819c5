/*
 * Keeps small JSON objects in ZUCache, one row per name id and key, and lets callers add facts to
 * them one at a time. Plain reads go through readObject, which turns a failure, a missing row and
 * an unusable text into the same empty answer. The setters go through mergeMembers, which reads
 * the old object and writes the merged one inside a single write call, so members set earlier by
 * another setter survive.
 */
#include "model/store/CacheDAO.h"

#include <nlohmann/json.hpp>

#include "model/store/PorchAccess.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {

constexpr const char* kSelect =
    "select CacheValue from ZUCache where CacheNameId = ? and CacheKey = ?";
constexpr const char* kUpdate =
    "update ZUCache set CacheValue = ? where CacheNameId = ? and CacheKey = ?";
constexpr const char* kInsert =
    "insert into ZUCache(CacheNameId,CacheKey,CacheValue) values(?,?,?)";

// The stored text of a row (nothing when there is no row), read on the connection.
std::optional<std::string> storedText(SqliteDatabase& db, int64_t nameId, const std::string& key) {
    std::optional<std::string> text;
    auto rs = db.executeQuery(kSelect, {sqlInt(nameId), sqlText(key)});
    if (rs && rs->next())
        text = rs->stringForColumn("CacheValue");
    // Closed before returning because mergeMembers goes on to write on this same connection.
    if (rs)
        rs->close();
    return text;
}

// Anything but a JSON object counts as nothing stored: no text, an empty text, or a text such as
// [1,2]. Callers can then look up members without checking the type again.
std::optional<nlohmann::json> parsedObject(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::nullopt;
    auto object = ZuBMDbPorch::jsonColumnObject(text);
    if (!object || !object->is_object())
        return std::nullopt;
    return object;
}

}  // namespace

std::optional<nlohmann::json> CacheDAO::readObject(int64_t nameId, const std::string& key) {
    auto row = PorchAccess::readOne(
        porch_, kSelect, {sqlInt(nameId), sqlText(key)},
        [](const SqliteResultSet& rs) { return rs.stringForColumn("CacheValue"); });
    // The outer optional says whether a row was found; the inner one, passed on below, is empty
    // when the column is NULL.
    if (!row.ok() || !row->has_value())
        return std::nullopt;
    return parsedObject(**row);
}

// A clip counts as unread unless the store clearly says otherwise, so a failed read, a missing row
// or a missing member all answer true.
bool CacheDAO::isVoiceUnread(const std::string& fileId) {
    auto object = readObject(kVoiceNameId, fileId);
    if (!object || !object->contains("isUnread"))
        return true;
    const auto& flag = (*object)["isUnread"];
    if (flag.is_boolean())
        return flag.get<bool>();
    // Numeric flags are accepted too: 0 means read, 1 or 0.5 means unread. A text such as "false"
    // matches neither test and ends up as unread.
    if (flag.is_number())
        return flag.get<double>() != 0;
    return true;
}

std::optional<nlohmann::json> CacheDAO::getVoiceInfo(const std::string& fileId) {
    return readObject(kVoiceNameId, fileId);
}

std::optional<nlohmann::json> CacheDAO::getVideoInfo(const std::string& requestId) {
    return readObject(kVideoNameId, requestId);
}

void CacheDAO::mergeMembers(int64_t nameId, const std::string& key, const nlohmann::json& members,
                            const std::function<bool(const nlohmann::json&)>& unchanged) {
    (void)PorchAccess::write(porch_, false, [&](SqliteDatabase& db) -> Result<void> {
        const auto text = storedText(db, nameId, key);
        if (text && !text->empty()) {
            // A stored text that is not an object is replaced by this operation's members.
            nlohmann::json object = parsedObject(text).value_or(nlohmann::json::object());
            // The check sees the stored object before the merge, and a true answer skips the write
            // altogether.
            if (unchanged && unchanged(object))
                return ok();
            // Only top-level members are replaced: {"words":"a"} merged with {"isUnread":false}
            // keeps both.
            object.update(members);
            return PorchAccess::runUpdate(
                db, kUpdate,
                {sqlText(ZuBMDbPorch::jsonColumnText(&object)), sqlInt(nameId), sqlText(key)});
        }
        return PorchAccess::runUpdate(
            db, kInsert,
            {sqlInt(nameId), sqlText(key), sqlText(ZuBMDbPorch::jsonColumnText(&members))});
    });
}

void CacheDAO::setVoiceUnRead(const std::string& fileId, bool isUnread) {
    mergeMembers(kVoiceNameId, fileId, {{"isUnread", isUnread}});
}

void CacheDAO::setVoiceWords(const std::string& words, const std::string& fId,
                             const std::string& fileId) {
    mergeMembers(kVoiceNameId, fileId, {{"words", words}, {"fileId", fileId}, {"fid", fId}});
}

void CacheDAO::setVideoInfo(const std::string& requestId, int64_t reason) {
    mergeMembers(kVideoNameId, requestId, {{"cannotdownreason", reason}},
                 [reason](const nlohmann::json& stored) {
                     auto it = stored.find("cannotdownreason");
                     // A missing or non-numeric reason counts as 0, so setting 0 on such an object
                     // writes nothing. With no row stored this check is not reached, and a reason
                     // of 0 is inserted.
                     const int32_t current =
                         it != stored.end() && it->is_number() ? it->get<int32_t>() : 0;
                     return current == reason;
                 });
}

Result<std::optional<nlohmann::json>> CacheDAO::getVoiceWordsByfileId(const std::string& fileId) {
    return PorchAccess::write(
        porch_, false, [&](SqliteDatabase& db) -> Result<std::optional<nlohmann::json>> {
            const auto text = storedText(db, kVoiceNameId, fileId);
            // storedText gives nothing both for a missing row and for a failed read; the
            // connection's error state tells them apart.
            if (db.hadError())
                return db.lastError();
            std::optional<nlohmann::json> answer;
            if (auto object = parsedObject(text); object && object->contains("words")) {
                (*object)["code"] = "200";
                answer = std::move(object);
            }
            return answer;
        });
}

}  // namespace quenda
