#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Result.h"

namespace quenda {

class DispatchQueue;
class KRZuDatabasePool;

// The signed-in user's one way into the encrypted store. The table categories (MessageDAO,
// ConversationDAO, ...) are thin views over a porch that hold all SQL of their tables; the
// porch keeps what they share: the pool, the process-wide write lock, the table map that
// redirects corrupt message tables, the known message tables and the JSON column conversions.
//
// Everything here is synchronous and may be called from any thread; async() is the thin
// asynchronous shell that runs work on the porch's own serial queue.
class ZuBMDbPorch : public std::enable_shared_from_this<ZuBMDbPorch> {
  public:
    explicit ZuBMDbPorch(std::shared_ptr<KRZuDatabasePool> pool);
    ~ZuBMDbPorch();

    const std::shared_ptr<KRZuDatabasePool>& databasePool() const { return databasePool_; }

    // One recursive lock for every write of every porch in the process, held from before a
    // connection is asked for until it is back in the pool.
    static std::recursive_mutex& writeDbMutex();

    // --- table map ---------------------------------------------------------------------------
    void initTableMap();
    // The rows of ZUTableMap with a non-empty, well-formed name on both sides.
    std::map<std::string, std::string> getTableMap();
    // Records the redirection in the table (a failure is dropped) and in memory; answers the
    // replacement name.
    std::string updateTableMap(const std::string& tableName, const std::string& mapName);
    std::optional<std::string> corruptTableReplacement(const std::string& tableName) const;

    // --- message tables known to exist ----------------------------------------------------------
    bool isKnownTable(const std::string& tableName) const;
    void addKnownTable(const std::string& tableName);
    void removeKnownTable(const std::string& tableName);

    // The message category's copy of "policy_23_time" (0 until read), read once per porch: the
    // answer is kept also when the file or the key is missing (then -1 or 0), so the duplicate
    // test of each stored message does not look for the file again.
    double policy23Time() const { return policy23Time_.load(); }
    bool policy23TimeKnown() const { return policy23TimeKnown_.load(); }
    void setPolicy23Time(double value) {
        policy23Time_.store(value);
        policy23TimeKnown_.store(true);
    }

    // --- JSON columns -------------------------------------------------------------------------
    // Pretty-printed JSON text; "" for no object; the library's error for an object it cannot
    // write (a text that is not UTF-8).
    static Result<std::string> jsonStringFromObject(const nlohmann::json* object);
    // The decoded column; nothing for no or empty text, the parser's error for text that is
    // not JSON.
    static Result<std::optional<nlohmann::json>> objectFromJsonString(
        const std::optional<std::string>& text);
    // The column forms that drop the error: "" for an object that cannot be written, nothing
    // for text that is not JSON.
    static std::string jsonColumnText(const nlohmann::json* object);
    static std::optional<nlohmann::json> jsonColumnObject(const std::optional<std::string>& text);

    // "update <table> set A = :A, B = :B " for a change; nothing when the change is empty or a
    // key is not a plain column name (letters, digits, "_"), so no text from a change reaches
    // the statement except column names.
    static std::optional<std::string> changeStatement(const std::string& table,
                                                      const SqlChange& change);
    // A name of a per-chat message table as formed by the store ("ZUMessage_<type>_<id>" and
    // the replacements "..._<milliseconds>").
    static bool isMessageTableName(const std::string& name);

    // --- the asynchronous shell -----------------------------------------------------------------
    // Runs the work on the porch's serial queue "ZuBMDbPorchQueue"; nothing once the porch is gone.
    void async(std::function<void(ZuBMDbPorch&)> work);

  private:
    std::shared_ptr<KRZuDatabasePool> databasePool_;
    mutable std::mutex tableDictionaryLock_;
    std::set<std::string> tableDictionary_;
    mutable std::mutex corruptTableMapLock_;
    std::map<std::string, std::string> corruptTableMap_;
    std::atomic<double> policy23Time_{0};
    std::atomic<bool> policy23TimeKnown_{false};
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace quenda
