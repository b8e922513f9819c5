/*
 * Checks how BaseDataProvider keeps JSON dictionaries as scrambled files in the signed-in user's
 * db folder. The fixture installs recording services whose userId selects that folder, so a test
 * can predict the path and read or plant raw bytes there. A save reports success or failure, while
 * a load tells a file that was never saved from one that cannot be decoded.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "model/store/BaseDataProvider.h"
#include "model/store/IStoreServices.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

class SideFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Within one process each test gets its own user id, hence a folder that no earlier test
        // of this fixture has filled.
        static int64_t nextUser = 9100;
        services_ = std::make_shared<test::RecordingStoreServices>();
        services_->userId = nextUser++;
        StoreServices::install(services_);
        dbFolder_ = fs::path(std::getenv("XDG_DATA_HOME")) / "Quenda" / "User" /
                    std::to_string(services_->userId) / "db";
    }
    void TearDown() override { StoreServices::install(nullptr); }
    std::shared_ptr<test::RecordingStoreServices> services_;
    fs::path dbFolder_;
};

TEST(SideFileScramble, IsItsOwnInverseAndRepeatsEvery21Bytes) {
    // 22 equal bytes are one more than the period, so index 21 is the first that must repeat index
    // 0.
    std::vector<uint8_t> zeros(22, 0);
    const auto once = BaseDataProvider::transform(zeros);
    ASSERT_EQ(once.size(), 22u);
    EXPECT_EQ(once[0], once[21]);
    EXPECT_NE(once, zeros);
    EXPECT_EQ(BaseDataProvider::transform(once), zeros);
    EXPECT_TRUE(BaseDataProvider::transform({}).empty());
}

TEST_F(SideFileTest, DictionariesRoundTripThroughScrambledFiles) {
    BaseDataProvider provider;
    EXPECT_EQ(provider.loadDictionary("gm.dat"), nlohmann::json::object());  // never saved
    EXPECT_TRUE(fs::is_directory(dbFolder_));                                // made on load
    const nlohmann::json groups{{"12", {{"uid", 12}, {"timestamp", 5}, {"memberIds", {1, 2}}}}};
    ASSERT_TRUE(provider.saveDictionary(&groups, "gm.dat"));
    EXPECT_EQ(provider.loadDictionary("gm.dat"), groups);
    // On disk: exactly the scrambled pretty-printed text.
    const auto onDisk = test::fileHead((dbFolder_ / "gm.dat").string(), 4096);
    // The transform undoes itself, so it also decodes the raw file. The read stops at 4096 bytes;
    // a larger file would be cut short and fail to parse.
    const auto plain = BaseDataProvider::transform({onDisk.begin(), onDisk.end()});
    EXPECT_EQ(nlohmann::json::parse(plain.begin(), plain.end()), groups);
    EXPECT_EQ(onDisk.find("memberIds"), std::string::npos);

    const nlohmann::json empty = nlohmann::json::object();
    // An empty object is a value and is saved; a null pointer is refused.
    ASSERT_TRUE(provider.saveDictionary(&empty, "tm.dat"));
    EXPECT_EQ(provider.loadDictionary("tm.dat"), empty);
    EXPECT_FALSE(provider.saveDictionary(nullptr, "tm.dat"));
}

TEST_F(SideFileTest, FailuresKeepTheOldFile) {
    BaseDataProvider provider;
    const nlohmann::json good{{"a", 1}};
    ASSERT_TRUE(provider.saveDictionary(&good, "gat.dat"));
    // Text that is not UTF-8 cannot be written as JSON: nothing is written.
    const nlohmann::json bad{{"a", std::string("\xff\xfe")}};
    EXPECT_FALSE(provider.saveDictionary(&bad, "gat.dat"));
    EXPECT_EQ(provider.loadDictionary("gat.dat"), good);
    // A key is a file name in the folder, never a path.
    EXPECT_FALSE(provider.saveDictionary(&good, "../escape.dat"));
    EXPECT_FALSE(fs::exists(dbFolder_.parent_path() / "escape.dat"));
    // Random bytes do not unscramble into JSON.
    std::ofstream(dbFolder_ / "tat.dat", std::ios::binary) << "\x01\x02garbage\x7f";
    // nullopt marks a file that is present but undecodable, unlike the empty object returned for
    // one never saved.
    EXPECT_EQ(provider.loadDictionary("tat.dat"), std::nullopt);
    // Nobody signed in: nothing is written and no folder made.
    services_->userId = 0;
    // The existing provider follows the change of user, because the fixture and the installed
    // services share one object.
    EXPECT_FALSE(provider.saveDictionary(&good, "gm.dat"));
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_DATA_HOME")) / "Quenda" / "User" / "0"));
}

}  // namespace
}  // namespace quenda
