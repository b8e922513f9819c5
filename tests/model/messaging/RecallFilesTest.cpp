// What a recall removes from the recipient's disk, through the whole road: the sender's
// messages and recalls through the wire peer, the recipient's offline fetch, its encrypted
// store, the media manager and the resource console. A recall removes the copy the recipient
// downloaded for that very message, from its download folders, and nothing that the recalled
// body names: not the user's own uploads, not another message's download, not a file outside
// the folders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "model/media/CloudFileDataProvider.h"
#include "model/media/MediaManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "runtime/text/StringHelper.h"
#include "tests/model/messaging/MessagingTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda::test {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "bytes of " << path.filename().string();
}

std::shared_ptr<ZuBMMessageContentCloud> cloudFile(const std::string& fid) {
    auto c = std::make_shared<ZuBMMessageContentCloud>();
    c->fileID = fid;
    c->name = "f";
    c->type = ".pdf";
    c->size = 5;
    return c;
}

std::shared_ptr<ZuBMMessageContentVideo> video(const std::string& fid) {
    auto c = std::make_shared<ZuBMMessageContentVideo>();
    c->fileID = fid;
    c->fid = fid;
    c->name = "clip";
    c->type = ".mp4";
    c->size = 5;
    return c;
}

// The store services of the recipient's session as the signed-in core gives them: a recalled
// message's files go through the media manager.
class MediaStoreServices : public IStoreServices {
  public:
    MediaStoreServices(int64_t uid, std::shared_ptr<MediaManager> media)
        : uid_(uid), media_(std::move(media)) {}
    int64_t currentUserId() const override { return uid_; }
    std::string loginId() const override { return "bob"; }
    void sendStatisticData(const std::string&, const std::string&) override {}
    void deleteLocalResource(ChatKey chat, const ZuBMDAOMessage& message) override {
        media_->deleteLocalResource(chat, message);
    }

  private:
    int64_t uid_;
    std::shared_ptr<MediaManager> media_;
};

class RecallFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        peer_.setLoginScript(chatAccounts(kAlice, kBob));
        statePath_ = root_.path() / "peer.sqlite";
        ASSERT_TRUE(peer::openMessageStore(peer_, statePath_.string()));
    }
    void TearDown() override {
        peer_.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
    }

    // The recipient's download record of a file, as a finished download writes it.
    static void recordDownload(CloudFileDataProvider& store, uint64_t baseId, int64_t chatId,
                               const std::string& fid, const fs::path& path,
                               const char* way = "down") {
        const nlohmann::json data{{"transType", way},
                                  {"char_type", typeCode(ZUBMChatType::Person)},
                                  {"char_id", chatId},
                                  {"up", "alice"},
                                  {"fname", path.filename().string()}};
        store.saveCloudFileBookmarkData(std::to_string(static_cast<int64_t>(baseId)), path.string(),
                                        fid, StringHelper::encodeBase64(path.string()), "/", &data);
    }

    // Users of their own: the stores of one test process share its home.
    static constexpr int64_t kAlice = 97101;
    static constexpr int64_t kBob = 97102;
    peer::WirePeer peer_;
    TempDir root_{"quenda-recall-files"};
    fs::path statePath_;
    std::shared_ptr<ManualRequestTimer> clientTimer_ = std::make_shared<ManualRequestTimer>();
};

TEST_F(RecallFilesTest, ARecallRemovesOnlyTheCopyDownloadedForThatMessage) {
    const fs::path downloads = root_.path() / "Downloads";
    const fs::path videos = root_.path() / "Videos";
    const fs::path documents = root_.path() / "Documents";
    const fs::path outside = root_.path() / "outside";
    // The user's own file, once sent to alice: its upload record names it by the upload's id.
    const fs::path thesis = documents / "thesis-canary.txt";
    constexpr uint64_t kOwnUploadBase = 1782579200000000001ull;
    const std::string ownUploadFid = "cloud_upload_" + std::to_string(kOwnUploadBase);
    // A file downloaded for another message of the chat, and one nobody recorded.
    const fs::path otherDownload = downloads / "other.pdf";
    const fs::path unrecorded = downloads / "keep.txt";
    // A folder link inside the download folder that leads out of it.
    const fs::path secret = outside / "secret.txt";

    struct Case {
        const char* what;
        std::vector<ZuBMMessageContentPtr> contents;
        // The recipient's download of this very message, if any: its file id and its file.
        const char* ownFid;
        std::optional<fs::path> ownDownload;
        bool removed;  // whether that download goes with the recall
    };
    std::vector<ZuBMMessageContentPtr> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(cloudFile("guess-" + std::to_string(i)));
    many.push_back(cloudFile(ownUploadFid));
    many.push_back(cloudFile("F-other"));
    std::vector<Case> cases = {
        {"names the fid of the user's own upload", {cloudFile(ownUploadFid)}, nullptr, {}, false},
        {"names a file downloaded for another message", {cloudFile("F-other")}, nullptr, {}, false},
        {"carries 2 000 contents", many, nullptr, {}, false},
        {"its own download", {cloudFile("F-own")}, "F-own", downloads / "own.pdf", true},
        {"its own video", {video("V-own")}, "V-own", videos / "clip.mp4", true},
        {"its own record, naming a file outside the folders",
         {cloudFile("F-out")},
         "F-out",
         documents / "notes.txt",
         false},
        {"its own record, through a folder link out of the folders",
         {cloudFile("F-link")},
         "F-link",
         downloads / "linked" / "secret.txt",
         false},
    };

    // alice sends each body as a client of her own may, one message each.
    struct Sent {
        uint64_t base = 0;
        uint64_t serverId = 0;
    };
    std::vector<Sent> sent(cases.size());
    {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        for (size_t i = 0; i < cases.size(); ++i) {
            ZUIMSMsgRequestObject request;
            request.chatType = EChatType::Person;
            request.toUID = UserId(kBob);
            request.time = static_cast<int64_t>(Date::now().timeIntervalSince1970 * 1000);
            request.baseMsgID = MessageId(100 + i);
            request.msgID = static_cast<int64_t>(100 + i);
            request.body = MessageBodyXml::write(cases[i].contents);
            Collected<std::shared_ptr<ZUIMSMsgRequestResponse>> answer;
            alice.client->messageModule().messageMsgRequestWithParam(
                request, Completion<std::shared_ptr<ZUIMSMsgRequestResponse>>(
                             [&](std::shared_ptr<ZUIMSMsgRequestResponse> r, ErrorPtr) {
                                 answer.add(std::move(r));
                             }));
            ASSERT_TRUE(answer.waitFor(1)) << cases[i].what;
            const auto response = answer.values()[0];
            ASSERT_TRUE(response && response->ackCode == 200) << cases[i].what;
            sent[i] = {response->sBasemsgid.value(), response->sMsgid2.value()};
        }
    }
    // bob takes the messages and has files of his own on disk: his upload's source, another
    // message's download, and the download of each case that has one.
    {
        SignedInUser bob(peer_, "bob", clientTimer_);
        ASSERT_TRUE(bob.ok());
        ASSERT_FALSE(bob.loginReady());
        ASSERT_EQ(bob.storedWith(kAlice).size(), cases.size());
        CloudFileDataProvider store(bob.porch);
        touch(thesis);
        recordDownload(store, kOwnUploadBase, kAlice, ownUploadFid, thesis, "up");
        touch(otherDownload);
        recordDownload(store, 4242, kAlice, "F-other", otherDownload);
        for (int i = 0; i < 2000; i += 100) {
            const fs::path guessed = downloads / ("guess-" + std::to_string(i));
            touch(guessed);
            recordDownload(store, 5000 + i, kAlice, "guess-" + std::to_string(i), guessed);
        }
        touch(unrecorded);
        touch(secret);
        fs::create_directory_symlink(outside, downloads / "linked");
        for (size_t i = 0; i < cases.size(); ++i) {
            if (!cases[i].ownDownload)
                continue;
            if (!fs::exists(*cases[i].ownDownload))
                touch(*cases[i].ownDownload);
            recordDownload(store, sent[i].base, kAlice, cases[i].ownFid, *cases[i].ownDownload);
        }
    }
    {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        for (size_t i = 0; i < cases.size(); ++i) {
            Collected<ErrorPtr> done;
            alice.service->recallMessage(ChatKey{ZUBMChatType::Person, kBob},
                                         MessageId(sent[i].base), ServerMessageId(sent[i].serverId),
                                         Completion<void>([&](ErrorPtr e) { done.add(e); }));
            ASSERT_TRUE(done.waitFor(1));
            ASSERT_FALSE(done.values()[0]) << cases[i].what;
        }
    }
    // bob's next sign-in hears the recalls, with the session's media behind his store.
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    auto media = std::make_shared<MediaManager>();
    auto console = ZuBMResourceConsoleService::create({{}, {}, {}, {}, bob.porch});
    media->setResourceConsoleProvider([console] { return console; });
    media->setDownloadFolders([=] {
        return std::vector<std::string>{downloads.string(), videos.string()};
    });
    StoreServices::install(std::make_shared<MediaStoreServices>(bob.userId, media));
    ASSERT_FALSE(bob.loginReady());
    ASSERT_TRUE(bob.listener->recalls.waitFor(cases.size()));
    for (const auto& row : bob.storedWith(kAlice)) {
        EXPECT_EQ(row.reserveInt64, 1) << row.s_basemsgid;
    }

    for (const Case& c : cases) {
        if (c.ownDownload) {
            EXPECT_EQ(fs::exists(*c.ownDownload), !c.removed) << c.what;
        }
    }
    EXPECT_TRUE(fs::exists(thesis));
    EXPECT_TRUE(fs::exists(otherDownload));
    EXPECT_TRUE(fs::exists(unrecorded));
    EXPECT_TRUE(fs::exists(secret));
    EXPECT_TRUE(fs::is_symlink(downloads / "linked"));
    for (int i = 0; i < 2000; i += 100) {
        EXPECT_TRUE(fs::exists(downloads / ("guess-" + std::to_string(i)))) << i;
    }
    // The records of the files that stay stay too.
    CloudFileDataProvider store(bob.porch);
    EXPECT_FALSE(store.queryCloudFileBookmarkData(ownUploadFid).empty());
    EXPECT_FALSE(store.queryCloudFileBookmarkData("F-other").empty());
    EXPECT_TRUE(store.queryCloudFileBookmarkData("F-own").empty());
}

}  // namespace
}  // namespace quenda::test
