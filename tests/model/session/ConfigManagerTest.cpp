/*
 * Runs ZuBMConfigManager against a real user store: it writes, reads and deletes settings and log
 * file records, then drops the store and checks that calls fail. The steps share one store and
 * build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/session/ZuBMConfigManager.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/support/ResultTesting.h"

namespace quenda {
namespace {

// Against the signed-in user's real encrypted store.
TEST(ConfigManagerTest, ValuesAndLogRecordsInTheUsersStore) {
    KRDatabaseUpdater updater(6600);
    ASSERT_TRUE(updater.databasePool());
    auto porch = std::make_shared<ZuBMDbPorch>(updater.databasePool());
    ZuBMConfigManager config(porch);
    EXPECT_EQ(config.managerQueue()->label(), "ZuBMConfigManager");

    // A key that was never written reads as no value, not as an error.
    EXPECT_EQ(
        test::valueOf(config.getConfigValueByCharId(6600, ZuBMCharacterType::User, "device_UUID")),
        std::nullopt);
    EXPECT_TRUE(
        config.updateConfigByCharId(6600, ZuBMCharacterType::User, "device_UUID", "a").ok());
    // Writing the same key again replaces the value, so the read below gives "b".
    EXPECT_TRUE(
        config.updateConfigByCharId(6600, ZuBMCharacterType::User, "device_UUID", "b").ok());
    EXPECT_EQ(
        test::valueOf(config.getConfigValueByCharId(6600, ZuBMCharacterType::User, "device_UUID")),
        "b");
    // The character type is part of the key: the same id and name under Person find nothing.
    EXPECT_EQ(test::valueOf(
                  config.getConfigValueByCharId(6600, ZuBMCharacterType::Person, "device_UUID")),
              std::nullopt);

    EXPECT_TRUE(
        config.updateLogFileByCharId(UserId(6600), 77, "/tmp/log.zip", "https://h/u", "{}").ok());
    auto records = config.getLogFileValue();
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0]["traceId"], 77);
    ASSERT_TRUE(config.deleteLogFileByTraceId(77).ok());
    EXPECT_TRUE(config.getLogFileValue()->empty());

    // Once the store is gone every call fails quietly, or with its error where it has one.
    porch.reset();
    // The manager does not keep the store alive, so releasing the test's pointer is enough to make
    // these calls fail.
    EXPECT_FALSE(config.updateConfigByCharId(6600, ZuBMCharacterType::User, "k", "v").ok());
    EXPECT_FALSE(config.getLogFileValue().ok());
}

}  // namespace
}  // namespace quenda
