#pragma once

#include <QDialog>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTextEdit;

namespace quenda::app {

// The new-version window. A forced update (any non-zero value) is application-modal and ends
// the application when it closes; only the value 1 also hides the two "later" buttons.
class CheckUpdateController : public QDialog {
  public:
    CheckUpdateController(QString version, QString detail, QString url, int64_t forceUpdate,
                          std::function<void()> terminate);

    // Closes the window as part of closing every window (no termination).
    void closeWithoutTerminating();

    const QString& version() const { return version_; }
    int64_t forceUpdate() const { return forceUpdate_; }
    QTextEdit* updateInfo() const { return updateInfo_; }
    QLabel* lblTitle() const { return lblTitle_; }
    QPushButton* btnNotNotify() const { return btnNotNotify_; }
    QPushButton* btnNotifyLater() const { return btnNotifyLater_; }
    QPushButton* btnDownload() const { return btnDownload_; }

  protected:
    void done(int result) override;

  private:
    QString version_;
    QString url_;
    int64_t forceUpdate_;
    std::function<void()> terminate_;
    bool terminating_ = true;
    QTextEdit* updateInfo_ = nullptr;
    QLabel* lblTitle_ = nullptr;
    QPushButton* btnNotNotify_ = nullptr;
    QPushButton* btnNotifyLater_ = nullptr;
    QPushButton* btnDownload_ = nullptr;
};

// Asks the version service whether a newer client exists and shows the window for an offer.
namespace UpdateCheck {

struct Settings {
    // Base URL of the version service ("<base>/query.php"); empty or not HTTPS: no check.
    std::string serviceUrl;
    // The shared salt of the request's check code.
    std::string salt;
};

// Lower-case MD5 of salt followed by the version.
std::string vcode(const std::string& salt, const std::string& version);
// Dot-separated versions compared part by part as numbers (missing parts count as 0; a part's
// leading digits are its value): negative, zero or positive.
int compareVersions(const std::string& a, const std::string& b);
// True at most once a day per offered version, and again the same day for a newer one; stores
// the day and version when it answers true. `today` is "yyyyMMdd".
bool isNeedCheckUpdateZu(const std::string& offered, const std::string& today);
std::string today();
std::string getVersionSettingPath();
bool isVersionIgnored(const std::string& version);
void setIgnoredVersion(const std::string& version);

// Sends the request on a background queue; the reply is handled on the main thread: a window
// is made (`show` receives it to keep) and shown as the rules say. `done` runs on the main
// thread after the reply was handled (also on failure).
void checkUpdate(const Settings& settings, const std::string& version, int64_t uid,
                 std::function<void(std::unique_ptr<CheckUpdateController>)> keep,
                 std::function<void()> terminate, std::function<void()> done = nullptr);

// Cancels the checks (of a version or of the portal) still asking their service and waits, at
// most `timeout`, until they have ended; true when none runs any more. For the exit: the
// process must not end under a transfer.
bool stopRunningChecks(std::chrono::milliseconds timeout);

// The organisation's intranet portal, once a day: when `today` differs from the stored day, the
// day is stored, the portal is asked (on a background queue) and, when it answers 2xx, opened
// in the browser. `done` runs on the main thread afterwards (true when opened).
void checkFamilyPortal(const std::string& portalUrl, const std::string& today,
                       std::function<void(bool opened)> done = nullptr);

}  // namespace UpdateCheck
}  // namespace quenda::app
