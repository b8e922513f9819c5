/*
 * Loads the redirections of message tables from the database once, at construction, and answers
 * later lookups from memory. A new redirection goes to the table first and then to the memory
 * copy, so readers do not wait for a connection. The redirections and the known table names have a
 * mutex each, apart from the write lock, and neither is held during database work. The static
 * helpers turn JSON columns and update statements into text, and report bad input through their
 * return value instead of an exception.
 */
#include "model/store/ZuBMDbPorch.h"

#include <regex>

#include <nlohmann/json.hpp>

#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"
#include "model/store/KRZuDatabasePool.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {
constexpr const char* kJsonErrorDomain = "com.quenda.core.json";

// Accepts "s_msgid2" and refuses "", "2nd", "__id" and "a b". changeStatement relies on this check
// because a column name cannot be bound as a parameter.
bool isColumnName(const std::string& name) {
    // Names with two leading underscores are kept for the store's own parameters.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) ||
        name.rfind("__", 0) == 0) {
        return false;
    }
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    return true;
}
}  // namespace

ZuBMDbPorch::ZuBMDbPorch(std::shared_ptr<KRZuDatabasePool> pool)
    : databasePool_(std::move(pool)), queue_(DispatchQueue::create("ZuBMDbPorchQueue")) {
    initTableMap();
}

ZuBMDbPorch::~ZuBMDbPorch() = default;

// The static local gives all porches the same mutex. It is recursive so that a thread already
// holding it can call updateTableMap, which takes it again.
std::recursive_mutex& ZuBMDbPorch::writeDbMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// The whole name must match: "ZUMessage_2_-15" and "ZUMessage_2_15_1700000000000" pass, while
// anything after the last digit group fails.
bool ZuBMDbPorch::isMessageTableName(const std::string& name) {
    static const std::regex pattern(R"(ZUMessage_-?\d{1,10}_-?\d{1,19}(_\d{1,20})?)");
    return std::regex_match(name, pattern);
}

void ZuBMDbPorch::initTableMap() {
    // Read before the lock is taken, so that lookups are not blocked while a connection is
    // awaited. The rows are merged in: entries already in memory stay unless a row replaces them.
    auto map = getTableMap();
    std::lock_guard lock(corruptTableMapLock_);
    for (auto& [name, replacement] : map)
        corruptTableMap_[name] = replacement;
}

std::map<std::string, std::string> ZuBMDbPorch::getTableMap() {
    std::map<std::string, std::string> map;
    if (!databasePool_)
        return map;
    (void)databasePool_->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        if (db == nullptr)
            return;
        auto rs = db->executeQuery("select TABLENAME, MAPNAME from ZUTableMap");
        if (!rs)
            return;
        while (rs->next()) {
            const auto name = rs->stringForColumn("TABLENAME").value_or("");
            const auto replacement = rs->stringForColumn("MAPNAME").value_or("");
            // The names go into statements: only names the store itself forms are taken.
            if (isMessageTableName(name) && isMessageTableName(replacement))
                map[name] = replacement;
        }
        rs->close();
    });
    return map;
}

std::string ZuBMDbPorch::updateTableMap(const std::string& tableName, const std::string& mapName) {
    {
        // Taken before the connection is requested, and released at the end of this block, before
        // the map's own lock is taken.
        std::lock_guard write(writeDbMutex());
        if (databasePool_) {
            (void)databasePool_->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
                if (db == nullptr)
                    return;
                db->executeUpdate("replace into ZUTableMap(TABLENAME,MAPNAME) values(?,?)",
                                  {sqlText(tableName), sqlText(mapName)});
            });
        }
    }
    std::lock_guard lock(corruptTableMapLock_);
    corruptTableMap_[tableName] = mapName;
    return mapName;
}

std::optional<std::string> ZuBMDbPorch::corruptTableReplacement(
    const std::string& tableName) const {
    std::lock_guard lock(corruptTableMapLock_);
    auto it = corruptTableMap_.find(tableName);
    // An empty replacement counts as none. Only one step is followed: with A mapped to B and B to
    // C, asking for A gives B.
    if (it == corruptTableMap_.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

bool ZuBMDbPorch::isKnownTable(const std::string& tableName) const {
    std::lock_guard lock(tableDictionaryLock_);
    return tableDictionary_.count(tableName) != 0;
}
// Changes only the set in memory; no table is created or looked up here.
void ZuBMDbPorch::addKnownTable(const std::string& tableName) {
    std::lock_guard lock(tableDictionaryLock_);
    tableDictionary_.insert(tableName);
}
void ZuBMDbPorch::removeKnownTable(const std::string& tableName) {
    std::lock_guard lock(tableDictionaryLock_);
    tableDictionary_.erase(tableName);
}

Result<std::string> ZuBMDbPorch::jsonStringFromObject(const nlohmann::json* object) {
    if (object == nullptr)
        return std::string();
    try {
        return object->dump(2);
    } catch (const nlohmann::json::exception& e) {
        return makeError(kJsonErrorDomain, e.id, e.what());
    }
}

Result<std::optional<nlohmann::json>> ZuBMDbPorch::objectFromJsonString(
    const std::optional<std::string>& text) {
    if (!text || text->empty())
        return std::optional<nlohmann::json>();
    // Checked before parsing, so text nested too deep never reaches the parser. The code -1 is
    // distinct from the library's exception ids, which are positive.
    if (!JsonReader::withinDepth(*text))
        return makeError(kJsonErrorDomain, -1, "the JSON text nests too deep");
    try {
        return std::optional<nlohmann::json>(nlohmann::json::parse(*text));
    } catch (const nlohmann::json::exception& e) {
        return makeError(kJsonErrorDomain, e.id, e.what());
    }
}

std::string ZuBMDbPorch::jsonColumnText(const nlohmann::json* object) {
    return jsonStringFromObject(object).valueOr(std::string());
}

std::optional<nlohmann::json> ZuBMDbPorch::jsonColumnObject(
    const std::optional<std::string>& text) {
    return objectFromJsonString(text).valueOr(std::optional<nlohmann::json>());
}

// The statement has no where clause, so the caller must append one to limit the rows. The trailing
// space lets it follow directly. One refused key drops the whole statement, not just that column.
std::optional<std::string> ZuBMDbPorch::changeStatement(const std::string& table,
                                                        const SqlChange& change) {
    if (change.empty())
        return std::nullopt;
    std::string sql = "update " + table + " set ";
    for (size_t i = 0; i < change.size(); ++i) {
        const std::string& key = change[i].first;
        if (!isColumnName(key))
            return std::nullopt;
        sql += key + " = :" + key + (i + 1 == change.size() ? " " : ", ");
    }
    return sql;
}

void ZuBMDbPorch::async(std::function<void(ZuBMDbPorch&)> work) {
    // The queued work holds only a weak reference, so waiting work does not keep the porch alive;
    // the lock below keeps it alive while the work runs. The porch must be owned by a shared_ptr,
    // otherwise this reference is empty and the work is skipped.
    std::weak_ptr<ZuBMDbPorch> weak = weak_from_this();
    queue_->async([weak, work = std::move(work)] {
        if (auto porch = weak.lock())
            work(*porch);
    });
}

}  // namespace quenda
