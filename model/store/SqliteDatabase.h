#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/base/Date.h"
#include "platform/foundation/Error.h"

namespace quenda {

class KRZuDatabasePool;
class SqliteResultSet;

// A value bound to a statement: NULL, a 64-bit integer, a real, a text or a date (stored as a
// real number of seconds since 1970). Unsigned 64-bit values are bound by their bit pattern.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, Date>;
using SqlArgs = std::vector<SqlValue>;
// Named parameters, in the caller's order: column name to new value (":NAME" in the text).
using SqlChange = std::vector<std::pair<std::string, SqlValue>>;

inline SqlValue sqlUnsigned(uint64_t v) {
    return SqlValue{static_cast<int64_t>(v)};
}
inline SqlValue sqlInt(int64_t v) {
    return SqlValue{v};
}
inline SqlValue sqlText(std::string v) {
    return SqlValue{std::move(v)};
}
inline SqlValue sqlTextOrNull(const std::optional<std::string>& v) {
    return v ? SqlValue{*v} : SqlValue{};
}

// The error domain of the SQL layer; the code is the SQLite result code.
inline constexpr const char* kSqliteErrorDomain = "SQLite";
inline constexpr int kSqliteCorrupt = 11;

// One row a statement wrote: inserted, updated or deleted, in which table, and the row's id.
struct StoreRowChange {
    enum class Kind { Insert, Update, Delete };
    Kind kind = Kind::Insert;
    std::string table;
    int64_t rowId = 0;
    bool operator==(const StoreRowChange&) const = default;
};

// Hears the rows a connection's statements write: every row a statement wrote (itself or
// through the table's triggers) once per kind of write, after the statement ran, on the
// writing thread. Rows of a transaction that is rolled back later are heard all the same. It
// must not use the connection.
class StoreRowChangeSink {
  public:
    virtual ~StoreRowChangeSink() = default;
    // Whether anyone hears now: nothing is gathered while nobody does.
    virtual bool listening() const = 0;
    virtual void rowWritten(const StoreRowChange& change) = 0;
};

// The file's encryption library is loaded privately into the process (its symbols never enter
// the global scope, so neither the system SQLite nor anything else can take its place). The
// version text of the loaded cipher ("" when it could not be loaded) and whether it loaded.
std::string sqlCipherVersion();
bool sqlCipherAvailable();

// The salt at the head of an encrypted database file (its first 16 bytes); "" for a new file
// (empty, and nothing in its write-ahead log) whose first connection still picks the salt;
// nothing when the file is missing or shorter than a salt.
std::optional<std::string> sqlCipherFileSalt(const std::string& path);
// 16 random bytes for a new file's salt (nothing when the random source fails).
std::optional<std::string> sqlCipherNewSalt();
// The page key that a 3.x cipher derives from `passphrase` and a 16-byte `salt`
// (PBKDF2-HMAC-SHA1, 64 000 rounds) as 64 hex digits; nothing for another cipher or salt size.
// Each call runs the whole derivation: a caller keeps the answer in memory only, for the one
// file whose salt it was derived with.
std::optional<std::string> sqlCipherDerivedKey(std::string_view passphrase, std::string_view salt);
// The raw key text the cipher takes ("x'…'"): the derived key alone for a file that has its
// salt, or followed by `newSalt` for a new file, which the cipher then writes into its header.
std::string sqlCipherRawKeyText(std::string_view derivedKey, std::string_view newSalt);
// How many derivations sqlCipherDerivedKey ran in this process.
int64_t sqlCipherKeyDerivations();

// The page key that the cipher derives from `passphrase` for the file at `path`, in the form
// the cipher takes as a raw key ("x'…'"), so that a further connection can skip the slow key
// derivation. Nothing when the file has no salt yet (fewer than 16 bytes) or the loaded cipher
// is not a 3.x one, whose derivation (PBKDF2-HMAC-SHA1, 64 000 rounds, the file's first 16
// bytes as salt) this repeats. A connection keyed with it must still pass goodConnection().
std::optional<std::string> sqlCipherRawKey(const std::string& path, std::string_view passphrase);

// One connection to a database file: prepared statements with bound values, typed reads,
// transactions and the error of the most recent call. Not thread-safe: one caller at a time
// (the pool guarantees it). Nothing of the SQLite API appears outside the implementation.
class SqliteDatabase : public std::enable_shared_from_this<SqliteDatabase> {
  public:
    explicit SqliteDatabase(std::string path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    const std::string& databasePath() const { return path_; }

    // The passphrase handed to the cipher right after the file is opened; none: unkeyed.
    void setCipherKeyValue(std::optional<std::string> key) { cipherKeyValue_ = std::move(key); }
    const std::optional<std::string>& cipherKeyValue() const { return cipherKeyValue_; }
    void setBusyTimeout(std::chrono::milliseconds timeout) { busyTimeout_ = timeout; }
    // Where the rows this connection writes are reported (none: nowhere); set before open() or
    // while no statement runs.
    void setRowChangeSink(std::shared_ptr<StoreRowChangeSink> sink);

    // Past `deadline` every statement of the connection is interrupted (SQLite's interrupt
    // code) wherever it is; none: no limit. Set before open() or at any time after.
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
    bool pastDeadline() const;

    // Opens read-write (creating the file when missing) and applies the key; true at once when
    // already open.
    bool open();
    bool isOpen() const;
    void close();
    // Succeeds when the table list of the file can be prepared (a wrong key fails here).
    bool goodConnection();

    bool executeUpdate(std::string_view sql, const SqlArgs& args = {});
    bool executeUpdate(std::string_view sql, const SqlChange& named);
    // A result positioned before its first row; nullptr when the statement cannot be prepared
    // or bound (the error is then the last error).
    std::shared_ptr<SqliteResultSet> executeQuery(std::string_view sql, const SqlArgs& args = {});
    // The first column of the first row as an integer, with no result object: nothing when
    // there is no row or the statement fails (then hadError()).
    std::optional<int64_t> firstInt64(std::string_view sql, const SqlArgs& args = {});
    // Prepares the statement and finalises it without running it.
    bool canPrepare(std::string_view sql);

    bool beginDeferredTransaction();
    bool beginExclusiveTransaction();
    bool commit();
    bool rollback();
    bool inTransaction() const;

    int64_t lastInsertRowId() const;
    int changes() const;
    // The rows this connection inserted, changed or deleted since it opened (rolled back ones
    // too): unchanged, nothing was written through it meanwhile.
    int totalChanges() const;
    // Whether the most recent call failed, its code (0 after a success) and its error.
    bool hadError() const { return lastCode_ != 0; }
    int lastErrorCode() const { return lastCode_; }
    std::string lastErrorMessage() const { return lastMessage_; }
    ErrorPtr lastError() const;
    // The first damage (a corrupt code, extended codes included) a call on this connection met
    // since the last take, even when later calls succeeded; nothing when none did. Taking it
    // clears it.
    ErrorPtr takeDamageMet();
    // Lets a test stand in a failure code for the most recent call.
    void setLastErrorForTesting(int code, std::string message);
    // Makes the next update whose text starts with the prefix fail with the code, once.
    static void injectUpdateFailureForTesting(std::string sqlPrefix, int code);

    bool tableExists(std::string_view table);

    void clearCachedStatements();
    void closeOpenResultSets();

    // The pool that handed the connection out (not kept alive by it) and the way back to it.
    void setDatabasePool(const std::shared_ptr<KRZuDatabasePool>& pool) { pool_ = pool; }
    std::shared_ptr<KRZuDatabasePool> databasePool() const { return pool_.lock(); }
    void free();

    struct Impl;

  private:
    friend class SqliteResultSet;
    void recordResult(int code);
    // Hands the rows the statement that just ran wrote to the sink.
    void reportWrittenRows();

    std::string path_;
    std::optional<std::string> cipherKeyValue_;
    std::chrono::milliseconds busyTimeout_{0};
    std::weak_ptr<KRZuDatabasePool> pool_;
    int lastCode_ = 0;
    std::string lastMessage_;
    ErrorPtr damageMet_;
    std::unique_ptr<Impl> impl_;
};

// The rows of one query, read forward. Columns are read by name; a missing column or NULL reads
// as 0 or nothing.
class SqliteResultSet {
  public:
    ~SqliteResultSet();
    SqliteResultSet(const SqliteResultSet&) = delete;
    SqliteResultSet& operator=(const SqliteResultSet&) = delete;

    // Steps to the next row; false at the end or on an error (the connection's last error).
    bool next();
    void close();

    int64_t longLongIntForColumn(std::string_view column) const;
    uint64_t unsignedLongLongIntForColumn(std::string_view column) const;
    int32_t intForColumn(std::string_view column) const;
    bool boolForColumn(std::string_view column) const;
    double doubleForColumn(std::string_view column) const;
    std::optional<std::string> stringForColumn(std::string_view column) const;
    std::optional<Date> dateForColumn(std::string_view column) const;
    bool columnIsNull(std::string_view column) const;
    int columnCount() const;

    struct Impl;
    explicit SqliteResultSet(std::unique_ptr<Impl> impl);

  private:
    int columnIndex(std::string_view column) const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda
