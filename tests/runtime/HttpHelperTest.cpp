#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "runtime/base/ExceptionHelper.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpRequestMultipartFormModifier.h"
#include "runtime/http/HttpRequestURLEncodedFormModifier.h"
#include "tests/runtime/HttpTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::raised;
using test::RecordingControl;

class HttpHelperTest : public test::HttpPeerTest {};

std::string readHttpTestFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeHttpTestFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

bool matchesPattern(const std::string& data, size_t size) {
    if (data.size() != size) {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        if (static_cast<uint8_t>(data[i]) != peer::PeerHttpServer::patternByte(i)) {
            return false;
        }
    }
    return true;
}

// What a download stopped by its control ends in.
void expectCancelledDownload(const Exception& cancelled) {
    EXPECT_EQ(cancelled.name(), "NetworkOperationException");
    ErrorPtr error = ExceptionHelper::rawError(cancelled);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLRequestOperation::kCancelledErrorCode);
}

int64_t statusIn(const Exception& e) {
    const auto* wrapper = dictionaryValue<URLResponseWrapperPtr>(e.userInfo(), "response");
    if (wrapper == nullptr || !*wrapper || !(*wrapper)->httpResponse()) {
        return -1;
    }
    return (*wrapper)->httpResponse()->statusCode();
}

TEST_F(HttpHelperTest, JSONCallsParseBeforeLookingAtTheStatus) {
    JsonPtr object =
        HttpHelper::sendRequestForJSONResult(peer.url("/json/object"), "GET", {}, nullptr);
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["name"], "quenda");
    EXPECT_EQ((*object)["items"].size(), 3u);
    // Only an object is a result.
    EXPECT_FALSE(HttpHelper::sendRequestForJSONResult(peer.url("/json/array"), "GET", {}, nullptr));
    // A redirect is followed.
    EXPECT_TRUE(HttpHelper::sendRequestForJSONResult(peer.url("/redirect"), "GET", {}, nullptr));

    // An answer nesting deeper than any real one is refused, not read.
    for (const char* path : {"/json/empty", "/json/invalid", "/json/deep", "/status/404"}) {
        Exception e = raised(
            [&] { HttpHelper::sendRequestForJSONResult(peer.url(path), "GET", {}, nullptr); });
        EXPECT_EQ(e.name(), "JSONParsingException") << path;
        ASSERT_TRUE(ExceptionHelper::rawError(e)) << path;
        EXPECT_EQ(e.reason().rfind("Error code ", 0), 0u) << e.reason();
    }
}

TEST_F(HttpHelperTest, OnlyStatus200Succeeds) {
    auto ok = HttpHelper::sendRequest(peer.url("/status/200"), "GET", {}, nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->httpResponse()->statusCode(), 200);
    for (int status : {201, 204, 304, 404, 500}) {
        Exception e = raised([&] {
            HttpHelper::sendRequest(peer.url("/status/" + std::to_string(status)), "POST", {},
                                    nullptr);
        });
        EXPECT_EQ(e.name(), "HttpResponseException") << status;
        EXPECT_EQ(e.reason(), "Server returned HTTP response code: " + std::to_string(status));
        EXPECT_EQ(statusIn(e), status);
    }
    // The header road answers the response head itself.
    URLResponsePtr head = HttpHelper::sendRequest(peer.url("/json/object"), "GET", HeaderFields{},
                                                  std::nullopt, nullptr);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->valueForHTTPHeaderField("content-type"), "application/json");
}

TEST_F(HttpHelperTest, TransportFailureIsANetworkOperationException) {
    peer::PeerHttpServer closed;
    ASSERT_TRUE(closed.start());
    const std::string url = closed.url("/json/object");
    closed.stop();
    Exception e = raised([&] { HttpHelper::sendRequestForJSONResult(url, "GET", {}, nullptr); });
    EXPECT_EQ(e.name(), "NetworkOperationException");
    ErrorPtr error = ExceptionHelper::rawError(e);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, URLRequestOperation::kTransportErrorDomain);
    EXPECT_EQ(e.reason().rfind(
                  "Error code " + std::to_string(error->code) + ": Domain: HttpTransport", 0),
              0u)
        << e.reason();
    EXPECT_TRUE(dictionaryValue<URLResponseWrapperPtr>(e.userInfo(), "response"));

    // A control cancelled before the start: nothing is sent and nothing is answered.
    RecordingControl control;
    control.cancel();
    EXPECT_FALSE(HttpHelper::sendRequestForJSONResult(url, "GET", {}, control.control));
}

TEST_F(HttpHelperTest, MultipartUploadArrivesByteExact) {
    test::TempDir dir;
    std::string content;
    for (int i = 0; i < 256; ++i) {
        content.push_back(static_cast<char>(i));
    }
    content += "\r\n--boundary-lookalike\r\n\r\n--";
    for (int i = 0; i < 20000; ++i) {
        content.push_back(static_cast<char>(peer::PeerHttpServer::patternByte(i * 7)));
    }
    const fs::path file = dir.path() / "data \"v2\".bin";
    writeHttpTestFile(file, content);

    using M = HttpRequestMultipartFormModifier;
    auto params =
        std::make_shared<M>(M::ParamMap{{"user", "张三"}, {"count", "42"}}, M::FileDataMap{});
    JsonPtr answer = HttpHelper::sendFileUploadRequestForJSONResult(
        peer.url("/echo"), "POST", {params}, file.string(), nullptr);
    // The last body modifier wins: the file part, made after the caller's modifiers.
    ASSERT_TRUE(answer);
    EXPECT_TRUE((*answer)["fields"].empty());
    const auto parts = peer.lastMultipart();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, "data %22v2%22.bin");
    EXPECT_EQ(parts[0].contentType, "application/octet-stream; charset=utf-8");
    EXPECT_EQ(parts[0].content, content);

    // Parameters and files in one form.
    auto form = std::make_shared<M>(
        M::ParamMap{{"user", "张三"}, {"count", "42"}},
        M::FileDataMap{{"attachment", {"a.bin", Bytes(content.begin(), content.end())}}});
    answer = HttpHelper::sendRequestForJSONResult(peer.url("/echo"), "PUT", {form}, nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["fields"]["user"], "张三");
    EXPECT_EQ((*answer)["fields"]["count"], "42");
    EXPECT_EQ((*answer)["files"]["attachment"]["size"], content.size());
    bool found = false;
    for (const auto& part : peer.lastMultipart()) {
        if (part.name == "attachment") {
            found = true;
            EXPECT_EQ(part.content, content);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(HttpHelperTest, URLEncodedFieldsStayWhole) {
    auto form = std::make_shared<HttpRequestURLEncodedFormModifier>(
        HttpRequestURLEncodedFormModifier::ParamMap{
            {"a&b", "c"}, {"x", "1+2 3=4"}, {"名字", "值&"}, {"p", "100%"}});
    JsonPtr answer =
        HttpHelper::sendRequestForJSONResult(peer.url("/headers"), "POST", {form}, nullptr);
    ASSERT_TRUE(answer);
    const nlohmann::json expected = {
        {"a&b", "c"}, {"x", "1+2 3=4"}, {"名字", "值&"}, {"p", "100%"}};
    EXPECT_EQ((*answer)["form"], expected);
    EXPECT_EQ((*answer)["headers"]["Content-Type"], "application/x-www-form-urlencoded");
}

TEST_F(HttpHelperTest, DownloadIsThrottledAndLandsThroughATemporaryFile) {
    const auto interval = 50ms;
    URLRequestOperation::setProgressThrottleInterval(interval);
    test::TempDir dir;
    const fs::path target = dir.path() / "five.bin";
    writeHttpTestFile(target, "previous version");
    const size_t size = 5 * 1024 * 1024;

    RecordingControl control;
    std::atomic<int> seenWhileRunning{0};
    std::atomic<bool> targetTouched{false};
    control.onReport = [&](const RecordingControl::Report& report) {
        if (!report.download) {
            return;
        }
        // While the body streams in, it goes to a ".part" file and the target is untouched.
        if (!test::partFiles(dir.path()).empty()) {
            ++seenWhileRunning;
        }
        if (readHttpTestFile(target) != "previous version") {
            targetTouched = true;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    auto path = offMain([&] {
        return HttpHelper::sendRequestForFileDownload(
            peer.url("/bytes/" + std::to_string(size) + "?chunk=65536&delay_ms=5"), "GET", {},
            target.string(), control.control);
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(path, target.string());
    EXPECT_TRUE(matchesPattern(readHttpTestFile(target), size));
    EXPECT_TRUE(test::partFiles(dir.path()).empty());
    EXPECT_GT(seenWhileRunning.load(), 0);
    EXPECT_FALSE(targetTouched.load());

    const auto reports = control.snapshot();
    ASSERT_FALSE(reports.empty());
    EXPECT_DOUBLE_EQ(reports.back().percentage, 100.0);
    std::vector<std::chrono::steady_clock::time_point> downloads;
    for (const auto& report : reports) {
        if (report.download) {
            downloads.push_back(report.at);
        }
    }
    // 80 chunks were offered; at most one publication per interval reached the control.
    ASSERT_GE(downloads.size(), 2u);
    EXPECT_LE(downloads.size(), static_cast<size_t>(elapsed / interval) + 2);
}

// Bodies into memory, with the length announced (room reserved and its pages mapped ahead of
// the transfer) and without it (the buffer grows): byte-exact either way.
TEST_F(HttpHelperTest, LargeBodiesIntoMemoryArriveByteExact) {
    constexpr size_t kSize = 12 * 1024 * 1024 + 7;
    for (const char* query : {"?chunk=262144", "?chunk=262144&chunked=1", "?chunk=1000"}) {
        auto wrapper = HttpHelper::sendRequest(peer.url("/bytes/" + std::to_string(kSize) + query),
                                               "GET", {}, nullptr);
        ASSERT_TRUE(wrapper) << query;
        const auto body = std::any_cast<BytesPtr>(wrapper->resultData());
        ASSERT_TRUE(body) << query;
        EXPECT_TRUE(matchesPattern(std::string(body->begin(), body->end()), kSize)) << query;
    }
}

TEST_F(HttpHelperTest, FailedOrCancelledDownloadLeavesTheTargetAlone) {
    test::TempDir dir;
    const fs::path kept = dir.path() / "kept.bin";
    const fs::path absent = dir.path() / "absent.bin";
    writeHttpTestFile(kept, "previous version");

    // An error answer does not replace the target.
    Exception refused = raised([&] {
        HttpHelper::sendRequestForFileDownload(peer.url("/status/500"), "GET", {}, kept.string(),
                                               nullptr);
    });
    EXPECT_EQ(refused.name(), "HttpResponseException");
    EXPECT_EQ(readHttpTestFile(kept), "previous version");

    // A cancel mid-download is a failure, and leaves no file behind.
    int started = 0;
    for (const fs::path& target : {kept, absent}) {
        RecordingControl control;
        auto done = std::async(std::launch::async, [&] {
            return raised([&] {
                HttpHelper::sendRequestForFileDownload(peer.url("/hang"), "GET", {},
                                                       target.string(), control.control);
            });
        });
        ++started;
        ASSERT_TRUE(MainQueue::runUntil(
            [&] {
                return peer.hangRequestsStarted() >= started &&
                       !test::partFiles(dir.path()).empty();
            },
            10s));
        control.cancel();
        expectCancelledDownload(done.get());
    }
    EXPECT_EQ(readHttpTestFile(kept), "previous version");
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_TRUE(test::partFiles(dir.path()).empty());

    // A folder in the target's place is refused and stays a folder.
    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    Exception notAFile = raised([&] {
        HttpHelper::sendRequestForFileDownload(peer.url("/bytes/100"), "GET", {}, folder.string(),
                                               nullptr);
    });
    EXPECT_EQ(notAFile.name(), "NetworkOperationException");
    EXPECT_TRUE(fs::is_directory(folder));
}

// Bodies long enough to be synced to the disk while they arrive: a whole one lands byte-exact
// in place of the former file; one cancelled after several windows leaves nothing behind and
// the former file untouched.
TEST_F(HttpHelperTest, LargeDownloadsLandWholeOrNotAtAll) {
    URLRequestOperation::setProgressThrottleInterval(20ms);
    test::TempDir dir;
    const fs::path target = dir.path() / "large.bin";
    writeHttpTestFile(target, "previous version");

    const size_t size = (70u << 20) + 7;
    auto path = offMain([&] {
        return HttpHelper::sendRequestForFileDownload(
            peer.url("/bytes/" + std::to_string(size) + "?chunk=1048576"), "GET", {},
            target.string(), nullptr);
    });
    ASSERT_EQ(path, target.string());
    EXPECT_TRUE(matchesPattern(readHttpTestFile(target), size));
    EXPECT_TRUE(test::partFiles(dir.path()).empty());

    writeHttpTestFile(target, "previous version");
    const double total = 512.0 * 1024 * 1024;
    RecordingControl control;
    auto done = std::async(std::launch::async, [&] {
        return raised([&] {
            HttpHelper::sendRequestForFileDownload(
                peer.url("/bytes/536870912?chunk=1048576&delay_ms=2"), "GET", {}, target.string(),
                control.control);
        });
    });
    // Past two sync windows before the cancel.
    ASSERT_TRUE(MainQueue::runUntil(
        [&] {
            for (const auto& report : control.snapshot()) {
                if (report.download && report.percentage * total / 100 >= 72.0 * 1024 * 1024) {
                    return true;
                }
            }
            return false;
        },
        30s));
    control.cancel();
    expectCancelledDownload(done.get());
    EXPECT_EQ(readHttpTestFile(target), "previous version");
    EXPECT_TRUE(test::partFiles(dir.path()).empty());
}

TEST_F(HttpHelperTest, GoingOfflineAbortsARunningExchange) {
    test::StatusPort session;
    auto done = std::async(std::launch::async, [&] {
        return raised([&] { HttpHelper::sendRequest(peer.url("/hang"), "GET", {}, nullptr); });
    });
    ASSERT_TRUE(MainQueue::runUntil([&] { return peer.hangRequestsStarted() >= 1; }, 10s));
    session.fire(0);
    Exception e = done.get();
    EXPECT_EQ(e.name(), "NetworkOperationException");
    ErrorPtr error = ExceptionHelper::rawError(e);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "客户端离线");
    EXPECT_EQ(error->code, 400);
}

TEST(HttpHelperSecrets, SecretsGoOnlyOverHttpsOrToThisMachine) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://corp.example/gecs/corp?v=1", true},
        {"HTTPS://corp.example", true},
        {"https://corp.example:8443", true},
        {"http://127.0.0.1:8080/search/limit", true},
        {"http://localhost/page", true},
        {"http://LOCALHOST:1", true},
        {"http://[::1]:9/x", true},
        {"http://127.0.0.1", true},
        {"http://corp.example/gecs/corp", false},
        {"ftp://127.0.0.1/x", false},
        // Look-alikes of this machine are somebody else's host.
        {"http://127.0.0.1.example.com/x", false},
        {"http://localhost.example.com:80/x", false},
        {"http://localhost:1@corp.example/x", false},
        {"http://127.0.0.1@corp.example", false},
        {"http://corp.example\\@127.0.0.1/", true},   // curl connects to 127.0.0.1
        {"http://127.0.0.1\\@corp.example/", false},  // ... and here to corp.example
        {"http://127.0.0.1%2f@corp.example/", false},
        {"http://user:secret@127.0.0.1:8080/a", true},
        {"http://127.0.0.1:1@localhost/", true},
        {"http://[::1.example.com/x", false},
        {"http://[::1]@corp.example/", false},
        {"http://[0:0::1]:80/", true},  // the same address, written long
        {"http://[::2]/", false},
        {"http://2130706433/", true},  // 127.0.0.1 as one number
        {"http://127.0.0.1./", false},
        {"HTTP://LocalHost/", true},
        {"http://127.0.0.1 @corp.example/", false},
        // No host at all; curl takes the first word after "https:///" as the host.
        {"https:///path", true},
        {"http:///path", false},
        {"corp.example/gecs", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpHelper::mayCarrySecrets(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace quenda
