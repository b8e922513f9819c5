#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/base/ExceptionHelper.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/http/URLRequestOperation.h"
#include "peer/PeerCertificate.h"
#include "tests/runtime/HttpTestSupport.h"
#include "tests/support/HeldCancelFiring.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;
using test::RecordingControl;

class URLRequestOperationTest : public test::HttpPeerTest {
  protected:
    void TearDown() override {
        URLRequestOperation::setTransferFloor(60s, 1024);
        test::HttpPeerTest::TearDown();
    }
    ConstURLRequestPtr request(const std::string& path, const std::string& method = "GET",
                               std::optional<Bytes> body = std::nullopt) {
        auto r = std::make_shared<URLRequest>(peer.url(path));
        r->setHTTPMethod(method);
        r->setHTTPBody(std::move(body));
        return r;
    }
};

Bytes pattern(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = peer::PeerHttpServer::patternByte(i);
    }
    return out;
}

TEST_F(URLRequestOperationTest, CancelledControlSendsNothing) {
    test::StatisticsCapture statistics;
    RecordingControl control;
    control.cancel();
    auto operation = URLRequestOperation::create(request("/json/object"));
    EXPECT_EQ(operation->sendRequest(control.control), nullptr);
    EXPECT_TRUE(statistics.records().empty());
    EXPECT_TRUE(control.snapshot().empty());
}

TEST_F(URLRequestOperationTest, DownloadProgressEndsAt100) {
    URLRequestOperation::setProgressThrottleInterval(20ms);
    struct Case {
        std::string query;
        bool announcedLength;
    };
    for (const Case& c : {Case{"?chunk=16384&delay_ms=2", true},
                          Case{"?chunk=16384&delay_ms=2&chunked=1", false}}) {
        RecordingControl control;
        auto operation = URLRequestOperation::create(request("/bytes/1000000" + c.query));
        auto wrapper = offMain([&] { return operation->sendRequest(control.control); });
        ASSERT_TRUE(wrapper);
        EXPECT_FALSE(wrapper->error());
        EXPECT_EQ(wrapper->httpResponse()->statusCode(), 200);
        EXPECT_EQ(wrapper->httpResponse()->expectedContentLength(),
                  c.announcedLength ? 1000000 : -1);
        EXPECT_EQ(*std::any_cast<BytesPtr>(wrapper->resultData()), pattern(1000000));
        EXPECT_EQ(operation->totalBytesRead(), 1000000u);

        const auto reports = control.snapshot();
        ASSERT_FALSE(reports.empty());
        EXPECT_DOUBLE_EQ(reports.back().percentage, 100.0) << c.query;
        double last = 0;
        int downloads = 0;
        for (const auto& report : reports) {
            if (!report.download) {
                continue;
            }
            ++downloads;
            // Without a length the download share cannot be known and stays 0 until the end.
            if (!c.announcedLength) {
                EXPECT_EQ(report.percentage, 0.0);
            }
            EXPECT_GE(report.percentage, last);
            EXPECT_LT(report.percentage, 100.0 + 1e-9);
            last = report.percentage;
        }
        EXPECT_GT(downloads, 0) << c.query;
    }
}

TEST_F(URLRequestOperationTest, PostPublishesUploadProgress) {
    URLRequestOperation::setProgressThrottleInterval(0ms);  // every offer goes through
    RecordingControl control;
    const Bytes body = pattern(3 * 1024 * 1024 + 17);
    auto post = std::make_shared<URLRequest>(*request("/echo", "POST", body));
    ASSERT_TRUE(post->setValue("application/octet-stream", "Content-Type"));
    auto operation = URLRequestOperation::create(post);
    auto wrapper = offMain([&] { return operation->sendRequest(control.control); });
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->error());
    EXPECT_EQ(*std::any_cast<BytesPtr>(wrapper->resultData()), body);

    const auto reports = control.snapshot();
    double last = 0;
    int uploads = 0;
    for (const auto& report : reports) {
        if (report.upload) {
            ++uploads;
            EXPECT_GE(report.percentage, last);
            last = report.percentage;
        }
        // A POST gives the whole share to the upload, so download reports change nothing.
        if (report.download) {
            EXPECT_DOUBLE_EQ(report.percentage, 100.0);
        }
    }
    EXPECT_GT(uploads, 0);
    EXPECT_DOUBLE_EQ(last, 100.0);
    ASSERT_FALSE(reports.empty());
    EXPECT_DOUBLE_EQ(reports.back().percentage, 100.0);
}

TEST_F(URLRequestOperationTest, StatusOutsideOneToFourEndsTheExchange) {
    int started = 0;
    for (uint32_t status : {0u, 5u}) {
        test::StatusPort session;
        auto operation = URLRequestOperation::create(request("/hang"));
        auto result =
            std::async(std::launch::async, [&] { return operation->sendRequest(nullptr); });
        ++started;
        ASSERT_TRUE(
            MainQueue::runUntil([&] { return peer.hangRequestsStarted() >= started; }, 10s));
        for (uint32_t online : {1u, 2u, 3u, 4u}) {
            session.fire(online);
            EXPECT_FALSE(operation->isFinished()) << online;
        }
        session.fire(status);
        EXPECT_TRUE(operation->isFinished());
        auto wrapper = result.get();
        ASSERT_TRUE(wrapper);
        ASSERT_TRUE(wrapper->error());
        EXPECT_EQ(wrapper->error()->domain, "客户端离线");
        EXPECT_EQ(wrapper->error()->code, 400);
        EXPECT_FALSE(wrapper->resultData().has_value());
    }
}

// A step of a task that was cancelled before the step made its share of the task's control
// sends nothing: the exchange does not wait on an answer that nobody will read.
TEST_F(URLRequestOperationTest, AShareOfACancelledControlSendsNothing) {
    RecordingControl control;
    control.cancel();
    auto operation = URLRequestOperation::create(request("/hang"));
    auto result = std::async(std::launch::async, [&] {
        return operation->sendRequest(control.control->getSplitControl(5));
    });
    const bool ended = MainQueue::runUntil(
        [&] { return result.wait_for(0s) == std::future_status::ready; }, 10s);
    if (!ended)
        control.cancel();  // the exchange started: this cancel reaches it and ends it
    EXPECT_TRUE(ended) << "the exchange waited on the answer";
    EXPECT_EQ(result.get(), nullptr);
    EXPECT_EQ(peer.hangRequestsStarted(), 0);
}

// A step that makes its share of the control and sends while the cancel is firing, after the
// firing took its listeners and before it reached the controls' flags (a listener bound ahead of
// the control holds it there until the step has returned): the exchange's own binding comes too
// late for that firing, so the exchange must see the cancel when it looks after binding, and send
// nothing. A request that went out would wait on an answer nobody reads.
TEST_F(URLRequestOperationTest, AStepThatSendsWhileTheCancelFiresSendsNothing) {
    test::HeldCancelFiring firing;
    auto control = ExecutionControl::create(firing.port);
    firing.begin();

    auto hang = std::make_shared<URLRequest>(peer.url("/hang"));
    hang->setTimeoutInterval(2);  // a request that went out ends at twice this
    auto operation = URLRequestOperation::create(hang);
    const auto wrapper =
        offMain([&] { return operation->sendRequest(control->getSplitControl(5)); });
    firing.release();
    EXPECT_EQ(wrapper, nullptr);
    EXPECT_EQ(peer.hangRequestsStarted(), 0);
    EXPECT_TRUE(control->isCancelled());
}

TEST_F(URLRequestOperationTest, CancelDuringTheExchangeIsAnError) {
    RecordingControl control;
    auto operation = URLRequestOperation::create(request("/hang"));
    auto result =
        std::async(std::launch::async, [&] { return operation->sendRequest(control.control); });
    ASSERT_TRUE(MainQueue::runUntil([&] { return peer.hangRequestsStarted() >= 1; }, 10s));
    control.cancel();
    auto wrapper = result.get();
    ASSERT_TRUE(wrapper);
    ASSERT_TRUE(wrapper->error());
    EXPECT_EQ(wrapper->error()->domain, URLRequestOperation::kTransportErrorDomain);
    EXPECT_EQ(wrapper->error()->code, URLRequestOperation::kCancelledErrorCode);
    EXPECT_FALSE(wrapper->resultData().has_value());
    // Nothing claims completion after a cancel.
    for (const auto& report : control.snapshot()) {
        EXPECT_LT(report.percentage, 100.0);
    }
}

// An answer ends at twice its time-out however its bytes trickle in; a transfer (in memory, or
// a file through the helper) goes on past that while it moves more than its floor, and ends
// once it falls below.
TEST_F(URLRequestOperationTest, AnswersEndAtTwiceTheirTimeOutAndTransfersBelowTheirFloor) {
    URLRequestOperation::setTransferFloor(1s, 1024);
    test::TempDir dir;
    // 128 KiB, 4 KiB every 100 ms: over 3 s, past the deadline of 2 s, far above the floor.
    constexpr size_t kSteadySize = 131072;
    const std::string steady = "/bytes/" + std::to_string(kSteadySize) + "?chunk=4096&delay_ms=100";
    enum class Road { Memory, HelperFile };
    struct Case {
        const char* tag;
        std::string path;
        URLRequest::Pace pace;
        Road road;
        bool completes;
    };
    const std::vector<Case> cases = {
        {"a dripping answer", "/hang", URLRequest::Pace::Answer, Road::Memory, false},
        {"a steady answer past its deadline", steady, URLRequest::Pace::Answer, Road::Memory,
         false},
        {"a dripping transfer", "/hang", URLRequest::Pace::Transfer, Road::Memory, false},
        {"a dripping download to a file", "/hang", URLRequest::Pace::Answer, Road::HelperFile,
         false},
        {"a steady transfer", steady, URLRequest::Pace::Transfer, Road::Memory, true},
        {"a steady download to a file", steady, URLRequest::Pace::Answer, Road::HelperFile, true},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string target = (dir.path() / ("body" + std::to_string(++file))).string();
        RecordingControl control;
        std::atomic<bool> ended{false};
        auto exchange = std::async(std::launch::async, [&]() -> std::pair<ErrorPtr, Bytes> {
            struct Ended {
                std::atomic<bool>& flag;
                ~Ended() { flag = true; }
            } mark{ended};
            if (c.road == Road::HelperFile) {
                try {
                    const auto path = HttpHelper::sendRequestForFile(
                        peer.url(c.path), "GET", {}, std::nullopt, target, control.control, 1.0);
                    std::ifstream in(path.value_or(""), std::ios::binary);
                    return {nullptr, Bytes(std::istreambuf_iterator<char>(in), {})};
                } catch (const Exception& e) {
                    return {ExceptionHelper::rawError(e), {}};
                }
            }
            auto r = std::make_shared<URLRequest>(peer.url(c.path));
            r->setTimeoutInterval(1.0);
            r->setPace(c.pace);
            auto wrapper = URLRequestOperation::create(r)->sendRequest(control.control);
            if (!wrapper || wrapper->error())
                return {wrapper ? wrapper->error() : nullptr, {}};
            return {nullptr, *std::any_cast<BytesPtr>(wrapper->resultData())};
        });
        // A drip that nothing ends is cancelled after a long while: then it fails below.
        if (!MainQueue::runUntil([&] { return ended.load(); }, 30s))
            control.cancel();
        const auto [error, body] = exchange.get();
        if (c.completes) {
            EXPECT_FALSE(error) << (error ? error->description : "");
            EXPECT_EQ(body, pattern(kSteadySize));
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, URLRequestOperation::kTransportErrorDomain);
            EXPECT_EQ(error->code, CURLE_OPERATION_TIMEDOUT) << error->description;
        }
    }
    EXPECT_TRUE(test::partFiles(dir.path()).empty());
}

TEST_F(URLRequestOperationTest, ReportsEveryExchangeWithSecretsRedacted) {
    test::StatisticsCapture statistics;
    test::LogCapture log;
    peer.setScriptedResponse("login", {200,
                                       "application/json",
                                       R"({"ok":true,"token":"b0dy-t0ken"})",
                                       {{"Set-Cookie", "sid=s3cr3t-sid; Path=/"}}});
    auto r = std::make_shared<URLRequest>(peer.url("/scripted/login?token=qw3rty&page=1"));
    ASSERT_TRUE(r->setValue("Bearer t0p-s3cret", "Authorization"));
    ASSERT_TRUE(r->setValue("sid=s3cr3t-sid", "Cookie"));
    ASSERT_TRUE(r->setValue("visible", "X-Plain"));
    auto wrapper = URLRequestOperation::create(r)->sendRequest(nullptr);
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->error());
    // The caller still gets the real header fields.
    EXPECT_EQ(wrapper->response()->valueForHTTPHeaderField("set-cookie"), "sid=s3cr3t-sid; Path=/");

    // An exchange that never reached a server is reported too, with status 0.
    peer::PeerHttpServer closed;
    ASSERT_TRUE(closed.start());
    const std::string closedURL = closed.url("/json/object");
    closed.stop();
    auto failed =
        URLRequestOperation::create(std::make_shared<URLRequest>(closedURL))->sendRequest(nullptr);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->error());
    EXPECT_EQ(failed->error()->domain, URLRequestOperation::kTransportErrorDomain);
    EXPECT_FALSE(failed->response());

    const auto records = statistics.records();
    ASSERT_EQ(records.size(), 2u);
    const auto& ok = records[0];
    EXPECT_EQ(ok.logType, "http");
    EXPECT_EQ(ok.url, peer.url("/scripted/login?token=<redacted>&page=1"));
    EXPECT_EQ(ok.requestHeaders.at("Authorization"), "<redacted 17 bytes>");
    EXPECT_EQ(ok.requestHeaders.at("Cookie"), "<redacted 14 bytes>");
    EXPECT_EQ(ok.requestHeaders.at("X-Plain"), "visible");
    EXPECT_EQ(ok.resCode, 200);
    EXPECT_EQ(ok.responseHeaders.at("Set-Cookie"), "<redacted 22 bytes>");
    EXPECT_EQ(records[1].resCode, 0);
    EXPECT_TRUE(records[1].responseHeaders.empty());

    const auto lines = log.linesContaining("dohttp:");
    EXPECT_GE(lines.size(), 4u);
    EXPECT_EQ(log.linesContaining(R"(dohttp: body= {"ok":true,"token":"<redacted>"})").size(), 1u);
    EXPECT_EQ(log.linesContaining("连接中断").size(), 1u);
    for (const auto& line : log.lines()) {
        for (const char* secret : {"t0p-s3cret", "s3cr3t-sid", "qw3rty", "b0dy-t0ken"}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
    }
}

TEST_F(URLRequestOperationTest, LogsOnlyBodiesUnder200Bytes) {
    for (size_t size : {150u, 199u, 200u, 1000u}) {
        test::LogCapture log;
        auto wrapper = URLRequestOperation::create(request("/bytes/" + std::to_string(size)))
                           ->sendRequest(nullptr);
        ASSERT_TRUE(wrapper);
        EXPECT_EQ(std::any_cast<BytesPtr>(wrapper->resultData())->size(), size);
        EXPECT_EQ(log.linesContaining("dohttp: body=").size(), size < 200 ? 1u : 0u) << size;
    }
}

// The peer over TLS: its certificate is trusted only through the extra CA file, and the
// certificate and host name checks stay on with it.
TEST(HttpsTrustTest, OnlyTheConfiguredAuthorityForTheRightHostIsTrusted) {
    const auto loopback = peer::PeerCertificate::make();
    const auto elsewhere = peer::PeerCertificate::make({"DNS:elsewhere.invalid"});
    const auto stranger = peer::PeerCertificate::make();
    ASSERT_TRUE(loopback && elsewhere && stranger);
    enum class Trust { Nothing, Served, Stranger, MissingFile };
    struct Case {
        const char* name;
        std::shared_ptr<const peer::PeerCertificate> served;
        Trust trust;
        int64_t error;  // 0: answered
    };
    const Case cases[] = {
        {"system store only", loopback, Trust::Nothing, CURLE_PEER_FAILED_VERIFICATION},
        {"the served certificate", loopback, Trust::Served, 0},
        {"another authority", loopback, Trust::Stranger, CURLE_PEER_FAILED_VERIFICATION},
        {"certificate for another host", elsewhere, Trust::Served, CURLE_PEER_FAILED_VERIFICATION},
        {"unreadable CA file", loopback, Trust::MissingFile, CURLE_SSL_CACERT_BADFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer::PeerHttpServer server;
        ASSERT_TRUE(server.useTls(c.served));
        ASSERT_TRUE(server.start());
        ASSERT_EQ(server.url("/json/object").rfind("https://127.0.0.1:", 0), 0u);
        std::optional<test::TrustedCertificate> trusted;
        if (c.trust == Trust::Served) {
            trusted.emplace(*c.served);
        } else if (c.trust == Trust::Stranger) {
            trusted.emplace(*stranger);
        } else if (c.trust == Trust::MissingFile) {
            trusted.emplace(*loopback);
            URLRequestOperation::setExtraCaFile(trusted->path() + ".missing");
        }
        auto wrapper =
            URLRequestOperation::create(std::make_shared<URLRequest>(server.url("/json/object")))
                ->sendRequest(nullptr);
        ASSERT_TRUE(wrapper);
        if (c.error == 0) {
            EXPECT_FALSE(wrapper->error());
            ASSERT_TRUE(wrapper->httpResponse());
            EXPECT_EQ(wrapper->httpResponse()->statusCode(), 200);
        } else {
            ASSERT_TRUE(wrapper->error());
            EXPECT_EQ(wrapper->error()->domain, URLRequestOperation::kTransportErrorDomain);
            EXPECT_EQ(wrapper->error()->code, c.error);
        }
    }
    EXPECT_EQ(URLRequestOperation::extraCaFile(), "");
}

// Exchanges with one server go over one kept connection (the server sees the same client
// port), file bodies included. A connection is never kept past a cancelled exchange, nor used
// again once the trusted authorities changed; one the server has closed meanwhile is replaced
// without failing the exchange.
TEST(KeptConnectionTest, OneConnectionServesTheNextExchangesUntilItCannot) {
    const auto certificate = peer::PeerCertificate::make();
    const auto stranger = peer::PeerCertificate::make();
    ASSERT_TRUE(certificate && stranger);
    // One server keeps an idle connection for twenty seconds, so that the client's pauses between
    // exchanges on a loaded machine never close it; the other closes it after a second.
    peer::PeerHttpServer lasting;
    ASSERT_TRUE(lasting.useTls(certificate));
    ASSERT_TRUE(lasting.setKeepAliveTime(20s));
    ASSERT_TRUE(lasting.start());
    peer::PeerHttpServer brief;
    ASSERT_TRUE(brief.useTls(certificate));
    ASSERT_TRUE(brief.start());
    test::TrustedCertificate trusted(*certificate);
    test::TempDir folder{"quenda-kept"};
    const std::string bodyFile = (folder.path() / "body.bin").string();
    {
        // Letters only: the server also reads the body as a form.
        std::ofstream out(bodyFile, std::ios::binary);
        for (int i = 0; i < 300000; ++i)
            out.put(static_cast<char>('a' + i % 26));
    }
    // The client port the server saw, and the body size it read; -1 on a failure.
    struct Seen {
        int64_t status = 0;
        int port = -1;
        int64_t bodySize = -1;
        ErrorPtr error;
    };
    auto exchange = [&](const peer::PeerHttpServer& server, bool withFileBody) {
        auto r = std::make_shared<URLRequest>(server.url("/headers"));
        if (withFileBody) {
            r->setHTTPMethod("PUT");
            EXPECT_TRUE(r->setValue("application/octet-stream", "Content-Type"));
            r->setHTTPBodyFile(URLRequest::BodyFile{bodyFile, 1000, 250000, {}, {}});
        }
        auto wrapper = URLRequestOperation::create(r)->sendRequest(nullptr);
        Seen seen;
        if (!wrapper || wrapper->error() || !wrapper->httpResponse()) {
            seen.error = wrapper ? wrapper->error() : nullptr;
            return seen;
        }
        seen.status = wrapper->httpResponse()->statusCode();
        const BytesPtr data = std::any_cast<BytesPtr>(wrapper->resultData());
        if (seen.status != 200)
            return seen;
        const auto answer = nlohmann::json::parse(data->begin(), data->end());
        seen.port = answer["remote_port"].get<int>();
        seen.bodySize = answer["body_size"].get<int64_t>();
        return seen;
    };
    // Cancels an exchange once the server is answering it, then waits until the server has
    // closed that many connections in all.
    auto cancelledExchange = [&](const peer::PeerHttpServer& server, int closedThen) {
        const int started = server.hangRequestsStarted();
        RecordingControl control;
        auto hang = std::make_shared<URLRequest>(server.url("/hang"));
        auto result = std::async(std::launch::async, [&] {
            return URLRequestOperation::create(hang)->sendRequest(control.control);
        });
        ASSERT_TRUE(
            MainQueue::runUntil([&] { return server.hangRequestsStarted() > started; }, 10s));
        control.cancel();
        ASSERT_TRUE(result.get()->error());
        ASSERT_TRUE(
            MainQueue::runUntil([&] { return server.connectionsClosed() == closedThen; }, 10s))
            << server.connectionsClosed();
    };

    const Seen first = exchange(lasting, false);
    ASSERT_GT(first.port, 0);
    const Seen put = exchange(lasting, true);
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.port, first.port);
    EXPECT_EQ(put.bodySize, 250000);
    EXPECT_EQ(exchange(lasting, false).port, first.port);
    EXPECT_EQ(lasting.connectionsClosed(), 0);

    // A cancelled exchange takes the kept connection down with it.
    ASSERT_NO_FATAL_FAILURE(cancelledExchange(lasting, 1));
    const Seen afterCancel = exchange(lasting, false);
    ASSERT_GT(afterCancel.port, 0);
    EXPECT_NE(afterCancel.port, first.port);
    // And the next one too, which lets the server stop without waiting out those seconds.
    ASSERT_NO_FATAL_FAILURE(cancelledExchange(lasting, 2));

    // Once the server has closed the kept connection, left idle for a second, the next
    // exchange, a file body too, goes whole over a new one.
    const Seen beforeIdle = exchange(brief, false);
    ASSERT_GT(beforeIdle.port, 0);
    ASSERT_TRUE(MainQueue::runUntil([&] { return brief.connectionsClosed() == 1; }, 10s));
    const Seen afterIdle = exchange(brief, true);
    ASSERT_FALSE(afterIdle.error) << afterIdle.error->description;
    EXPECT_EQ(afterIdle.status, 200);
    EXPECT_NE(afterIdle.port, beforeIdle.port);
    EXPECT_EQ(afterIdle.bodySize, 250000);

    // Another authority trusted from now on: the connection verified under the former one is
    // not used again, and the server's certificate no longer passes.
    test::TrustedCertificate other(*stranger);
    const Seen distrusted = exchange(brief, false);
    ASSERT_TRUE(distrusted.error);
    EXPECT_EQ(distrusted.error->code, CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace
}  // namespace quenda
