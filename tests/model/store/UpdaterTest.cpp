#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

fs::path documentsRoot() {
    return fs::path(std::getenv("XDG_DATA_HOME")) / "Quenda";
}

class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override { userId_ = nextUser_++; }
    fs::path userFolder() const { return documentsRoot() / "User" / std::to_string(userId_); }
    fs::path dbFolder() const { return userFolder() / "db"; }
    fs::path dbPath() const { return dbFolder() / "KorvaZuDatabaseV5.sqlite"; }
    nlohmann::json userConfig() const {
        std::ifstream in(userFolder() / "user_config.plist");
        return in ? nlohmann::json::parse(in) : nlohmann::json::object();
    }
    std::vector<fs::path> backups() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dbFolder())) {
            if (std::regex_match(e.path().filename().string(),
                                 std::regex(R"(KorvaZuDatabaseBackUp\d{17}\.sqlite)"))) {
                found.push_back(e.path());
            }
        }
        return found;
    }
    static bool run(KRDatabaseUpdater& updater, const std::string& sql) {
        bool ok = false;
        (void)updater.databasePool()->getDatabase(
            [&](SqliteDatabase* db, ErrorPtr) { ok = db != nullptr && db->executeUpdate(sql); });
        return ok;
    }
    static int64_t count(KRDatabaseUpdater& updater, const std::string& sql) {
        int64_t n = -1;
        (void)updater.databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto rs = db->executeQuery(sql);
            if (rs && rs->next())
                n = rs->longLongIntForColumn("n");
        });
        return n;
    }

    int64_t userId_ = 0;
    static inline int64_t nextUser_ = 1000;
};

TEST_F(UpdaterTest, FirstSignInCreatesTheLayoutAndVersion) {
    {
        KRDatabaseUpdater updater(userId_);
        ASSERT_TRUE(updater.databasePool());
        EXPECT_TRUE(fs::exists(dbPath()));
        EXPECT_FALSE(updater.checkNeedUpdate());
        EXPECT_EQ(userConfig()["database_ver"], "3.6");
        EXPECT_EQ(count(updater,
                        "select count(*) as n from sqlite_master where type='table' and "
                        "name in ('ZUConversation','ZUTableMap','ZUMessage','ZUCloudFile')"),
                  4);
        EXPECT_TRUE(run(updater, "insert into ZUConversation (CHAR_ID, CHAT_TYPE) values (5, 2)"));
    }
    // The second sign-in finds the file, replays the schema harmlessly and does not upgrade.
    KRDatabaseUpdater again(userId_);
    EXPECT_FALSE(again.checkNeedUpdate());
    EXPECT_EQ(count(again, "select count(*) as n from ZUConversation"), 1);
    EXPECT_TRUE(backups().empty());
    EXPECT_FALSE(again.openError());
}

// The key is derived once per sign-in, for a new file as for one already there, and the file
// stays the cipher's own: the passphrase alone opens it, with all of the schema's tables and
// indexes.
TEST_F(UpdaterTest, SignInDerivesTheKeyOnceAndKeepsTheFileFormat) {
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "a file already there" : "a new file");
        if (existing) {
            KRDatabaseUpdater first(userId_);
            ASSERT_TRUE(run(first, "insert into ZUConversation (CHAR_ID, CHAT_TYPE) values (5, 2)"));
        }
        const int64_t before = sqlCipherKeyDerivations();
        std::optional<std::string> key;
        {
            // The check, the schema and the connections of the signed-in user after it.
            KRDatabaseUpdater updater(userId_);
            ASSERT_FALSE(updater.openError());
            key = updater.databasePool()->cipherKeyValue();
            std::vector<std::shared_ptr<SqliteDatabase>> held;
            for (int i = 0; i < 3; ++i) {
                held.push_back(updater.databasePool()->getDatabaseWithError().valueOr(nullptr));
                ASSERT_TRUE(held.back());
            }
            EXPECT_TRUE(held[0]->executeUpdate(
                "insert into ZUConversation (CHAR_ID, CHAT_TYPE) values (6, 2)"));
            EXPECT_EQ(held[2]->firstInt64("select count(*) from ZUConversation"), existing ? 2 : 1);
            for (auto& db : held)
                db->free();
        }
        EXPECT_EQ(sqlCipherKeyDerivations() - before, 1);

        EXPECT_NE(test::fileHead(dbPath().string(), 15), "SQLite format 3");
        SqliteDatabase plain(dbPath().string());
        ASSERT_TRUE(key);
        plain.setCipherKeyValue(key);
        ASSERT_TRUE(plain.open() && plain.goodConnection());
        EXPECT_EQ(plain.firstInt64("select count(*) from sqlite_master where type='table' and name "
                                   "in ('ZUTableMap','ZUMessage','ZUConversation','ZUCharacter',"
                                   "'ZuGroupCard','ZUTeam','ZUMember','ZuStaff','ZUSysMessage',"
                                   "'ZUBoxMessage','ZUSyncMessage','ZUConfig','ZUCloudFile',"
                                   "'ZUCloudFileList','ZUCache')"),
                  15);
        EXPECT_EQ(plain.firstInt64("select count(*) from sqlite_master where type='index' and "
                                   "name like 'index\\_%' escape '\\'"),
                  6);
        EXPECT_EQ(plain.firstInt64("PRAGMA synchronous"), 2);  // FULL
        plain.close();
        userId_ = nextUser_++;
    }
}

TEST_F(UpdaterTest, UserZeroHasNoDatabase) {
    KRDatabaseUpdater updater(0);
    EXPECT_FALSE(updater.databasePool());
    EXPECT_FALSE(fs::exists(documentsRoot() / "User" / "0"));
}

TEST_F(UpdaterTest, MarkedDatabaseIsBackedUpAndRebuilt) {
    {
        KRDatabaseUpdater first(userId_);
        run(first, "insert into ZUConversation (CHAR_ID, CHAT_TYPE) values (5, 2)");
    }
    std::ofstream(dbFolder() / ".dbError").close();
    // A log left by a process that ended while writing belongs to the file and moves with it.
    std::ofstream(dbPath().string() + "-wal") << "log";
    std::ofstream(dbPath().string() + "-shm") << "index";
    KRDatabaseUpdater updater(userId_);
    EXPECT_FALSE(fs::exists(dbFolder() / ".dbError"));
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_EQ(updater.takeDamagedBackupPath(), backups()[0].string());
    EXPECT_EQ(updater.takeDamagedBackupPath(), std::nullopt);  // told once
    // The log is never taken for the new file's (reading the damaged file folds it in).
    EXPECT_NE(test::fileHead(dbPath().string() + "-wal", 3), "log");
    EXPECT_NE(test::fileHead(dbPath().string() + "-shm", 5), "index");
    // The rows that still read are in the new file.
    EXPECT_EQ(count(updater, "select count(*) as n from ZUConversation"), 1);
    EXPECT_FALSE(updater.checkNeedUpdate());  // the settings file is kept
}

// A file that opens with none of the user's keys is not taken for a damaged one. Its key is gone
// here (the folder has no store id, so no keyring can name a key for it); were it only locked
// away, it would be told so. It is never moved aside nor replaced; the sign-in is told which.
TEST_F(UpdaterTest, UndecryptableFileIsLeftAsItIs) {
    fs::create_directories(dbFolder());
    {
        // A database in write-ahead-log mode under another key, copied with its log while open.
        const fs::path foreign = dbFolder() / "foreign.sqlite";
        SqliteDatabase db(foreign.string());
        db.setCipherKeyValue("not the user's key");
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeQuery("PRAGMA journal_mode = WAL")->next());
        ASSERT_TRUE(db.executeUpdate("create table t (a)"));
        ASSERT_TRUE(db.executeUpdate("insert into t values (1)"));
        fs::copy_file(foreign, dbPath());
        fs::copy_file(foreign.string() + "-wal", dbPath().string() + "-wal");
        db.close();
        fs::remove(foreign);
    }
    KRDatabaseUpdater updater(userId_);
    ASSERT_TRUE(updater.openError());
    EXPECT_EQ(updater.openError()->domain, kDatabaseUpdaterErrorDomain);
    EXPECT_EQ(updater.openError()->code, kDatabaseKeyGoneCode);
    EXPECT_FALSE(updater.databasePool());
    EXPECT_TRUE(backups().empty());
    // (Closing the probing connections may fold the log into the file, byte for byte: the
    // pages stay under their own key.)
    SqliteDatabase own(dbPath().string());
    own.setCipherKeyValue("not the user's key");
    ASSERT_TRUE(own.open() && own.goodConnection());
    EXPECT_EQ(own.firstInt64("select count(*) from t where a = 1"), 1);
}

TEST_F(UpdaterTest, UpgradeRunsEveryStepInOrderAndRecordsEachOne) {
    KRDatabaseUpdater updater(userId_);
    updater.updateUserConfig("2.2", "database_ver");
    ASSERT_TRUE(run(updater, "insert into ZUCharacter (CHAR_ID, CHAR_TYPE) values (1, 8)"));
    ASSERT_TRUE(run(updater, "insert into ZUCharacter (CHAR_ID, CHAR_TYPE) values (2, 3)"));
    ASSERT_TRUE(run(updater, "insert into ZUConfig values (1, 2, 'PublicMid', 'x')"));
    ASSERT_TRUE(updater.checkNeedUpdate());
    const auto upgraded = updater.upgradeDatabaseWithObserver(nullptr);
    EXPECT_TRUE(upgraded);
    EXPECT_FALSE(upgraded.errorOrNull());
    EXPECT_EQ(userConfig()["database_ver"], "3.6");
    // 2.3 wrote the policy time with three decimals; 3.6 removed the type-8 rows and the setting.
    EXPECT_TRUE(std::regex_match(userConfig()["policy_23_time"].get<std::string>(),
                                 std::regex(R"(\d+\.\d{3})")));
    EXPECT_EQ(count(updater, "select count(*) as n from ZUCharacter"), 1);
    EXPECT_EQ(count(updater, "select count(*) as n from ZUConfig"), 0);
    EXPECT_FALSE(updater.checkNeedUpdate());
}

TEST_F(UpdaterTest, FailedStepStopsTheUpgradeAndRunsAgainNextSignIn) {
    {
        KRDatabaseUpdater updater(userId_);
        updater.updateUserConfig("2.4", "database_ver");
        ASSERT_TRUE(run(updater, "drop table ZUCloudFile"));
        ASSERT_TRUE(run(updater, "insert into ZUCharacter (CHAR_ID, CHAR_TYPE) values (1, 8)"));
        ASSERT_TRUE(updater.checkNeedUpdate());
        const auto upgraded = updater.upgradeDatabaseWithObserver(nullptr);
        EXPECT_FALSE(upgraded);
        ASSERT_TRUE(upgraded.errorOrNull());
        EXPECT_EQ(userConfig()["database_ver"], "2.4");
        // 3.6 did not run after the failed 3.5.
        EXPECT_EQ(count(updater, "select count(*) as n from ZUCharacter where CHAR_TYPE = 8"), 1);
    }
    KRDatabaseUpdater next(userId_);  // the schema brings the table back
    ASSERT_TRUE(next.checkNeedUpdate());
    EXPECT_TRUE(next.upgradeDatabaseWithObserver());
    EXPECT_EQ(userConfig()["database_ver"], "3.6");
    EXPECT_EQ(count(next, "select count(*) as n from ZUCharacter where CHAR_TYPE = 8"), 0);
}

TEST_F(UpdaterTest, PreviousGenerationDatabaseIsPreparedByTheTwoSteps) {
    const fs::path old = KRDatabaseUpdater::oldUserFolder(userId_);
    fs::create_directories(old);
    {
        SqliteDatabase db((old / ("korvaZu_" + std::to_string(userId_) + ".sqlite")).string());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(
            db.executeUpdate("create table message (msg_id integer primary key, sent_status "
                             "integer, msg_type integer, msg_ctime real)"));
        ASSERT_TRUE(
            db.executeUpdate("create table groupmessage (msg_id integer primary key, "
                             "sent_status integer, msg_ctime real)"));
        ASSERT_TRUE(db.executeUpdate("insert into message values (1, 2, 1, 1000.25)"));
    }
    std::ofstream(old / "UserConfig") << R"({"/SyncMessage/Policy/2.3": 1234.5})";
    KRDatabaseUpdater updater(userId_);
    EXPECT_EQ(updater.getOldDatabaseVersionForUser(userId_), std::nullopt);
    ASSERT_TRUE(updater.checkNeedUpdate());
    ASSERT_TRUE(updater.oldDatabasePool());
    EXPECT_TRUE(updater.upgradeDatabaseWithObserver());
    EXPECT_EQ(userConfig()["database_ver"], "3.6");
    int64_t sbase = 0, status = 0;
    (void)updater.oldDatabasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        ASSERT_NE(db, nullptr);
        auto rs = db->executeQuery("select s_basemsgid, sent_status, c_msgid from message");
        ASSERT_TRUE(rs && rs->next());
        sbase = rs->longLongIntForColumn("s_basemsgid");
        status = rs->longLongIntForColumn("sent_status");
    });
    EXPECT_EQ(sbase, int64_t{1000250} << 20);
    EXPECT_EQ(status, 1);
    // 2.3 had already written its own time, so the old one is not copied over it.
    EXPECT_NE(userConfig()["policy_23_time"], 1234.5);
}

TEST_F(UpdaterTest, PreviousGenerationSettingsProbes) {
    const fs::path old = KRDatabaseUpdater::oldUserFolder(userId_);
    KRDatabaseUpdater updater(userId_);
    EXPECT_EQ(updater.getOldDatabaseVersionForUser(userId_), std::nullopt);
    EXPECT_EQ(updater.getOldUserConfigsForUser(userId_), std::nullopt);
    EXPECT_FALSE(updater.getOldDatabasePoolForUser(userId_));
    fs::create_directories(old);
    std::ofstream(old / "userSettings") << R"({"DatabaseVersion": 2})";
    std::ofstream(old / "UserConfig") << R"({"/SyncMessage/Policy/2.3": 1234.5})";
    EXPECT_EQ(updater.getOldDatabaseVersionForUser(userId_), "2.0");
    updater.saveOldUserPolicy23Time();
    EXPECT_EQ(userConfig()["policy_23_time"], 1234.5);
    updater.updateUserConfig("99.000", "policy_23_time");
    updater.saveOldUserPolicy23Time();  // present already: not read again
    EXPECT_EQ(userConfig()["policy_23_time"], "99.000");
}

}  // namespace
}  // namespace quenda
