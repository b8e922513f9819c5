#include <gtest/gtest.h>

#include <string>

#include "runtime/http/HttpClientOperation.h"
#include "runtime/http/HttpOperationLogger.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/runtime/HttpTestSupport.h"

namespace quenda {
namespace {

std::shared_ptr<HttpClientOperation> makeOperation(const std::string& url) {
    auto request = std::make_shared<URLRequest>(url);
    request->setHTTPMethod("POST");
    EXPECT_TRUE(request->setValue("Bearer s3cret-token", "Authorization"));
    EXPECT_TRUE(request->setValue("text/plain", "Accept"));
    return std::make_shared<HttpClientOperation>(request);
}

void finishWith(HttpClientOperation& operation, const std::string& contentType,
                std::optional<std::string> body) {
    HeaderFields headers{{"Set-Cookie", "sid=c00kie"}};
    if (!contentType.empty()) {
        headers["Content-Type"] = contentType;
    }
    operation.setResponse(std::make_shared<const URLResponse>(
        operation.request()->url(), 200, headers, body ? static_cast<int64_t>(body->size()) : 0));
    if (body) {
        operation.setResponseData(Bytes(body->begin(), body->end()));
    }
}

// The body part of the one finish line.
std::string loggedBody(test::LogCapture& log) {
    const auto lines = log.linesContaining("dohttp: finish");
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) {
        return {};
    }
    const size_t at = lines[0].find(" body=");
    return at == std::string::npos ? std::string("(none)") : lines[0].substr(at + 6);
}

class HttpOperationLoggerTest : public ::testing::Test {
  protected:
    void SetUp() override { logger.startLogging(); }
    void TearDown() override { logger.stopLogging(); }
    HttpOperationLogger logger;
};

TEST_F(HttpOperationLoggerTest, CutsLoggedBodiesByContentType) {
    struct Case {
        std::string contentType;
        std::optional<std::string> body;
        size_t loggedLength;
    };
    const std::vector<Case> cases = {
        {"application/json; charset=utf-8", std::string(1000, 'j'), 400},
        {"text/html", std::string(1000, 't'), 200},
        {"", std::string(1000, 'n'), 200},
        {"application/json", std::string(150, 's'), 150},
        {"text/plain", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        test::LogCapture log;
        auto operation = makeOperation("http://127.0.0.1:1/api");
        operation->postDidStart();
        finishWith(*operation, c.contentType, c.body);
        operation->postDidFinish();
        const std::string body = loggedBody(log);
        EXPECT_EQ(body.size(), c.loggedLength) << c.contentType;
        if (c.body) {
            EXPECT_EQ(body, c.body->substr(0, c.loggedLength));
        }
    }
    // Characters, not bytes, are counted: 300 two-byte characters of JSON are kept whole.
    test::LogCapture log;
    std::string wide;
    for (int i = 0; i < 300; ++i) {
        wide += "中";
    }
    auto operation = makeOperation("http://127.0.0.1:1/api");
    operation->postDidStart();
    finishWith(*operation, "application/json", wide);
    operation->postDidFinish();
    EXPECT_EQ(loggedBody(log), wide);
}

TEST_F(HttpOperationLoggerTest, LogsAndReportsEachOperationOnceWithSecretsRedacted) {
    test::StatisticsCapture statistics;
    test::LogCapture log;
    logger.startLogging();  // a second start still gives one line per event

    auto failed = makeOperation("http://127.0.0.1:1/upload?token=t0k3n");
    failed->postDidStart();
    failed->setError(makeError("HttpTransport", 7, "Couldn't connect to server"));
    failed->postDidFinish();

    // Other objects under the same names are ignored.
    auto& center = NotificationCenter::defaultCenter();
    center.post(HttpClientOperation::kDidStartNotification, nullptr,
                Dictionary{{HttpClientOperation::kOperationKey, std::string("not an operation")}});
    center.post(HttpClientOperation::kDidFinishNotification, nullptr, {});

    const auto starts = log.linesContaining("dohttp: start POST");
    const auto finishes = log.linesContaining("dohttp: finish POST");
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_NE(starts[0].find("'http://127.0.0.1:1/upload?token=<redacted>'"), std::string::npos)
        << starts[0];
    EXPECT_NE(starts[0].find("Authorization: <redacted 19 bytes>"), std::string::npos) << starts[0];
    EXPECT_NE(finishes[0].find("'(null)' (0)"), std::string::npos) << finishes[0];
    EXPECT_NE(finishes[0].find("Couldn't connect to server"), std::string::npos) << finishes[0];
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("s3cret-token"), std::string::npos) << line;
        EXPECT_EQ(line.find("t0k3n"), std::string::npos) << line;
    }

    const auto records = statistics.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logType, "http");
    EXPECT_EQ(records[0].url, "http://127.0.0.1:1/upload?token=<redacted>");
    EXPECT_EQ(records[0].resCode, 0);
    EXPECT_EQ(records[0].requestHeaders.at("Authorization"), "<redacted 19 bytes>");
    EXPECT_EQ(records[0].requestHeaders.at("Accept"), "text/plain");

    // A finished answer is reported with its full header fields, secrets redacted.
    auto ok = makeOperation("http://127.0.0.1:1/ok");
    ok->postDidStart();
    finishWith(*ok, "application/json", std::string("{}"));
    ok->postDidFinish();
    const auto all = statistics.records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].resCode, 200);
    EXPECT_EQ(all[1].responseHeaders.at("Set-Cookie"), "<redacted 10 bytes>");
    EXPECT_EQ(all[1].responseHeaders.at("Content-Type"), "application/json");
}

TEST_F(HttpOperationLoggerTest, FilterAndStopSilenceTheLogger) {
    test::StatisticsCapture statistics;
    test::LogCapture log;
    logger.setFilterPredicate([](const HttpClientOperation& op) {
        return op.request()->url().find("/quiet") != std::string::npos;
    });
    auto quiet = makeOperation("http://127.0.0.1:1/quiet");
    quiet->postDidStart();
    finishWith(*quiet, "text/plain", std::string("x"));
    quiet->postDidFinish();
    // The start time is attached even to a filtered operation.
    EXPECT_TRUE(quiet->attachedStartTime().has_value());

    logger.stopLogging();
    auto unheard = makeOperation("http://127.0.0.1:1/loud");
    unheard->postDidStart();
    unheard->postDidFinish();

    EXPECT_TRUE(log.linesContaining("dohttp:").empty());
    EXPECT_TRUE(statistics.records().empty());
}

}  // namespace
}  // namespace quenda
