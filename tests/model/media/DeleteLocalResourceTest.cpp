// Removing a stored message's downloaded files: the picture and voice copies in the caches go;
// ids that name something outside the caches, links and folders stay. Saved cloud files and
// videos go through their bookmarks in the user's store.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "model/media/MediaManager.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/media/ZuBMVoiceManger.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/text/StringHelper.h"
#include "model/media/CloudFileDataProvider.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDAOMessage.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    std::ofstream(path) << "bytes";
}

class DeleteLocalResourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("quenda-delete-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "cache" / "images");
        fs::create_directories(root_ / "cache" / "voices");
        fs::create_directories(root_ / "outside");
        ZuBMImageManager::Dependencies images;
        images.userId = 42;
        images.root = (root_ / "cache").string();
        images_ = ZuBMImageManager::create(std::move(images));
        ZuBMVoiceManger::Dependencies voices;
        voices.userId = 42;
        voices.voiceFolder = (root_ / "cache" / "voices").string();
        voices_ = ZuBMVoiceManger::create(std::move(voices));
        console_ = ZuBMResourceConsoleService::create({images_, voices_, {}, {}, {}});
        media_ = std::make_shared<MediaManager>();
        media_->setResourceConsoleProvider([this] { return console_; });
    }
    void TearDown() override { fs::remove_all(root_); }

    ZuBMDAOMessage rowOf(const std::vector<ZuBMMessageContentPtr>& contents) {
        ZuBMDAOMessage row;
        row.messageId = 7;
        row.messageBody = MessageBodyXml::write(contents);
        return row;
    }
    static ZuBMMessageContentPtr picture(const std::string& id) {
        auto c = std::make_shared<ZuBMMessageContentPicture>();
        c->fileID = id;
        c->type = "jpg";
        return c;
    }
    static ZuBMMessageContentPtr voice(const std::string& id, bool hd) {
        std::shared_ptr<ZuBMMessageContentVoice> c =
            hd ? std::make_shared<ZuBMMessageContentHdVoice>()
               : std::make_shared<ZuBMMessageContentVoice>();
        c->fileID = id;
        c->fid = "fid-" + id;
        return c;
    }

    fs::path root_;
    std::shared_ptr<ZuBMImageManager> images_;
    std::shared_ptr<ZuBMVoiceManger> voices_;
    std::shared_ptr<ZuBMResourceConsoleService> console_;
    std::shared_ptr<MediaManager> media_;
};

TEST_F(DeleteLocalResourceTest, RemovesTheCachedCopiesOfPicturesAndVoices) {
    const auto images = root_ / "cache" / "images";
    const auto voices = root_ / "cache" / "voices";
    touch(images / "0123456789abcdef0123456789abcdef");
    touch(voices / "clip1");
    touch(voices / "clip2");
    touch(images / "keep");  // another message's picture
    auto text = std::make_shared<ZuBMMessageContentText>();
    text->text = "look";
    media_->deleteLocalResource(rowOf({text, picture("0123456789abcdef0123456789abcdef"),
                                       voice("clip1", false), voice("clip2", true)}));
    EXPECT_FALSE(fs::exists(images / "0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(fs::exists(voices / "clip1"));
    EXPECT_FALSE(fs::exists(voices / "clip2"));
    EXPECT_TRUE(fs::exists(images / "keep"));
}

TEST_F(DeleteLocalResourceTest, RemovesOnlyRegularFilesInsideTheCaches) {
    const auto outside = root_ / "outside";
    const auto images = root_ / "cache" / "images";
    const auto voices = root_ / "cache" / "voices";
    touch(outside / "secret");
    touch(root_ / "cache" / "escaped");
    // A link with a valid name that points out of the cache, and a folder with a valid name.
    fs::create_symlink(outside / "secret", images / "linked");
    fs::create_directories(voices / "folder");
    touch(voices / "folder" / "inner");
    auto cloud = std::make_shared<ZuBMMessageContentCloud>();
    cloud->fileID = "cloudfile";
    cloud->path = (outside / "secret").string();
    cloud->name = "secret";
    auto video = std::make_shared<ZuBMMessageContentVideo>();
    video->fileID = "video";
    video->fid = (outside / "secret").string();

    const std::vector<std::vector<ZuBMMessageContentPtr>> hostile = {
        {picture("../escaped")},
        {picture((outside / "secret").string())},
        {voice("../../outside/secret", false)},
        {picture("linked")},
        {voice("folder", true)},
        {cloud},
        {video},
    };
    for (const auto& contents : hostile) {
        media_->deleteLocalResource(rowOf(contents));
    }
    EXPECT_TRUE(fs::exists(outside / "secret"));
    EXPECT_TRUE(fs::exists(root_ / "cache" / "escaped"));
    EXPECT_TRUE(fs::is_symlink(images / "linked"));
    EXPECT_TRUE(fs::exists(voices / "folder" / "inner"));

    // A body that is not XML and a message without a console remove nothing either.
    touch(voices / "clip");
    ZuBMDAOMessage broken;
    broken.messageBody = "<msg><voice md5='clip'";
    media_->deleteLocalResource(broken);
    auto bare = std::make_shared<MediaManager>();
    bare->deleteLocalResource(rowOf({voice("clip", false)}));
    EXPECT_TRUE(fs::exists(voices / "clip"));
}

TEST_F(DeleteLocalResourceTest, SavedCloudFilesAndVideosGoThroughTheirBookmarks) {
    KRDatabaseUpdater updater(4242);
    ASSERT_TRUE(updater.databasePool());
    auto porch = std::make_shared<ZuBMDbPorch>(updater.databasePool());
    auto console = ZuBMResourceConsoleService::create({{}, {}, {}, {}, porch});
    CloudFileDataProvider store(porch);
    const auto saved = root_ / "outside";
    touch(saved / "report.pdf");
    touch(saved / "target");
    fs::create_symlink(saved / "target", saved / "link");
    fs::create_directories(saved / "folder");
    touch(saved / "folder" / "inner");

    struct Case {
        const char* fileID;
        std::optional<std::string> bookmark;  // nothing: no record
        bool video;
        bool answer;
        bool recordKept;
        const char* survivor;  // a file that must still stand afterwards, if any
    };
    const auto mark = [&](const char* name) {
        return StringHelper::encodeBase64((saved / name).string());
    };
    const Case cases[] = {
        {"F1", mark("report.pdf"), false, true, false, nullptr},
        {"V1", mark("report.pdf"), true, false, true, nullptr},  // already gone: unresolved
        {"F2", std::nullopt, false, false, false, nullptr},
        {"F3", std::string(), false, false, true, nullptr},
        {"F4", StringHelper::encodeBase64("relative/report.pdf"), false, false, true, nullptr},
        {"V2", mark("folder"), true, true, false, "folder/inner"},
        {"F5", mark("link"), false, true, false, "target"},
    };
    for (const Case& c : cases) {
        if (c.bookmark)
            store.saveCloudFileBookmarkData("1", "", c.fileID, *c.bookmark, "/", nullptr);
        std::shared_ptr<ZuBMMessageContentFile> content;
        if (c.video)
            content = std::make_shared<ZuBMMessageContentVideo>();
        else
            content = std::make_shared<ZuBMMessageContentCloud>();
        content->fileID = c.fileID;
        EXPECT_EQ(console->deleteLocalResource(content), c.answer) << c.fileID;
        EXPECT_EQ(store.queryCloudFileBookmarkData(c.fileID).empty(), !c.recordKept) << c.fileID;
        if (c.survivor) {
            EXPECT_TRUE(fs::exists(saved / c.survivor)) << c.fileID;
        }
    }
    EXPECT_FALSE(fs::exists(saved / "report.pdf"));
    EXPECT_TRUE(fs::is_symlink(saved / "link"));

    // Without the user's store nothing is removed.
    touch(saved / "again.pdf");
    store.saveCloudFileBookmarkData("1", "", "F6", mark("again.pdf"), "/", nullptr);
    auto content = std::make_shared<ZuBMMessageContentCloud>();
    content->fileID = "F6";
    EXPECT_FALSE(console_->deleteLocalResource(content));
    EXPECT_TRUE(fs::exists(saved / "again.pdf"));
}

}  // namespace
}  // namespace quenda
