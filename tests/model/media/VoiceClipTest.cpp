/*
 * Takes voice clips through upload and download, and checks durations and download tokens, against
 * a resource server started inside the test. Timers hang on a manual clock, so what is scheduled
 * through it waits until tickUntil advances it; real sleeps in between leave time for the network.
 * Uploads start from a file on disk, from pieces handed to the manager, or from a session that
 * passes its pieces on to it, and checkUploadStatus then reports 1 while running, 2 when done and
 * 3 when failed. Retry count and media settings are static and carry over between tests in one
 * process.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>

#include "model/media/MediaFiles.h"
#include "model/media/MediaSettings.h"
#include "model/media/ZuBMVoiceManger.h"
#include "model/media/ZuBMVoiceUploadSession.h"
#include "runtime/crypto/DataAES.h"
#include "runtime/base/HexCoding.h"
#include "runtime/crypto/Md5Stream.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "peer/PeerResourceServer.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/media/MediaTestSupport.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;
using peer::PeerResourceServer;

class VoiceClipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_.setToken(55);
        ASSERT_TRUE(peer_.start());
        ResourceNetServer::resetRetryCount();
        ZuBMVoiceManger::Dependencies deps;
        // The user id picks the folder in which a test lays down its clip, and it is the last
        // field of a token.
        deps.userId = 42;
        deps.resource.scheduler = clock_.scheduler();
        // Answers at once on the caller's thread, so no test waits for a server lookup. The token
        // matches the one given to peer_.
        deps.resource.voiceServerLookup = [this](Completion<std::shared_ptr<ZuIMSVoiceSvr>> done) {
            auto server = std::make_shared<ZuIMSVoiceSvr>();
            server->host = "127.0.0.1";
            server->port = peer_.port();
            server->token = 55;
            done(server, nullptr);
        };
        voice_ = ZuBMVoiceManger::create(std::move(deps));
    }

    // Moves the clock a second at a time until `pred` holds.
    template <class Pred>
    bool tickUntil(Pred pred, int maxTicks = 60) {
        // Each simulated second gets up to 20 looks 5 ms apart, about 100 ms of real time, so 60
        // ticks last some 6 seconds before giving up.
        for (int i = 0; i < maxTicks; ++i) {
            for (int j = 0; j < 20; ++j) {
                // Passes an empty block through the manager's queue so that work queued earlier
                // gets its turn before pred looks.
                voice_->managerQueue()->sync([] {});
                if (pred())
                    return true;
                std::this_thread::sleep_for(5ms);
            }
            clock_.advance(1s);
        }
        return pred();
    }

    test::ManualClock clock_;
    PeerResourceServer peer_;
    std::shared_ptr<ZuBMVoiceManger> voice_;
};

TEST_F(VoiceClipTest, StatusCheckUploadsTheFileAndRenamesItToItsMd5) {
    // A clip recorded before a restart: on disk, header included, with no record.
    const auto folder =
        ZuBMAppFileManager::initForCacheWithUserId(42)->createUserDirectoryIfNotExitsWithPath(
            "/voices");
    ASSERT_TRUE(folder);
    const auto sound = test::patternBytes(3000, 1);
    // The magic line that opens an AMR file, 6 bytes, which makes the file 3006 bytes long.
    std::vector<uint8_t> file{'#', '!', 'A', 'M', 'R', '\n'};
    file.insert(file.end(), sound.begin(), sound.end());
    ASSERT_FALSE(MediaFiles::writeAtomically(*folder + "/rec-1", file));
    ASSERT_TRUE(voice_->getVoiceResourcePath("rec-1"));

    // The check itself starts the upload when it finds a file without a record.
    EXPECT_EQ(voice_->checkUploadStatus("rec-1", 1, 7).Status, 1);
    ASSERT_TRUE(tickUntil([&] { return voice_->checkUploadStatus("rec-1", 1, 7).Status == 2; }));
    // The clip still answers to its old id here, although its file now has the MD5 for a name.
    const auto record = voice_->checkUploadStatus("rec-1", 1, 7);
    // The file is sent as it is on disk: one header, not two.
    EXPECT_EQ(record.MD5, test::md5Upper(file));
    EXPECT_EQ(record.FID, "5000");
    EXPECT_FALSE(voice_->getVoiceResourcePath("rec-1"));
    ASSERT_TRUE(voice_->getVoiceResourcePath(record.MD5));
    EXPECT_EQ(peer_.file(record.MD5), file);
    // ceil(3006 / 1536) segments.
    EXPECT_EQ(peer_.receivedSegments(), (std::vector<int>{0, 1}));

    // A check for a clip with neither record nor file fails it.
    EXPECT_EQ(voice_->checkUploadStatus("never-recorded", 1, 7).Status, 3);
}

TEST_F(VoiceClipTest, PiecesAreSentInWholeSegmentsUntilTheEnd) {
    const auto first = test::patternBytes(2000, 2), second = test::patternBytes(1066, 3);
    voice_->uploadVoiceData(first, 7, "live", 2, false, nullptr);
    voice_->managerQueue()->sync([] {});
    // Of the 2000 bytes one segment of 1536 can go; the other 464 stay behind until more sound or
    // the end comes.
    ASSERT_TRUE(tickUntil([&] { return peer_.receivedSegments().size() == 1; }));
    std::promise<std::optional<VoiceUploadInfo>> info;
    voice_->uploadVoiceData(second, 7, "live", 2, true,
                            [&](std::optional<VoiceUploadInfo> i, ErrorPtr error) {
                                EXPECT_FALSE(error);
                                info.set_value(i);
                            });
    const auto buffered = info.get_future().get();
    ASSERT_TRUE(buffered);
    EXPECT_EQ(buffered->size, 3066);
    EXPECT_FLOAT_EQ(buffered->duration, 3066.0f);
    ASSERT_TRUE(tickUntil([&] { return voice_->checkUploadStatus("live", 2, 7).Status == 2; }));
    std::vector<uint8_t> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_EQ(voice_->checkUploadStatus("live", 2, 7).MD5, test::md5Upper(whole));
    // 3066 bytes: a full segment, then a full flagged last one.
    EXPECT_EQ(peer_.receivedSegments(), (std::vector<int>{0, 1}));
}

TEST_F(VoiceClipTest, AnUploadSessionSendsItsPiecesThroughTheVoiceManager) {
    auto session = ZuBMVoiceUploadSession::create(voice_, 2, 7);
    const std::string id = session->resourceId();
    ASSERT_TRUE(MediaFiles::isSafeName(id));
    const auto first = test::patternBytes(1000, 5), last = test::patternBytes(700, 6);
    std::promise<void> firstAnswered;
    session->uploadVoiceData(first, false,
                             [&](std::optional<VoiceUploadInfo> info, ErrorPtr error) {
                                 // A piece that is not the last is answered with neither info nor
                                 // error.
                                 EXPECT_FALSE(info);
                                 EXPECT_FALSE(error);
                                 firstAnswered.set_value();
                             });
    std::promise<std::optional<VoiceUploadInfo>> lastAnswered;
    // Handed over without waiting for the first piece's answer. The order of the calls has to
    // decide the order of the bytes, which the comparison with whole checks below.
    session->uploadVoiceData(last, true, [&](std::optional<VoiceUploadInfo> info, ErrorPtr error) {
        EXPECT_FALSE(error);
        lastAnswered.set_value(info);
    });
    firstAnswered.get_future().get();
    const auto info = lastAnswered.get_future().get();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 1700);
    ASSERT_TRUE(tickUntil([&] { return voice_->checkUploadStatus(id, 2, 7).Status == 2; }));
    std::vector<uint8_t> whole = first;
    whole.insert(whole.end(), last.begin(), last.end());
    EXPECT_EQ(peer_.file(test::md5Upper(whole)), whole);

    // Without its voice manager a session says so instead of pretending to succeed.
    std::weak_ptr<ZuBMVoiceManger> gone;
    auto orphan = ZuBMVoiceUploadSession::create(gone, 1, 7);
    std::promise<ErrorPtr> refused;
    orphan->uploadVoiceData(
        {1}, true, [&](std::optional<VoiceUploadInfo>, ErrorPtr e) { refused.set_value(e); });
    EXPECT_TRUE(refused.get_future().get());
}

TEST_F(VoiceClipTest, DurationFollowsTheTypeAndIsAtLeastOneSecond) {
    // Durations are in milliseconds. For type 1, 950 bytes give 1600, and 500 at the same rate
    // would give about 842, which is raised to 1000. Type 2 counts one millisecond per byte, and
    // type 9 gets the minimum even for 4000 bytes.
    EXPECT_FLOAT_EQ(ZuBMVoiceManger::durationOf(1, 950), 1600.0f);
    EXPECT_FLOAT_EQ(ZuBMVoiceManger::durationOf(1, 500), 1000.0f);
    EXPECT_FLOAT_EQ(ZuBMVoiceManger::durationOf(2, 4000), 4000.0f);
    EXPECT_FLOAT_EQ(ZuBMVoiceManger::durationOf(9, 4000), 1000.0f);
}

// The second request for a clip already on its way is turned down at once with an error, while the
// first goes on to get the file.
TEST_F(VoiceClipTest, DownloadsLandTheFileAndAnswerEveryRequesterOnce) {
    const auto clip = test::patternBytes(4000, 4);
    const std::string md5 = peer_.putFile(clip, 900);
    std::promise<std::pair<std::optional<std::string>, ErrorPtr>> first, second;
    voice_->downloadVoiceResource(md5, "900", 7, [&](std::optional<std::string> p, ErrorPtr e) {
        first.set_value({p, e});
    });
    voice_->downloadVoiceResource(md5, "900", 7, [&](std::optional<std::string> p, ErrorPtr e) {
        second.set_value({p, e});
    });
    auto secondResult = second.get_future();
    // A zero wait before the clock has moved: the refusal must be there when the call returns.
    ASSERT_EQ(secondResult.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(secondResult.get().second);
    auto firstResult = first.get_future();
    // Polling with wait_for leaves the result in the future, which get() may take out once.
    ASSERT_TRUE(tickUntil([&] { return firstResult.wait_for(0s) == std::future_status::ready; }));
    const auto [path, error] = firstResult.get();
    ASSERT_FALSE(error);
    ASSERT_TRUE(path);
    EXPECT_EQ(MediaFiles::readAll(*path), clip);
    EXPECT_EQ(voice_->getVoiceResourcePath(md5), path);

    // A clip the server does not hold: an error, no file, status 3.
    const std::string missing = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    std::promise<ErrorPtr> notFound;
    voice_->downloadVoiceResource(missing, "1", 7, [&](std::optional<std::string> p, ErrorPtr e) {
        EXPECT_FALSE(p);
        notFound.set_value(e);
    });
    auto notFoundResult = notFound.get_future();
    ASSERT_TRUE(
        tickUntil([&] { return notFoundResult.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(notFoundResult.get());
    EXPECT_FALSE(voice_->getVoiceResourcePath(missing));

    // Names that are not MD5s never reach the file system.
    std::promise<ErrorPtr> refused;
    voice_->downloadVoiceResource(
        "../../etc/passwd", "1", 7,
        [&](std::optional<std::string>, ErrorPtr e) { refused.set_value(e); });
    EXPECT_TRUE(refused.get_future().get());
    EXPECT_FALSE(voice_->getVoiceResourcePath("../x"));
    EXPECT_TRUE(voice_->deleteVoice("../x"));
}

TEST_F(VoiceClipTest, TokenDecryptsToItsSevenFields) {
    auto decrypt = [](const std::string& token, const MediaSettings& settings) {
        const auto cipher = HexCoding::decode(token).value();
        const auto key = HexCoding::decode(settings.voiceTokenKeyHex).value();
        const auto iv = HexCoding::decode(settings.voiceTokenIvHex).value();
        // The spans have a fixed extent of 16, so the decoded key and IV must each hold at least
        // 16 bytes.
        auto plain = DataAES::aes128NoBase64DecryptWithCharKey(
            cipher, std::span<const uint8_t, 16>(key.data(), 16),
            std::span<const uint8_t, 16>(iv.data(), 16));
        return plain ? std::string(plain->begin(), plain->end()) : std::string();
    };
    const MediaSettings defaults;
    MediaSettings custom;
    custom.voiceTokenKeyHex = "00112233445566778899aabbccddeeff";
    // The same manager makes both tokens, so the key has to be read when the token is built and
    // not when the manager is created.
    for (const MediaSettings* settings : std::vector<const MediaSettings*>{&defaults, &custom}) {
        ASSERT_TRUE(MediaSettings::setCurrent(*settings));
        const std::string token =
            voice_->voiceFileDownUrlWithMd5("0123456789ABCDEF0123456789ABCDEF", "1234", 99, 2);
        std::string text = decrypt(token, *settings);
        ASSERT_FALSE(text.empty());
        // Whole blocks of text with NUL filling, then a full block of padding.
        EXPECT_EQ(text.size() % 16, 0u);
        // Hex takes two characters per byte. Here the fields hold 10 + 1 + 2 + 32 + 4 + 20 + 2 =
        // 71 characters and there are six commas, 77 in all; filled up to 80 and padded to 96,
        // they give a token of 192 characters.
        EXPECT_EQ(token.size() / 2, text.size() + 16);
        // Stripped after the size checks, which count the NULs. Left in place, they would stick to
        // the last field and make it differ from "42".
        text.erase(text.find_last_not_of('\0') + 1);
        std::vector<std::string> fields;
        std::stringstream in(text);
        for (std::string field; std::getline(in, field, ',');)
            fields.push_back(field);
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[0].size(), 10u);
        EXPECT_EQ(fields[1], "g");
        EXPECT_EQ(fields[2], "99");
        EXPECT_EQ(fields[3], "0123456789ABCDEF0123456789ABCDEF");
        EXPECT_EQ(fields[4], "1234");
        EXPECT_EQ(fields[5].substr(0, 2), "ZU");
        EXPECT_EQ(fields[5].size(), 2u + 14 + 4);
        EXPECT_EQ(fields[6], "42");
    }
    EXPECT_FALSE(MediaSettings::setCurrent(MediaSettings{"short", "iv"}));
    // The settings outlive the test, so the custom key must not stay behind for later ones.
    ASSERT_TRUE(MediaSettings::setCurrent(defaults));
}

}  // namespace
}  // namespace quenda
