// The security, timestamp, image-server and voice-server modules against the real engine and
// the wire peer.
#include <gtest/gtest.h>

#include "model/protocol/ZUIMSMediaServerModules.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTimestampModule.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// Gives a test the two ends of one request: the completion to hand to a module and the store where
// its answer lands. The lambda holds its own shared pointer to the store, so an answer that comes
// after the test has dropped its copy still has somewhere to go. Each call adds one pair of result
// and error, so the store's size counts how often the completion ran.
template <class R>
std::pair<std::shared_ptr<Collected<std::pair<R, ErrorPtr>>>, Completion<R>> collector() {
    auto into = std::make_shared<Collected<std::pair<R, ErrorPtr>>>();
    return {into, Completion<R>([into](R r, ErrorPtr e) {
                into->add({std::move(r), std::move(e)});
            })};
}

TEST(SecurityObject, HeadersFollowTheVerificationType) {
    const struct {
        int32_t type;
        int64_t friendUID;
        std::optional<std::string> lid;
        int64_t uid2;
        std::string head;
    } cases[] = {
        {1, 0, std::nullopt, 0, "security 2.0 R 7\r\nmethod:verify\r\nuid:0\r\ntype:1\r\n"},
        {2, 20002, std::nullopt, 0,
         "security 2.0 R 7\r\nmethod:verify\r\nfriend:20002\r\nuid:1234\r\ntype:2\r\n"},
        {3, -1, std::string(""), 0, "security 2.0 R 7\r\nmethod:verify\r\nuid:1234\r\ntype:3\r\n"},
        {5, 0, std::string("alice"), 9,
         "security 2.0 R 7\r\nmethod:verify\r\nuid:1234\r\nlid:alice\r\ntype:5\r\n"},
        {11, 0, std::nullopt, 0, "security 2.0 R 7\r\nmethod:verify\r\nuid:1234\r\ntype:11\r\n"},
        {11, 0, std::nullopt, 9,
         "security 2.0 R 7\r\nmethod:verify\r\nuid:1234\r\ntype:11\r\nuid2:9\r\n"},
    };
    // The whole packet text is compared, so header order counts as well as content. Type 1 sends
    // uid:0 although 1234 is passed in, and type 2 puts friend before uid. The empty lid of type 3
    // produces no header, and uid2 of 9 is written for type 11 but not for type 5.
    for (const auto& c : cases) {
        ZUIMSSecurityObject object(c.type);
        object.friendUID = c.friendUID;
        object.lid = c.lid;
        object.uid2 = c.uid2;
        const auto packet = object.toPacketWithSeq(7, 1234);
        // Each head ends with the line break of its last header; the extra one is the blank line
        // that closes the headers.
        EXPECT_EQ(packet->getPacketBuffer(), c.head + "\r\n") << c.type;
        EXPECT_EQ(object.uid, 0) << "the uid is not stored";
    }
}

TEST(MediaServer, LookUpContent) {
    ZuIMSMediaSvr server;
    // The two numbers use opposite byte orders. The token 01 00 00 00 has its low byte first and
    // gives 1, while the port 1F 90 has its high byte first: 31 * 256 + 144 = 8080. Between them,
    // 0A 01 02 03 is the host, one byte for each part.
    ASSERT_TRUE(server.readContent({0x01, 0, 0, 0, 0x0A, 0x01, 0x02, 0x03, 0x1F, 0x90, 0, 0}));
    EXPECT_EQ(server.token, 1u);
    EXPECT_EQ(server.host.value_or(""), "10.1.2.3");
    EXPECT_EQ(server.port, 8080);
    ZuIMSMediaSvr shortOne;
    // Content that is too short is refused as a whole and leaves the host unset.
    EXPECT_FALSE(shortOne.readContent({1, 2, 3}));
    EXPECT_FALSE(shortOne.host);
    // The task number depends on the direction as well as the image type: type 2 gives 4 for
    // upload and 5 for download.
    EXPECT_EQ(ZUIMSImageSvrModule::getUploadTaskTypeByImageType(2), 4);
    EXPECT_EQ(ZUIMSImageSvrModule::getDownloadTaskTypeByImageType(2), 5);
}

using ServiceModulesTest = ClientTest;

TEST_F(ServiceModulesTest, SecurityVerifyReadsTheChallenge) {
    signInOk();
    auto [results, done] = collector<std::shared_ptr<ZUIMSSecurityResult>>();
    ZUIMSSecurityObject object(2);
    object.friendUID = 20002;
    client_->securityModule().securityVerifyWithParam(object, std::move(done));
    // The answer comes over the wire, so the test has to wait; values()[0] needs at least one
    // entry.
    ASSERT_TRUE(results->waitFor(1));
    const auto [result, error] = results->values()[0];
    EXPECT_FALSE(error);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ackCode, 200);
    EXPECT_EQ(result->url.value_or(""), "http://127.0.0.1/vcode");
    EXPECT_EQ(result->code.value_or(""), "issued-token");
}

TEST_F(ServiceModulesTest, TimestampsAndTheirTimeOut) {
    signInOk();
    auto [results, done] = collector<std::shared_ptr<ZUIMSTimestampResult>>();
    client_->timestampModule().timestampUserWithResult(std::move(done));
    ASSERT_TRUE(results->waitFor(1));
    auto result = results->values()[0].first;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->userQuery.value_or(""), "11");
    EXPECT_EQ(result->topicGetList.value_or(""), "13");
    EXPECT_FALSE(result->groupGetList);
    const auto sent = peer::protocolRequests(peer_, "timestamp", "user");
    ASSERT_EQ(sent.size(), 1u);
    // Fourteen characters cover the protocol name, the version and the space after it, so the rest
    // of the start line is not compared.
    EXPECT_EQ(sent[0].substr(0, 14), "timestamp 1.6 ");

    // From here on the peer still records this request but does not answer it, which leaves the
    // second call to run out of time.
    peer::scriptProtocol(peer_, [](auto& s) { s.silent.insert("timestamp user"); });
    auto [late, lateDone] = collector<std::shared_ptr<ZUIMSTimestampResult>>();
    client_->timestampModule().timestampUserWithResult(std::move(lateDone));
    // The clock may move only after the second request has reached the peer. The count is 2
    // because the answered request stays in the log.
    ASSERT_TRUE(
        waitPeer([&] { return peer::protocolRequests(peer_, "timestamp", "user").size() == 2; }));
    timer_->advance(45s);
    // No wait here: the time-out has to complete the call by the time advance returns.
    ASSERT_EQ(late->size(), 1u);
    const auto [timedOut, error] = late->values()[0];
    EXPECT_FALSE(error) << "the failure travels in the result";
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(timedOut->ackCode, 0);
    ASSERT_TRUE(timedOut->error);
    EXPECT_EQ(timedOut->error->code, -1);
}

TEST_F(ServiceModulesTest, ServerLookUpsAndRecognition) {
    signInOk();
    auto [images, imageDone] = collector<std::shared_ptr<ZuIMSImageSvr>>();
    client_->imageSvrModule().imageSvrWithResult(std::move(imageDone));
    ASSERT_TRUE(images->waitFor(1));
    ASSERT_TRUE(images->values()[0].first);
    EXPECT_EQ(images->values()[0].first->host.value_or(""), "10.1.2.3");
    EXPECT_EQ(images->values()[0].first->port, 8080);

    // With no content in the answer the look-up still succeeds: there is a result and no error,
    // and only the missing host shows that no server was offered.
    peer::scriptProtocol(peer_, [](auto& s) { s.mediaServerContent.clear(); });
    auto [voices, voiceDone] = collector<std::shared_ptr<ZuIMSVoiceSvr>>();
    client_->voiceSvrModule().voiceSvrWithResult(std::move(voiceDone));
    ASSERT_TRUE(voices->waitFor(1));
    EXPECT_FALSE(voices->values()[0].second);
    ASSERT_TRUE(voices->values()[0].first);
    EXPECT_FALSE(voices->values()[0].first->host);
    const auto lookUps = peer::protocolRequests(peer_, "VOICESVR");
    ASSERT_EQ(lookUps.size(), 1u);
    EXPECT_NE(lookUps[0].find("from:10001\r\n"), std::string::npos);

    auto [asr, asrDone] = collector<std::shared_ptr<ZUIMSVoiceRecogResponseObject>>();
    ZUIMSVoiceRecogRequestObject request;
    request.md5 = "abc";
    request.fid = "f1";
    client_->voiceSvrModule().messageVoiceRecognizeWithParam(request, std::move(asrDone));
    ASSERT_TRUE(asr->waitFor(1));
    ASSERT_TRUE(asr->values()[0].first);
    EXPECT_EQ(asr->values()[0].first->asrResult.value_or(""), "recognised words");
    EXPECT_EQ(asr->values()[0].first->fid, "f1");
}

TEST_F(ServiceModulesTest, EmptyImageOrDigestEndsWithAnError) {
    signInOk();
    auto [up, upDone] = collector<std::vector<uint8_t>>();
    client_->imageSvrModule().uploadImage({}, 1, "t", std::move(upDone));
    auto [down, downDone] = collector<std::vector<uint8_t>>();
    client_->imageSvrModule().downloadImage("", 1, "t", std::move(downDone));
    // Both sizes are checked without waiting, so the refusal has to complete before the call
    // returns.
    ASSERT_EQ(up->size(), 1u);
    ASSERT_EQ(down->size(), 1u);
    EXPECT_TRUE(up->values()[0].second);
    EXPECT_TRUE(down->values()[0].second);
    // Empty input is turned away before the server look-up, so the peer sees no request.
    EXPECT_TRUE(peer::protocolRequests(peer_, "IMAGESVR").empty());
}

// The transfer worker belongs to the media subsystem; this stand-in fails downloads on one
// host with code 5 until told otherwise.
TEST_F(ServiceModulesTest, DownloadAvoidsTheHostThatFailedBefore) {
    signInOk();
    // Held by both the test and the runner. It is atomic so that the later flip is sound even if
    // the runner works on another thread.
    auto hostFails = std::make_shared<std::atomic<bool>>(true);
    auto tasks = std::make_shared<Collected<KRZuImageTask>>();
    // The runner gets a finished task and must end it through done exactly once. It records each
    // task first, so failed runs are counted too.
    client_->imageSvrModule().setTaskRunner(
        [hostFails, tasks](const KRZuImageTask& task, const std::shared_ptr<DispatchQueue>&,
                           std::function<void(float)> progress,
                           Completion<std::vector<uint8_t>> done) {
            tasks->add(task);
            progress(0.5f);
            if (*hostFails) {
                done.fail(makeError(kLibraryErrorDomain, kImageDownloadFailedCode, "failed"));
            } else {
                done.succeed(std::vector<uint8_t>{1, 2, 3});
            }
        });
    auto progress = std::make_shared<Collected<std::string>>();
    client_->imageSvrModule().setProgressDelegate(
        [progress](float, const std::string& tag) { progress->add(tag); });
    auto [first, firstDone] = collector<std::vector<uint8_t>>();
    client_->imageSvrModule().downloadImage("d41d8cd9", 1, "pic", std::move(firstDone));
    ASSERT_TRUE(first->waitFor(1));
    EXPECT_EQ(first->values()[0].second->code, kImageDownloadFailedCode);
    // A failed download leaves its host behind, and the next download reads it when choosing a
    // server.
    EXPECT_EQ(client_->imageSvrModule().lastFailedHost().value_or(""), "10.1.2.3");

    *hostFails = false;
    auto [second, secondDone] = collector<std::vector<uint8_t>>();
    client_->imageSvrModule().downloadImage("d41d8cd9", 1, "pic", std::move(secondDone));
    ASSERT_TRUE(second->waitFor(1));
    EXPECT_FALSE(second->values()[0].second);
    EXPECT_EQ(second->values()[0].first, (std::vector<uint8_t>{1, 2, 3}));
    // One look-up for the first download; for the second the first and ten more that all offer
    // the failed host, which is then used all the same.
    EXPECT_EQ(peer::protocolRequests(peer_, "IMAGESVR").size(), 1u + 11u);
    // A successful download clears the remembered host.
    EXPECT_FALSE(client_->imageSvrModule().lastFailedHost());
    const auto ran = tasks->values();
    // Twelve look-ups led to only two transfers: repeated look-ups choose a host and do not start
    // a task each.
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[1].taskType, 3);
    // The task carries the digest as its plain characters, not decoded into bytes.
    EXPECT_EQ(std::string(ran[1].taskData.begin(), ran[1].taskData.end()), "d41d8cd9");
    // One report per run, each under the tag given to downloadImage, whether the run failed or
    // not.
    EXPECT_EQ(progress->values(), (std::vector<std::string>{"pic", "pic"}));
}

}  // namespace
}  // namespace quenda::test
