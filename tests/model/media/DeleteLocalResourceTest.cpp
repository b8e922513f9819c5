// Removing a stored message's downloaded files: the picture and voice copies in the caches go;
// ids that name something outside the caches, links and folders stay, and so do the files
// that cloud-file and video contents point at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "model/media/MediaManager.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/media/ZuBMVoiceManger.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/store/ZuBMDAOMessage.h"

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
        console_ = ZuBMResourceConsoleService::create({images_, voices_, {}, {}});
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

}  // namespace
}  // namespace quenda
