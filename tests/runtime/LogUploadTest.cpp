/*
 * Tests two kinds of upload: rolled log files, zipped and handed to an agent hook, and a
 * connection report posted to an HTTP service. The log fixture replaces the file dates, the agent
 * and the real-time log sink with lambdas that share containers under one mutex. The report
 * fixture runs a local server and works on the report file itself. Uploads go through a queue, so
 * a test calls the uploader, drains the queue and only then looks at results. Hooks, limits and
 * the service URL are process-wide, which is why each fixture puts them back in TearDown.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "runtime/http/HttpSessionHooks.h"
#include "runtime/log/LogHelper.h"
#include "runtime/logupload/LogUpload.h"
#include "runtime/logupload/LogUploadAgentHooks.h"
#include "runtime/log/ProcessMsgPortCon.h"
#include "runtime/log/RollingFileLogger.h"
#include "peer/PeerHttpServer.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quenda::LogHelper;
using quenda::LogUpload;
using quenda::LogUploadAgentHooks;

namespace {

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, so callers that care about existence have to check it separately.
std::string readUploadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The stream is a temporary, so it is flushed and closed at the end
// of its statement and the file is complete when the function returns.
void writeUploadFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Entry name -> content of a ZIP archive, read with libarchive here, not with the code under
// test.
std::map<std::string, std::string> zipEntries(const std::string& path) {
    // An archive that cannot be opened gives an empty map, which then fails the caller's entry
    // count. Two entries of the same name would leave the content of the later one.
    std::map<std::string, std::string> entries;
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    if (archive_read_open_filename(reader, path.c_str(), 10240) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            std::string content;
            char buffer[8192];
            la_ssize_t n;
            // Zero marks the end of the entry and a negative value an error; both stop the loop,
            // so a damaged entry shows up as shortened content.
            while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
                content.append(buffer, static_cast<size_t>(n));
            }
            entries[archive_entry_pathname(entry)] = content;
        }
    }
    // Needed after a failed open as well; freeing the reader also closes it.
    archive_read_free(reader);
    return entries;
}

// The archive name the log files get: local creation time "yyyyMMddHHmmss".
std::string expectedName(double date) {
    // Drops any fraction of a second. The conversion below uses the machine's time zone, so the
    // expected name shifts with it just as a local-time name must.
    const auto whole = static_cast<time_t>(date);
    std::tm tm{};
    localtime_r(&whole, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &tm);
    return buffer;
}

// The empty block returns only after the uploads queued before it, which relies on the queue
// running its blocks in order.
void drainUploads() {
    LogHelper::uplogQueue()->sync([] {});
}

// Same technique for the log queue: lines queued before the call have reached the sink when it
// returns.
void drainLog() {
    LogHelper::logQueue()->sync([] {});
}

// One call of the agent hook. The archive is unpacked inside the hook, so the checks do not depend
// on the file still being there afterwards.
struct Handover {
    std::string zipPath;
    std::string dstUrl;
    json params;
    std::map<std::string, std::string> entries;  // the archive as it was when handed over
};

// Fixture for the log file uploads. The hooks may run on queue threads while the test body reads
// their results, so mutex_ guards dates_, handovers_ and logLines_ alike.
class LogUploadTest : public testing::Test {
  protected:
    // Base time in whole seconds, so the casts to int64_t in the range tests lose nothing.
    static constexpr double kT = 1700000000;

    void SetUp() override {
        auto& logger = LogHelper::fileLogger();
        logger.setDocumentsDirectory(docs_.path().string());
        logger.setLastFolder("");
        logger.setUserIdProvider([] { return int64_t{7}; });
        // Creation dates cannot simply be set on real files, so they come from a table. A path not
        // registered through addLogFile has no date.
        LogUpload::setFileDateReader([this](const std::string& path) -> std::optional<double> {
            std::lock_guard lock(mutex_);
            const auto it = dates_.find(path);
            return it == dates_.end() ? std::nullopt : std::optional<double>(it->second);
        });
        LogUploadAgentHooks::setUploadZipLogFile(
            [this](const std::string& zip, const std::string& url, const json& params) {
                std::lock_guard lock(mutex_);
                handovers_.push_back({zip, url, params, zipEntries(zip)});
            });
        // Collects log lines in memory so that tests can search what was logged. It is installed
        // before real-time logging is switched on, so no line goes to the previous sink.
        LogHelper::setRealTimeSink([this](const std::string& line, int32_t) {
            std::lock_guard lock(mutex_);
            logLines_.push_back(line);
            return true;
        });
        LogHelper::setRealTimeLog(1);
    }

    void TearDown() override {
        // Uploads are drained before the log because an upload can still write log lines. Both
        // must be finished before the hooks are replaced, since those lambdas hold a pointer to
        // this fixture.
        drainUploads();
        drainLog();
        LogHelper::setRealTimeLog(0);
        LogHelper::setRealTimeSink([](const std::string& line, int32_t id) {
            return quenda::ProcessMsgPortCon::sharedInstance().sendMessage(line, id);
        });
        LogUploadAgentHooks::setUploadZipLogFile(nullptr);
        LogUploadAgentHooks::setUploadPendingZipFiles(nullptr);
        LogUpload::setFileDateReader(nullptr);
        LogHelper::fileLogger().setUserIdProvider(nullptr);
        // The first test counts on this limit being 1 when it starts, whichever tests ran earlier
        // in the process.
        LogHelper::setUploadFileMaxCount(1);
    }

    // Writes the log file of that index with its creation date; answers its path.
    std::string addLogFile(int32_t index, double date) {
        // The path comes from the logger and so lies under the directory chosen in SetUp. The
        // index in the content exposes mixed-up files, and the control bytes show that the archive
        // keeps binary data.
        const std::string path = LogHelper::fileLogger().getLogFileAtIndex(index);
        writeUploadFile(path, "log file " + std::to_string(index) + " \x01\x02 bytes");
        std::lock_guard lock(mutex_);
        dates_[path] = date;
        return path;
    }

    // Empties the list as it reads it, so each call answers only what was handed over since the
    // previous one. The range test relies on this between its cases.
    std::vector<Handover> takeHandovers() {
        std::lock_guard lock(mutex_);
        return std::exchange(handovers_, {});
    }

    bool logged(const std::string& text) {
        // Must come before the lock: the sink takes the same mutex for each pending line, so
        // draining while holding it could deadlock.
        drainLog();
        std::lock_guard lock(mutex_);
        return std::any_of(logLines_.begin(), logLines_.end(),
                           [&](const std::string& line) { return line.find(text) != line.npos; });
    }

    std::string allLogText() {
        drainLog();
        std::lock_guard lock(mutex_);
        std::string all;
        for (const auto& line : logLines_) {
            all += line + "\n";
        }
        return all;
    }

    quenda::test::TempDir docs_{"quenda-logupload"};
    std::mutex mutex_;
    std::map<std::string, double> dates_;
    std::vector<Handover> handovers_;
    std::vector<std::string> logLines_;
};

// The indices have gaps on purpose: a missing file, such as index 3, must not end the search.
TEST_F(LogUploadTest, ListsOnlyTheFirstTwentyIndicesAndTheReportCount) {
    std::vector<std::string> paths;
    for (int32_t index : {0, 1, 2, 5, 19, 20, 25}) {
        paths.push_back(addLogFile(index, kT - index));
    }
    // Indices 0, 1, 2, 5 and 19; the files at 20 and 25 exist but lie past the limit.
    const std::vector<std::string> firstTwenty(paths.begin(), paths.begin() + 5);
    EXPECT_EQ(LogUpload::getAllLogFiles(), firstTwenty);
    LogHelper::fileLogger().setOutputFileMaxCount(30);  // the configured count does not matter
    EXPECT_EQ(LogUpload::getAllLogFiles(), firstTwenty);
    LogHelper::fileLogger().setOutputFileMaxCount(quenda::RollingFileLogger::kDefaultMaxCount);

    EXPECT_EQ(LogUpload::getLogFilesForReport(), std::vector<std::string>{paths[0]});
    // The limit counts indices, not files found: 4 covers indices 0 to 3, of which 0, 1 and 2
    // exist. Counting files would have added index 5.
    LogHelper::setUploadFileMaxCount(4);
    EXPECT_EQ(LogUpload::getLogFilesForReport(),
              std::vector<std::string>(paths.begin(), paths.begin() + 3));
    LogHelper::setUploadFileMaxCount(0);
    EXPECT_TRUE(LogUpload::getLogFilesForReport().empty());
}

// A file covers the time from its own creation to the creation of the next newer one, and the
// newest has no end. Both borders count as covered.
TEST_F(LogUploadTest, UploadsTheFilesThatCoverTheRangeNewestFirst) {
    const std::vector<double> dates = {kT + 300, kT + 200, kT + 100};  // index 0 is the newest
    std::vector<std::string> paths;
    for (int32_t index = 0; index < 3; ++index) {
        paths.push_back(addLogFile(index, dates[static_cast<size_t>(index)]));
    }
    addLogFile(20, kT + 250);  // beyond index 19: never considered

    struct Case {
        int64_t start;
        int64_t end;
        std::vector<int> indices;
    };
    // Offsets from kT, with files created at 300, 200 and 100. For 150..250, index 0 is too new,
    // index 1 was created inside the range, and index 2 was in use from 100 to 200 and so holds
    // 150. For 300..300, index 0 starts exactly there and index 1 ends there, so both are taken.
    const std::vector<Case> cases = {
        {int64_t(kT) + 400, int64_t(kT) + 1000, {0}},  // starts after the newest file
        {0, int64_t(kT) + 50, {}},                     // ends before the oldest file
        {int64_t(kT) + 150, int64_t(kT) + 250, {1, 2}},
        {int64_t(kT), int64_t(kT) + 1000, {0, 1, 2}},
        {int64_t(kT) + 300, int64_t(kT) + 300, {0, 1}},
        {int64_t(kT) + 200, int64_t(kT) + 200, {1, 2}},
    };
    const std::string zipFolder = LogHelper::fileLogger().ziplogFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start - int64_t(kT)) + ".." +
                     std::to_string(c.end - int64_t(kT)));
        // Archive names depend only on the creation date, so leftovers of one case would carry the
        // names expected in the next.
        fs::remove_all(zipFolder);
        LogUpload::uploadLogFileToServer("trace-1", "mac", c.start, c.end,
                                         "https://logs.example/up", json{{"trace_id", "trace-1"}});
        drainUploads();
        const auto handovers = takeHandovers();
        // Has to stop the test on a mismatch, because the loop below uses the position in
        // handovers to index c.indices.
        ASSERT_EQ(handovers.size(), c.indices.size());
        for (size_t i = 0; i < handovers.size(); ++i) {
            const auto index = static_cast<size_t>(c.indices[i]);
            const std::string name = expectedName(dates[index]);
            EXPECT_EQ(handovers[i].zipPath, (fs::path(zipFolder) / name).string());
            EXPECT_EQ(handovers[i].dstUrl, "https://logs.example/up");
            // The uploader adds logname, equal to the archive name, to the caller's parameters and
            // leaves the others as they were.
            EXPECT_EQ(handovers[i].params, (json{{"trace_id", "trace-1"}, {"logname", name}}));
            const auto entries = handovers[i].entries;
            ASSERT_EQ(entries.size(), 1u);
            // The entry carries the bare file name, without the folders leading to it.
            EXPECT_EQ(entries.begin()->first, fs::path(paths[index]).filename().string());
            EXPECT_EQ(entries.begin()->second, readUploadFile(paths[index]));
        }
        if (c.indices.empty()) {
            EXPECT_TRUE(logged("没有找到相应的文件"));
        }
    }
}

TEST_F(LogUploadTest, WithoutParametersOrAgentNothingIsSent) {
    addLogFile(0, kT);
    const std::string zipFolder = LogHelper::fileLogger().ziplogFolder();
    // Null, an array and a string all count as no parameters; only a JSON object is accepted.
    for (const json& none : {json(), json::array({1}), json("text")}) {
        LogUpload::uploadLogFileToServer("t", "mac", 0, int64_t(kT) + 10, "https://x/", none);
    }
    drainUploads();
    EXPECT_TRUE(takeHandovers().empty());
    // The parameters are checked before any work is done, so not even the archive folder appears.
    EXPECT_FALSE(fs::exists(zipFolder));
    EXPECT_TRUE(logged("上传参数为空"));

    // Without an agent the archive is made and stays for a later upload.
    LogUploadAgentHooks::setUploadZipLogFile(nullptr);
    // An empty object is accepted, unlike null, so this call gets as far as making the archive.
    LogUpload::uploadLogFileToServer("t", "mac", 0, int64_t(kT) + 10, "https://x/", json::object());
    drainUploads();
    EXPECT_TRUE(fs::exists(fs::path(zipFolder) / expectedName(kT)));

    int pendingCalls = 0;
    LogUpload::upLoadLogFilesWhenLogInAfter();  // no agent: nothing happens
    LogUploadAgentHooks::setUploadPendingZipFiles([&] { ++pendingCalls; });
    LogUpload::upLoadLogFilesWhenLogInAfter();
    // Read without draining a queue: the hook has to run before the call returns. The earlier call
    // without a hook adds nothing.
    EXPECT_EQ(pendingCalls, 1);
}

// The log must stay useful while hiding secrets: the trace id remains readable, and a cookie
// nested one level down is hidden like the token at the top.
TEST_F(LogUploadTest, SecretsInTheParametersAreNotLogged) {
    addLogFile(0, kT);
    const json params = {
        {"trace_id", "trace-9"}, {"token", "s3cret-token"}, {"extra", {{"Cookie", "sid=abc123"}}}};
    LogUpload::uploadLogFileToServer("trace-9", "mac", 0, int64_t(kT) + 1, "https://x/", params);
    drainUploads();
    const std::string text = allLogText();
    EXPECT_NE(text.find("trace-9"), std::string::npos) << text;
    // The length is that of the hidden value: s3cret-token has 12 bytes.
    EXPECT_NE(text.find("<redacted 12 bytes>"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret-token"), std::string::npos) << text;
    EXPECT_EQ(text.find("abc123"), std::string::npos) << text;
    // The agent itself gets the parameters as they are.
    const auto handovers = takeHandovers();
    ASSERT_EQ(handovers.size(), 1u);
    EXPECT_EQ(handovers[0].params["token"], "s3cret-token");
}

TEST_F(LogUploadTest, FileHelpers) {
    // The file system's own creation date of a new file is now.
    LogUpload::setFileDateReader(nullptr);
    const auto before = static_cast<double>(std::time(nullptr));
    const fs::path fresh = docs_.path() / "fresh.log";
    writeUploadFile(fresh, "x");
    const auto date = LogUpload::fileCreationDate(fresh.string());
    const auto after = static_cast<double>(std::time(nullptr));
    ASSERT_TRUE(date.has_value());
    // One second of slack on either side, since time() cuts off fractions and the file system's
    // clock may differ slightly from it.
    EXPECT_GE(*date, before - 1);
    EXPECT_LE(*date, after + 1);
    EXPECT_FALSE(LogUpload::fileCreationDate((docs_.path() / "missing").string()).has_value());

    const fs::path target = docs_.path() / "copy.log";
    LogUpload::copyFile(fresh.string(), target.string());
    EXPECT_EQ(readUploadFile(target), "x");
    writeUploadFile(fresh, "changed");
    LogUpload::copyFile(fresh.string(), target.string());  // something is there: untouched
    EXPECT_EQ(readUploadFile(target), "x");
    LogUpload::copyFile((docs_.path() / "missing").string(), (docs_.path() / "t2").string());
    EXPECT_FALSE(fs::exists(docs_.path() / "t2"));
}

// ---- connection report ------------------------------------------------------------------------

class ConnectionReportTest : public testing::Test {
  protected:
    // Fixture for the connection report. Its file lives in a folder shared by the tests, so it is
    // cleared before and after each one; the server is new for each test and starts with no
    // requests.
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        LogUpload::setLogServiceURL(server_.url(""));
        report_ = LogUpload::getConnectionDataFilePath();
        ASSERT_FALSE(report_.empty());
        clear();
    }
    void TearDown() override {
        // An upload still running could use the sink, the URL or the files, so it must end before
        // they are reset.
        drainUploads();
        quenda::HttpSessionHooks::setHttpLogSink(nullptr);
        LogUpload::setLogServiceURL("");
        clear();
    }
    // Both files have to go, because lines left in the .sending file are sent ahead of the next
    // report. Removing a file that does not exist is not an error.
    void clear() {
        fs::remove(report_);
        fs::remove(report_ + ".sending");
    }
    // The marker tells a missing report from an empty one, which readUploadFile alone cannot do.
    std::string report() const { return fs::exists(report_) ? readUploadFile(report_) : "<none>"; }
    void upload() {
        LogUpload::uploadConnectionDataReport();
        drainUploads();
    }

    quenda::peer::PeerHttpServer server_;
    std::string report_;
};

TEST_F(ConnectionReportTest, LivesInTheCachesFolder) {
    const char* caches = std::getenv("XDG_CACHE_HOME");
    // The environment must set this variable; without it there is no known folder to compare with.
    ASSERT_NE(caches, nullptr);
    EXPECT_EQ(report_,
              (fs::path(caches) / "Quenda/KorvaMacZu/ConnectionReport/connectionData").string());
    EXPECT_TRUE(fs::is_directory(fs::path(report_).parent_path()));
    // Made again under the common umask, the folder is the user's alone.
    fs::remove_all(fs::path(report_).parent_path());
    // With this mask a folder made with default rights would get 0755, so 0700 can only come from
    // an explicit restriction. The mask belongs to the whole process and is put back right after
    // the call.
    const mode_t umask = ::umask(022);
    const std::string again = LogUpload::getConnectionDataFilePath();
    ::umask(umask);
    ASSERT_EQ(again, report_);
    struct stat st {};
    ASSERT_EQ(::stat(fs::path(report_).parent_path().c_str(), &st), 0);
    // Masks out the file type bits, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ConnectionReportTest, IsPostedToNetAndRemovedOnlyAfter200) {
    upload();  // no report: nothing is sent
    EXPECT_TRUE(server_.netRequests().empty());

    LogUpload::appendConnectionData(R"({"ip":"10.0.0.1","code":200})");
    LogUpload::appendConnectionData(R"({"ip":"10.0.0.2","code":100001,"note":"连接失败"})");
    const std::string lines =
        "{\"ip\":\"10.0.0.1\",\"code\":200}\n"
        "{\"ip\":\"10.0.0.2\",\"code\":100001,\"note\":\"连接失败\"}\n";
    ASSERT_EQ(report(), lines);

    // Other success codes and redirects count as failures too: 201 keeps the report just as 500
    // does. After each failure the lines are back under the report's own name.
    for (int status : {500, 404, 302, 201}) {
        server_.setNetStatus(status);
        upload();
        EXPECT_EQ(report(), lines) << status;
        EXPECT_FALSE(fs::exists(report_ + ".sending")) << status;
    }
    server_.setNetStatus(200);
    upload();
    EXPECT_FALSE(fs::exists(report_));
    EXPECT_FALSE(fs::exists(report_ + ".sending"));

    const auto requests = server_.netRequests();
    // Four refused attempts and the accepted one, each carrying the full report.
    ASSERT_EQ(requests.size(), 5u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/net/");
        EXPECT_EQ(request.body, lines);
        // Sent as an empty field, which the test server does not record.
        const auto agent = request.headers.find("User-Agent");
        EXPECT_TRUE(agent == request.headers.end() || agent->second.empty());
    }
    upload();  // gone: nothing more is sent
    EXPECT_EQ(server_.netRequests().size(), 5u);
}

TEST_F(ConnectionReportTest, KeepsTheReportWhenNoServiceAnswersOrNoneIsSet) {
    LogUpload::appendConnectionData("a");
    LogUpload::setLogServiceURL("");
    upload();
    EXPECT_EQ(report(), "a\n");

    // Started only to obtain a well-formed local URL, then stopped so that nobody answers there.
    quenda::peer::PeerHttpServer gone;
    ASSERT_TRUE(gone.start());
    const std::string url = gone.url("");
    gone.stop();
    LogUpload::setLogServiceURL(url);
    upload();
    EXPECT_EQ(report(), "a\n");
    EXPECT_TRUE(server_.netRequests().empty());
}

TEST_F(ConnectionReportTest, LinesAppendedDuringAnUploadAreKept) {
    struct Case {
        int status;
        std::string sent;
        std::string left;
    };
    // The exchange's report to the session's HTTP log comes after the answer and before the
    // upload ends: lines appended there arrive while the report is in flight.
    for (const Case& c :
         {Case{200, "before\n", "during\n"}, Case{500, "before\n", "before\nduring\n"}}) {
        SCOPED_TRACE(c.status);
        // Each case starts empty, yet what the last case leaves is kept on purpose for the upload
        // after the loop.
        clear();
        server_.setNetStatus(c.status);
        LogUpload::appendConnectionData("before");
        quenda::HttpSessionHooks::setHttpLogSink(
            [](const std::string&, const std::string&, const quenda::HeaderFields&, int64_t,
               const quenda::HeaderFields&) { LogUpload::appendConnectionData("during"); });
        // The server keeps its requests across the cases, so only the increase is checked.
        const size_t sentBefore = server_.netRequests().size();
        upload();
        // Removed before the closing upload, which would otherwise append another line and leave a
        // report behind.
        quenda::HttpSessionHooks::setHttpLogSink(nullptr);
        const auto requests = server_.netRequests();
        ASSERT_EQ(requests.size(), sentBefore + 1);
        EXPECT_EQ(requests.back().body, c.sent);
        // After 200 only the late line remains. After 500 the unsent line must go back in front of
        // it, so the file keeps the order in which lines were appended.
        EXPECT_EQ(report(), c.left);
    }
    // The next good upload sends what was kept, in order.
    server_.setNetStatus(200);
    upload();
    EXPECT_EQ(server_.netRequests().back().body, "before\nduring\n");
    EXPECT_FALSE(fs::exists(report_));
}

TEST_F(ConnectionReportTest, LinesOfAnUploadThatNeverEndedGoFirst) {
    // Stands for a process that ended in mid-upload: its lines are still in the .sending file, and
    // no report has been put back.
    writeUploadFile(report_ + ".sending", "old\n");
    LogUpload::appendConnectionData("new");
    upload();
    ASSERT_EQ(server_.netRequests().size(), 1u);
    EXPECT_EQ(server_.netRequests()[0].body, "old\nnew\n");
    EXPECT_FALSE(fs::exists(report_));
    EXPECT_FALSE(fs::exists(report_ + ".sending"));
}

TEST_F(ConnectionReportTest, ConcurrentAppendsAndUploadsLoseAndRepeatNothing) {
    // Kept under 8 KiB in all: the test server refuses larger bodies of the default
    // (form) content type with 413, and then nothing would be taken.
    constexpr int kThreads = 4;
    // A line such as {"thread":0,"line":59} takes 23 bytes with its newline, so 240 lines stay
    // below 5,600 bytes even if one request carries them all.
    constexpr int kLines = 60;
    const auto line = [](int t, int i) {
        return "{\"thread\":" + std::to_string(t) + ",\"line\":" + std::to_string(i) + "}";
    };
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &line] {
            for (int i = 0; i < kLines; ++i) {
                LogUpload::appendConnectionData(line(t, i));
            }
        });
    }
    // Queued without waiting, so that uploads overlap with the appending threads.
    for (int i = 0; i < 15; ++i) {
        LogUpload::uploadConnectionDataReport();
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Only after the joins is the set of lines final; this upload takes whatever the earlier ones
    // missed.
    upload();
    EXPECT_FALSE(fs::exists(report_));

    // Every line arrived whole, exactly once, and each writer's lines in its order.
    std::string all;
    for (const auto& request : server_.netRequests()) {
        // A body must consist of whole lines, or joining the bodies would glue halves of different
        // records together.
        ASSERT_TRUE(!request.body.empty() && request.body.back() == '\n');
        all += request.body;
    }
    std::vector<int> next(kThreads, 0);
    size_t start = 0;
    size_t count = 0;
    for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        // With exceptions switched off, a torn line yields a discarded value, which is not an
        // object and fails the check below.
        const auto record = json::parse(all.substr(start, end - start), nullptr, false);
        ASSERT_TRUE(record.is_object()) << all.substr(start, end - start);
        const int t = record.value("thread", -1);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(record.value("line", -1), next[static_cast<size_t>(t)]++);
        ++count;
    }
    // The order check alone would miss lines lost at the end of a thread's sequence; the total of
    // 240 catches them.
    EXPECT_EQ(count, size_t{kThreads} * kLines);
}

}  // namespace
