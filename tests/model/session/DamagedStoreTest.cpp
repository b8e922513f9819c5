// A store damaged while the user was signed out: set aside as a backup at the sign-in after the
// damage was met, every row that still reads copied into the new store, and the user told once
// where the backup is. Real sign-ins against the wire peer, a real SQLCipher file whose page is
// overwritten, the throwaway gnome-keyring of scripts/with-test-keyring.
#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "model/messaging/ZuBMMessageService.h"
#include "model/session/LocalHistoryNotice.h"
#include "model/session/SignInCodes.h"
#include "model/session/ZuServerManager.h"
#include "model/store/DBCipherKeyManager.h"
#include "model/store/KRZuDatabasePool.h"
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
    static void fillStore(SqliteDatabase& db) {
        ASSERT_TRUE(db.executeUpdate(
            "insert into ZUConfig (CHARACTER_ID, CHARACTER_TYPE, CONFIG_KEY, CONFIG_VALUE) values "
            "(5150, 1, 'mute', 'yes')"));
        ASSERT_TRUE(db.executeUpdate(std::string("create table ") + kVictim +
                                     " (MESSAGE_ID integer NOT NULL primary key autoincrement, "
                                     "MSGTEXT text)"));
        ASSERT_TRUE(db.beginExclusiveTransaction());
        for (int n = 1; n <= kVictimRows; ++n)
            ASSERT_TRUE(db.executeUpdate(
                std::string("insert into ") + kVictim + " (MSGTEXT) values (?)",
                {sqlText("message " + std::to_string(n) + std::string(150, 'x'))}));
        ASSERT_TRUE(db.commit());
        ASSERT_TRUE(db.firstInt64("PRAGMA wal_checkpoint(TRUNCATE)"));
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
    const auto size = fs::file_size(dbPath());
    const uint64_t page = 1024;
    {
        std::fstream file(dbPath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 40 * page));
        file << std::string(page, '\x5a');
    }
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
    {
        auto pool = KRZuDatabasePool::poolWithDBPath(dbPath());
        pool->setCipherKeyValue(key());
        (void)pool->getDatabase([](SqliteDatabase* db, ErrorPtr) {
            ASSERT_NE(db, nullptr);
            EXPECT_FALSE(db->firstInt64(std::string("select count(MSGTEXT) from ") + kVictim));
        });
        pool->destroy();
    }
    ASSERT_TRUE(fs::exists(fs::path(dbPath()).parent_path() / ".dbError"));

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
        // The damaged chat table: its rows before and after the lost page, not those on it.
        const auto kept = count(*db, std::string("select count(MSGTEXT) from ") + kVictim);
        ASSERT_TRUE(kept);
        EXPECT_GT(*kept, kVictimRows / 2);
        EXPECT_LT(*kept, kVictimRows);
        EXPECT_EQ(count(*db, std::string("select count(*) from ") + kVictim +
                                 " where MESSAGE_ID = " + std::to_string(kVictimRows)),
                  1);
    }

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
        auto received = std::make_shared<test::RecordingListener>();
        auto service = std::dynamic_pointer_cast<ZuBMMessageService>(server()->messageService());
        ASSERT_TRUE(service);
        service->addMessageListener(received);
        const auto sent = peer::injectPeerMessage(peer, kFriend, c.uid,
                                                  "<msg><text c=\"after the damage\"/></msg>");
        EXPECT_TRUE(received->received.waitFor(1, std::chrono::seconds(15)));
        const std::string table = "ZUMessage_2_" + std::to_string(kFriend);  // a person's chat
        EXPECT_TRUE(eventually([&] {
            auto db = connect(dbPath(c.uid), c.uid);
            return count(*db, "select count(*) from " + table + " where S_BASEMSGID = " +
                                  std::to_string(sent.s_basemsgid))
                       .value_or(0) == 1;
        }));
        stopFacade();
        // The set-aside file is not set aside again, nor is the user told again.
        ASSERT_FALSE(signInOnce(c.uid));
        EXPECT_EQ(told().size(), toldBefore + 1);
    }
}

}  // namespace
}  // namespace quenda
