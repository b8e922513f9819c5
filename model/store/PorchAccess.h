#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDbPorch.h"

// The shared shape of the porch categories' writes and reads (used inside model/store only).
namespace quenda::PorchAccess {

// A write: the process-wide write lock from before the connection is asked for until it is
// back; `block(db)` answers the outcome. False without a connection (the pool's error then in
// `error`).
template <typename Block>
bool write(ZuBMDbPorch& porch, bool deferredTransaction, ErrorPtr* error, Block&& block) {
    std::lock_guard lock(ZuBMDbPorch::writeDbMutex());
    const auto& pool = porch.databasePool();
    if (!pool)
        return false;
    bool ok = false;
    auto run = [&](SqliteDatabase* db, ErrorPtr) {
        if (db != nullptr)
            ok = block(*db);
    };
    if (deferredTransaction)
        pool->getDeferredTransactionDatabase(run, error);
    else
        pool->getDatabase(run, error);
    return ok;
}

// One statement as a write; the connection's error goes to `error` (and to `failure`).
inline bool runUpdate(SqliteDatabase& db, const std::string& sql, const SqlArgs& args,
                      ErrorPtr* error, ErrorPtr* failure = nullptr) {
    const bool ok = db.executeUpdate(sql, args);
    ErrorPtr e = ok ? nullptr : db.lastError();
    if (!ok && error)
        *error = e;
    if (failure)
        *failure = e;
    return ok;
}

// The rows of a query through the converter; empty without a connection or on an error (the
// error in `error`). `limit` 1 reads the first row only.
template <typename Convert>
auto readRows(ZuBMDbPorch& porch, const std::string& sql, const SqlArgs& args, ErrorPtr* error,
              Convert&& convert, size_t limit = 0)
    -> std::vector<decltype(convert(std::declval<const SqliteResultSet&>()))> {
    std::vector<decltype(convert(std::declval<const SqliteResultSet&>()))> rows;
    const auto& pool = porch.databasePool();
    if (!pool)
        return rows;
    pool->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto rs = db->executeQuery(sql, args);
            while (rs && (limit == 0 || rows.size() < limit) && rs->next())
                rows.push_back(convert(*rs));
            const bool failed = db->hadError();
            ErrorPtr e = failed ? db->lastError() : nullptr;
            if (rs)
                rs->close();
            if (failed && error)
                *error = e;
        },
        error);
    return rows;
}

// "?,?,?" for n values.
inline std::string placeholders(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += i == 0 ? "?" : ",?";
    return out;
}

// The change update of a row: "update <table> set A = :A ... " and the where clause over named
// key parameters (bound, never written into the text). False, with an error, for an empty change
// or a key that is no column name.
inline bool runChange(SqliteDatabase& db, const std::string& table, const SqlChange& change,
                      const std::vector<std::pair<std::string, SqlValue>>& where, ErrorPtr* error) {
    auto sql = ZuBMDbPorch::changeStatement(table, change);
    if (!sql) {
        if (error)
            *error = makeError(kSqliteErrorDomain, 1,
                               "the change has no column or a key that is no column name");
        return false;
    }
    SqlChange named = change;
    std::string clause = "where ";
    for (size_t i = 0; i < where.size(); ++i) {
        const std::string parameter = "__where_" + where[i].first;
        clause += (i ? " and " : "") + where[i].first + " = :" + parameter;
        named.emplace_back(parameter, where[i].second);
    }
    const bool ok = db.executeUpdate(*sql + clause, named);
    if (!ok && error)
        *error = db.lastError();
    return ok;
}

// Text of a change for log lines: its column names.
inline std::string changeText(const SqlChange& change) {
    std::string out = "{";
    for (const auto& [key, value] : change)
        out += key + ";";
    return out + "}";
}

}  // namespace quenda::PorchAccess
