// A session bus on which nothing owns or can start the Secret Service: the sign-in finds that out
// from the bus at once, keys the store from the user id, and tells the user once per account on
// this machine that the local history is not protected by a keyring. Real sign-ins against the
// wire peer, real SQLCipher files, the bus of scripts/with-test-keyring --no-secret-service, on
// which the test starts a throwaway gnome-keyring for the comparison.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "model/session/LocalHistoryNotice.h"
#include "model/store/DBCipherKeyManager.h"
#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "tests/model/session/SessionTestSupport.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NoSecretServiceTest : public test::NoSecretServiceFixture {
  protected:
    void SetUp() override {
        NoSecretServiceFixture::SetUp();
        if (HasFatalFailure())
            return;
        token_ = NotificationCenter::defaultCenter().addObserver(
            nullptr, kLocalHistoryUnprotectedNotification, nullptr,
            [this](const NotificationCenter::Notification&) {
                std::lock_guard lock(mutex_);
                ++told_[currentUser_];
            });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(token_);
        SessionFixture::TearDown();
    }

    int told(int64_t uid) {
        std::lock_guard lock(mutex_);
        return told_[uid];
    }

    // One whole sign-in of the user, the session ended after it: how long the sign-in took.
    Clock::duration signInOnce(int64_t uid) {
        {
            std::lock_guard lock(mutex_);
            currentUser_ = uid;
        }
        useUser(uid);
        startFacade();
        const auto start = Clock::now();
        const auto outcome = signIn(alice("secret"));
        const auto took = Clock::now() - start;
        stopFacade();
        EXPECT_TRUE(outcome);
        if (outcome) {
            EXPECT_FALSE(outcome->error);
        }
        return took;
    }

    static std::string dbPath(int64_t uid) {
        return ZuBMAppFileManager(uid).createUserDirectoryIfNotExitsWithPath("/db").valueOr("") +
               "/KorvaZuDatabaseV5.sqlite";
    }
    static bool opens(const std::string& path, const std::string& key) {
        SqliteDatabase db(path);
        db.setCipherKeyValue(key);
        db.setBusyTimeout(std::chrono::seconds(10));
        return db.open() && db.goodConnection();
    }

    std::mutex mutex_;
    std::map<int64_t, int> told_;
    int64_t currentUser_ = 0;
    NotificationCenter::Token token_ = 0;
};

TEST_F(NoSecretServiceTest, TheUserIsToldOnceAndTheSignInWaitsForNoTimeOut) {
    const auto seconds = [](Clock::duration d) {
        return std::chrono::duration<double>(d).count();
    };
    // The bus answers that nothing there keeps secrets, at once.
    const auto asked = Clock::now();
    const auto lookup = Keychain::password(kStoreKeyService, "nobody");
    ASSERT_FALSE(lookup.ok());
    EXPECT_EQ(lookup.error()->code, Keychain::kNoSecretServiceCode);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));

    // A first sign-in of another account first, so that the one measured pays no one-time cost.
    (void)signInOnce(73000);
    const auto without = signInOnce(73001);
    EXPECT_EQ(told(73001), 1);
    EXPECT_TRUE(opens(dbPath(73001), databaseCipherKeyForUser(73001)));
    // Once per account on this machine.
    (void)signInOnce(73001);
    EXPECT_EQ(told(73001), 1);

    // The keyring comes to the bus: a first sign-in of a like account keys its store there.
    const char* data = std::getenv("QUENDA_TEST_KEYRING_DATA");
    ASSERT_NE(data, nullptr);
    const std::string start = std::string("XDG_DATA_HOME='") + data +
                              "' gnome-keyring-daemon --start --components=secrets "
                              ">/dev/null 2>&1";
    ASSERT_EQ(std::system(start.c_str()), 0);
    ASSERT_TRUE(eventually([] { return Keychain::password(kStoreKeyService, "nobody").ok(); }));
    const auto with = signInOnce(73002);
    EXPECT_EQ(told(73002), 0);
    EXPECT_FALSE(opens(dbPath(73002), databaseCipherKeyForUser(73002)));

    std::cout << "sign-in without a Secret Service " << seconds(without) << " s, with one "
              << seconds(with) << " s\n";
    EXPECT_LE(seconds(without), seconds(with) + 2.0)
        << "without a Secret Service " << seconds(without) << " s, with one " << seconds(with)
        << " s";
}

}  // namespace
}  // namespace quenda
