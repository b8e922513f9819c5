// The key of the signed-in user's store: the account's own random key kept in the Secret
// Service, the re-key of a store that still has the key derived from the user id, and a store
// that no key at hand opens. Real sign-ins against the wire peer, real SQLCipher files, the
// throwaway gnome-keyring of scripts/with-test-keyring.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "model/protocol/ZUIMSObject.h"
#include "model/session/SignInCodes.h"
#include "model/session/ZuBMAppUser.h"
#include "model/store/DBCipherKeyManager.h"
#include "model/store/MessageDAO.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Keychain.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "tests/model/session/SessionTestSupport.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

class StoreKeyTest : public test::SessionFixture {
  protected:
    void SetUp() override {
        if (std::getenv("QUENDA_TEST_KEYRING") == nullptr) {
            GTEST_FAIL() << "no test Secret Service: run this test through "
                            "scripts/with-test-keyring (ctest does) after scripts/setup";
        }
        // The peer settings keep clients away from the desktop's keyring; this test uses the
        // throwaway one.
        bus_ = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtimeDir_ = runtime ? runtime : "";
        SessionFixture::SetUp();
        keyringReachable(true);
        // The keyring may outlive this process (a test run shares one): a key an earlier run
        // left for these users is gone before the test begins.
        for (const int64_t uid :
             {71001, 71011, 71012, 71021, 71022, 71023, 71024, 71031, 71032, 71041, 71042}) {
            if (const auto account = StoreKeyring::account(uid, dbFolder(uid).string())) {
                ASSERT_TRUE(Keychain::deletePassword(kStoreKeyService, *account).ok());
            }
        }
    }

    void keyringReachable(bool reachable) {
        if (reachable) {
            setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
            if (!runtimeDir_.empty())
                setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        } else {
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            unsetenv("XDG_RUNTIME_DIR");
        }
    }

    // One whole sign-in of the user, the session ended after it; the sign-in's error.
    ErrorPtr signInOnce(int64_t uid, bool savePassword = true, bool startNewHistory = false) {
        useUser(uid);
        startFacade();
        LoginInfo info = alice("secret");
        info.isSavePassword = savePassword;
        info.startNewLocalHistory = startNewHistory;
        const auto outcome = signIn(info);
        stopFacade();
        if (!outcome)
            return makeError("test", 1, "the sign-in never answered");
        return outcome->error;
    }

    // Where the store of the user is (the application's folders are set once per process).
    static fs::path dbFolder(int64_t uid) {
        return ZuBMAppFileManager(uid).createUserDirectoryIfNotExitsWithPath("/db").valueOr("");
    }
    static std::string dbPath(int64_t uid) {
        return (dbFolder(uid) / "KorvaZuDatabaseV5.sqlite").string();
    }
    static std::optional<std::string> keyringKey(int64_t uid) {
        auto read = StoreKeyring::read(uid, dbFolder(uid).string());
        EXPECT_TRUE(read.ok());
        return read.ok() ? *read : std::nullopt;
    }
    static bool opens(const std::string& path, const std::string& key) {
        SqliteDatabase db(path);
        db.setCipherKeyValue(key);
        // The ended session's pool may still be closing the file.
        db.setBusyTimeout(std::chrono::seconds(10));
        return db.open() && db.goodConnection();
    }
    // The rows of every table of the file, by table.
    static std::map<std::string, int64_t> rowCounts(const std::string& path,
                                                    const std::string& key) {
        SqliteDatabase db(path);
        db.setCipherKeyValue(key);
        // The ended session's pool may still be closing the file.
        db.setBusyTimeout(std::chrono::seconds(10));
        std::map<std::string, int64_t> counts;
        if (!db.open() || !db.goodConnection())
            return counts;
        std::vector<std::string> tables;
        auto rs = db.executeQuery("select name from sqlite_master where type='table'");
        while (rs && rs->next())
            tables.push_back(rs->stringForColumn("name").value_or(""));
        if (rs)
            rs->close();
        for (const auto& table : tables)
            counts[table] = db.firstInt64("select count(*) from \"" + table + "\"").value_or(-1);
        return counts;
    }
    // Every file of the user's database folder with its bytes.
    static std::map<std::string, std::string> folderContents(int64_t uid) {
        return test::filesIn(dbFolder(uid));
    }
    static void addProbeRows(const std::string& path, const std::string& key, int rows) {
        SqliteDatabase db(path);
        db.setCipherKeyValue(key);
        // The ended session's pool may still be closing the file.
        db.setBusyTimeout(std::chrono::seconds(10));
        ASSERT_TRUE(db.open() && db.goodConnection());
        ASSERT_TRUE(db.executeUpdate("create table probe (n integer, body text)"));
        ASSERT_TRUE(db.beginExclusiveTransaction());
        for (int n = 0; n < rows; ++n)
            ASSERT_TRUE(db.executeUpdate("insert into probe values (?, ?)",
                                         {sqlInt(n), sqlText("row " + std::to_string(n))}));
        ASSERT_TRUE(db.commit());
    }

    // Replaces what the store's keyring item holds, whatever its form.
    static void setItem(int64_t uid, const std::string& secret) {
        const auto account = StoreKeyring::account(uid, dbFolder(uid).string());
        ASSERT_TRUE(account);
        ASSERT_TRUE(Keychain::setPassword(kStoreKeyService, *account, secret).ok());
    }
    // What the store's keyring item holds, whatever its form.
    static std::optional<std::string> item(int64_t uid) {
        const auto account = StoreKeyring::account(uid, dbFolder(uid).string());
        if (!account)
            return std::nullopt;
        auto read = Keychain::password(kStoreKeyService, *account);
        EXPECT_TRUE(read.ok());
        return read.ok() ? *read : std::nullopt;
    }
    // The key an earlier build gave a store from an item's secret: the cipher's derivation of
    // that passphrase with the file's own salt, as the raw key the pool opens with.
    static std::string keyOfSecret(const std::string& path, const std::string& secret) {
        return sqlCipherRawKey(path, secret).value_or("");
    }

    // A first sign-in of the user, then probe rows added to the store it made: the store's key
    // (nothing when the sign-in failed or left no key).
    std::optional<std::string> storeWithProbeRows(int64_t uid, int rows) {
        if (signInOnce(uid))
            return std::nullopt;
        auto key = keyringKey(uid);
        if (key)
            addProbeRows(dbPath(uid), *key, rows);
        return key;
    }

    // Keyring items of the wrong form: each case's user is `base` plus its place in the table.
    struct WrongForm {
        const char* what;
        int64_t uid;
        std::string secret;
    };
    static std::vector<WrongForm> wrongForms(int64_t base) {
        return {{"an empty item", base + 1, ""}, {"a short item", base + 2, "0a1b2c"}};
    }

    std::string bus_;
    std::string runtimeDir_;
};

TEST_F(StoreKeyTest, SignInKeysTheStoreWithARandomKeyThatOutlivesForgottenPasswords) {
    const int64_t uid = 71001;
    ASSERT_FALSE(signInOnce(uid));
    const auto key = keyringKey(uid);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64u);
    EXPECT_NE(*key, databaseCipherKeyForUser(uid));
    EXPECT_TRUE(opens(dbPath(uid), *key));
    EXPECT_FALSE(opens(dbPath(uid), databaseCipherKeyForUser(uid)));
    addProbeRows(dbPath(uid), *key, 3);

    // The saved password unticked, then the saved account forgotten: the store's key stays.
    ASSERT_FALSE(signInOnce(uid, false));
    ASSERT_TRUE(ZuBMAppUserSerial::shared().removeUser("alice").ok());
    EXPECT_EQ(keyringKey(uid), key);
    ASSERT_FALSE(signInOnce(uid));
    EXPECT_EQ(keyringKey(uid), key);
    EXPECT_EQ(rowCounts(dbPath(uid), *key)["probe"], 3);
    for (const auto& [name, bytes] : folderContents(uid))
        EXPECT_EQ(name.find("BackUp"), std::string::npos) << name;
}

TEST_F(StoreKeyTest, StoreOfTheDerivedKeyIsRekeyedWithEveryRow) {
    // A store made where no keyring answered keeps the derived key; the first sign-in with a
    // keyring re-keys it, also when the key reached the keyring but the re-key never ran.
    for (const bool keyAlreadyWritten : {false, true}) {
        SCOPED_TRACE(keyAlreadyWritten);
        const int64_t uid = keyAlreadyWritten ? 71012 : 71011;
        const std::string derived = databaseCipherKeyForUser(uid);
        keyringReachable(false);
        ASSERT_FALSE(signInOnce(uid));
        keyringReachable(true);
        ASSERT_TRUE(opens(dbPath(uid), derived));
        EXPECT_EQ(keyringKey(uid), std::nullopt);
        addProbeRows(dbPath(uid), derived, 2000);
        const auto before = rowCounts(dbPath(uid), derived);
        ASSERT_EQ(before.at("probe"), 2000);
        std::optional<std::string> written;
        if (keyAlreadyWritten) {
            written = StoreKeyring::newKey();
            ASSERT_TRUE(written && StoreKeyring::write(uid, dbFolder(uid).string(), *written).ok());
        }

        ASSERT_FALSE(signInOnce(uid));
        const auto key = keyringKey(uid);
        ASSERT_TRUE(key);
        if (written) {
            EXPECT_EQ(key, written);
        }
        EXPECT_FALSE(opens(dbPath(uid), derived));
        // No row is lost (the sign-in itself may add settings).
        const auto after = rowCounts(dbPath(uid), *key);
        for (const auto& [table, rows] : before) {
            ASSERT_TRUE(after.count(table)) << table;
            EXPECT_GE(after.at(table), rows) << table;
        }
        EXPECT_EQ(after.at("probe"), 2000);
    }
}

// A file of the derived key where the keyring holds the store's own key (anyone who can write
// the folder can make one) is re-keyed and used as a re-key that never ran: the triggers and
// views it brings go, the application's own stay.
TEST_F(StoreKeyTest, AFileOfTheDerivedKeyKeepsOnlyTheApplicationsTriggers) {
    const int64_t uid = 71013;
    if (const auto account = StoreKeyring::account(uid, dbFolder(uid).string())) {
        ASSERT_TRUE(Keychain::deletePassword(kStoreKeyService, *account).ok());
    }
    const std::string derived = databaseCipherKeyForUser(uid);
    const std::string chat = "ZUMessage_2_5150";
    keyringReachable(false);
    ASSERT_FALSE(signInOnce(uid));
    keyringReachable(true);
    {
        SqliteDatabase db(dbPath(uid));
        db.setCipherKeyValue(derived);
        db.setBusyTimeout(std::chrono::seconds(10));
        ASSERT_TRUE(db.open() && db.goodConnection());
        for (const auto& statement : MessageDAO::chatTableStatements(chat))
            ASSERT_TRUE(db.executeUpdate(statement)) << statement;
        ASSERT_TRUE(db.executeUpdate("create trigger planted after insert on " + chat +
                                     " begin delete from " + chat +
                                     " where MESSAGE_ID = new.MESSAGE_ID; end"));
        ASSERT_TRUE(db.executeUpdate("create view planted_view as select 1 as one"));
    }
    const auto written = StoreKeyring::newKey();
    ASSERT_TRUE(written && StoreKeyring::write(uid, dbFolder(uid).string(), *written).ok());

    ASSERT_FALSE(signInOnce(uid));
    ASSERT_EQ(keyringKey(uid), written);
    SqliteDatabase db(dbPath(uid));
    db.setCipherKeyValue(*written);
    db.setBusyTimeout(std::chrono::seconds(10));
    ASSERT_TRUE(db.open() && db.goodConnection());
    EXPECT_EQ(db.firstInt64("select count(*) from sqlite_master where name in ('planted', "
                            "'planted_view') or type = 'view'"),
              0);
    EXPECT_EQ(db.firstInt64("select count(*) from sqlite_master where type = 'trigger' and sql = ?",
                            {sqlText(MessageDAO::chatTableStatements(chat).back())}),
              1);
}

// A store that no key at hand opens: with no keyring answering it waits for the keyring (the
// user is told to unlock it); with a keyring that has no key for it (the item gone or replaced,
// the store id lost) its key is gone: the user is told so and may start a new local history,
// which sets the old store aside on disk. Declined, the store stays as it is.
TEST_F(StoreKeyTest, StoreThatNoKeyOpensIsKeptUntilTheUserStartsANewHistory) {
    struct Case {
        const char* what;
        int64_t uid;
    };
    for (const auto& c : {Case{"the keyring item replaced", 71021},
                          Case{"the keyring item gone", 71022}, Case{"no keyring", 71023},
                          Case{"the store id file gone", 71024}}) {
        SCOPED_TRACE(c.what);
        const auto key = storeWithProbeRows(c.uid, 5);
        ASSERT_TRUE(key);
        auto files = folderContents(c.uid);

        const std::string what = c.what;
        const bool locked = what == "no keyring";
        if (what == "the keyring item replaced") {
            ASSERT_TRUE(StoreKeyring::write(c.uid, dbFolder(c.uid).string(),
                                            *StoreKeyring::newKey()).ok());
        } else if (what == "the keyring item gone") {
            const auto account = StoreKeyring::account(c.uid, dbFolder(c.uid).string());
            ASSERT_TRUE(account);
            ASSERT_TRUE(Keychain::deletePassword(kStoreKeyService, *account).ok());
        } else if (what == "the store id file gone") {
            ASSERT_TRUE(fs::remove(dbFolder(c.uid) / kStoreIdFileName));
            files.erase(kStoreIdFileName);
        } else {
            keyringReachable(false);
        }
        const ErrorPtr refused = signInOnce(c.uid);
        keyringReachable(true);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->domain, std::string(kLibraryErrorDomain) + ".login");
        EXPECT_EQ(refused->code, locked ? kSignInLocalStoreLockedCode : kSignInLocalStoreKeyGoneCode);
        EXPECT_EQ(folderContents(c.uid), files);

        if (locked) {
            // The keyring answers again: the store opens with every row.
            ASSERT_FALSE(signInOnce(c.uid));
            EXPECT_EQ(rowCounts(dbPath(c.uid), *key)["probe"], 5);
            continue;
        }
        // The user starts a new local history: the old store is set aside as it was, and a new
        // one with a key in the keyring takes its place.
        ASSERT_FALSE(signInOnce(c.uid, true, true));
        const auto after = folderContents(c.uid);
        std::string backup;
        for (const auto& [name, bytes] : after) {
            if (name.rfind("KorvaZuDatabaseBackUp", 0) == 0 && name.find('-') == std::string::npos)
                backup = name;
        }
        ASSERT_FALSE(backup.empty());
        EXPECT_EQ(after.at(backup), files.at("KorvaZuDatabaseV5.sqlite"));
        EXPECT_EQ(rowCounts((dbFolder(c.uid) / backup).string(), *key)["probe"], 5);
        const auto newKey = keyringKey(c.uid);
        ASSERT_TRUE(newKey);
        const auto rows = rowCounts(dbPath(c.uid), *newKey);
        EXPECT_FALSE(rows.empty());
        EXPECT_EQ(rows.count("probe"), 0u);
        // Signing in again keeps the new history.
        ASSERT_FALSE(signInOnce(c.uid));
        EXPECT_TRUE(opens(dbPath(c.uid), *newKey));
    }
}

// A keyring item that holds no key of the form written here (an empty or a cut secret) is no
// key: the store it was meant for is offered as one whose key is gone, and the new history
// started then is keyed with a new key of the right form written over the item, which the next
// sign-in finds.
TEST_F(StoreKeyTest, ItemOfTheWrongFormIsNoKeyAndTheNewHistoryGetsAKeyOfItsOwn) {
    for (const auto& c : wrongForms(71030)) {
        SCOPED_TRACE(c.what);
        const auto key = storeWithProbeRows(c.uid, 5);
        ASSERT_TRUE(key);
        setItem(c.uid, c.secret);
        const auto files = folderContents(c.uid);

        const ErrorPtr refused = signInOnce(c.uid);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code, kSignInLocalStoreKeyGoneCode);
        EXPECT_EQ(folderContents(c.uid), files);

        ASSERT_FALSE(signInOnce(c.uid, true, true));
        const auto newKey = item(c.uid);
        ASSERT_TRUE(newKey);
        EXPECT_TRUE(StoreKeyring::hasKeyForm(*newKey)) << "'" << *newKey << "'";
        EXPECT_NE(newKey, key);
        EXPECT_TRUE(opens(dbPath(c.uid), *newKey));
        EXPECT_FALSE(opens(dbPath(c.uid), keyOfSecret(dbPath(c.uid), c.secret)));
        EXPECT_FALSE(opens(dbPath(c.uid), databaseCipherKeyForUser(c.uid)));
        EXPECT_EQ(rowCounts(dbPath(c.uid), *newKey).count("probe"), 0u);

        // The next sign-in opens the new history with that key.
        ASSERT_FALSE(signInOnce(c.uid));
        EXPECT_EQ(item(c.uid), newKey);
        EXPECT_TRUE(opens(dbPath(c.uid), *newKey));
    }
}

// A store that an earlier build keyed from an item of the wrong form (its secret taken as the
// passphrase) opens with what that secret gives, and is re-keyed with a new key of the right
// form, written over the item, with every row.
TEST_F(StoreKeyTest, StoreKeyedFromAnItemOfTheWrongFormIsRekeyedWithEveryRow) {
    for (const auto& c : wrongForms(71040)) {
        SCOPED_TRACE(c.what);
        const auto key = storeWithProbeRows(c.uid, 300);
        ASSERT_TRUE(key);
        const std::string faulty = keyOfSecret(dbPath(c.uid), c.secret);
        ASSERT_FALSE(faulty.empty());
        ASSERT_TRUE(test::rekeyStore(dbPath(c.uid), *key, "\"" + faulty + "\""));
        ASSERT_TRUE(opens(dbPath(c.uid), faulty));
        setItem(c.uid, c.secret);

        ASSERT_FALSE(signInOnce(c.uid));
        const auto newKey = item(c.uid);
        ASSERT_TRUE(newKey);
        EXPECT_TRUE(StoreKeyring::hasKeyForm(*newKey)) << "'" << *newKey << "'";
        EXPECT_FALSE(opens(dbPath(c.uid), faulty));
        EXPECT_EQ(rowCounts(dbPath(c.uid), *newKey)["probe"], 300);
        for (const auto& [name, bytes] : folderContents(c.uid))
            EXPECT_EQ(name.find("BackUp"), std::string::npos) << name;
        ASSERT_FALSE(signInOnce(c.uid));
        EXPECT_EQ(item(c.uid), newKey);
    }
}

}  // namespace
}  // namespace quenda
