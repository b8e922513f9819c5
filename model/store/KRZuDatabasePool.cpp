#include "model/store/KRZuDatabasePool.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "runtime/log/LogHelper.h"
#include "runtime/files/ZuBMFileContext.h"
#include "model/store/IStoreServices.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/StoreText.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/PrivateFiles.h"

namespace quenda {

namespace {

std::mutex& tableLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::string, std::shared_ptr<KRZuDatabasePool>>& poolTable() {
    static std::map<std::string, std::shared_ptr<KRZuDatabasePool>> table;
    return table;
}
std::atomic<int64_t> gWaitSecondMs{1000};

constexpr const char* kCorruptText = "数据库损坏，创建.dbError";

}  // namespace

void KRZuDatabasePool::setWaitSecondForTesting(std::chrono::milliseconds second) {
    gWaitSecondMs.store(second.count());
}

namespace {
std::mutex gBeforeTakeMutex;
std::function<void(KRZuDatabasePool&)> gBeforeTake;
}  // namespace

void KRZuDatabasePool::setBeforeTakeForTesting(std::function<void(KRZuDatabasePool&)> hook) {
    std::lock_guard lock(gBeforeTakeMutex);
    gBeforeTake = std::move(hook);
}

std::shared_ptr<KRZuDatabasePool> KRZuDatabasePool::poolWithDBPath(const std::string& path,
                                                                   const KRZuDBPConfig* config) {
    if (path.empty())
        return nullptr;
    std::lock_guard lock(tableLock());
    auto& table = poolTable();
    auto& pool = table[path];
    if (!pool)
        pool = std::make_shared<KRZuDatabasePool>(path);
    pool->setConfig(config);
    return pool;
}

std::string KRZuDatabasePool::createDatabaseWithName(const std::string& name) {
    const std::string root = ZuBMFileContext::rootPathForMode(ZuBMFileContext::kModeDocuments);
    const std::string path = root.empty() ? name : root + "/" + name;
    if (!root.empty())
        PrivateFiles::makeFolder(root);
    PrivateFiles::ensureFile(path);
    return path;
}

std::shared_ptr<KRZuDatabasePool> KRZuDatabasePool::defaultPool() {
    return poolWithDBPath(createDatabaseWithName("KRZuDefault.sqlite"));
}

// The observers of the rows written through one pool. A write with nobody observing costs one
// atomic read.
struct KRZuDatabasePool::RowChangeFeed : StoreRowChangeSink {
    using Observer = std::shared_ptr<const RowChangeObserver>;
    std::mutex mutex;
    std::vector<std::pair<uint64_t, Observer>> observers;
    uint64_t nextId = 0;
    std::atomic<size_t> count{0};

    bool listening() const override { return count.load(std::memory_order_acquire) != 0; }
    void rowWritten(const StoreRowChange& change) override {
        if (!listening()) {
            return;
        }
        std::vector<Observer> now;
        {
            std::lock_guard lock(mutex);
            now.reserve(observers.size());
            for (const auto& [id, observer] : observers) {
                now.push_back(observer);
            }
        }
        for (const auto& observer : now) {
            (*observer)(change);
        }
    }
};

KRZuDatabasePool::KRZuDatabasePool(std::string path)
    : path_(std::move(path)), rowChangeFeed_(std::make_shared<RowChangeFeed>()) {}

std::shared_ptr<void> KRZuDatabasePool::observeRowChanges(RowChangeObserver observer) {
    if (!observer) {
        return nullptr;
    }
    uint64_t id = 0;
    {
        std::lock_guard lock(rowChangeFeed_->mutex);
        id = ++rowChangeFeed_->nextId;
        rowChangeFeed_->observers.emplace_back(
            id, std::make_shared<const RowChangeObserver>(std::move(observer)));
        rowChangeFeed_->count.store(rowChangeFeed_->observers.size(), std::memory_order_release);
    }
    std::weak_ptr<RowChangeFeed> weak = rowChangeFeed_;
    return std::shared_ptr<void>(new uint64_t(id), [weak](void* p) {
        const uint64_t id = *static_cast<uint64_t*>(p);
        delete static_cast<uint64_t*>(p);
        if (auto feed = weak.lock()) {
            std::lock_guard lock(feed->mutex);
            std::erase_if(feed->observers, [id](const auto& entry) { return entry.first == id; });
            feed->count.store(feed->observers.size(), std::memory_order_release);
        }
    });
}

KRZuDatabasePool::~KRZuDatabasePool() {
    // Nothing can be handed out any more (no one holds the pool), so this only closes.
    std::lock_guard lock(setLock_);
    removeConns(connSet_.busyConns);
    removeConns(connSet_.freeConns);
}

void KRZuDatabasePool::setConfig(const KRZuDBPConfig* config) {
    std::lock_guard lock(condition_);
    KRZuDBPConfig c = config ? *config : KRZuDBPConfig{0, 0, 0};
    config_.max = c.max > 0 ? c.max : 10;
    config_.min = c.min > 0 ? c.min : 1;
    config_.maxWait = c.maxWait > 0 ? c.maxWait : 10;
}

KRZuDBPConfig KRZuDatabasePool::config() const {
    std::lock_guard lock(condition_);
    return config_;
}

bool KRZuDatabasePool::isReady() const {
    std::lock_guard lock(setLock_);
    return isReady_;
}
void KRZuDatabasePool::setIsReady(bool ready) {
    std::lock_guard lock(setLock_);
    isReady_ = ready;
}
bool KRZuDatabasePool::onceWal() const {
    std::lock_guard lock(setLock_);
    return onceWal_;
}
void KRZuDatabasePool::setOnceWal(bool once) {
    std::lock_guard lock(setLock_);
    onceWal_ = once;
}
std::optional<std::string> KRZuDatabasePool::cipherKeyValue() const {
    std::lock_guard lock(setLock_);
    return cipherKeyValue_;
}
void KRZuDatabasePool::setCipherKeyValue(std::optional<std::string> key) {
    std::lock_guard lock(setLock_);
    cipherKeyValue_ = std::move(key);
    rawKey_.reset();
}

ErrorPtr KRZuDatabasePool::errorWithCode(int64_t code) {
    return makeError(kDatabasePoolErrorDomain, code);
}

int64_t KRZuDatabasePool::connectionCount() const {
    std::lock_guard lock(setLock_);
    return connSet_.count;
}
size_t KRZuDatabasePool::busyCount() const {
    std::lock_guard lock(setLock_);
    return connSet_.busyConns.size();
}
size_t KRZuDatabasePool::freeCount() const {
    std::lock_guard lock(setLock_);
    return connSet_.freeConns.size();
}

bool KRZuDatabasePool::journalModeWAl(SqliteDatabase& db) {
    {
        std::lock_guard lock(setLock_);
        if (onceWal_)
            return true;
        onceWal_ = true;  // a failed switch is not tried again
    }
    auto rs = db.executeQuery("PRAGMA journal_mode = WAL");
    if (!rs) {
        QUENDA_LOG(1, " set wal 失败 ");
        return false;
    }
    // The result stays open until the connection is handed back.
    return rs->next();
}

std::shared_ptr<SqliteDatabase> KRZuDatabasePool::openWithRawKey() {
    std::optional<std::string> passphrase;
    std::optional<DerivedKey> known;
    {
        std::lock_guard lock(setLock_);
        passphrase = cipherKeyValue_;
        known = rawKey_;
    }
    if (!passphrase)
        return nullptr;
    const auto fileSalt = sqlCipherFileSalt(path_);
    if (!fileSalt)
        return nullptr;
    const bool newFile = fileSalt->empty();
    std::optional<DerivedKey> use;
    if (known && (newFile ? known->saltIsNew : known->salt == *fileSalt)) {
        use = DerivedKey{known->salt, known->key, newFile};
    } else {
        // A new file gets its salt here, from the same random source and of the same size as
        // the cipher's own, so that its one derivation serves every connection.
        const auto salt = newFile ? sqlCipherNewSalt() : fileSalt;
        const auto key = salt ? sqlCipherDerivedKey(*passphrase, *salt) : std::nullopt;
        if (!key)
            return nullptr;
        use = DerivedKey{*salt, *key, newFile};
    }
    auto db = std::make_shared<SqliteDatabase>(path_);
    db->setCipherKeyValue(sqlCipherRawKeyText(use->key, newFile ? use->salt : std::string()));
    const bool ok = db->open() && db->goodConnection();
    std::lock_guard lock(setLock_);
    if (cipherKeyValue_ != passphrase)
        return nullptr;  // the key changed meanwhile: open with the new one
    if (!ok) {
        // Not this file's key (another cipher setting, a replaced file): the passphrase decides.
        rawKey_.reset();
        return nullptr;
    }
    rawKey_ = std::move(use);
    return db;
}

Result<std::shared_ptr<SqliteDatabase>> KRZuDatabasePool::openConnection() {
    auto db = openWithRawKey();
    if (!db) {
        db = std::make_shared<SqliteDatabase>(path_);
        db->setCipherKeyValue(cipherKeyValue());
    }
    db->setRowChangeSink(rowChangeFeed_);
    QUENDA_LOG(1, "%p 创建新的数据库连接:%p", static_cast<void*>(this),
               static_cast<void*>(db.get()));
    const bool ok = db->open() && journalModeWAl(*db) && db->goodConnection();
    if (!ok) {
        checkDbError(db->lastError());
        return errorWithCode(kPoolErrorOpenFailed);
    }
    db->setDatabasePool(shared_from_this());
    return db;
}

Result<std::shared_ptr<SqliteDatabase>> KRZuDatabasePool::getDatabaseWithError() {
    if (!isReady())
        return errorWithCode(kPoolErrorNotReady);
    {
        std::function<void(KRZuDatabasePool&)> hook;
        {
            std::lock_guard hookLock(gBeforeTakeMutex);
            hook = gBeforeTake;
        }
        if (hook)
            hook(*this);
    }
    std::unique_lock lock(condition_);
    // Tested again in turn: a drain or a destroy may have run since the test above, and a
    // connection opened on a destroyed pool would outlive the store it was opened for.
    if (!isReady())
        return errorWithCode(kPoolErrorNotReady);
    auto takeFree = [&]() -> std::shared_ptr<SqliteDatabase> {
        std::lock_guard setLock(setLock_);
        if (connSet_.freeConns.empty())
            return nullptr;
        auto db = *connSet_.freeConns.begin();
        connSet_.freeConns.erase(connSet_.freeConns.begin());
        connSet_.busyConns.insert(db);
        return db;
    };
    if (auto db = takeFree())
        return db;
    int64_t count;
    {
        std::lock_guard setLock(setLock_);
        count = connSet_.count;
    }
    if (count < config_.max) {
        // Opened while `condition_` is held: opening is serialised with every take and return.
        QUENDA_TRY_ASSIGN(auto db, openConnection());
        std::lock_guard setLock(setLock_);
        connSet_.busyConns.insert(db);
        ++connSet_.count;
        return db;
    }
    QUENDA_LOG(1, "正在等待空闲的数据库连接...");
    // One wait only: a waiter that finds the freed connection taken again fails at once.
    conditionSignal_.wait_for(lock,
                              std::chrono::milliseconds(gWaitSecondMs.load()) * config_.maxWait);
    if (!isReady())
        return errorWithCode(kPoolErrorNotReady);
    if (auto db = takeFree())
        return db;
    return errorWithCode(kPoolErrorNoFreeConnection);
}

void KRZuDatabasePool::freeDatabase(const std::shared_ptr<SqliteDatabase>& db) {
    if (!db)
        return;
    // Damage met by any call of the use marks the file, also when later calls succeeded and
    // whatever way the connection was taken.
    if (ErrorPtr damage = db->takeDamageMet())
        checkDbError(damage);
    // The prepared statements stay with the connection for its next user (the cache of a
    // connection is bounded); open results are closed.
    db->closeOpenResultSets();
    // A transaction kept open would hide its writes from every other connection and take the
    // next user's work into it.
    if (db->inTransaction()) {
        QUENDA_LOG(1, "%p 归还时仍在事务中，回滚", static_cast<void*>(db.get()));
        db->rollback();
    }
    const bool keep = !db->inTransaction();
    std::lock_guard lock(condition_);
    {
        std::lock_guard setLock(setLock_);
        if (connSet_.busyConns.erase(db) != 0) {
            if (keep) {
                connSet_.freeConns.insert(db);
            } else {
                db->clearCachedStatements();
                db->close();
                --connSet_.count;
            }
        }
    }
    conditionSignal_.notify_one();
    drained_.notify_all();
}

ErrorPtr KRZuDatabasePool::settle(SqliteDatabase& db, bool commit) {
    bool damageTold = false;
    const auto check = [&](const ErrorPtr& error) {
        checkDbError(error);
        damageTold = damageTold || (error && (error->code & 0xff) == kSqliteCorrupt);
    };
    check(db.hadError() ? db.lastError() : nullptr);
    ErrorPtr failure;
    if (db.inTransaction()) {
        if (!commit)
            failure = makeError(kDatabasePoolErrorDomain, kPoolErrorTransactionLeftOpen,
                                "the work ended inside a transaction; it was rolled back");
        else if (!db.commit())
            failure = db.lastError();
        check(failure);
        // A failed commit leaves the transaction open (SQLITE_BUSY): nothing of it is kept.
        db.closeOpenResultSets();
        if (db.inTransaction())
            db.rollback();
    }
    // The damage the last call met is told: the same damage is not told again on return.
    if (damageTold)
        (void)db.takeDamageMet();
    return failure;
}

namespace {
// Hands the connection back however the block ends.
struct ReturnOnExit {
    KRZuDatabasePool& pool;
    std::shared_ptr<SqliteDatabase> db;
    ~ReturnOnExit() {
        if (db)
            pool.freeDatabase(db);
    }
};
}  // namespace

Result<void> KRZuDatabasePool::getDatabase(const DatabaseBlock& block) {
    if (!block)
        return ok();
    auto taken = getDatabaseWithError();
    const ErrorPtr takeError = taken.errorOrNull();
    auto db = taken.valueOr(nullptr);
    ReturnOnExit guard{*this, db};
    try {
        block(db.get(), takeError);
    } catch (const Exception& e) {
        LogHelper::logException(e);
    }
    if (!db)
        return takeError;
    if (ErrorPtr failure = settle(*db, false))
        return failure;
    return ok();
}

Result<void> KRZuDatabasePool::getDeferredTransactionDatabase(const DatabaseBlock& block) {
    if (!block)
        return ok();
    auto taken = getDatabaseWithError();
    if (!taken.ok()) {
        block(nullptr, taken.error());
        return taken.error();
    }
    auto db = *taken;
    ReturnOnExit guard{*this, db};
    db->beginDeferredTransaction();
    try {
        block(db.get(), nullptr);
    } catch (const Exception& e) {
        db->rollback();
        LogHelper::logException(e);
    } catch (...) {
        db->rollback();
        throw;
    }
    if (ErrorPtr failure = settle(*db, true))
        return failure;
    return ok();
}

void KRZuDatabasePool::checkDbError(const ErrorPtr& error) {
    if (!error || error->code == 0 || error->code == 1)
        return;
    LogHelper::logError(*error);
    // Any corrupt code, the extended ones included (the SQL layer keeps the primary code).
    const bool corrupt = error->domain == kSqliteErrorDomain
                             ? (error->code & 0xff) == kSqliteCorrupt
                             : error->code == kSqliteCorrupt;
    if (!corrupt)
        return;
    QUENDA_LOG(1, "%s", kCorruptText);
    const std::string time = StoreText::localTime("%Y-%m-%d %H:%M:%S");
    std::string loginId;
    if (auto services = StoreServices::current())
        loginId = services->loginId();
    StoreServices::sendStatisticData(
        "sqlite3",
        StoreText::format("event=checkDbError imid=%lld, korvaID=%s, err=%ld msg=%s, time =%s",
                          static_cast<long long>(StoreServices::currentUserId()), loginId.c_str(),
                          static_cast<long>(error->code), kCorruptText, time.c_str()));
    const auto marker = std::filesystem::path(path_).parent_path() / ".dbError";
    std::error_code ec;
    if (!std::filesystem::exists(marker, ec))
        PrivateFiles::ensureFile(marker.string());
}

bool KRZuDatabasePool::damageMarked() const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path_).parent_path() / ".dbError", ec);
}

void KRZuDatabasePool::removeConns(std::set<std::shared_ptr<SqliteDatabase>>& conns) {
    for (const auto& db : conns) {
        db->clearCachedStatements();
        db->closeOpenResultSets();
        db->close();
    }
    conns.clear();
}

void KRZuDatabasePool::closeConnections(bool readyAfter) {
    setIsReady(false);
    // No time limit: every handed-out connection must come back first.
    std::unique_lock lock(condition_);
    drained_.wait(lock, [&] {
        std::lock_guard setLock(setLock_);
        return connSet_.busyConns.empty();
    });
    std::lock_guard setLock(setLock_);
    removeConns(connSet_.busyConns);
    removeConns(connSet_.freeConns);
    connSet_.count = 0;
    isReady_ = readyAfter;
}

void KRZuDatabasePool::drain() {
    closeConnections(true);
}

void KRZuDatabasePool::destroy() {
    // Never ready again, not for a moment between the sweep and the end.
    closeConnections(false);
    std::lock_guard lock(tableLock());
    auto& table = poolTable();
    if (auto it = table.find(path_); it != table.end() && it->second.get() == this)
        table.erase(it);
}

ScopedDatabase::ScopedDatabase(std::shared_ptr<SqliteDatabase> db) : dataConn_(std::move(db)) {}
ScopedDatabase::~ScopedDatabase() {
    if (dataConn_)
        dataConn_->free();
}

}  // namespace quenda
