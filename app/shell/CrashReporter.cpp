/*
 * Records a crash in the run where it happens and reports it at the next start. Signal and
 * terminate handlers write a small text file through raw descriptors, using a path and a user name
 * copied into fixed buffers beforehand. The next start installs the handlers again, turns that
 * file into a readable report, packs it and uploads the archive on a background queue. The archive
 * is deleted after an HTTP 200, so a failed upload can be tried again later. The atomic
 * g_reporting lets one report through per installation.
 */
#include "app/shell/CrashReporter.h"

#include <archive.h>
#include <archive_entry.h>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>
#include <typeinfo>

#include "app/shell/ShellKeyText.h"
#include "runtime/files/Environment.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/log/LogHelper.h"
#include "runtime/log/RollingFileLogger.h"
#include "platform/foundation/PrivateFiles.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"

namespace fs = std::filesystem;

namespace quenda::app {
namespace {

// ---- what the handlers use: fixed buffers filled before any crash --------------------------

constexpr size_t kPathMax = 4096;
// The size counts the terminating zero, so up to 255 bytes of the name are kept.
constexpr size_t kNameMax = 256;
// backtrace lists the innermost call first, so a deeper stack, as in runaway recursion, loses its
// outermost callers and keeps the place of the crash.
constexpr int kMaxFrames = 64;
constexpr size_t kAltStackSize = 64 * 1024;
// Written in place of the exception name and compared with it at the next start, so writer and
// reader must share this text.
constexpr const char* kDiskFullMark = "DISK FULL";

char g_pendingPath[kPathMax];
char g_userName[kNameMax];
// Set by the first handler that runs and cleared by installation.
std::atomic<bool> g_reporting{false};
// The log whose waiting records the handlers write out after the report.
std::atomic<RollingFileLogger*> g_log{nullptr};

void writeWaitingLog() {
    if (RollingFileLogger* log = g_log.load())
        log->writeCacheForCrash();
}

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A write may take part of the text or be interrupted, so the loop advances by what was accepted
// and repeats on EINTR. Any other error, or a write of zero bytes, ends it silently, since
// retrying could hang a dying process.
void writeText(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Fills the buffer from its end, because division yields the lowest digit first: 255 in base 16
// stores 'f' twice and writes "ff". The do-while makes zero come out as "0". The 31 places are
// ample for a 64-bit value in the bases used, 10 and 16.
void writeNumber(int fd, unsigned long value, int base) {
    char digits[32];
    int at = 31;
    digits[at] = '\0';
    do {
        digits[--at] = "0123456789abcdef"[value % static_cast<unsigned>(base)];
        value /= static_cast<unsigned>(base);
    } while (value != 0 && at > 0);
    writeText(fd, digits + at);
}

// Keep the cases in step with kSignals: a signal added there alone is reported as "SIGNAL", though
// its number still appears in the reason line.
const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "SIGNAL";
    }
}

// Truncating makes the file describe the latest crash alone, and mode 0600 keeps the user name and
// stack to the owner. On failure the handlers skip the report and still end the process.
int openPending() {
    return ::open(g_pendingPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// Only async-signal-safe calls: open, write, close, backtrace (its library is loaded at
// installation), backtrace_symbols_fd.
void writeStack(int fd) {
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    writeText(fd, "stack:\n");
    ::backtrace_symbols_fd(frames, count, fd);
}

// These labels are the format processPendingReport parses. It reads each value up to the line's
// end, so a reason of several lines comes back as its first line. onFatalSignal writes the same
// layout piece by piece, because it must not build a string.
void writeHead(int fd, const char* name, const char* reason) {
    writeText(fd, "name: ");
    writeText(fd, name);
    writeText(fd, "\nreason: ");
    writeText(fd, reason);
    writeText(fd, "\nuser: ");
    writeText(fd, g_userName);
    writeText(fd, "\n");
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    // exchange returns the old value, so the first caller writes the report. A different fatal
    // signal raised while writing finds true here and goes straight to raise instead of starting
    // over.
    if (!g_reporting.exchange(true)) {
        const int fd = openPending();
        if (fd >= 0) {
            writeText(fd, "name: ");
            writeText(fd, signalName(signal));
            writeText(fd, "\nreason: signal ");
            // A SIGSEGV on address 0x10 reads "signal 11 at address 0x10".
            writeNumber(fd, static_cast<unsigned long>(signal), 10);
            writeText(fd, " at address 0x");
            writeNumber(
                fd, reinterpret_cast<unsigned long>(info != nullptr ? info->si_addr : nullptr), 16);
            writeText(fd, "\nuser: ");
            writeText(fd, g_userName);
            writeText(fd, "\n");
            writeStack(fd);
            ::close(fd);
        }
        // The log follows once the report is closed, so trouble while writing the log leaves the
        // report whole.
        writeWaitingLog();
    }
    // The handler was installed with SA_RESETHAND: the signal now ends the process.
    ::raise(signal);
}

// An exception nothing caught. A disk that is full leaves only a mark (the report could not
// be written anyway); the next start answers it with the disk-full alert.
void onTerminate() {
    if (!g_reporting.exchange(true)) {
        // These defaults stand when no exception is active, for example when a joinable
        // std::thread is destroyed.
        std::string name = "std::terminate";
        std::string reason = "terminate called without an active exception";
        bool diskFull = false;
        if (std::exception_ptr current = std::current_exception()) {
            try {
                // An exception_ptr cannot be inspected directly, so the exception is thrown again
                // and sorted by the catch clauses. system_error must stand before its base
                // std::exception, or the disk-full test would not be reached; it also catches
                // filesystem_error.
                std::rethrow_exception(current);
            } catch (const std::system_error& e) {
                diskFull = e.code() == std::errc::no_space_on_device;
                name = typeid(e).name();
                reason = e.what();
            } catch (const std::exception& e) {
                name = typeid(e).name();
                reason = e.what();
            } catch (...) {
                name = "unknown exception";
                reason = "an exception that is not a std::exception";
            }
        }
        int status = 0;
        // Turns a type name such as "St13runtime_error" into "std::runtime_error". Text that is no
        // mangled name, like "unknown exception", gives null and stays as it is. The result comes
        // from malloc, hence free.
        if (char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
            name = readable;
            std::free(readable);
        }
        const int fd = openPending();
        if (fd >= 0) {
            writeHead(fd, diskFull ? kDiskFullMark : name.c_str(), reason.c_str());
            writeStack(fd);
            ::close(fd);
        }
        writeWaitingLog();
    }
    std::signal(SIGABRT, SIG_DFL);  // the report is written: abort must not write another
    std::abort();
}

// A file that cannot be opened reads as an empty string, with no error to the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The report carries the account name and the machine's details: it travels only over HTTPS.
bool overHttps(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") &&
           !parsed.host().isEmpty();
}

}  // namespace

// ---- installation ----------------------------------------------------------------------------

std::string MaczuExceptionHandler::pendingReportPath(const std::string& folder) {
    return (fs::path(folder) / "pending-crash.txt").string();
}

void MaczuExceptionHandler::setCurrentUserName(const std::string& userName) {
    // Written before a crash, read by the handler: a bounded copy, always terminated.
    const std::string shown = userName.empty() ? "(null)" : userName;
    // A name of 300 bytes keeps its first 255, with the zero at index 255.
    const size_t n = std::min(shown.size(), kNameMax - 1);
    std::memcpy(g_userName, shown.data(), n);
    g_userName[n] = '\0';
}

void MaczuExceptionHandler::installCrashHandlers(const std::string& folder) {
    // The folder has to exist before a crash, because open creates the file but not its folder.
    PrivateFiles::makeFolder(folder);
    const std::string pending = pendingReportPath(folder);
    const size_t n = std::min(pending.size(), kPathMax - 1);
    std::memcpy(g_pendingPath, pending.data(), n);
    g_pendingPath[n] = '\0';
    // A name set before installation is kept; otherwise the buffer gets "(null)".
    if (g_userName[0] == '\0')
        setCurrentUserName({});
    g_reporting = false;
    g_log = &LogHelper::fileLogger();

    // backtrace() loads its unwinder on first use, which is not safe inside a handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    // A stack overflow leaves no room for a handler on the normal stack, so it gets one of its
    // own. The memory stays allocated for the life of the process and is reused by a second
    // installation. sigaltstack applies to the calling thread alone; other threads without such a
    // stack run the handler on their normal one.
    static char* alternateStack = nullptr;
    if (alternateStack == nullptr) {
        alternateStack = static_cast<char*>(std::malloc(kAltStackSize));
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = kAltStackSize;
        ::sigaltstack(&stack, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // No other signal is blocked during the handler, so a different fault inside it is delivered
    // and meets the g_reporting check.
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
    std::set_terminate(onTerminate);
}

// ---- the next start ----------------------------------------------------------------------

std::string ExceptionDelegate::getReportText(const std::string& name, const std::string& reason,
                                             const std::string& callStack,
                                             const std::string& userName) {
    std::ostringstream text;
    text << "OS VERSION: " << QSysInfo::prettyProductName().toStdString()
         << "    IM VERSION: " << Environment::versionNameInServerFormat().value_or("")
         << "    IP: " << Environment::getLocalIpAddress().value_or("NULL")
         << "    KorvaID: " << (userName.empty() ? "(null)" : userName)
         << "    CLT PLATFORM: MAC\n\n"
         << "Fault address: Exception = " << name << ", Reason = " << reason << "\n\n"
         << "Call stack:\n"
         << callStack;
    return text.str();
}

// Replaces the mangled name between "(" and "+" in each line: "app(_Z3foov+0x12)" becomes
// "app(foo()+0x12)", with the offset kept. Lines that do not match or cannot be demangled pass
// unchanged, and an empty stack gives an empty result.
std::string ExceptionDelegate::symbolicate(const std::string& rawStack) {
    static const std::regex mangled(R"(\((_Z[^+)]+)\+)");
    std::ostringstream out;
    std::istringstream lines(rawStack);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, mangled)) {
            int status = 0;
            if (char* readable =
                    abi::__cxa_demangle(match[1].str().c_str(), nullptr, nullptr, &status)) {
                line.replace(static_cast<size_t>(match.position(1)),
                             static_cast<size_t>(match.length(1)), readable);
                std::free(readable);
            }
        }
        out << line << "\n";
    }
    return out.str();
}

namespace {

// The archive's bytes go through plain writes, so a full disk reports ENOSPC as it is.
la_ssize_t writeArchiveBytes(archive* writer, void* context, const void* data, size_t size) {
    // The context is the address of zipFolder's descriptor, which therefore must stay open and in
    // scope until the writer is freed.
    const int fd = *static_cast<int*>(context);
    const char* bytes = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Stores the errno in the writer, where zipFolder fetches it with archive_errno. A
            // write of zero bytes sets no errno, so EIO stands in.
            archive_set_error(writer, n < 0 ? errno : EIO, "cannot write the archive");
            return -1;
        }
        bytes += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<la_ssize_t>(size);
}

}  // namespace

// Packs the regular files directly inside the folder, not its subfolders, into a gzip-compressed
// tar. Returns 0 or an errno value, which lets the caller tell a full disk (ENOSPC) from other
// failures.
int ExceptionDelegate::zipFolder(const std::string& folder, const std::string& archivePath) {
    int fd = ::open(archivePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_set_bytes_in_last_block(writer, 1);  // no padding to a whole block
    int error = 0;
    if (archive_write_open(writer, &fd, nullptr, writeArchiveBytes, nullptr) != ARCHIVE_OK) {
        error = archive_errno(writer) != 0 ? archive_errno(writer) : EIO;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (error != 0)
            break;
        // The archive may lie in the folder being packed and must not take itself in.
        if (!entry.is_regular_file() || entry.path() == fs::path(archivePath))
            continue;
        // The whole file is read first because the entry's header, written before the data, has to
        // state the size.
        const std::string data = readFile(entry.path().string());
        archive_entry* item = archive_entry_new();
        archive_entry_set_pathname(item, entry.path().filename().c_str());
        archive_entry_set_size(item, static_cast<la_int64_t>(data.size()));
        archive_entry_set_filetype(item, AE_IFREG);
        archive_entry_set_perm(item, 0600);
        if (archive_write_header(writer, item) != ARCHIVE_OK ||
            archive_write_data(writer, data.data(), data.size()) < 0) {
            error = archive_errno(writer) != 0 ? archive_errno(writer) : EIO;
        }
        archive_entry_free(item);
        if (error != 0)
            break;
    }
    // Closing flushes what the compressor still holds, so a full disk may show up here for the
    // first time. An earlier error is kept, since it is the cause.
    if (archive_write_close(writer) != ARCHIVE_OK && error == 0) {
        error = archive_errno(writer) != 0 ? archive_errno(writer) : EIO;
    }
    archive_write_free(writer);
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // Checked with symlink_status so that a link or a device given as the path is left in place.
    if (error != 0 && fs::is_regular_file(fs::symlink_status(archivePath, ec))) {
        fs::remove(archivePath, ec);  // a partial archive is never uploaded
    }
    return error;
}

// Handles a pending crash file once: it is read completely, then deleted with the rest of the
// folder, and the new report is built from the copy in memory. Without a pending file the folder
// is left alone, so an archive from an earlier start survives for another upload.
ExceptionDelegate::Outcome ExceptionDelegate::processPendingReport(const CrashSettings& settings) {
    const std::string pendingPath = MaczuExceptionHandler::pendingReportPath(settings.folder);
    std::error_code ec;
    if (!fs::exists(pendingPath, ec)) {
        return Outcome::NoCrash;
    }
    const std::string raw = readFile(pendingPath);
    // Returns the text from after the label to the end of its line, or an empty string without the
    // label. For "name: SIGSEGV" at the start of the file, the value begins at 0 + 4 + 2 = 6 and
    // ends before the newline at 13.
    auto field = [&raw](const std::string& key) {
        const size_t at = raw.find(key + ": ");
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + key.size() + 2;
        return raw.substr(start, raw.find('\n', start) - start);
    };
    const std::string name = field("name");
    const std::string reason = field("reason");
    const std::string user = field("user");
    // The 7 skips "stack:" and its newline, leaving the raw frames for symbolicate.
    const size_t stackAt = raw.find("stack:\n");
    std::string trace =
        stackAt == std::string::npos ? std::string() : symbolicate(raw.substr(stackAt + 7));
    // A pending file that is empty or was cut short still counts as a crash, so the trace needs a
    // text.
    if (trace.empty())
        trace = "No stack trace available.";

    // Clear the folder (an earlier report and archive are replaced) and start again.
    for (const auto& entry : fs::directory_iterator(settings.folder, ec)) {
        fs::remove_all(entry.path(), ec);
    }
    // Tested after the folder was cleared, so the mark is gone and the alert does not return at
    // every start.
    if (name == kDiskFullMark) {
        return Outcome::DiskFull;
    }
    LogHelper::synclogWithLevel(3, "crash exception stack:" + trace);
    const std::string report = getReportText(name, reason, trace + "\n******************", user);
    LogHelper::logWithLevel(3, "Generating crash report: " + report);

    const std::string reportPath = (fs::path(settings.folder) / "ExceptionReport.txt").string();
    {
        // Written under a temporary name and then renamed, so ExceptionReport.txt does not appear
        // half written.
        std::ofstream out(reportPath + ".tmp", std::ios::binary | std::ios::trunc);
        out << report;
        out.close();
        if (!out) {
            // Closing flushes the stream, so a full disk can surface there. errno has to be saved
            // before remove, which may change it.
            const int error = errno;
            fs::remove(reportPath + ".tmp", ec);
            return error == ENOSPC ? Outcome::DiskFull : Outcome::ReportFailed;
        }
        fs::rename(reportPath + ".tmp", reportPath, ec);
        if (ec)
            return Outcome::ReportFailed;
    }
    const int error = zipFolder(settings.folder, settings.archive());
    if (error != 0) {
        LogHelper::logWithLevel(3, std::string("crash archive failed: ") + std::strerror(error));
        return error == ENOSPC ? Outcome::DiskFull : Outcome::ReportFailed;
    }
    return Outcome::Reported;
}

// Sends the archive and waits for the answer, so it belongs on a background queue. Returns false
// without sending when a value is empty, the archive is missing or the service is not HTTPS; a
// missing archive is normal after an earlier success.
bool ExceptionDelegate::uploadCrashReport(const std::string& archivePath,
                                          const std::string& serviceUrl) {
    std::error_code ec;
    if (archivePath.empty() || serviceUrl.empty() || !fs::is_regular_file(archivePath, ec)) {
        return false;
    }
    if (!overHttps(serviceUrl)) {
        LogHelper::logWithLevel(2, "the crash report service is not HTTPS: nothing uploaded");
        return false;
    }
    const std::string data = readFile(archivePath);
    // The header and the body must use the same boundary: the part opens with "--AaB03x" and the
    // body ends with "--AaB03x--".
    const std::string boundary = "AaB03x";
    std::string body =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"userfile\";filename=\"korvamaczu\""
        "\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += data;
    body += "\r\n--" + boundary + "--";
    auto request = std::make_shared<URLRequest>(serviceUrl + "/dump.php");
    request->setHTTPMethod("POST");
    request->setTimeoutInterval(5.0);
    (void)request->setValue(std::string(), "User-Agent");
    (void)request->setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
    request->setHTTPBody(Bytes(body.begin(), body.end()));
    LogHelper::logWithLevel(1, "Upload crash report to server");
    try {
        auto wrapper =
            HttpHelper::sendRequest(request, std::make_shared<HttpResponseMemoryParser>(), nullptr);
        // The archive is deleted on status 200 alone. Any other status, an empty answer or an
        // exception leaves it for the next attempt.
        if (wrapper && wrapper->response() && wrapper->response()->statusCode() == 200) {
            fs::remove(archivePath, ec);
            return true;
        }
    } catch (const std::exception& e) {
        LogHelper::logWithLevel(2, std::string("crash report upload failed: ") + e.what());
    }
    return false;
}

CrashModalWindow::CrashModalWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CrashModalWindow"));
    // The string table, not QObject::tr, which knows none of our keys.
    setWindowTitle(ui::localized(QStringLiteral("crashModalWindow_Title")));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(ui::localized(QStringLiteral("crashModalWindow_Text")), this);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    layout->addWidget(text);
    auto* ok = new QPushButton(ui::localized(QStringLiteral("global_OK")), this);
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The window is created with new and no owner, so closing it must also delete it.
    setAttribute(Qt::WA_DeleteOnClose);
}

// Returns at once: the timer runs the lambda when the event loop gets control, and open() shows
// the window without blocking.
void showCrashWindow() {
    // Once the start-up has shown the sign-in window, and above it.
    QTimer::singleShot(0, [] {
        auto* window = new CrashModalWindow();
        window->setWindowFlag(Qt::WindowStaysOnTopHint);
        window->open();
        window->raise();
        window->activateWindow();
    });
}

// Installation comes first: it creates the folder and covers a crash during the work below, and it
// leaves the pending file untouched. An empty schedule falls back to a Qt timer, which needs a
// running event loop in this thread.
void setupExceptionHandler(
    const CrashSettings& settings,
    std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule) {
    MaczuExceptionHandler::installCrashHandlers(settings.folder);
    if (!schedule) {
        schedule = [](std::chrono::milliseconds delay, std::function<void()> work) {
            QTimer::singleShot(delay, std::move(work));
        };
    }
    // Copied, because the uploads run after this function has returned, when settings may no
    // longer exist.
    const std::string archive = settings.archive();
    const std::string url = settings.serviceUrl;
    auto uploadInBackground = [archive, url] {
        ExecutionHelper::invoke(
            [archive, url] { ExceptionDelegate::uploadCrashReport(archive, url); },
            ExecutionHelper::defaultQueue());
    };
    switch (ExceptionDelegate::processPendingReport(settings)) {
        case ExceptionDelegate::Outcome::DiskFull:
            ui::Alert::beginSheet({tr("exceptionDelegate_RomFull"), tr("global_OK"), {}, {}, {}},
                                  nullptr, nullptr);
            break;
        case ExceptionDelegate::Outcome::Reported:
            uploadInBackground();
            showCrashWindow();
            break;
        // The crash is still announced, but there is no finished archive to send right away.
        case ExceptionDelegate::Outcome::ReportFailed:
            showCrashWindow();
            break;
        case ExceptionDelegate::Outcome::NoCrash:
            break;
    }
    // Runs whatever the outcome. It retries an upload that failed above or at an earlier start,
    // and ends without sending if the archive is already gone.
    schedule(settings.retryDelay, uploadInBackground);
}

}  // namespace quenda::app
