#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/shell/CrashReporter.h"
#include "runtime/http/URLRequestOperation.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerCertificate.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/ScrambledLog.h"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An exception leaving this function is one that nothing catches (the test framework would
// catch it otherwise).
void runUncaught(void (*crash)()) noexcept {
    crash();
}

// Runs `crash` in a child process that has the handlers installed; answers how it ended.
int crashChild(const std::string& folder, void (*crash)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        MaczuExceptionHandler::setCurrentUserName("alice");
        MaczuExceptionHandler::installCrashHandlers(folder);
        runUncaught(crash);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

[[gnu::noinline]] void dereferenceNull() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

[[gnu::noinline]] void throwUncaught() {
    throw std::runtime_error("the queue ran dry");
}

void throwDiskFull() {
    throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write log");
}

// The members of a gzip tar: name -> content.
std::map<std::string, std::string> unpack(const std::string& bytes) {
    std::map<std::string, std::string> members;
    archive* reader = archive_read_new();
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_tar(reader);
    if (archive_read_open_memory(reader, bytes.data(), bytes.size()) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            std::string content(static_cast<size_t>(archive_entry_size(entry)), '\0');
            archive_read_data(reader, content.data(), content.size());
            members[archive_entry_pathname(entry)] = content;
        }
    }
    archive_read_free(reader);
    return members;
}

// The crash-report service of the peer answers over HTTPS, with a certificate this process
// trusts.
class CrashReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(services.useTls());
        ASSERT_TRUE(services.start());
        const std::string ca = (home.path() / "peer-ca.pem").string();
        ASSERT_TRUE(services.certificate()->writePem(ca));
        URLRequestOperation::setExtraCaFile(ca);
        settings.folder = (home.path() / "CrashReport").string();
        settings.serviceUrl = services.baseUrl();
    }
    void TearDown() override { URLRequestOperation::setExtraCaFile({}); }
    test::ShellHome home;
    peer::PeerAppServices services;
    CrashSettings settings;
};

TEST_F(CrashReportTest, FatalSignalAndUncaughtExceptionEachLeaveAReport) {
    struct Case {
        void (*crash)();
        int signal;
        const char* name;
        const char* reason;
    };
    for (const Case& c :
         {Case{dereferenceNull, SIGSEGV, "SIGSEGV", "signal 11"},
          Case{throwUncaught, SIGABRT, "std::runtime_error", "the queue ran dry"}}) {
        const int status = crashChild(settings.folder, c.crash);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        ASSERT_EQ(ExceptionDelegate::processPendingReport(settings),
                  ExceptionDelegate::Outcome::Reported);
        EXPECT_FALSE(fs::exists(MaczuExceptionHandler::pendingReportPath(settings.folder)));
        const std::string report = readAll(fs::path(settings.folder) / "ExceptionReport.txt");
        EXPECT_NE(report.find("KorvaID: alice"), std::string::npos) << report;
        EXPECT_NE(report.find(std::string("Fault address: Exception = ") + c.name +
                              ", Reason = " + c.reason),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("Call stack:\n"), std::string::npos);
        EXPECT_NE(report.find("\n******************"), std::string::npos);

        const auto members = unpack(readAll(settings.archive()));
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members.at("ExceptionReport.txt"), report);
    }
}

TEST_F(CrashReportTest, AStackOverflowOnAnyThreadLeavesAReport) {
    // A thread whose stack overflowed can run the handler only on a stack of its own beside it:
    // every thread the program starts has one, as the main thread has.
    for (const char* road : {"main", "thread", "global-queue", "serial-queue"}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(QUENDA_CRASH_CHILD, QUENDA_CRASH_CHILD, settings.folder.c_str(), road,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << road;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV) << road;
        ASSERT_EQ(ExceptionDelegate::processPendingReport(settings),
                  ExceptionDelegate::Outcome::Reported)
            << road;
        const std::string report = readAll(fs::path(settings.folder) / "ExceptionReport.txt");
        EXPECT_NE(report.find("Fault address: Exception = SIGSEGV, Reason = signal 11"),
                  std::string::npos)
            << road << "\n"
            << report;
        EXPECT_NE(report.find("KorvaID: alice"), std::string::npos) << road;
    }
}

// The records a crashed process held in memory are in its user's log file afterwards.
TEST_F(CrashReportTest, AFatalSignalLeavesTheWaitingLogInTheUsersFile) {
    const fs::path data = home.path() / "data";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(QUENDA_CRASH_CHILD, QUENDA_CRASH_CHILD, settings.folder.c_str(), "log",
                data.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const fs::path file = data / "KorvaMacZu/Share/App/Log/77/logtrace.log";
    std::vector<std::string> found;
    for (const auto& line : test::scrambledLogLines(file))
        for (int i = 0; i < 3; ++i)
            if (line.find("record " + std::to_string(i) + " before the crash") != std::string::npos)
                found.push_back(std::to_string(i));
    EXPECT_EQ(found, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The crash report itself is there as before.
    EXPECT_EQ(ExceptionDelegate::processPendingReport(settings),
              ExceptionDelegate::Outcome::Reported);
}

TEST_F(CrashReportTest, UploadAtStartAndRetryKeepTheArchiveUntilTheServiceTakesIt) {
    crashChild(settings.folder, dereferenceNull);
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    services.setUploadStatus(500);
    setupExceptionHandler(settings, [&scheduled](auto delay, auto work) {
        scheduled.emplace_back(delay, std::move(work));
    });
    // The crash window and the immediate upload (refused: the archive stays).
    ASSERT_TRUE(QTest::qWaitFor([this] { return services.uploads().size() == 1; }, 5000));
    ASSERT_EQ(services.uploads().size(), 1u);
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "CrashModalWindow" && w->isVisible())
            window = w;
    }
    ASSERT_NE(window, nullptr);
    window->close();
    // Refused by the service: the archive stays for the next attempt.
    EXPECT_FALSE(ExceptionDelegate::uploadCrashReport(settings.archive(), settings.serviceUrl));
    EXPECT_TRUE(fs::exists(settings.archive()));

    const auto upload = services.uploads().front();
    EXPECT_EQ(upload.contentType, "multipart/form-data; boundary=AaB03x");
    EXPECT_EQ(upload.body.rfind(
                  "--AaB03x\r\nContent-Disposition: form-data; name=\"userfile\";"
                  "filename=\"korvamaczu\"\r\nContent-Type: application/octet-stream\r\n\r\n",
                  0),
              0u);
    EXPECT_TRUE(upload.body.ends_with("\r\n--AaB03x--"));

    // The retry 20 s after start; the service now answers 200 and the archive goes.
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled.front().first, std::chrono::milliseconds(20000));
    services.setUploadStatus(200);
    scheduled.front().second();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !fs::exists(settings.archive()); }, 5000));
    EXPECT_FALSE(fs::exists(settings.archive()));
    EXPECT_EQ(services.uploads().size(), 3u);
}

TEST_F(CrashReportTest, TheReportGoesOnlyToAnHttpsService) {
    // The same archive offered to the service under other addresses: only HTTPS takes it;
    // plain HTTP (even to this machine) and anything else get nothing, and the archive stays.
    peer::PeerAppServices plain;
    ASSERT_TRUE(plain.start());
    const std::string port = std::to_string(services.port());
    const std::string plainPort = std::to_string(plain.port());
    struct Case {
        std::string url;
        bool uploaded;
    };
    const Case cases[] = {
        {plain.baseUrl(), false},
        {"HTTP://127.0.0.1:" + plainPort, false},
        {"http://localhost:" + plainPort, false},
        {"127.0.0.1:" + plainPort, false},
        {"//127.0.0.1:" + plainPort, false},
        {"https:///dump", false},
        {"file:///tmp", false},
        {"HTTPS://127.0.0.1:" + port, true},
        {services.baseUrl(), true},
    };
    for (const Case& c : cases) {
        crashChild(settings.folder, dereferenceNull);
        ASSERT_EQ(ExceptionDelegate::processPendingReport(settings),
                  ExceptionDelegate::Outcome::Reported);
        const size_t before = services.uploads().size();
        EXPECT_EQ(ExceptionDelegate::uploadCrashReport(settings.archive(), c.url), c.uploaded)
            << c.url;
        EXPECT_EQ(services.uploads().size(), before + (c.uploaded ? 1 : 0)) << c.url;
        EXPECT_EQ(fs::exists(settings.archive()), !c.uploaded) << c.url;
    }
    EXPECT_TRUE(plain.uploads().empty());
}

TEST_F(CrashReportTest, FullDiskUploadsNothing) {
    // An exception that says the disk is full leaves only its mark.
    crashChild(settings.folder, throwDiskFull);
    EXPECT_EQ(ExceptionDelegate::processPendingReport(settings),
              ExceptionDelegate::Outcome::DiskFull);

    // The archive cannot be written: nothing is left to upload.
    crashChild(settings.folder, throwUncaught);
    // The archive path leads to the full-disk device (through a link, which is never removed).
    const fs::path fullDisk = home.path() / "full-disk";
    fs::create_symlink("/dev/full", fullDisk);
    CrashSettings full = settings;
    full.archivePath = fullDisk.string();
    EXPECT_EQ(ExceptionDelegate::processPendingReport(full), ExceptionDelegate::Outcome::DiskFull);
    EXPECT_FALSE(ExceptionDelegate::uploadCrashReport(settings.archive(), settings.serviceUrl));
    EXPECT_TRUE(services.uploads().empty());
    EXPECT_TRUE(fs::is_symlink(fullDisk));
}

TEST(CrashReportTextTest, StackNamesAreDemangled) {
    EXPECT_EQ(ExceptionDelegate::symbolicate("Quenda(_ZN6quenda3app3fooEv+0x1c) [0x55]\n"),
              "Quenda(quenda::app::foo()+0x1c) [0x55]\n");
}

}  // namespace
}  // namespace quenda::app
