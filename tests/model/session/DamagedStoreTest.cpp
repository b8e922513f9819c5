// A store damaged while the user was signed out: set aside as a backup at the sign-in after the
// damage was met, every row that still reads copied into the new store, and the user told once
// where the backup is. Real sign-ins against the wire peer, a real SQLCipher file whose page is
// overwritten, the throwaway gnome-keyring of scripts/with-test-keyring.
#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>

#include "model/messaging/ZuBMMessageService.h"
#include "model/session/LocalHistoryNotice.h"
#include "model/session/SignInCodes.h"
#include "model/session/ZuServerManager.h"
#include "model/store/DBCipherKeyManager.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Keychain.h"
#include "peer/MessageAnswers.h"
#include "platform/foundation/NotificationCenter.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "tests/model/messaging/MessagingTestSupport.h"
#include "tests/model/session/SessionTestSupport.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kUid = 72001;
constexpr int kVictimRows = 3000;
constexpr const char* kVictim = "ZUMessage_1_4242";
constexpr uint64_t kPage = 1024;

class DamagedStoreTest : public test::KeyringSessionFixture {
  protected:
    void SetUp() override {
        KeyringSessionFixture::SetUp();
        if (HasFatalFailure())
            return;
        // A key an earlier test left for this store is gone before the test begins.
        forgetKey(kUid);
        if (HasFatalFailure())
            return;
        token_ = NotificationCenter::defaultCenter().addObserver(
            nullptr, kLocalHistoryDamagedNotification, nullptr,
            [this](const NotificationCenter::Notification& n) {
                const auto it = n.userInfo.find("backup");
                const auto* path =
                    it != n.userInfo.end() ? std::any_cast<std::string>(&it->second) : nullptr;
                std::lock_guard lock(mutex_);
                told_.push_back(path ? *path : "");
            });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(token_);
        SessionFixture::TearDown();
    }

    std::vector<std::string> told() {
        std::lock_guard lock(mutex_);
        return told_;
    }

    ErrorPtr signInOnce(int64_t uid = kUid) {
        const ErrorPtr error = signInAndStay(uid);
        stopFacade();
        return error;
    }
    // A sign-in whose session goes on (the test ends it with stopFacade).
    ErrorPtr signInAndStay(int64_t uid = kUid) {
        useUser(uid);
        startFacade();
        const auto outcome = signIn(alice("secret"));
        if (!outcome)
            return makeError("test", 1, "the sign-in never answered");
        return outcome->error;
    }

    static std::string dbPath(int64_t uid = kUid) {
        return (fs::path(
                    ZuBMAppFileManager(uid).createUserDirectoryIfNotExitsWithPath("/db").valueOr(
                        "")) /
                "KorvaZuDatabaseV5.sqlite")
            .string();
    }
    static std::string key(int64_t uid = kUid) {
        return StoreKeyring::read(uid, fs::path(dbPath(uid)).parent_path().string())
            .valueOr(std::nullopt)
            .value_or("");
    }
    static void forgetKey(int64_t uid) {
        if (const auto account =
                StoreKeyring::account(uid, fs::path(dbPath(uid)).parent_path().string())) {
            ASSERT_TRUE(Keychain::deletePassword(kStoreKeyService, *account).ok());
        }
    }

    // A connection of the test's own, outside the pool table.
    static std::unique_ptr<SqliteDatabase> connect(const std::string& path, int64_t uid = kUid) {
        auto db = std::make_unique<SqliteDatabase>(path);
        db->setCipherKeyValue(key(uid));
        db->setBusyTimeout(std::chrono::seconds(10));
        EXPECT_TRUE(db->open() && db->goodConnection()) << path;
        return db;
    }
    static std::optional<int64_t> count(SqliteDatabase& db, const std::string& sql) {
        return db.firstInt64(sql);
    }
    // A setting, then a chat table whose pages come last in the file, all of it folded into the
    // file (nothing left in the write-ahead log).
    static void fillStore(SqliteDatabase& db, int rows = kVictimRows) {
        ASSERT_TRUE(db.executeUpdate(
            "insert into ZUConfig (CHARACTER_ID, CHARACTER_TYPE, CONFIG_KEY, CONFIG_VALUE) values "
            "(5150, 1, 'mute', 'yes')"));
        ASSERT_TRUE(db.executeUpdate(std::string("create table ") + kVictim +
                                     " (MESSAGE_ID integer NOT NULL primary key autoincrement, "
                                     "MSGTEXT text)"));
        ASSERT_TRUE(db.beginExclusiveTransaction());
        for (int n = 1; n <= rows; ++n)
            ASSERT_TRUE(db.executeUpdate(
                std::string("insert into ") + kVictim + " (MSGTEXT) values (?)",
                {sqlText("message " + std::to_string(n) + std::string(150, 'x'))}));
        ASSERT_TRUE(db.commit());
        ASSERT_TRUE(db.firstInt64("PRAGMA wal_checkpoint(TRUNCATE)"));
    }

    // Overwrites the page of the file that starts at `offset`.
    static void overwritePageAt(const std::string& path, uint64_t offset) {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file << std::string(kPage, '\x5a');
    }
    // Overwrites one page of the file, counted from its end.
    static void overwritePage(const std::string& path, uint64_t fromEnd) {
        overwritePageAt(path, fs::file_size(path) - fromEnd * kPage);
    }
    // A text from the friend, pushed by the peer over the wire; answered once the message
    // listeners heard of it.
    peer::StoredPeerMessage receiveText(int64_t uid, int64_t from, const std::string& text) {
        auto received = std::make_shared<test::RecordingListener>();
        auto service = std::dynamic_pointer_cast<ZuBMMessageService>(server()->messageService());
        EXPECT_TRUE(service);
        if (service)
            service->addMessageListener(received);
        const auto sent =
            peer::injectPeerMessage(peer, from, uid, "<msg><text c=\"" + text + "\"/></msg>");
        EXPECT_TRUE(received->received.waitFor(1, std::chrono::seconds(15)));
        return sent;
    }
    // The rows of the chat table that hold the message.
    static int64_t storedCount(int64_t uid, const std::string& table,
                               const peer::StoredPeerMessage& sent) {
        auto db = connect(dbPath(uid), uid);
        return count(*db, "select count(*) from " + table + " where S_BASEMSGID = " +
                              std::to_string(sent.s_basemsgid))
            .value_or(-1);
    }
    // A use of the chat table through the store's pool: it meets the damage and marks the file.
    static void readVictimThroughThePool(int64_t uid, bool signedOut) {
        auto pool = KRZuDatabasePool::poolWithDBPath(dbPath(uid));
        if (signedOut)
            pool->setCipherKeyValue(key(uid));
        (void)pool->getDatabase([](SqliteDatabase* db, ErrorPtr) {
            ASSERT_NE(db, nullptr);
            EXPECT_FALSE(db->firstInt64(std::string("select count(MSGTEXT) from ") + kVictim));
        });
        if (signedOut)
            pool->destroy();
        ASSERT_TRUE(fs::exists(fs::path(dbPath(uid)).parent_path() / ".dbError"));
    }
    // The row ids of the chat table that the set-aside file still reads, each read alone.
    static std::set<int64_t> readableOneByOne(const std::string& backup, int64_t uid, int rows) {
        auto db = std::make_unique<SqliteDatabase>(backup);
        db->setCipherKeyValue(key(uid));
        EXPECT_TRUE(db->open());
        // A file cut short reads at all only so (the salvage reads it so too).
        EXPECT_TRUE(db->executeUpdate("PRAGMA writable_schema = ON"));
        std::set<int64_t> ids;
        for (int64_t id = 1; id <= rows; ++id) {
            const auto read = db->firstInt64(
                std::string("select length(MSGTEXT) from ") + kVictim + " where rowid = ?",
                {sqlInt(id)});
            if (read && !db->hadError())
                ids.insert(id);
        }
        return ids;
    }
    static std::set<int64_t> keptIds(int64_t uid) {
        auto db = connect(dbPath(uid), uid);
        std::set<int64_t> ids;
        auto rs = db->executeQuery(std::string("select MESSAGE_ID from ") + kVictim +
                                   " where MSGTEXT is not null");
        while (rs && rs->next())
            ids.insert(rs->longLongIntForColumn("MESSAGE_ID"));
        if (rs)
            rs->close();
        return ids;
    }

    std::vector<std::string> told_;
    std::mutex mutex_;
    NotificationCenter::Token token_ = 0;
};

TEST_F(DamagedStoreTest, RowsThatStillReadAreKeptAndTheUserIsToldOnceWhereTheBackupIs) {
    ASSERT_FALSE(signInOnce());
    // Signed out: a pinned chat, a file record and a setting, then a chat table whose pages come
    // last in the file.
    {
        auto db = connect(dbPath());
        ASSERT_TRUE(db->executeUpdate(
            "insert into ZUConversation (CHAR_ID, CHAT_TYPE, ORDER_VALUE, DATA) values "
            "(5150, 1, 9000000000, 'pinned')"));
        ASSERT_TRUE(db->executeUpdate(
            "insert into ZUCloudFile (S_BASEMSGID, FID, CPATH, LOCALPATH, STATUS, CHAR_TYPE, "
            "CHAR_ID) values ('77', 'fid-report', 'report.pdf', '/home/u/Downloads/report.pdf', "
            "2, 1, 5150)"));
        fillStore(*db);
    }
    if (HasFatalFailure())
        return;
    KRZuDatabasePool::poolWithDBPath(dbPath())->destroy();
    // One of the chat table's pages overwritten (well inside its leaves, far from the end).
    overwritePage(dbPath(), 40);
    {
        auto db = connect(dbPath());
        // The other tables still read whole; the chat table does not.
        for (const char* table : {"ZUConfig", "ZUCloudFile", "ZUConversation"})
            EXPECT_TRUE(count(*db, std::string("select count(*) from ") + table)) << table;
        EXPECT_FALSE(count(*db, std::string("select count(MSGTEXT) from ") + kVictim));
    }

    // The sign-in's check reads only the table list: the damage is met by a use of the table
    // (the pool marks the file), and the next sign-in sets the file aside.
    ASSERT_FALSE(signInOnce());
    EXPECT_TRUE(told().empty());
    readVictimThroughThePool(kUid, true);
    if (HasFatalFailure())
        return;

    // Without the keyring the damaged store's rows cannot be read: nothing is set aside yet.
    {
        const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string runtimeDir = runtime ? runtime : "";
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("XDG_RUNTIME_DIR");
        const ErrorPtr refused = signInOnce();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        if (!runtimeDir.empty())
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code, kSignInLocalStoreLockedCode);
        EXPECT_TRUE(fs::exists(fs::path(dbPath()).parent_path() / ".dbError"));
        for (const auto& entry : fs::directory_iterator(fs::path(dbPath()).parent_path()))
            EXPECT_EQ(entry.path().filename().string().find("BackUp"), std::string::npos);
        EXPECT_TRUE(told().empty());
    }

    ASSERT_FALSE(signInOnce());
    const auto notices = told();
    ASSERT_EQ(notices.size(), 1u);
    const fs::path backup = notices.front();
    EXPECT_EQ(backup.parent_path(), fs::path(dbPath()).parent_path());
    EXPECT_EQ(backup.filename().string().rfind("KorvaZuDatabaseBackUp", 0), 0u) << backup;
    EXPECT_TRUE(fs::exists(backup));
    {
        auto db = connect(dbPath());
        EXPECT_EQ(db->firstInt64("select ORDER_VALUE from ZUConversation where CHAR_ID = 5150"),
                  9000000000);
        EXPECT_EQ(count(*db,
                        "select count(*) from ZUCloudFile where FID = 'fid-report' and "
                        "LOCALPATH = '/home/u/Downloads/report.pdf'"),
                  1);
        EXPECT_EQ(count(*db,
                        "select count(*) from ZUConfig where CONFIG_KEY = 'mute' and "
                        "CONFIG_VALUE = 'yes'"),
                  1);
    }
    // The damaged chat table: every row before and after the lost page, not those on it.
    const auto kept = keptIds(kUid);
    EXPECT_EQ(kept, readableOneByOne(backup.string(), kUid, kVictimRows));
    EXPECT_LT(kept.size(), static_cast<size_t>(kVictimRows));
    EXPECT_EQ(kept.count(kVictimRows), 1u);

    // Told once: the next sign-in has nothing to tell.
    ASSERT_FALSE(signInOnce());
    EXPECT_EQ(told().size(), 1u);
}


// A store file cut short while its user was signed out (after a clean stop, so nothing of it is in
// a write-ahead log): the sign-in finds it damaged, sets it aside, keeps the rows that still read
// and tells the user once; the keyring still holds the right key, which counts as the file's own
// key although the file reads as malformed with it. What is received afterwards is stored in the
// new store and reaches the listeners.
TEST_F(DamagedStoreTest, AStoreCutShortWhileSignedOutIsSetAsideAndReceivingGoesOn) {
    struct Case {
        const char* what;
        int64_t uid;
        // The length the file is cut to, from its length.
        uint64_t (*cutTo)(uint64_t size);
    };
    const Case cases[] = {
        {"1 KB cut at its end", 72011, [](uint64_t size) { return size - 1024; }},
        {"cut in the middle of a page half way", 72012,
         [](uint64_t size) { return size / 2 / 4096 * 4096 + 1000; }},
    };
    constexpr int64_t kFriend = 5150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forgetKey(c.uid);
        ASSERT_FALSE(signInOnce(c.uid));
        {
            auto db = connect(dbPath(c.uid), c.uid);
            fillStore(*db);
        }
        if (HasFatalFailure())
            return;
        KRZuDatabasePool::poolWithDBPath(dbPath(c.uid))->destroy();
        const auto size = fs::file_size(dbPath(c.uid));
        fs::resize_file(dbPath(c.uid), c.cutTo(size));
        const size_t toldBefore = told().size();

        ASSERT_FALSE(signInAndStay(c.uid));
        const auto notices = told();
        ASSERT_EQ(notices.size(), toldBefore + 1);
        const fs::path backup = notices.back();
        EXPECT_EQ(backup.parent_path(), fs::path(dbPath(c.uid)).parent_path());
        EXPECT_EQ(fs::file_size(backup), c.cutTo(size));
        {
            auto db = connect(dbPath(c.uid), c.uid);
            // The rows that still read: the setting (on an early page) and the chat's first rows.
            EXPECT_EQ(count(*db,
                            "select count(*) from ZUConfig where CONFIG_KEY = 'mute' and "
                            "CONFIG_VALUE = 'yes'"),
                      1);
            const auto kept = count(*db, std::string("select count(MSGTEXT) from ") + kVictim);
            ASSERT_TRUE(kept);
            EXPECT_GT(*kept, 0);
            EXPECT_LT(*kept, kVictimRows);
            EXPECT_EQ(count(*db, std::string("select count(*) from ") + kVictim +
                                     " where MESSAGE_ID = 1"),
                      1);
        }

        // Received afterwards: stored in the new store and handed to the listeners.
        const auto sent = receiveText(c.uid, kFriend, "after the damage");
        const std::string table = "ZUMessage_2_" + std::to_string(kFriend);  // a person's chat
        EXPECT_TRUE(eventually([&] { return storedCount(c.uid, table, sent) == 1; }));
        stopFacade();
        // The set-aside file is not set aside again, nor is the user told again.
        ASSERT_FALSE(signInOnce(c.uid));
        EXPECT_EQ(told().size(), toldBefore + 1);
    }
}

// The rows a salvage keeps are every row of the set-aside file that still reads: those before a
// damaged page as well as those after it, whether the damage is a page overwritten in the middle
// of a chat or the file cut short through the chat's last leaves.
TEST_F(DamagedStoreTest, TheSalvageKeepsEveryRowThatStillReads) {
    struct Case {
        const char* what;
        int64_t uid;
        int rows;
        // Cuts the file short (its new length from its length), or none.
        uint64_t (*cutTo)(uint64_t size);
        // The page overwritten, counted from the end, when the file is not cut.
        uint64_t overwritten;
    };
    const Case cases[] = {
        {"1 KB cut", 72021, 300, [](uint64_t size) { return size - 1 * kPage; }, 0},
        {"2 KB cut", 72022, 300, [](uint64_t size) { return size - 2 * kPage; }, 0},
        {"3 KB cut", 72023, 300, [](uint64_t size) { return size - 3 * kPage; }, 0},
        {"4 KB cut", 72024, 300, [](uint64_t size) { return size - 4 * kPage; }, 0},
        {"cut in the middle of a page", 72025, 300,
         [](uint64_t size) { return size - 2 * kPage - kPage / 2; }, 0},
        {"cut in the middle of a page half way", 72026, 300,
         [](uint64_t size) { return size / 2 / kPage * kPage + kPage / 2; }, 0},
        {"a page in the middle of the chat overwritten", 72027, 1200, nullptr, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forgetKey(c.uid);
        ASSERT_FALSE(signInOnce(c.uid));
        {
            auto db = connect(dbPath(c.uid), c.uid);
            fillStore(*db, c.rows);
        }
        if (HasFatalFailure())
            return;
        KRZuDatabasePool::poolWithDBPath(dbPath(c.uid))->destroy();
        const size_t toldBefore = told().size();
        if (c.cutTo) {
            fs::resize_file(dbPath(c.uid), c.cutTo(fs::file_size(dbPath(c.uid))));
        } else {
            overwritePage(dbPath(c.uid), c.overwritten);
            // Found by a use of the table; set aside at the next sign-in.
            ASSERT_FALSE(signInOnce(c.uid));
            readVictimThroughThePool(c.uid, true);
            if (HasFatalFailure())
                return;
        }
        ASSERT_FALSE(signInOnce(c.uid));
        const auto notices = told();
        ASSERT_EQ(notices.size(), toldBefore + 1);
        const auto readable = readableOneByOne(notices.back(), c.uid, c.rows);
        const auto kept = keptIds(c.uid);
        std::cout << "[ salvage  ] " << c.what << ": " << kept.size() << " rows kept of "
                  << readable.size() << " that read, " << c.rows << " written\n";
        EXPECT_EQ(kept, readable);
        EXPECT_LT(readable.size(), static_cast<size_t>(c.rows));
        EXPECT_FALSE(readable.empty());
    }
}

// A damaged file that someone who could write the store's folder made: nothing it says is run.
// The new store holds the application's own tables only, made with the application's own
// statements; a trigger, a trigger entered as a table, a view entered as a table (its reading
// would never end), a table the application does not make and a replacement table the table
// map does not name are left out. What is received afterwards stays.
TEST_F(DamagedStoreTest, NothingTheDamagedFileSaysIsRunAndOnlyTheApplicationsTablesAreKept) {
    constexpr int64_t uid = 72031;
    constexpr int64_t kFriend = 5150;
    const std::string chat = "ZUMessage_2_" + std::to_string(kFriend);
    const std::string replaced = "ZUMessage_2_5151";
    const std::string replacement = replaced + "_1700000000000";
    const std::string unnamed = "ZUMessage_2_5152_1700000000000";
    forgetKey(uid);
    ASSERT_FALSE(signInOnce(uid));
    {
        auto db = connect(dbPath(uid), uid);
        for (const auto& table : {chat, replacement, unnamed, std::string("planted_notes")}) {
            ASSERT_TRUE(db->executeUpdate(
                "create table " + table +
                " (MESSAGE_ID integer primary key autoincrement, MSGTEXT text, S_BASEMSGID "
                "integer, PLANTED text default 'planted')"));
            for (int n = 1; n <= 20; ++n)
                ASSERT_TRUE(db->executeUpdate(
                    "insert into " + table + " (MSGTEXT, S_BASEMSGID) values (?, ?)",
                    {sqlText("line " + std::to_string(n)), sqlInt(n)}));
        }
        ASSERT_TRUE(db->executeUpdate("insert into ZUTableMap (TABLENAME, MAPNAME) values (?, ?)",
                                      {sqlText(replaced), sqlText(replacement)}));
        ASSERT_TRUE(db->executeUpdate("create trigger planted after insert on " + chat +
                                      " begin delete from " + chat +
                                      " where MESSAGE_ID = new.MESSAGE_ID; end"));
        ASSERT_TRUE(db->executeUpdate("drop table ZUCloudFile"));
        ASSERT_TRUE(db->executeUpdate("PRAGMA writable_schema = ON"));
        ASSERT_TRUE(db->executeUpdate(
            "insert into sqlite_master (type, name, tbl_name, rootpage, sql) values ('table', "
            "'sneaky', ?, 0, ?)",
            {sqlText(chat), sqlText("CREATE TRIGGER sneaky AFTER INSERT ON " + chat +
                                    " BEGIN DELETE FROM " + chat + "; END")}));
        ASSERT_TRUE(db->executeUpdate(
            "insert into sqlite_master (type, name, tbl_name, rootpage, sql) values ('table', "
            "'ZUCloudFile', 'ZUCloudFile', 9999, 'CREATE VIEW ZUCloudFile AS WITH RECURSIVE "
            "c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x AS rowid, x AS FID FROM "
            "c')"));
        ASSERT_TRUE(db->executeUpdate("PRAGMA writable_schema = OFF"));
    }
    KRZuDatabasePool::poolWithDBPath(dbPath(uid))->destroy();
    {
        // One byte more: not whole pages, so damaged.
        std::ofstream file(dbPath(uid), std::ios::binary | std::ios::app);
        file << 'x';
    }
    const size_t toldBefore = told().size();

    ASSERT_FALSE(signInAndStay(uid));
    ASSERT_EQ(told().size(), toldBefore + 1);
    const auto ownTableSql = [](const std::string& table) {
        const std::string made = MessageDAO::chatTableStatements(table).front();
        const std::string ifNotExists = "IF NOT EXISTS ";
        return "CREATE TABLE " + made.substr(made.find(ifNotExists) + ifNotExists.size());
    };
    {
        auto db = connect(dbPath(uid), uid);
        for (const auto& table : {chat, replacement}) {
            SCOPED_TRACE(table);
            const auto sql =
                db->executeQuery("select sql from sqlite_master where type = 'table' and name = ?",
                                 {sqlText(table)});
            ASSERT_TRUE(sql && sql->next());
            EXPECT_EQ(sql->stringForColumn("sql").value_or(""), ownTableSql(table));
            sql->close();
            EXPECT_EQ(count(*db, "select count(*) from " + table + " where MSGTEXT like 'line %'"),
                      20);
        }
        for (const char* name : {"planted", "sneaky", "planted_notes"})
            EXPECT_EQ(db->firstInt64("select count(*) from sqlite_master where name = ?",
                                     {sqlText(name)}),
                      0)
                << name;
        EXPECT_EQ(
            db->firstInt64("select count(*) from sqlite_master where name = ?", {sqlText(unnamed)}),
            0);
        EXPECT_EQ(count(*db, "select count(*) from sqlite_master where type = 'view'"), 0);
        EXPECT_EQ(count(*db,
                        "select count(*) from sqlite_master where type = 'table' and name = "
                        "'ZUCloudFile' and sql like 'CREATE TABLE%'"),
                  1);
        // The chat table's triggers are the application's own.
        auto triggers = db->executeQuery(
            "select sql from sqlite_master where type = 'trigger' and tbl_name = ?",
            {sqlText(chat)});
        ASSERT_TRUE(triggers);
        while (triggers->next()) {
            const auto sql = triggers->stringForColumn("sql").value_or("");
            EXPECT_TRUE(sql == MessageDAO::chatTableStatements(chat).back() ||
                        sql.find("INSERT INTO MSG_SEARCH") != std::string::npos)
                << sql;
        }
        triggers->close();
    }

    // A line received afterwards stays.
    const auto sent = receiveText(uid, kFriend, "after the salvage");
    EXPECT_TRUE(eventually([&] { return storedCount(uid, chat, sent) == 1; }));
    stopFacade();
}

// A store whose file was cut in the middle of a page while a write-ahead log held pages beside
// it (a kill, then the cut) is set aside at the sign-in.
TEST_F(DamagedStoreTest, AStoreCutMidPageBesideAWriteAheadLogIsSetAsideAtSignIn) {
    constexpr int64_t uid = 72041;
    forgetKey(uid);
    ASSERT_FALSE(signInOnce(uid));
    std::string file;
    std::string log;
    {
        auto db = connect(dbPath(uid), uid);
        fillStore(*db, 300);
        // More rows, left in the log: the file as a kill leaves it is read while the connection
        // still holds the log (closing the last connection folds the log into the file).
        ASSERT_TRUE(db->beginExclusiveTransaction());
        for (int n = 1; n <= 200; ++n)
            ASSERT_TRUE(
                db->executeUpdate(std::string("insert into ") + kVictim + " (MSGTEXT) values (?)",
                                  {sqlText("later " + std::to_string(n))}));
        ASSERT_TRUE(db->commit());
        const auto bytes = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        file = bytes(dbPath(uid));
        log = bytes(dbPath(uid) + "-wal");
    }
    if (HasFatalFailure())
        return;
    KRZuDatabasePool::poolWithDBPath(dbPath(uid))->destroy();
    ASSERT_GT(log.size(), 0u);
    ASSERT_EQ(file.size() % kPage, 0u);
    // The file cut in the middle of a page, its log beside it.
    const size_t cut = file.size() - 2 * kPage - kPage / 2;
    for (const auto& [path, bytes] :
         {std::pair{dbPath(uid), file.substr(0, cut)}, std::pair{dbPath(uid) + "-wal", log}}) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    fs::remove(dbPath(uid) + "-shm");
    const size_t toldBefore = told().size();

    ASSERT_FALSE(signInOnce(uid));
    const auto notices = told();
    ASSERT_EQ(notices.size(), toldBefore + 1);
    // Set aside with the pages of its log (folded into it when its last connection closed).
    EXPECT_GE(fs::file_size(notices.back()), cut);
    EXPECT_EQ(keptIds(uid), readableOneByOne(notices.back(), uid, 500));
    auto db = connect(dbPath(uid), uid);
    EXPECT_EQ(count(*db,
                    "select count(*) from ZUConfig where CONFIG_KEY = 'mute' and CONFIG_VALUE = "
                    "'yes'"),
              1);
}

// Once a use of the store met damage during a session, what is received is not acknowledged:
// the server keeps it, and the sign-in that sets the store aside brings it into the new store,
// once, even when the damaged store lost it.
TEST_F(DamagedStoreTest, TextsReceivedIntoAStoreKnownDamagedReachTheNewStoreOnce) {
    constexpr int64_t uid = 72051;
    constexpr int64_t kFriend = 5150;
    const std::string chat = "ZUMessage_2_" + std::to_string(kFriend);
    forgetKey(uid);
    ASSERT_FALSE(signInOnce(uid));
    {
        auto db = connect(dbPath(uid), uid);
        fillStore(*db, 1200);
    }
    if (HasFatalFailure())
        return;
    KRZuDatabasePool::poolWithDBPath(dbPath(uid))->destroy();
    overwritePage(dbPath(uid), 120);

    ASSERT_FALSE(signInAndStay(uid));
    // The session meets the damage.
    readVictimThroughThePool(uid, false);
    if (HasFatalFailure())
        return;
    // Stored and shown as usual.
    const auto sent = receiveText(uid, kFriend, "after the mark");
    EXPECT_TRUE(eventually([&] { return storedCount(uid, chat, sent) == 1; }));
    stopFacade();
    EXPECT_EQ(peer::peerPendingCount(peer, uid), 1);
    // The damage spreads to the page that holds it.
    int64_t page = 0;
    {
        auto db = connect(dbPath(uid), uid);
        page = db->firstInt64("select rootpage from sqlite_master where name = ?", {sqlText(chat)})
                   .value_or(0);
    }
    KRZuDatabasePool::poolWithDBPath(dbPath(uid))->destroy();
    ASSERT_GT(page, 0);
    overwritePageAt(dbPath(uid), static_cast<uint64_t>(page - 1) * kPage);
    const size_t toldBefore = told().size();

    ASSERT_FALSE(signInAndStay(uid));
    EXPECT_EQ(told().size(), toldBefore + 1);
    EXPECT_TRUE(eventually([&] { return peer::peerPendingCount(peer, uid) == 0; }));
    EXPECT_TRUE(eventually([&] { return storedCount(uid, chat, sent) == 1; }));
    stopFacade();
    EXPECT_EQ(storedCount(uid, chat, sent), 1);
}

}  // namespace
}  // namespace quenda
