#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/Result.h"

// The shared shape of the porch categories' writes and reads (used inside model/store only).
namespace quenda::PorchAccess {

// The porch has no pool (it was made without one).
inline ErrorPtr noDatabaseError() {
    return makeError(kDatabasePoolErrorDomain, kPoolErrorNotReady, "the store has no database");
}

// The pool caught an exception of the work: it answered nothing.
inline ErrorPtr interruptedError() {
    return makeError(kDatabasePoolErrorDomain, kPoolErrorNotReady,
                     "the store work was interrupted");
}

// Runs `block(db)` (which answers a Result) with one connection of the porch's pool, inside a
// deferred transaction when asked; the pool's error when no connection can be had.
template <typename Block>
auto withDatabase(ZuBMDbPorch& porch, bool deferredTransaction, Block&& block)
    -> std::invoke_result_t<Block&, SqliteDatabase&> {
    using R = std::invoke_result_t<Block&, SqliteDatabase&>;
    const auto& pool = porch.databasePool();
    if (!pool)
        return R(noDatabaseError());
    std::optional<R> out;
    auto run = [&](SqliteDatabase* db, ErrorPtr) {
        if (db != nullptr)
            out.emplace(block(*db));
    };
    auto taken =
        deferredTransaction ? pool->getDeferredTransactionDatabase(run) : pool->getDatabase(run);
    if (!taken.ok())
        return R(taken.error());
    if (!out)
        return R(interruptedError());
    return std::move(*out);
}

// A read: a connection of the pool, no lock.
template <typename Block>
auto read(ZuBMDbPorch& porch, Block&& block) {
    return withDatabase(porch, false, std::forward<Block>(block));
}

// A write: the process-wide write lock from before the connection is asked for until it is
// back; `block(db)` answers the outcome.
template <typename Block>
auto write(ZuBMDbPorch& porch, bool deferredTransaction, Block&& block) {
    std::lock_guard lock(ZuBMDbPorch::writeDbMutex());
    return withDatabase(porch, deferredTransaction, std::forward<Block>(block));
}

// One statement as a write on the connection; its error on failure.
inline Result<void> runUpdate(SqliteDatabase& db, std::string_view sql, const SqlArgs& args = {}) {
    if (!db.executeUpdate(sql, args))
        return db.lastError();
    return ok();
}

// The rows of a query on the connection through the converter; the connection's error when the
// query fails. `limit` 1 reads the first row only.
template <typename Convert>
auto queryRows(SqliteDatabase& db, const std::string& sql, const SqlArgs& args, Convert&& convert,
               size_t limit = 0)
    -> Result<std::vector<decltype(convert(std::declval<const SqliteResultSet&>()))>> {
    std::vector<decltype(convert(std::declval<const SqliteResultSet&>()))> rows;
    auto rs = db.executeQuery(sql, args);
    while (rs && (limit == 0 || rows.size() < limit) && rs->next())
        rows.push_back(convert(*rs));
    const ErrorPtr e = db.hadError() ? db.lastError() : nullptr;
    if (rs)
        rs->close();
    if (e)
        return e;
    return rows;
}

// The same on a connection of the porch's pool.
template <typename Convert>
auto readRows(ZuBMDbPorch& porch, const std::string& sql, const SqlArgs& args, Convert&& convert,
              size_t limit = 0) {
    return read(porch,
                [&](SqliteDatabase& db) { return queryRows(db, sql, args, convert, limit); });
}

// The first row of a query, or nothing when it has none.
template <typename Convert>
auto readOne(ZuBMDbPorch& porch, const std::string& sql, const SqlArgs& args, Convert&& convert)
    -> Result<std::optional<decltype(convert(std::declval<const SqliteResultSet&>()))>> {
    QUENDA_TRY_ASSIGN(auto rows, readRows(porch, sql, args, convert, 1));
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// What running a script did: how many of its statements ran and the error of the last one that
// failed (null when none failed).
struct ScriptOutcome {
    size_t ran = 0;
    ErrorPtr lastFailure;
};

// Runs each statement of a script split at ";" (blank pieces skipped), on to the end also after a
// failure; `failed` (when given) hears each statement that failed.
template <typename OnFailure>
ScriptOutcome runScript(SqliteDatabase& db, std::string_view script, OnFailure&& failed) {
    ScriptOutcome outcome;
    size_t start = 0;
    while (start <= script.size()) {
        size_t end = script.find(';', start);
        if (end == std::string_view::npos)
            end = script.size();
        const std::string piece(script.substr(start, end - start));
        start = end + 1;
        if (piece.find_first_not_of(" \t\r\n") == std::string::npos)
            continue;
        if (db.executeUpdate(piece)) {
            ++outcome.ran;
        } else {
            outcome.lastFailure = db.lastError();
            failed(piece);
        }
    }
    return outcome;
}
inline ScriptOutcome runScript(SqliteDatabase& db, std::string_view script) {
    return runScript(db, script, [](const std::string&) {});
}

// "?,?,?" for n values.
inline std::string placeholders(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += i == 0 ? "?" : ",?";
    return out;
}

// The error of a change that has no column or a key that is no column name.
inline ErrorPtr invalidChangeError() {
    return makeError(kSqliteErrorDomain, 1,
                     "the change has no column or a key that is no column name");
}

// The change update of a row: "update <table> set A = :A ... " and the where clause over named
// key parameters (bound, never written into the text). An error for an empty change or a key
// that is no column name.
inline Result<void> runChange(SqliteDatabase& db, const std::string& table, const SqlChange& change,
                              const std::vector<std::pair<std::string, SqlValue>>& where) {
    auto sql = ZuBMDbPorch::changeStatement(table, change);
    if (!sql)
        return invalidChangeError();
    SqlChange named = change;
    std::string clause = "where ";
    for (size_t i = 0; i < where.size(); ++i) {
        const std::string parameter = "__where_" + where[i].first;
        clause += (i ? " and " : "") + where[i].first + " = :" + parameter;
        named.emplace_back(parameter, where[i].second);
    }
    if (!db.executeUpdate(*sql + clause, named))
        return db.lastError();
    return ok();
}

// Text of a change for log lines: its column names.
inline std::string changeText(const SqlChange& change) {
    std::string out = "{";
    for (const auto& [key, value] : change)
        out += key + ";";
    return out + "}";
}

}  // namespace quenda::PorchAccess
