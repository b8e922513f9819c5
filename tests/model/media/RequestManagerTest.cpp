/*
 * Tests cloud and passport requests against local servers: how bodies are built and signed, how
 * downloads, copies and streaming addresses are answered, and how errors, time-outs and cancels
 * come back. Pure functions are called directly; the rest mostly runs through a fixture that
 * points a request manager at a local HTTP server. Answers arrive through callbacks, so a test
 * hands them to a promise and waits on its future before reading them. The cloud manager and the
 * console service are layered on the same request manager and store their files below a folder in
 * the cache directory.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>

#include <nlohmann/json.hpp>

#include "model/media/MediaFiles.h"
#include "model/media/ZuBMCloudManager.h"
#include "model/media/ZuBMRequestManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/crypto/CipherSettings.h"
#include "runtime/crypto/DataAES.h"
#include "runtime/base/HexCoding.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/http/URLRequestOperation.h"
#include "peer/PeerHttpServer.h"
#include "tests/support/SilentServer.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The login type decides which fields appear. Type 1 gives isphone "0", types 2 and 3 give "1",
// and of these three only type 3 adds the country code, where 86 becomes "0086". The number 86 is
// passed in each case, so the field's absence for types 1 and 2 comes from the type and not from a
// missing argument.
TEST(PassportForm, FieldsFollowTheLoginTypeAndTheSignatureCoversThem) {
    const std::string key(32, 'a');
    struct Case {
        int32_t lidType;
        const char* isphone;
        // No value here means that the form must not hold the field at all, which is a different
        // result from an empty string.
        std::optional<std::string> countrycode;
    };
    for (const Case& c :
         {Case{1, "0", std::nullopt}, Case{2, "1", std::nullopt}, Case{3, "1", "0086"}}) {
        const auto form = ZuBMRequestManager::passportSignInForm("a&b=c", "pw", c.lidType, 86,
                                                                 std::nullopt, std::nullopt, key);
        EXPECT_EQ(form.at("isphone"), c.isphone) << c.lidType;
        // A missing field is turned into an empty optional, so one comparison covers both its
        // presence and its value. Calling at() on a missing key would throw instead.
        EXPECT_EQ(form.count("countrycode") ? std::optional(form.at("countrycode")) : std::nullopt,
                  c.countrycode);
        EXPECT_EQ(form.count("verifycode"), 0u);
        EXPECT_EQ(form.at("username"), "a&b=c");  // sent as it is
        // The password travels as Base64: the two bytes of "pw" give three characters and one "="
        // of padding.
        EXPECT_EQ(form.at("password"), "cHc=");
        // The signature cannot cover itself, so it is taken out of a copy before the expected
        // digest is computed. The joined fields are followed directly by "sign_key=" and the key,
        // with no "&" added here, unlike in the sign-out body further down.
        auto unsigned_ = form;
        unsigned_.erase("sig");
        EXPECT_EQ(form.at("sig"),
                  SecurityHelper::md5(ZuBMRequestManager::joinStringFromDictionary(unsigned_) +
                                      "sign_key=" + key));
    }
    const auto a =
        ZuBMRequestManager::passportSignInForm("u", "secret-pass", 1, 0, "1234", "vs", key);
    // An empty verify code also drops vcodestr, although "vs" is passed here just as for the form
    // above.
    const auto b = ZuBMRequestManager::passportSignInForm("u", "secret-pass", 1, 0, "", "vs", key);
    EXPECT_EQ(a.at("verifycode"), "1234");
    EXPECT_EQ(b.count("vcodestr"), 0u);
    // Both forms have the same user and password, so the different clientid shows that it is made
    // afresh for a call and is not derived from the account.
    EXPECT_NE(a.at("clientid"), b.at("clientid"));
    // The log never shows the password, the codes or the signature.
    const std::string logged = ZuBMRequestManager::redactedForm(a);
    // The search includes the "=" and "&" around a value, so it matches a whole field only.
    // Without them a short secret such as "vs" could match by chance inside an unrelated value.
    for (const std::string& secret :
         {a.at("password"), std::string("1234"), std::string("vs"), a.at("sig")}) {
        EXPECT_EQ(logged.find("=" + secret + "&"), std::string::npos) << secret;
    }
    // The user name stays readable, so the redaction works field by field and does not blank the
    // whole form.
    EXPECT_NE(logged.find("username=u&"), std::string::npos);

    // The sign-out body is compared as one exact string, so the order of its fields matters. The
    // session goes in twice: plain as krsid, and hashed together with the key as krstoken. The
    // signature is then taken over that base text followed by "&sign_key=" and the key.
    const std::string out = ZuBMRequestManager::passportSignOutBody("K1", key);
    const std::string base =
        "appid=1&krstoken=" + SecurityHelper::md5("K1" + key) + "&krsid=K1&tpl=zu";
    EXPECT_EQ(out, base + "&sig=" + SecurityHelper::md5(base + "&sign_key=" + key));
}

// Undoes the token step by step: hex to bytes, AES-128 to plain text, then the text itself, which
// is the session id, a comma and the expiry in milliseconds. The given time 1700000000123 is cut
// to whole seconds, 1700000000000, and 7200000 ms, two hours, are added, which gives
// 1700007200000.
TEST(PassportForm, UrlTokenDecryptsToTheSessionAndItsExpiry) {
    const std::string token = ZuBMRequestManager::urlToken("KR-SID", 1700000000123);
    const auto cipher = HexCoding::decode(token).value();
    // AES works on blocks of 16 bytes, so the padded cipher text must be a whole number of them.
    EXPECT_EQ(cipher.size() % 16, 0u);
    const auto settings = CipherSettings::current();
    const auto plain =
        DataAES::aes128NoBase64DecryptWithKey(cipher, settings.urlTokenKey, settings.urlTokenIv);
    // The test has to stop here if the decryption fails, since the next check reads through the
    // result.
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->end()),
              "KR-SID," + std::to_string(1700000000000 + 7200000));
}

// Gives each test a fresh local HTTP server and a request manager that uses it as both gateway and
// passport. The server is declared first, so it is destroyed last and outlives the fixture's own
// reference to the manager.
class RequestManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(http_.start());
        ZuBMRequestManager::Dependencies deps;
        deps.gatewayBaseUrl = http_.url("");
        // This passport address is plain HTTP, which the last test in this group relies on to see
        // the request refused. A test that needs the passport to be contacted builds its own
        // manager with an HTTPS address.
        deps.passportBaseUrl = http_.url("");
        deps.operatorDomain = "127.0.0.1";
        deps.sessionCookies = [] { return std::string("KRSID=secret"); };
        manager_ = ZuBMRequestManager::create(deps);
        // XDG_CACHE_HOME has to be set before the tests run, because a path cannot be made from
        // the null that getenv returns otherwise. The folder is not emptied between tests, so they
        // use different file names.
        folder_ = fs::path(std::getenv("XDG_CACHE_HOME")) / "cloud-test";
        fs::create_directories(folder_);
    }
    peer::PeerHttpServer http_;
    std::shared_ptr<ZuBMRequestManager> manager_;
    fs::path folder_;
};

// The path "bytes-3000000" makes the local server send that many patterned bytes. They are
// collected under the temporary path and end up at the final one, so the temporary file must be
// gone afterwards. The callbacks refer to locals of the test, and waiting on the future keeps
// these alive until the answer has come.
TEST_F(RequestManagerTest, ADownloadStreamsToItsTemporaryFileThenTheFinalPath) {
    const std::string local = (folder_ / "file.bin").string(), temp = local + ".download";
    std::mutex mutex;
    std::vector<float> progress;
    std::promise<std::pair<std::optional<std::string>, ErrorPtr>> done;
    manager_->downCloudFileFid(
        "fid1", 5, "sender", "bytes-3000000",
        [&](const std::string& fid, float p) {
            EXPECT_EQ(fid, "fid1");
            // Progress can be reported while the test's own thread is running, so the list is
            // guarded here and again where the test reads it.
            std::lock_guard lock(mutex);
            progress.push_back(p);
        },
        local, temp,
        [&](std::optional<std::string> path, ErrorPtr error) {
            done.set_value({path, error});
        });
    auto [path, error] = done.get_future().get();
    ASSERT_FALSE(error) << error->description;
    EXPECT_EQ(path, local);
    ASSERT_EQ(fs::file_size(local), 3000000u);
    EXPECT_FALSE(fs::exists(temp));
    const auto bytes = MediaFiles::readAll(local);
    // Indexes start at 0, so 2999999 is the last byte. The size alone would not show bytes that
    // were shifted or overwritten.
    EXPECT_EQ((*bytes)[2999999], peer::PeerHttpServer::patternByte(2999999));
    std::lock_guard lock(mutex);
    ASSERT_FALSE(progress.empty());
    for (float p : progress)
        EXPECT_TRUE(p >= 0 && p <= 1) << p;
    // Equal neighbours pass, so a repeated value is fine, but progress must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(RequestManagerTest, ACancelledDownloadEndsWithTheCancellationErrorAndNoFile) {
    auto& manager = manager_;
    const std::string local = (folder_ / "hang.bin").string(), temp = local + ".download";
    std::promise<std::pair<std::optional<std::string>, ErrorPtr>> done;
    manager->downCloudFileFid("fid2", 5, "sender", "hang", nullptr, local, temp,
                              [&](std::optional<std::string> path, ErrorPtr error) {
                                  done.set_value({path, error});
                              });
    // The cancel has to meet a running transfer, so the test polls until the server has seen the
    // request. The 10 s limit turns a request that does not arrive into a failure at the next
    // check instead of an endless loop.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (http_.hangRequestsStarted() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(http_.hangRequestsStarted(), 1);
    // The return value tells whether a download with that file id was found. The end of the
    // download is reported through its own completion, which gets no path and the cancellation
    // code.
    EXPECT_TRUE(manager->cancelDownloadingCloudFile("fid2"));
    EXPECT_FALSE(manager->cancelDownloadingCloudFile("nothing"));
    auto [path, error] = done.get_future().get();
    EXPECT_FALSE(path);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLRequestOperation::kCancelledErrorCode);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(temp));
}

using test::SilentServer;

TEST_F(RequestManagerTest, WebRequestsGiveUpAfterTheirTimeOut) {
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    ZuBMRequestManager::Dependencies deps;
    deps.gatewayBaseUrl = silent.url();
    // The passport speaks only HTTPS: a silent server never lets the handshake finish.
    deps.passportBaseUrl = "https://127.0.0.1:" + std::to_string(silent.port());
    deps.operatorDomain = "127.0.0.1";
    // Short enough for a test, far below the client's 60 s default that would apply otherwise.
    deps.passportTimeout = deps.downloadTimeout = deps.copyTimeout = deps.streamingTimeout = 1;
    auto manager = ZuBMRequestManager::create(deps);
    const std::string local = (folder_ / "silent.bin").string();

    // All five requests are started before the first wait, so their time limits do not have to be
    // waited out strictly one after the other by the test.
    std::promise<ErrorPtr> signedIn, signedOut, downloaded, copied, streamed;
    manager->asyncloginWithUserName(
        "u", "p", 1, 0, std::nullopt, std::nullopt,
        [&](std::optional<json>, ErrorPtr e) { signedIn.set_value(e); });
    manager->logoutPassport("KR-SID",
                            [&](std::optional<json>, ErrorPtr e) { signedOut.set_value(e); });
    manager->downCloudFileFid(
        "fid", 5, "sender", "x", nullptr, local, local + ".download",
        [&](std::optional<std::string>, ErrorPtr e) { downloaded.set_value(e); });
    manager->transferCloudFileFrom(5, "sender", "fid", "x",
                                   [&](ErrorPtr e) { copied.set_value(e); });
    manager->videoCloudFilewithFrom(
        5, "sender", "x", "MP4_480P", "fid",
        [&](std::optional<std::string>, ErrorPtr e) { streamed.set_value(e); });
    for (auto* request : {&signedIn, &signedOut, &downloaded, &copied, &streamed}) {
        auto future = request->get_future();
        // The wait of 30 s is shorter than the client's default of 60 s, so a request that did not
        // get its own limit of 1 s fails the test here.
        ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
        const auto error = future.get();
        ASSERT_TRUE(error);
        // The domain keeps curl's codes apart from the gateway's, which come with a domain of
        // their own. A caller has to look at both the domain and the code.
        EXPECT_EQ(error->domain, URLRequestOperation::kTransportErrorDomain);
        EXPECT_EQ(error->code, CURLE_OPERATION_TIMEDOUT);
    }
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(local + ".download"));
}

// Checks an order that callers can build on: the download's completion runs first and the cancel
// is answered after it. Both callbacks note their event before they fulfil their promise, so the
// list is complete once both futures are ready.
TEST_F(RequestManagerTest, ACancelAnswersOnlyOnceTheDownloadHasStopped) {
    auto clouds = ZuBMCloudManager::create({manager_, (folder_ / "Cloud").string()});
    ZuBMMessageContentCloud content;
    // The file id and the type together form the stored name, H1.bin, while cPath is what the
    // server is asked for, so "hang" selects the answer that does not finish.
    content.fileID = "H1";
    content.type = ".bin";
    content.cPath = "hang";
    std::mutex mutex;
    std::vector<std::string> events;
    auto note = [&](std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    };
    std::promise<ErrorPtr> downloadEnded;
    clouds->downloadCloudResource(content, UserId(5), "sender",
                                  [&](std::optional<std::string>, ErrorPtr e) {
                                      note("download ended");
                                      downloadEnded.set_value(e);
                                  });
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (http_.hangRequestsStarted() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(http_.hangRequestsStarted(), 1);

    std::promise<ErrorPtr> cancelled;
    clouds->cancelDownloadResource(content, [&](ErrorPtr e) {
        note("cancel answered");
        cancelled.set_value(e);
    });
    // The cancel succeeds and so carries no error, while the download it stopped reports the
    // cancellation code.
    EXPECT_FALSE(cancelled.get_future().get());
    const auto error = downloadEnded.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLRequestOperation::kCancelledErrorCode);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, (std::vector<std::string>{"download ended", "cancel answered"}));
    }
    EXPECT_FALSE(clouds->getCloudResourcePath(content));
    EXPECT_FALSE(fs::exists(folder_ / "Cloud" / "H1.bin.download"));

    // Nothing to cancel: answered once the watcher has looked.
    std::promise<ErrorPtr> idle;
    clouds->cancelDownloadResource(content, [&](ErrorPtr e) { idle.set_value(e); });
    EXPECT_FALSE(idle.get_future().get());
}

// Matching ignores upper and lower case and accepts a leading dot, so ".PDF" and "MOV" are found.
// A text that matches no entry, such as "rar", "tar.gz" or the empty string, gives 0.
TEST(CloudFileTypes, ExtensionsAreClassifiedInListOrder) {
    struct Case {
        const char* ext;
        int32_t type;
    };
    for (const Case& c :
         {Case{".PDF", 3}, Case{"mp3", 1}, Case{"m3u8", 2}, Case{"MOV", 2}, Case{"svg", 8},
          Case{"ogg", 5}, Case{"rar", 0}, Case{"", 0}, Case{"tar.gz", 0}, Case{".gif", 4}}) {
        EXPECT_EQ(ZuBMCloudManager::getCloudFileType(c.ext), c.type) << c.ext;
    }
}

// Follows a cloud file from the console service through the cloud manager and the request manager
// onto the disk, then tries a video, a bad file id and clearing. The console gets only a cloud
// manager; its other dependencies stay empty.
TEST_F(RequestManagerTest, CloudFilesLoadThroughTheConsoleIntoTheCloudFolder) {
    auto clouds = ZuBMCloudManager::create({manager_, (folder_ / "Cloud").string()});
    auto console = ZuBMResourceConsoleService::create({{}, {}, {}, clouds, {}});
    auto content = std::make_shared<ZuBMMessageContentCloud>();
    content->fileID = "F123";
    content->type = ".ogg";
    content->cPath = "bytes-70000";
    std::mutex mutex;
    std::vector<float> progress;
    std::promise<std::pair<std::optional<std::string>, ErrorPtr>> done;
    // The immediate result is empty for a file that is not stored yet; the path comes later
    // through the completion.
    EXPECT_FALSE(console->loadResourceWithMessage(
        content, UserId(5), UserId(6), true,
        [&](float p) {
            std::lock_guard lock(mutex);
            progress.push_back(p);
        },
        [&](std::optional<std::string> path, ErrorPtr error) {
            done.set_value({path, error});
        },
        "sender"));
    const auto [path, error] = done.get_future().get();
    ASSERT_FALSE(error);
    EXPECT_EQ(path, (folder_ / "Cloud" / "F123.ogg").string());
    EXPECT_EQ(clouds->getCloudResourcePath(*content), path);
    EXPECT_EQ(fs::file_size(*path), 70000u);

    // A streamable video is never stored: its address is the answer.
    auto video = std::make_shared<ZuBMMessageContentCloud>(*content);
    // The copy keeps the path of the first file, so only the id and the type differ. The type
    // ".mp4" is what leads to an address instead of a stored file.
    video->fileID = "V1";
    video->type = ".mp4";
    std::promise<std::optional<std::string>> streamed;
    console->loadResourceWithMessage(
        video, UserId(5), UserId(6), true, nullptr,
        [&](std::optional<std::string> url, ErrorPtr) { streamed.set_value(url); });
    const auto url = streamed.get_future().get();
    ASSERT_TRUE(url);
    EXPECT_NE(url->find("/streaming?"), std::string::npos);
    EXPECT_FALSE(clouds->getCloudResourcePath(*video));

    // File ids and types that are no file names never reach the folder.
    auto bad = std::make_shared<ZuBMMessageContentCloud>(*content);
    // Joined to the folder, this id would climb out of it, so the request has to end with an
    // error.
    bad->fileID = "../../x";
    std::promise<ErrorPtr> refused;
    console->loadResourceWithMessage(
        bad, UserId(5), UserId(6), true, nullptr,
        [&](std::optional<std::string>, ErrorPtr e) { refused.set_value(e); });
    EXPECT_TRUE(refused.get_future().get());

    std::promise<ErrorPtr> cleared;
    console->clearAllCloudResource([&](ErrorPtr e) { cleared.set_value(e); });
    EXPECT_FALSE(cleared.get_future().get());
    EXPECT_FALSE(fs::exists(*path));
}

// An "extra" entry means success even when an error_code stands beside it. Otherwise the
// error_code is used, as a number or as digits in a string, so "12" gives 12. An answer that is
// missing, is no object or has neither entry gives -1.
TEST(CopyAnswers, MapToSuccessOrAnError) {
    struct Case {
        std::optional<json> answer;
        std::optional<int64_t> code;  // nothing: success
    };
    const Case cases[] = {
        {json{{"extra", 1}}, std::nullopt},
        {json{{"extra", 1}, {"error_code", 5}}, std::nullopt},
        {json{{"error_code", 31066}}, 31066},
        {json{{"error_code", "12"}}, 12},
        {json::array(), -1},
        {std::nullopt, -1},
        {json{{"other", 1}}, -1},
    };
    for (const Case& c : cases) {
        const auto error = ZuBMRequestManager::copyAnswerError(c.answer);
        const std::string what = c.answer ? c.answer->dump() : "none";
        if (!c.code) {
            EXPECT_FALSE(error) << what;
        } else {
            ASSERT_TRUE(error) << what;
            EXPECT_EQ(error->code, *c.code) << what;
            EXPECT_EQ(error->domain, kCloudGatewayErrorDomain);
        }
    }
}

// Both scripted copy answers have HTTP status 200, so failure and success are told apart by the
// JSON body alone.
TEST_F(RequestManagerTest, CopyAndStreamingReachTheGateway) {
    http_.setScriptedResponse("copy", {200, "application/json", R"({"error_code": 31066})", {}});
    std::promise<ErrorPtr> copied;
    manager_->transferCloudFileFrom(5, "sender", "fid", "a/b c",
                                    [&](ErrorPtr e) { copied.set_value(e); });
    const auto error = copied.get_future().get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 31066);
    // The new script replaces the first one. Its "extra" object is empty, which shows that the
    // entry's presence counts and not its content.
    http_.setScriptedResponse("copy", {200, "application/json", R"({"extra": {}})", {}});
    std::promise<ErrorPtr> copiedAgain;
    manager_->transferCloudFileFrom(5, "sender", "fid", "a",
                                    [&](ErrorPtr e) { copiedAgain.set_value(e); });
    EXPECT_FALSE(copiedAgain.get_future().get());

    std::promise<std::pair<std::optional<std::string>, ErrorPtr>> streamed;
    manager_->videoCloudFilewithFrom(5, "sender", "a/b", "MP4_480P", "fid",
                                     [&](std::optional<std::string> url, ErrorPtr e) {
                                         streamed.set_value({url, e});
                                     });
    const auto [url, streamError] = streamed.get_future().get();
    EXPECT_FALSE(streamError);
    ASSERT_TRUE(url);
    EXPECT_NE(url->find("/streaming?uk="), std::string::npos);
    // The slash of "a/b" is written as %2F, so it stays inside the path value of the query.
    EXPECT_NE(url->find("&path=a%2Fb&type=MP4_480P&zutoken="), std::string::npos);
}

// The fixture's passport address starts with http, so a sign-in must end with an error instead of
// sending the password unencrypted.
TEST_F(RequestManagerTest, ThePassportIsNeverAskedOverPlainHttp) {
    std::promise<ErrorPtr> refused;
    manager_->asyncloginWithUserName(
        "u", "p", 1, 0, std::nullopt, std::nullopt,
        [&](std::optional<json>, ErrorPtr e) { refused.set_value(e); });
    EXPECT_TRUE(refused.get_future().get());
    std::promise<std::pair<std::optional<json>, ErrorPtr>> empty;
    // With an empty session the completion still runs, with neither an answer nor an error, so a
    // caller must not take the missing answer for a failure.
    manager_->logoutPassport("", [&](std::optional<json> a, ErrorPtr e) {
        empty.set_value({a, e});
    });
    const auto [answer, error] = empty.get_future().get();
    EXPECT_FALSE(answer);
    EXPECT_FALSE(error);
}

}  // namespace
}  // namespace quenda
