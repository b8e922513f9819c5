#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/store/DBCipherKeyManager.h"
#include "model/store/DamagedStoreSalvage.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Exception.h"
#include "tests/model/store/StoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

// A gate that the holders of connections wait at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

class PoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services_ = std::make_shared<test::RecordingStoreServices>();
        services_->userId = 42;
        StoreServices::install(services_);
        path_ = (dir_.path() / "db" / "store.sqlite").string();
        std::filesystem::create_directories(dir_.path() / "db");
    }
    void TearDown() override {
        for (auto& pool : pools_)
            pool->destroy();
        KRZuDatabasePool::setWaitSecondForTesting(std::chrono::seconds(1));
        StoreServices::install(nullptr);
    }
    std::shared_ptr<KRZuDatabasePool> keyedPool(const std::string& path, const std::string& key,
                                                const KRZuDBPConfig* config = nullptr) {
        auto pool = KRZuDatabasePool::poolWithDBPath(path, config);
        pool->setCipherKeyValue(key);
        pools_.push_back(pool);
        return pool;
    }

    test::TempDir dir_{"quenda-store"};
    std::string path_;
    std::shared_ptr<test::RecordingStoreServices> services_;
    std::vector<std::shared_ptr<KRZuDatabasePool>> pools_;
};

TEST(SqlCipherLoading, CipherIsLoadedPrivately) {
    ASSERT_TRUE(sqlCipherAvailable());
    EXPECT_EQ(sqlCipherVersion().rfind("3.", 0), 0u) << sqlCipherVersion();
    // The cipher's API is not in the global symbol scope: nothing else can bind to it.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "sqlite3_key"), nullptr);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "sqlite3_open_v2"), nullptr);
}

TEST(DatabaseKey, DerivedFromUserIdAndSuffix) {
    // md5("12345quendalocalstorekey")
    const std::string key = databaseCipherKeyForUser(12345, kDefaultDatabaseKeySuffix);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key, databaseCipherKeyForUser(12345));
    EXPECT_NE(key, databaseCipherKeyForUser(12346));
    EXPECT_NE(key, databaseCipherKeyForUser(12345, "anotherconstantsuff"));
    StoreSettings::setDatabaseKeySuffix("anotherconstantsuff");
    EXPECT_EQ(databaseCipherKeyForUser(12345),
              databaseCipherKeyForUser(12345, "anotherconstantsuff"));
    StoreSettings::setDatabaseKeySuffix("");
    EXPECT_EQ(StoreSettings::databaseKeySuffix(), kDefaultDatabaseKeySuffix);
}

TEST_F(PoolTest, FileIsEncryptedAndOpensOnlyWithItsKey) {
    auto pool = keyedPool(path_, "0123456789abcdef0123456789abcdef");
    (void)pool->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->executeUpdate("create table t (a integer, b text)"));
        ASSERT_TRUE(
            db->executeUpdate("insert into t values (?, ?)", {sqlInt(7), sqlText("seven")}));
    });
    pool->drain();
    EXPECT_NE(test::fileHead(path_, 16), std::string("SQLite format 3\0", 16));

    std::optional<std::string> read;
    (void)pool->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        ASSERT_NE(db, nullptr);
        auto rs = db->executeQuery("select b from t where a = ?", {sqlInt(7)});
        ASSERT_TRUE(rs && rs->next());
        read = rs->stringForColumn("b");
    });
    EXPECT_EQ(read, "seven");
    pool->destroy();

    // The same file under a wrong key: the health check fails, code 2, nothing counted.
    auto wrong = keyedPool(path_, "ffffffffffffffffffffffffffffffff");
    bool called = false;
    const auto taken = wrong->getDatabase([&](SqliteDatabase* db, ErrorPtr blockError) {
        called = true;
        EXPECT_EQ(db, nullptr);
        ASSERT_TRUE(blockError);
        EXPECT_EQ(blockError->code, kPoolErrorOpenFailed);
    });
    EXPECT_TRUE(called);
    const ErrorPtr error = taken.errorOrNull();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kDatabasePoolErrorDomain);
    EXPECT_EQ(error->code, kPoolErrorOpenFailed);
    EXPECT_EQ(wrong->connectionCount(), 0);
}

// A keyed file with one row; answers false when it could not be made.
bool makeKeyedFile(const std::string& path, const std::string& passphrase, const std::string& row) {
    std::filesystem::remove(path);
    SqliteDatabase db(path);
    db.setCipherKeyValue(passphrase);
    return db.open() && db.executeUpdate("create table t (b text)") &&
           db.executeUpdate("insert into t values (?)", {sqlText(row)});
}

std::optional<std::string> readRow(SqliteDatabase& db) {
    auto rs = db.executeQuery("select b from t");
    if (!rs || !rs->next())
        return std::nullopt;
    return rs->stringForColumn("b");
}

// A statement that would never end is interrupted at the connection's deadline, and the
// connection serves the next statement once the deadline is lifted.
TEST_F(PoolTest, AStatementPastItsDeadlineIsInterrupted) {
    SqliteDatabase db(path_);
    db.setCipherKeyValue("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(db.open() && db.goodConnection());
    db.setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    EXPECT_FALSE(
        db.firstInt64("with recursive c(x) as (select 1 union all select x + 1 from c) "
                      "select count(*) from c"));
    EXPECT_EQ(db.lastErrorCode(), 9);  // interrupted
    EXPECT_TRUE(db.pastDeadline());
    db.setDeadline(std::nullopt);
    EXPECT_FALSE(db.pastDeadline());
    EXPECT_EQ(db.firstInt64("select 40 + 2"), 42);
}

// The salvage ends at its bound with what it copied, the damaged file no longer attached; with
// time enough it copies every row.
TEST_F(PoolTest, TheSalvageEndsAtItsBound) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string source = (dir_.path() / "db" / "damaged.sqlite").string();
    constexpr int kRows = 20000;
    {
        SqliteDatabase db(source);
        db.setCipherKeyValue(key);
        ASSERT_TRUE(db.open() && db.goodConnection());
        ASSERT_TRUE(
            db.executeUpdate("create table ZUConfig (CHARACTER_ID integer primary key, CONFIG_KEY "
                             "text, CONFIG_VALUE text)"));
        ASSERT_TRUE(db.beginExclusiveTransaction());
        for (int n = 0; n < kRows; ++n)
            ASSERT_TRUE(db.executeUpdate("insert into ZUConfig values (?, ?, ?)",
                                         {sqlInt(n), sqlText("key"), sqlText("value")}));
        ASSERT_TRUE(db.commit());
    }
    SqliteDatabase into(path_);
    into.setCipherKeyValue(key);
    ASSERT_TRUE(into.open() && into.goodConnection());
    ASSERT_TRUE(into.executeUpdate(
        "create table ZUConfig (CHARACTER_ID integer primary key, CONFIG_KEY text, CONFIG_VALUE "
        "text)"));

    const SalvageOutcome stopped = salvageDamagedRows(into, source, key, std::chrono::seconds(0));
    EXPECT_TRUE(stopped.attached);
    EXPECT_TRUE(stopped.timedOut);
    EXPECT_LT(stopped.rows, kRows);
    EXPECT_EQ(into.firstInt64("select count(*) from ZUConfig"), stopped.rows);
    EXPECT_FALSE(into.pastDeadline());

    const SalvageOutcome whole = salvageDamagedRows(into, source, key, std::chrono::seconds(30));
    EXPECT_TRUE(whole.attached);
    EXPECT_FALSE(whole.timedOut);
    EXPECT_EQ(into.firstInt64("select count(*) from ZUConfig"), kRows);
}

TEST_F(PoolTest, DerivedPageKeyOpensOnlyItsOwnFile) {
    const std::string passphrase = "0123456789abcdef0123456789abcdef";
    const std::string missing = (dir_.path() / "db" / "missing.sqlite").string();
    const std::string empty = (dir_.path() / "db" / "empty.sqlite").string();
    std::ofstream(empty).close();
    // No salt to derive from yet: the passphrase has to do.
    EXPECT_EQ(sqlCipherRawKey(missing, passphrase), std::nullopt);
    EXPECT_EQ(sqlCipherRawKey(empty, passphrase), std::nullopt);

    ASSERT_TRUE(makeKeyedFile(path_, passphrase, "first"));
    const auto raw = sqlCipherRawKey(path_, passphrase);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 67u);  // x'<64 hex digits>'
    SqliteDatabase db(path_);
    db.setCipherKeyValue(raw);
    ASSERT_TRUE(db.open() && db.goodConnection());
    EXPECT_EQ(readRow(db), "first");
    db.close();

    // Another passphrase's derivation, or this one's for a file with another salt, opens
    // nothing.
    for (const auto& other : {sqlCipherRawKey(path_, "ffffffffffffffffffffffffffffffff"), [&] {
                                  const std::string second =
                                      (dir_.path() / "db" / "second.sqlite").string();
                                  EXPECT_TRUE(makeKeyedFile(second, passphrase, "second"));
                                  return sqlCipherRawKey(second, passphrase);
                              }()}) {
        ASSERT_TRUE(other);
        SqliteDatabase wrong(path_);
        wrong.setCipherKeyValue(other);
        EXPECT_TRUE(wrong.open());
        EXPECT_FALSE(wrong.goodConnection());
    }
}

TEST_F(PoolTest, EveryConnectionOpensAndAReplacedFileIsReadWithItsOwnKey) {
    const std::string passphrase = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(makeKeyedFile(path_, passphrase, "first"));
    auto pool = keyedPool(path_, passphrase);
    // Three at once: each opened, the first with the derivation, the others with its result.
    std::vector<std::shared_ptr<SqliteDatabase>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(pool->getDatabaseWithError().valueOr(nullptr));
        ASSERT_TRUE(held.back());
        EXPECT_EQ(readRow(*held.back()), "first");
    }
    ASSERT_TRUE(held[1]->executeUpdate("insert into t values ('more')"));
    EXPECT_EQ(held[2]->firstInt64("select count(*) from t"), 2);
    for (auto& db : held)
        db->free();
    held.clear();

    // The file is replaced while the pool is drained: same passphrase, new salt.
    pool->drain();
    for (const char* suffix : {"-wal", "-shm"})
        std::filesystem::remove(path_ + suffix);
    ASSERT_TRUE(makeKeyedFile(path_, passphrase, "replaced"));
    for (int i = 0; i < 2; ++i) {
        held.push_back(pool->getDatabaseWithError().valueOr(nullptr));
        ASSERT_TRUE(held.back());
        EXPECT_EQ(readRow(*held.back()), "replaced");
    }
    for (auto& db : held)
        db->free();
}

TEST_F(PoolTest, OnePoolPerPathAndDefaultSettings) {
    KRZuDBPConfig zero{0, 0, 0};
    auto a = KRZuDatabasePool::poolWithDBPath(path_, &zero);
    auto b = KRZuDatabasePool::poolWithDBPath(path_);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->config().max, 10);
    EXPECT_EQ(a->config().min, 1);
    EXPECT_EQ(a->config().maxWait, 10);
    EXPECT_EQ(KRZuDatabasePool::poolWithDBPath(""), nullptr);
    a->destroy();
    auto c = KRZuDatabasePool::poolWithDBPath(path_);
    EXPECT_NE(a, c);
    EXPECT_FALSE(a->isReady());
    EXPECT_FALSE(a->getDatabaseWithError().ok());
    pools_.push_back(c);
}

TEST_F(PoolTest, ConnectionsAreReusedAndWalIsSetOnce) {
    auto pool = keyedPool(path_, "k1");
    auto first = pool->getDatabaseWithError().valueOr(nullptr);
    ASSERT_TRUE(first);
    first->free();
    first->free();  // a second return changes nothing
    EXPECT_EQ(pool->freeCount(), 1u);
    auto again = pool->getDatabaseWithError().valueOr(nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(pool->connectionCount(), 1);
    EXPECT_TRUE(pool->onceWal());
    auto rs = again->executeQuery("PRAGMA journal_mode");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->stringForColumn("journal_mode"), "wal");
    rs->close();
    again->free();
    // A nil block takes no connection.
    EXPECT_TRUE(pool->getDatabase(nullptr).ok());
    EXPECT_EQ(pool->busyCount(), 0u);
}

TEST_F(PoolTest, EleventhCallerWaitsThenFailsWithCodeOne) {
    KRZuDatabasePool::setWaitSecondForTesting(
        std::chrono::milliseconds(10));  // maxWait 10 -> 100 ms
    auto pool = keyedPool(path_, "k2");
    Gate gate;
    std::vector<std::thread> holders;
    std::atomic<int> held{0};
    for (int i = 0; i < 10; ++i) {
        holders.emplace_back([&] {
            (void)pool->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
                if (db)
                    ++held;
                gate.wait();
            });
        });
    }
    while (pool->busyCount() < 10)
        std::this_thread::yield();
    ErrorPtr eleventhError;
    bool gotConnection = true;
    std::thread eleventh([&] {
        eleventhError =
            pool->getDatabase([&](SqliteDatabase* db, ErrorPtr) { gotConnection = db != nullptr; })
                .errorOrNull();
    });
    eleventh.join();
    gate.release();
    for (auto& t : holders)
        t.join();
    EXPECT_EQ(held.load(), 10);
    EXPECT_FALSE(gotConnection);
    ASSERT_TRUE(eleventhError);
    EXPECT_EQ(eleventhError->code, kPoolErrorNoFreeConnection);
    EXPECT_EQ(pool->connectionCount(), 10);
    EXPECT_EQ(pool->freeCount(), 10u);
}

TEST_F(PoolTest, WaiterGetsAConnectionReturnedInTime) {
    auto pool = keyedPool(path_, "k3");
    std::vector<std::shared_ptr<SqliteDatabase>> taken;
    for (int i = 0; i < 10; ++i)
        taken.push_back(pool->getDatabaseWithError().valueOr(nullptr));
    ASSERT_EQ(pool->busyCount(), 10u);
    std::shared_ptr<SqliteDatabase> got;
    std::thread waiter([&] { got = pool->getDatabaseWithError().valueOr(nullptr); });
    taken.back()->free();
    waiter.join();
    EXPECT_EQ(got, taken.back());
    got->free();
    for (size_t i = 0; i + 1 < taken.size(); ++i)
        taken[i]->free();
}

TEST_F(PoolTest, RaisingBlockIsLoggedAndTransactionRolledBack) {
    auto pool = keyedPool(path_, "k4");
    (void)pool->getDatabase(
        [](SqliteDatabase* db, ErrorPtr) { db->executeUpdate("create table t (a)"); });
    (void)pool->getDeferredTransactionDatabase([](SqliteDatabase* db, ErrorPtr) {
        db->executeUpdate("insert into t values (1)");
        throw Exception("TestException", "raised in a block");
    });
    EXPECT_EQ(pool->busyCount(), 0u);
    EXPECT_EQ(pool->freeCount(), 1u);
    int64_t rows = -1;
    (void)pool->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        auto rs = db->executeQuery("select count(*) as n from t");
        ASSERT_TRUE(rs && rs->next());
        rows = rs->longLongIntForColumn("n");
    });
    EXPECT_EQ(rows, 0);
    // A statement that fails without raising still ends in a commit of what succeeded.
    (void)pool->getDeferredTransactionDatabase([](SqliteDatabase* db, ErrorPtr) {
        db->executeUpdate("insert into t values (2)");
        EXPECT_FALSE(db->executeUpdate("insert into nowhere values (3)"));
    });
    (void)pool->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        auto rs = db->executeQuery("select count(*) as n from t");
        ASSERT_TRUE(rs && rs->next());
        rows = rs->longLongIntForColumn("n");
    });
    EXPECT_EQ(rows, 1);
}

// A commit that fails is answered as the failure, and no connection goes back inside a
// transaction. The file keeps its rollback journal here, so that another connection reading it
// makes a commit fail (SQLITE_BUSY: the pool's connections do not wait).
TEST_F(PoolTest, FailedCommitIsAnsweredAndNoConnectionReturnsInATransaction) {
    auto pool = keyedPool(path_, "k9");
    pool->setOnceWal(true);
    ASSERT_TRUE(pool->getDatabase([](SqliteDatabase* db, ErrorPtr) {
                        ASSERT_TRUE(db->executeUpdate("create table t (a)"));
                    }).ok());
    SqliteDatabase reader(path_);
    reader.setCipherKeyValue("k9");
    ASSERT_TRUE(reader.open());
    auto rows = [&] { return reader.firstInt64("select count(*) from t").value_or(-1); };
    const auto insert = [](SqliteDatabase* db, ErrorPtr) {
        ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
    };
    struct Case {
        const char* name;
        std::function<Result<void>()> write;
        const char* domain;
        int64_t code;
    };
    const Case cases[] = {
        {"the pool's transaction", [&] { return pool->getDeferredTransactionDatabase(insert); },
         kSqliteErrorDomain, 5},
        {"the block's own transaction, left open by its failed commit",
         [&] {
             return pool->getDatabase([&](SqliteDatabase* db, ErrorPtr error) {
                 ASSERT_TRUE(db->beginDeferredTransaction());
                 insert(db, error);
                 EXPECT_FALSE(db->commit());
             });
         },
         kDatabasePoolErrorDomain, kPoolErrorTransactionLeftOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(reader.beginDeferredTransaction());
        ASSERT_EQ(rows(), 0);  // the reader holds its read lock until it commits
        const auto written = c.write();
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error()->domain, c.domain);
        EXPECT_EQ(written.error()->code, c.code);
        EXPECT_EQ(pool->busyCount(), 0u);
        EXPECT_EQ(pool->freeCount(), 1u);
        auto back = pool->getDatabaseWithError().valueOr(nullptr);
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->inTransaction());
        back->free();
        ASSERT_TRUE(reader.commit());
        EXPECT_EQ(rows(), 0);  // nothing of the failed write is stored
    }
    // With nobody reading, the same connection writes and commits.
    ASSERT_TRUE(pool->getDeferredTransactionDatabase(insert).ok());
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(pool->connectionCount(), 1);
}

TEST_F(PoolTest, CorruptionCodeReportsEachUseAndWritesTheMarkerOnce) {
    auto pool = keyedPool(path_, "k5");
    const auto marker = std::filesystem::path(path_).parent_path() / ".dbError";
    for (int i = 0; i < 2; ++i) {
        (void)pool->getDatabase([](SqliteDatabase* db, ErrorPtr) {
            db->setLastErrorForTesting(kSqliteCorrupt, "database disk image is malformed");
        });
        if (i == 0) {
            ASSERT_TRUE(std::filesystem::exists(marker));
            std::filesystem::last_write_time(marker, std::filesystem::file_time_type{});
        }
    }
    // Created once: the second use found it and left it alone.
    EXPECT_EQ(std::filesystem::last_write_time(marker), std::filesystem::file_time_type{});
    const auto stats = services_->statisticsCopy();
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].first, "sqlite3");
    EXPECT_NE(stats[0].second.find("event=checkDbError imid=42, korvaID=tester, err=11"),
              std::string::npos);
    // Other codes write no marker.
    std::filesystem::remove(marker);
    pool->checkDbError(makeError(kSqliteErrorDomain, 19, "constraint"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// A read that meets a damaged page marks the file whatever ran after it on the connection and
// however the connection was taken; each such use is reported once.
TEST_F(PoolTest, DamageMetByAnyReadOfAUseMarksTheFile) {
    auto pool = keyedPool(path_, "k7");
    (void)pool->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->executeUpdate("create table t (n integer primary key, body text)"));
        ASSERT_TRUE(db->beginExclusiveTransaction());
        for (int n = 1; n <= 2000; ++n)
            ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)",
                                          {sqlInt(n), sqlText(std::string(150, 'x'))}));
        ASSERT_TRUE(db->commit());
        ASSERT_TRUE(db->firstInt64("PRAGMA wal_checkpoint(TRUNCATE)"));
    });
    pool->drain();
    {
        // A page of the table's leaves overwritten, well inside the file.
        const auto size = std::filesystem::file_size(path_);
        std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size / 2 / 1024 * 1024));
        file << std::string(1024, '\x5a');
    }
    const auto marker = std::filesystem::path(path_).parent_path() / ".dbError";
    // Meets the damage, then runs a statement that succeeds.
    const auto readThenSucceed = [](SqliteDatabase& db) {
        EXPECT_FALSE(db.firstInt64("select count(body) from t"));
        EXPECT_EQ(db.firstInt64("select 1"), 1);
        EXPECT_FALSE(db.hadError());
    };
    const std::function<void()> uses[] = {
        [&] {
            (void)pool->getDatabase([&](SqliteDatabase* db, ErrorPtr) { readThenSucceed(*db); });
        },
        [&] {
            (void)pool->getDeferredTransactionDatabase(
                [&](SqliteDatabase* db, ErrorPtr) { readThenSucceed(*db); });
        },
        [&] {
            auto taken = pool->getDatabaseWithError();
            ASSERT_TRUE(taken.ok());
            ScopedDatabase scope(*taken);
            readThenSucceed(**taken);
        },
    };
    size_t reports = services_->statisticsCopy().size();
    for (const auto& use : uses) {
        std::filesystem::remove(marker);
        use();
        EXPECT_TRUE(std::filesystem::exists(marker));
        EXPECT_EQ(services_->statisticsCopy().size(), reports + 1);
        reports = services_->statisticsCopy().size();
    }
}

TEST_F(PoolTest, DrainWaitsForHandedOutConnections) {
    auto pool = keyedPool(path_, "k6");
    Gate gate;
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        (void)pool->getDatabase([&](SqliteDatabase*, ErrorPtr) {
            holding = true;
            gate.wait();
        });
    });
    while (!holding)
        std::this_thread::yield();
    std::atomic<bool> drained{false};
    std::thread drainer([&] {
        pool->drain();
        drained = true;
    });
    // While draining, takes answer at once with no connection: the pool is not ready.
    while (pool->isReady())
        std::this_thread::yield();
    if (!drained) {
        const auto taken = pool->getDatabaseWithError();
        ASSERT_FALSE(taken.ok());
        EXPECT_EQ(taken.error()->code, kPoolErrorNotReady);
    }
    EXPECT_FALSE(drained.load());
    gate.release();
    holder.join();
    drainer.join();
    EXPECT_EQ(pool->connectionCount(), 0);
    EXPECT_EQ(pool->busyCount() + pool->freeCount(), 0u);
    auto db = pool->getDatabaseWithError().valueOr(nullptr);
    EXPECT_TRUE(db);
    EXPECT_EQ(pool->connectionCount(), 1);
    db->free();
}

// A take that found the pool ready while the pool was being destroyed gets no connection.
// One opened there would stay open after the store was closed, out of the pool table: the file
// stays held (a file moved aside or removed and made anew at the same path is then two files to
// one process), and when that connection is closed at last it removes the write-ahead log of
// whatever file the path names then.
TEST_F(PoolTest, ATakeThatMeetsADestroyGetsNoConnection) {
    auto pool = keyedPool(path_, "k7");
    ASSERT_TRUE(pool->isReady());
    KRZuDatabasePool::setBeforeTakeForTesting([](KRZuDatabasePool& taking) {
        KRZuDatabasePool::setBeforeTakeForTesting(nullptr);
        taking.destroy();
    });
    const auto taken = pool->getDatabaseWithError();
    KRZuDatabasePool::setBeforeTakeForTesting(nullptr);
    if (taken.ok()) {
        ADD_FAILURE() << "a connection was opened on a destroyed pool";
        (*taken)->free();
        return;
    }
    EXPECT_EQ(taken.error()->code, kPoolErrorNotReady);
    EXPECT_FALSE(pool->isReady());
    EXPECT_EQ(pool->connectionCount(), 0);
    EXPECT_EQ(pool->busyCount() + pool->freeCount(), 0u);
}

// The change feed hears every row written through any of the pool's connections (one opened
// before the observer came and one after), as inserted, updated or deleted with its table and
// row id, once per statement even where a trigger writes the row again; a statement that writes
// nothing is not heard, and a released observer hears no more.
TEST_F(PoolTest, TheChangeFeedReportsEveryWrittenRowUntilItsObserverGoes) {
    auto pool = keyedPool(path_, "k1");
    auto early = pool->getDatabaseWithError().valueOr(nullptr);
    ASSERT_TRUE(early);
    ASSERT_TRUE(early->executeUpdate("create table T (ID integer primary key, V text, W text)"));
    ASSERT_TRUE(early->executeUpdate("create trigger T_copy after update of V on T for each row "
                                     "begin update T set W = NEW.V where ID = NEW.ID; end"));
    using Kind = StoreRowChange::Kind;
    struct Heard {
        Kind kind;
        std::string table;
        int64_t rowId;
        bool operator==(const Heard&) const = default;
    };
    std::mutex mutex;
    std::vector<Heard> heard;
    auto observer = pool->observeRowChanges([&](const StoreRowChange& change) {
        std::lock_guard lock(mutex);
        heard.push_back({change.kind, change.table, change.rowId});
    });
    ASSERT_TRUE(observer);
    auto late = pool->getDatabaseWithError().valueOr(nullptr);
    ASSERT_TRUE(late);
    ASSERT_NE(early, late);
    ASSERT_TRUE(early->executeUpdate("insert into T (ID, V) values (7, 'a')"));
    ASSERT_TRUE(late->executeUpdate("insert into T (ID, V) values (8, 'b')"));
    ASSERT_TRUE(early->executeUpdate("update T set V = 'c' where ID = 8"));  // and its trigger
    ASSERT_TRUE(late->executeUpdate("update T set V = 'd' where ID = 99"));  // no such row
    ASSERT_TRUE(late->executeUpdate("delete from T where ID = 7"));
    ASSERT_TRUE(late->executeUpdate("update T set W = 'x' where ID = 8"));  // no trigger
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard, (std::vector<Heard>{{Kind::Insert, "T", 7},
                                             {Kind::Insert, "T", 8},
                                             {Kind::Update, "T", 8},
                                             {Kind::Delete, "T", 7},
                                             {Kind::Update, "T", 8}}));
    }
    observer.reset();
    ASSERT_TRUE(early->executeUpdate("insert into T (ID, V) values (9, 'e')"));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(heard.size(), 5u);
    }
    early->free();
    late->free();
}

}  // namespace
}  // namespace quenda
