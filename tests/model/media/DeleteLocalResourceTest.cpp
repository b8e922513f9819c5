// Removing a recalled message's downloaded files: the picture and voice copies in the caches go;
// ids that name something outside the caches, links and folders stay. Cloud files and videos go
// by the store's download record of that message and chat, never by an id in the body, and only
// from inside the download folders.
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

constexpr ChatKey kChat{ZUBMChatType::Person, 7};

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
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
    media_->deleteLocalResource(kChat, rowOf({text, picture("0123456789abcdef0123456789abcdef"),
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
        media_->deleteLocalResource(kChat, rowOf(contents));
    }
    EXPECT_TRUE(fs::exists(outside / "secret"));
    EXPECT_TRUE(fs::exists(root_ / "cache" / "escaped"));
    EXPECT_TRUE(fs::is_symlink(images / "linked"));
    EXPECT_TRUE(fs::exists(voices / "folder" / "inner"));

    // A body that is not XML and a message without a console remove nothing either.
    touch(voices / "clip");
    ZuBMDAOMessage broken;
    broken.messageBody = "<msg><voice md5='clip'";
    media_->deleteLocalResource(kChat, broken);
    auto bare = std::make_shared<MediaManager>();
    bare->deleteLocalResource(kChat, rowOf({voice("clip", false)}));
    EXPECT_TRUE(fs::exists(voices / "clip"));
}

// The records a download wrote for one message: only a download of that message and chat,
// lying as a regular file inside a download folder, goes (with its record); the contents' ids
// name nothing.
TEST_F(DeleteLocalResourceTest, DownloadsGoByTheirMessageAndOnlyFromTheDownloadFolders) {
    KRDatabaseUpdater updater(4242);
    ASSERT_TRUE(updater.databasePool());
    auto porch = std::make_shared<ZuBMDbPorch>(updater.databasePool());
    auto console = ZuBMResourceConsoleService::create({{}, {}, {}, {}, porch});
    CloudFileDataProvider store(porch);
    const auto downloads = root_ / "Downloads";
    const auto outside = root_ / "outside";
    fs::create_directories(downloads);
    touch(outside / "target");
    fs::create_symlink(outside / "target", downloads / "link");
    fs::create_directory_symlink(outside, downloads / "linked");
    fs::create_directories(downloads / "folder");
    const std::vector<std::string> folders{downloads.string()};

    struct Case {
        const char* fid;
        uint64_t base;    // the message the record belongs to
        ChatKey chat;     // the record's chat
        const char* way;  // "down" or "up"
        fs::path file;    // the recorded path
        bool removed;
    };
    const ChatKey group{ZUBMChatType::Group, 7};
    const Case cases[] = {
        {"F1", 1, kChat, "down", downloads / "report.pdf", true},
        {"F2", 2, kChat, "down", downloads / "sub" / "deep.pdf", true},
        {"F3", 3, group, "down", downloads / "group.pdf", false},    // another chat, same id
        {"F4", 4, kChat, "up", downloads / "sent.pdf", false},       // the user's upload
        {"F5", 5, kChat, "down", outside / "elsewhere.pdf", false},  // outside the folders
        {"F6", 6, kChat, "down", downloads / ".." / "outside" / "dots.pdf", false},
        {"F7", 7, kChat, "down", downloads / "linked" / "secret.pdf", false},
        {"F8", 8, kChat, "down", downloads / "link", false},  // a link, not a file
        {"F9", 9, kChat, "down", downloads / "folder", false},
    };
    for (const Case& c : cases) {
        if (!fs::exists(c.file))
            touch(c.file);
        const nlohmann::json data{
            {"transType", c.way}, {"char_type", typeCode(c.chat.type())}, {"char_id", c.chat.id()}};
        store.saveCloudFileBookmarkData(std::to_string(c.base), c.file.string(), c.fid,
                                        StringHelper::encodeBase64(c.file.string()), "/", &data);
    }
    // A content naming a recorded file id removes nothing.
    auto named = std::make_shared<ZuBMMessageContentCloud>();
    named->fileID = "F1";
    EXPECT_FALSE(console->deleteLocalResource(named));
    EXPECT_TRUE(fs::exists(downloads / "report.pdf"));

    for (const Case& c : cases) {
        EXPECT_EQ(console->removeDownloadedCopies(kChat, MessageId(c.base), folders),
                  c.removed ? 1u : 0u)
            << c.fid;
        EXPECT_EQ(fs::exists(fs::symlink_status(c.file)), !c.removed) << c.fid;
        EXPECT_EQ(store.queryCloudFileBookmarkData(c.fid).empty(), c.removed) << c.fid;
    }
    EXPECT_TRUE(fs::exists(outside / "target"));
    EXPECT_TRUE(fs::is_symlink(downloads / "link"));

    // Without download folders nothing goes.
    touch(downloads / "again.pdf");
    const nlohmann::json data{{"transType", "down"}, {"char_type", 2}, {"char_id", 7}};
    store.saveCloudFileBookmarkData("10", "", "F10",
                                    StringHelper::encodeBase64((downloads / "again.pdf").string()),
                                    "/", &data);
    EXPECT_EQ(console->removeDownloadedCopies(kChat, MessageId(10), {}), 0u);
    EXPECT_TRUE(fs::exists(downloads / "again.pdf"));
}

}  // namespace
}  // namespace quenda
