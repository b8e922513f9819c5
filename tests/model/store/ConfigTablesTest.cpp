/*
 * Checks two tables behind ConfigDAO: configuration values addressed by character id, character
 * type and key, and log file records addressed by user and trace id. Each test writes through the
 * DAO on a database of its own and reads back through the same DAO. The tests pin down what counts
 * as the same row, what a missing value looks like, and which rows a clean-up removes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/store/ConfigDAO.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

class ConfigTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Shared by all fixture objects, so each test moves on to the next user id and starts with
        // an empty database.
        static int64_t nextUser = 8700;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

TEST_F(ConfigTablesTest, ValuesByCharacterTypeAndKey) {
    ConfigDAO dao(*porch_);
    // The low 32 bits of this id are just 1. Were the id cut to 32 bits, it would be mistaken for
    // character 1, which the last check of this test looks up.
    const int64_t me = (int64_t{1} << 35) + 1;
    // The type is a plain number so that 9 can be written as well; 2 is read back below as User.
    struct Write {
        int32_t type;
        std::string key;
        std::optional<std::string> value;
    };
    // The second PublicMid write for type 2 replaces "1" with "2", while the one for type 9 is a
    // separate row. The key with quotes has to be stored and matched as plain text.
    for (const auto& w :
         {Write{2, "PublicMid", "1"}, Write{2, "PublicMid", "2"}, Write{9, "PublicMid", "九"},
          Write{2, "device_UUID", std::nullopt}, Write{2, "x' or '1'='1", "quoted"}}) {
        ASSERT_TRUE(
            dao.updateConfigByCharId(me, static_cast<ZuBMCharacterType>(w.type), w.key, w.value))
            << w.key;
    }
    EXPECT_EQ(test::valueOf(dao.getConfigValueByCharId(me, ZuBMCharacterType::User, "PublicMid")),
              "2");
    EXPECT_EQ(test::valueOf(
                  dao.getConfigValueByCharId(me, static_cast<ZuBMCharacterType>(9), "PublicMid")),
              "九");
    // A value written as nullopt reads the same as a key that was never written.
    EXPECT_EQ(test::valueOf(dao.getConfigValueByCharId(me, ZuBMCharacterType::User, "device_UUID")),
              std::nullopt);
    EXPECT_EQ(test::valueOf(dao.getConfigValueByCharId(me, ZuBMCharacterType::User, "missing")),
              std::nullopt);
    EXPECT_EQ(
        test::valueOf(dao.getConfigValueByCharId(me, ZuBMCharacterType::User, "x' or '1'='1")),
        "quoted");
    // The difference is character 1, which has no rows, so nothing may be found here.
    EXPECT_EQ(test::valueOf(dao.getConfigValueByCharId(me - (int64_t{1} << 35),
                                                       ZuBMCharacterType::User, "PublicMid")),
              std::nullopt);
}

TEST_F(ConfigTablesTest, OlderServiceListKeyDropsBothChecksums) {
    ConfigDAO dao(*porch_);
    ASSERT_TRUE(
        dao.updateConfigByCharId(1, static_cast<ZuBMCharacterType>(9), "ZuServiceListMd5", "new"));
    // Only the newer key is present, so the check succeeds and changes nothing.
    ASSERT_TRUE(dao.checkZuConfig());
    EXPECT_EQ(test::valueOf(dao.getConfigValueByCharId(1, static_cast<ZuBMCharacterType>(9),
                                                       "ZuServiceListMd5")),
              "new");
    // The older key is put under another character and another type than the newer one. Its
    // presence anywhere is enough, and both are removed regardless of whose they are.
    ASSERT_TRUE(dao.updateConfigByCharId(2, ZuBMCharacterType::User, "ServiceListMd5", "old"));
    ASSERT_TRUE(dao.updateConfigByCharId(1, ZuBMCharacterType::User, "other", "kept"));
    ASSERT_TRUE(dao.checkZuConfig());
    EXPECT_EQ(test::valueOf(dao.getConfigValueByCharId(1, static_cast<ZuBMCharacterType>(9),
                                                       "ZuServiceListMd5")),
              std::nullopt);
    EXPECT_EQ(
        test::valueOf(dao.getConfigValueByCharId(2, ZuBMCharacterType::User, "ServiceListMd5")),
        std::nullopt);
    // The clean-up goes by key: an unrelated value under the same character stays.
    EXPECT_EQ(test::valueOf(dao.getConfigValueByCharId(1, ZuBMCharacterType::User, "other")),
              "kept");
}

TEST_F(ConfigTablesTest, LogRecords) {
    ConfigDAO dao(*porch_);
    EXPECT_TRUE(test::errorOf(dao.getLogFileValue()));  // no table yet
    ASSERT_TRUE(dao.updateLogFileByCharId(1, 10, "/tmp/a.zip", "https://u", R"({"a":1})"));
    ASSERT_TRUE(dao.updateLogFileByCharId(1, 10, "/tmp/b.zip", "https://u", std::nullopt));
    ASSERT_TRUE(dao.updateLogFileByCharId(2, 10, "/tmp/c.zip", std::nullopt, std::nullopt));
    ASSERT_TRUE(dao.updateLogFileByCharId(2, 11, "/tmp/d.zip", "https://v", "{}"));
    auto all = test::valueOf(dao.getLogFileValue());
    // Four writes leave three rows, because user 1 with trace id 10 was written twice.
    ASSERT_EQ(all.size(), 3u);
    // The later write replaces the whole row. The text passed last in the first write is gone, not
    // merged in, since the second write had none.
    EXPECT_EQ(all[0],
              (nlohmann::json{
                  {"uid", 1}, {"traceId", 10}, {"filepath", "/tmp/b.zip"}, {"url", "https://u"}}));
    // A url that was not given is left out of the object instead of appearing as null.
    EXPECT_FALSE(all[1].contains("url"));
    ASSERT_TRUE(dao.deleteLogFileValueTraceId(10));  // every user's
    all = test::valueOf(dao.getLogFileValue());
    // Trace id 10 was held by users 1 and 2 and both rows are gone, which leaves only user 2 with
    // trace id 11.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["traceId"], 11);
}

}  // namespace
}  // namespace quenda
