#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

namespace quenda {

class SqliteDatabase;
struct StoreRowChange;

// The error domain of the pool: code 1, no connection became free within the wait; code 2, a
// new connection failed to open, to switch its journal or to pass its health check; code 3, the
// pool is closed (draining or destroyed); code 4, the work ended inside a transaction of its own,
// which was rolled back.
inline constexpr const char* kDatabasePoolErrorDomain = "com.quenda.core.databasepool";
inline constexpr int64_t kPoolErrorNoFreeConnection = 1;
inline constexpr int64_t kPoolErrorOpenFailed = 2;
inline constexpr int64_t kPoolErrorNotReady = 3;
inline constexpr int64_t kPoolErrorTransactionLeftOpen = 4;

// The pool's settings: the most connections it opens, the stored minimum, the wait in seconds.
struct KRZuDBPConfig {
    int32_t max = 10;
    int32_t min = 1;
    int32_t maxWait = 10;
};

// The pool's connections: handed-out and idle ones, and how many are open.
struct KRZuDBPConnSet {
    int64_t count = 0;
    std::set<std::shared_ptr<SqliteDatabase>> busyConns;
    std::set<std::shared_ptr<SqliteDatabase>> freeConns;
};

// What the pool does with a connection: the connection (null when none could be had) and the
// pool's error.
using DatabaseBlock = std::function<void(SqliteDatabase* db, ErrorPtr error)>;

// The pool of one database file. Every store operation runs as a block on one of its keyed
// connections; the pool hands one connection to one caller at a time and takes it back after.
// One pool per path in the process, until destroy() takes it out of the table.
class KRZuDatabasePool : public std::enable_shared_from_this<KRZuDatabasePool> {
  public:
    // The pool of the path, made and entered in the table when absent; nothing for an empty
    // path. The settings (none: defaults) are applied to the pool found or made.
    static std::shared_ptr<KRZuDatabasePool> poolWithDBPath(const std::string& path,
                                                            const KRZuDBPConfig* config = nullptr);
    // The name appended to the documents root; an empty file is made there when nothing is.
    static std::string createDatabaseWithName(const std::string& name);
    // The unkeyed scratch pool of "KRZuDefault.sqlite".
    static std::shared_ptr<KRZuDatabasePool> defaultPool();

    explicit KRZuDatabasePool(std::string path);
    ~KRZuDatabasePool();

    void setConfig(const KRZuDBPConfig* config);
    KRZuDBPConfig config() const;
    const std::string& DBPath() const { return path_; }
    bool isReady() const;
    void setIsReady(bool ready);
    bool onceWal() const;
    void setOnceWal(bool once);
    std::optional<std::string> cipherKeyValue() const;
    void setCipherKeyValue(std::optional<std::string> key);

    // Runs the block once with a connection, or with none and the error (also answered). A
    // transaction the block leaves open is rolled back and answered (code 4).
    Result<void> getDatabase(const DatabaseBlock& block);
    // The same inside a deferred transaction, committed after the block; rolled back when the
    // block raises. A commit that fails (the file busy, full, ...) is rolled back and answered
    // as its error: then nothing the block wrote is stored.
    Result<void> getDeferredTransactionDatabase(const DatabaseBlock& block);
    // A connection that the caller must hand back with free(), or why none can be had.
    Result<std::shared_ptr<SqliteDatabase>> getDatabaseWithError();
    // Takes a connection back. None is kept inside a transaction: an open one is rolled back,
    // and a connection that cannot roll back is closed instead of kept.
    void freeDatabase(const std::shared_ptr<SqliteDatabase>& db);

    bool journalModeWAl(SqliteDatabase& db);
    // After every use: logs a failure, and on SQLite's corruption code reports it and leaves
    // the ".dbError" marker beside the database.
    void checkDbError(const ErrorPtr& error);
    // Whether the ".dbError" marker is beside the database: a read met damage, and the file is
    // set aside at the next sign-in.
    bool damageMarked() const;

    // Waits until every connection is back, closes them all and makes the pool ready again.
    void drain();
    // drain(), then not ready for good, out of the table.
    void destroy();

    static ErrorPtr errorWithCode(int64_t code);

    // Snapshot of the connection set, for tests and diagnostics.
    int64_t connectionCount() const;
    size_t busyCount() const;
    size_t freeCount() const;

    // The store's change feed: every row written through the pool's connections, reported on
    // the writing thread as the statement writes it (rows of a transaction that is rolled back
    // later included). The observer must not use the store; it hears until the returned
    // handle is released.
    using RowChangeObserver = std::function<void(const StoreRowChange& change)>;
    std::shared_ptr<void> observeRowChanges(RowChangeObserver observer);

    // The length of one second of `maxWait`: a second unless a test shortens it.
    static void setWaitSecondForTesting(std::chrono::milliseconds second);
    // Runs in every take of a connection after its first readiness test and before its turn at
    // the connections (null: nothing); a test puts a drain or a destroy there.
    static void setBeforeTakeForTesting(std::function<void(KRZuDatabasePool&)> hook);

  private:
    Result<std::shared_ptr<SqliteDatabase>> openConnection();
    // Not ready, waits until every connection is back and closes them all; ready again after
    // when `readyAfter`. The state changes under the takes' lock, so a take that waited for its
    // turn meanwhile finds the pool as the sweep left it.
    void closeConnections(bool readyAfter);
    // Ends a block's use of the connection before it goes back: its transaction committed when
    // `commit`, then whatever transaction is still open rolled back. The error when the block's
    // writes are not stored: the commit failed, or the block left a transaction of its own.
    ErrorPtr settle(SqliteDatabase& db, bool commit);
    // A connection opened with the derived page key, or null (then the passphrase is used).
    std::shared_ptr<SqliteDatabase> openWithRawKey();
    static void removeConns(std::set<std::shared_ptr<SqliteDatabase>>& conns);

    const std::string path_;
    mutable std::mutex condition_;  // guards taking and returning connections
    std::condition_variable conditionSignal_;
    mutable std::mutex setLock_;  // guards the connection set
    std::condition_variable drained_;
    KRZuDBPConnSet connSet_;
    KRZuDBPConfig config_;
    bool isReady_ = true;
    bool onceWal_ = false;
    std::optional<std::string> cipherKeyValue_;
    // The page key derived from cipherKeyValue_ (see sqlCipherDerivedKey) and the salt it was
    // derived with: worked out once, it spares each further connection the slow derivation,
    // also after a drain as long as the file keeps that salt. In memory only. `saltIsNew` while
    // the salt was chosen here for a file that had none yet: further connections to the still
    // empty file take the same salt. Forgotten when the key changes and when the file refuses
    // it.
    struct DerivedKey {
        std::string salt;
        std::string key;
        bool saltIsNew = false;
    };
    std::optional<DerivedKey> rawKey_;
    struct RowChangeFeed;
    // Shared with the connections, which report to it.
    std::shared_ptr<RowChangeFeed> rowChangeFeed_;
};

// Holds a connection for a scope and hands it back to its pool when the scope ends.
class ScopedDatabase {
  public:
    explicit ScopedDatabase(std::shared_ptr<SqliteDatabase> db);
    ~ScopedDatabase();
    ScopedDatabase(const ScopedDatabase&) = delete;
    ScopedDatabase& operator=(const ScopedDatabase&) = delete;
    SqliteDatabase* dataConn() const { return dataConn_.get(); }

  private:
    std::shared_ptr<SqliteDatabase> dataConn_;
};

}  // namespace quenda
