/*
 * Exercises the stored links between cloud files and local files, along with the small facts kept
 * for voice and video items, against a real user database. Each test gets its own database and its
 * own directory of real files, because a lookup by cloud path depends on whether the local file
 * still exists. The provider is tested for rows addressed by file id and for video facts, while
 * the DAOs are called directly for list entries and voice facts. One test writes voice and video
 * facts under the same key to show that they stay apart.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "runtime/text/StringHelper.h"
#include "model/media/CloudFileDataProvider.h"
#include "model/store/CacheDAO.h"
#include "model/store/CloudFileDAO.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

class CloudFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Counts up across fixture objects, so each test has a fresh database and, through the
        // same number, a fresh directory.
        static int64_t nextUser = 8900;
        userId_ = nextUser++;
        updater_ = std::make_unique<KRDatabaseUpdater>(userId_);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        // XDG_DATA_HOME must be set in the environment, since a path cannot be built from the null
        // pointer that getenv returns otherwise.
        files_ = fs::path(std::getenv("XDG_DATA_HOME")) / ("files" + std::to_string(userId_));
        fs::create_directories(files_);
    }
    std::string file(const std::string& name) {
        const auto path = (files_ / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before its path is returned.
        std::ofstream(path) << name;
        return path;
    }
    int64_t userId_ = 0;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    fs::path files_;
};

TEST_F(CloudFileTest, FileIdRowsRoundTrip) {
    CloudFileDataProvider provider(porch_);
    // The character id lies above the 32-bit range, so a narrowing anywhere on the way to the row
    // and back would show in the comparison of DATA.
    const nlohmann::json data{
        {"char_type", 2}, {"char_id", (int64_t{1} << 40) + 7}, {"transType", "down"}};
    const auto local = file("a.txt");
    // The bookmark used here is the local path in Base64, the form that the list lookup below can
    // resolve back to a file.
    provider.saveCloudFileBookmarkData("123", local, "F1", StringHelper::encodeBase64(local),
                                       "/Docs", &data);
    EXPECT_TRUE(provider.updateCloudFileStatus("F1", 4));
    auto row = provider.queryCloudFileBookmarkData("F1");
    EXPECT_EQ(row["S_BASEMSGID"], "123");
    EXPECT_EQ(row["LOCALPATH"], local);
    EXPECT_EQ(row["CPATH"], "/Docs");
    EXPECT_EQ(row["STATUS"], 4);
    EXPECT_EQ(row["DATA"], data);
    // Saving again replaces the row: the status is back to its default.
    provider.saveCloudFileBookmarkData("124", local, "F1", "", std::nullopt, nullptr);
    row = provider.queryCloudFileBookmarkData("F1");
    EXPECT_EQ(row["STATUS"], 0);
    // The second save passed no data, and the key is absent from the row instead of keeping the
    // earlier object.
    EXPECT_FALSE(row.contains("DATA"));
    // An unknown file id gives an empty object, not an error.
    EXPECT_TRUE(provider.queryCloudFileBookmarkData("F2").empty());
    EXPECT_TRUE(provider.deleteCloudFileBookmarkData("F1"));
    EXPECT_TRUE(provider.queryCloudFileBookmarkData("F1").empty());
}

// The three saved paths differ only in case and name one cloud directory. The file name is matched
// through "fname" in the data.
TEST_F(CloudFileTest, ListEntriesAreFoundCaseBlindAndStaleOnesRemoved) {
    CloudFileDAO dao(*porch_);
    const nlohmann::json data{{"fname", "Report.pdf"}, {"char_type", 3}, {"char_id", 9}};
    const auto gone = file("gone.pdf");
    const auto moved = file("moved.pdf");
    const auto live = file("live.pdf");
    // The local path and the bookmark are separate, so that a row can be live through one while
    // the other leads nowhere.
    struct Save {
        std::string cPath, local, bookmark;
    };
    // Inserted in this order; rows come back in key order (the lower-cased path, then local).
    for (const auto& s : {Save{"/Team/DOCS", gone, StringHelper::encodeBase64(gone)},
                          Save{"/team/docs", live, "not a bookmark"},
                          Save{"/TEAM/docs", moved + ".old", StringHelper::encodeBase64(moved)}}) {
        ASSERT_TRUE(dao.saveCloudFileBookmarkDataByCPath(s.cPath, s.local, s.bookmark, &data));
    }
    fs::remove(gone);
    // The internal query lists rows without looking at the disk, so the row of the deleted file is
    // still counted.
    ASSERT_EQ(dao.queryCloudFilesByCPathInternal("/TEAM/Docs", "Report.pdf")->size(), 3u);
    EXPECT_FALSE(dao.queryCloudFilesByCPathInternal(std::nullopt, "Report.pdf"));

    // The stale row (its file is gone) before the first live one is removed.
    const auto found = dao.queryCloudFileBookmarkDataByCPath("/Team/Docs", "Report.pdf");
    // The lower-cased paths are equal, so the local path sets the order: gone, live, moved. The
    // first row is dropped, the second has an unusable bookmark but an existing local file and is
    // returned, and the search ends before the third.
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["CPATH"], "/team/docs");
    EXPECT_NE((*found)["LOCALPATH"], gone);
    auto left = *dao.queryCloudFilesByCPathInternal("/team/docs", "Report.pdf");
    // Three rows less the stale one. The row after the match was not examined and remains.
    EXPECT_EQ(left.size(), 2u);
    for (const auto& row : left)
        EXPECT_NE(row["LOCALPATH"], gone);

    // A bookmark that no longer resolves falls back to the local path; when that is gone too
    // the entry goes.
    fs::remove(moved);
    // Now neither remaining row has a target. The moved row depended on its bookmark alone, as its
    // local path ending in ".old" was never created.
    fs::remove(live);
    EXPECT_FALSE(dao.queryCloudFileBookmarkDataByCPath("/team/docs", "Report.pdf"));
    EXPECT_TRUE(dao.queryCloudFilesByCPathInternal("/team/docs", "Report.pdf")->empty());
    // The failed lookup already removed the entries, so there is nothing left to delete and the
    // answer is false.
    EXPECT_FALSE(dao.deleteCloudFileBookmarkDataByCPath("/team/docs"));
}

TEST_F(CloudFileTest, CacheGathersFactsPerItem) {
    CacheDAO cache(*porch_);
    // A voice item without a row counts as unread, so the flag only needs storing once it has been
    // heard.
    EXPECT_TRUE(cache.isVoiceUnread("v1"));
    EXPECT_FALSE(cache.getVoiceInfo("v1"));
    cache.setVoiceUnRead("v1", false);
    EXPECT_FALSE(cache.isVoiceUnread("v1"));
    cache.setVoiceWords("你好", "storage-1", "v1");  // keeps the flag
    EXPECT_FALSE(cache.isVoiceUnread("v1"));
    cache.setVoiceUnRead("v1", false);  // keeps the words
    EXPECT_EQ((*cache.getVoiceInfo("v1"))["words"], "你好");

    // The result has three outcomes: an error, success with words, or success with no answer. That
    // is why both the result and the optional inside it are checked.
    auto stored = cache.getVoiceWordsByfileId("v1");
    ASSERT_TRUE(stored.ok()) << stored.error()->description;
    const std::optional<nlohmann::json>& answer = *stored;
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["code"], "200");
    // The answer's fid is the storage id given with the words, not the key "v1" used for the
    // lookup.
    EXPECT_EQ((*answer)["fid"], "storage-1");
    EXPECT_FALSE(cache.getVoiceInfo("v1")->contains("code"));  // not stored
    cache.setVoiceUnRead("v2", true);
    auto unanswered = cache.getVoiceWordsByfileId("v2");
    ASSERT_TRUE(unanswered.ok());
    // The row of v2 exists but holds only the flag, which is a success without an answer.
    EXPECT_FALSE(*unanswered);

    // Video rows live in their own name space, even under the same key text.
    CloudFileDataProvider provider(porch_);
    provider.setVideoInfo("v1", 3);
    provider.setVideoInfo("v1", 3);
    EXPECT_EQ((*provider.getVideoInfo("v1"))["cannotdownreason"], 3);
    provider.setVideoInfo("v1", 5);
    EXPECT_EQ((*provider.getVideoInfo("v1"))["cannotdownreason"], 5);
    // The video writes under "v1" did not touch the voice row with the same key.
    EXPECT_EQ((*cache.getVoiceInfo("v1"))["words"], "你好");
    // A porch that is gone: the provider does nothing.
    CloudFileDataProvider orphan{std::weak_ptr<ZuBMDbPorch>{}};
    EXPECT_FALSE(orphan.getVideoInfo("v1"));
    EXPECT_FALSE(orphan.updateCloudFileStatus("F", 1));
}

}  // namespace
}  // namespace quenda
