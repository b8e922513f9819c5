#pragma once

#include <QDialog>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quenda::app {

// Where crash reports go and where they are uploaded.
struct CrashSettings {
    // The crash report folder; the archive is "korvamaczu" in it (FileMangeHelper).
    std::string folder;
    // Base URL of the crash-report service ("<base>/dump.php"); empty or not HTTPS: no upload.
    std::string serviceUrl;
    // The upload of an archive left by an earlier start is retried this long after start.
    std::chrono::milliseconds retryDelay{20000};
    // The archive path (default: "<folder>/korvamaczu").
    std::string archivePath;
    std::string archive() const {
        return archivePath.empty() ? folder + "/korvamaczu" : archivePath;
    }
};

// Fatal signals and uncaught exceptions write a short report from an async-signal-safe
// handler running on an alternate stack: the exception or signal, and the raw call stack
// with the symbols the loader knows; then the log records still waiting in memory go to the
// user's log file. A signal handler cannot show a window or talk to a server, so the rest of
// the crash road runs at the next start (ExceptionDelegate).
class MaczuExceptionHandler {
  public:
    MaczuExceptionHandler() = delete;

    // Installs the handlers (a second call replaces the folder). Safe before anything else.
    static void installCrashHandlers(const std::string& folder);
    // The raw report the handlers write: "<folder>/pending-crash.txt".
    static std::string pendingReportPath(const std::string& folder);
    // The account name written into a report (empty: "(null)"); called at sign-in.
    static void setCurrentUserName(const std::string& userName);
};

// Turns the raw report left by a crash into the report text, archives it and uploads it.
class ExceptionDelegate {
  public:
    enum class Outcome { NoCrash, Reported, ReportFailed, DiskFull };

    // The report text: the system and account summary, the fault and the call stack.
    static std::string getReportText(const std::string& name, const std::string& reason,
                                     const std::string& callStack, const std::string& userName);
    // Reads and removes the raw report, clears the folder and writes "ExceptionReport.txt"
    // and its gzip tar archive. `archivePath` is where the archive goes. Nothing is left to
    // upload when the archive could not be made; a full disk answers DiskFull.
    static Outcome processPendingReport(const CrashSettings& settings);
    // Packs the files of `folder` (not the archive itself) into a gzip tar at `archivePath`,
    // in-process. An error number on failure (the partial archive is removed).
    static int zipFolder(const std::string& folder, const std::string& archivePath);
    // Posts the archive as "userfile" / "korvamaczu"; HTTP 200 deletes it, anything else keeps
    // it for the next start; a service that is not HTTPS gets nothing. Blocking: call it on a
    // background queue. True when uploaded.
    static bool uploadCrashReport(const std::string& archivePath, const std::string& serviceUrl);
    // "binary(_ZN5quenda3fooEv+0x1c) [0x...]" lines with their C++ names demangled.
    static std::string symbolicate(const std::string& rawStack);
};

// The window shown at the start after a crash: every exit just closes it.
class CrashModalWindow : public QDialog {
  public:
    explicit CrashModalWindow(QWidget* parent = nullptr);
};

// The crash window of the last run: shown after the start-up's windows, above them.
void showCrashWindow();

// The start-up step: installs the handlers, and when the last run crashed shows the crash
// window (or the disk-full alert) and uploads at once; the retry runs `retryDelay` later on a
// background queue. `schedule` runs a function after a delay (a QTimer by default).
void setupExceptionHandler(
    const CrashSettings& settings,
    std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule = nullptr);

}  // namespace quenda::app
