/*
 * Runs two network checks off the main thread and brings their results back to it: the version
 * query, whose JSON answer may open the new-version dialog, and the portal probe, whose 2xx answer
 * may open a browser page. Both register a RunningCheck before their work is queued and drop it
 * when the transfer has ended, so the exit can cancel them and wait through one mutex-guarded
 * list. The day and version of the last offer are kept in AppDefaults, the version the user chose
 * to ignore in a small file. The reply handling builds widgets and therefore has to stay on the
 * main thread.
 */
#include "app/shell/UpdateCheck.h"

#include <QCoreApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "app/kernel/AppDefaults.h"
#include "app/kernel/FileMangeHelper.h"
#include "platform/ui/OnMain.h"
#include "runtime/crypto/DataIMNET.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionControl.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpRequestURLEncodedFormModifier.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/PrivateFiles.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {

CheckUpdateController::CheckUpdateController(QString version, QString detail, QString url,
                                             int64_t forceUpdate, std::function<void()> terminate)
    : version_(std::move(version)),
      url_(std::move(url)),
      forceUpdate_(forceUpdate),
      terminate_(std::move(terminate)) {
    setObjectName(QStringLiteral("CheckUpdateController"));
    auto* layout = new QVBoxLayout(this);
    lblTitle_ = new QLabel(
        ui::localized(forceUpdate_ == 1
                          ? QStringLiteral("checkUpdateController_DetectNewVersionTip")
                          : QStringLiteral("checkUpdateController_etectNewVersionIsUpgrade")),
        this);
    // The parameter `version` was moved from in the initialiser list, so the member has to be read
    // from here on.
    auto* updateVersion = new QLabel(version_, this);
    updateInfo_ = new QTextEdit(this);
    updateInfo_->setReadOnly(true);
    // Line breaks can arrive written out as a backslash and an n: the four characters a,
    // backslash, n, b become two lines.
    updateInfo_->setPlainText(detail.replace(QStringLiteral("\\n"), QStringLiteral("\n")));
    btnDownload_ =
        new QPushButton(ui::localized(QStringLiteral("checkUpdateController_Download")), this);
    btnNotifyLater_ =
        new QPushButton(ui::localized(QStringLiteral("checkUpdateController_Later")), this);
    btnNotNotify_ =
        new QPushButton(ui::localized(QStringLiteral("checkUpdateController_NotNote")), this);
    btnNotifyLater_->setVisible(forceUpdate_ != 1);
    btnNotNotify_->setVisible(forceUpdate_ != 1);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(btnNotNotify_);
    buttons->addWidget(btnNotifyLater_);
    buttons->addWidget(btnDownload_);
    layout->addWidget(lblTitle_);
    layout->addWidget(updateVersion);
    layout->addWidget(updateInfo_);
    layout->addLayout(buttons);
    // Opening the link leaves the dialog up, so with a forced update the application goes on until
    // the dialog itself is closed.
    connect(btnDownload_, &QPushButton::clicked, [this] {
        // The address comes from a server: only links the desktop may open are handed on.
        const QUrl link(url_);
        if (ui::linkActionForURL(link) == ui::LinkAction::Open)
            ui::workspace().openURL(link);
    });
    connect(btnNotifyLater_, &QPushButton::clicked, [this] { close(); });
    connect(btnNotNotify_, &QPushButton::clicked, [this] {
        // Stored before close(), because closing can run terminate_ when the update is forced with
        // a value other than 1.
        UpdateCheck::setIgnoredVersion(version_.toStdString());
        close();
    });
}

// close() on a visible dialog reaches done() through reject() before it returns, so the flag is
// down just for that call and a later close by the user terminates again.
void CheckUpdateController::closeWithoutTerminating() {
    terminating_ = false;
    close();
    terminating_ = true;
}

void CheckUpdateController::done(int result) {
    // Read before QDialog::done() hides the dialog. Ending a window that was not on show, such as
    // one kept but held back for the day, must not end the application.
    const bool wasVisible = isVisible();
    QDialog::done(result);
    // Every way out (close button, Escape, "later") ends here.
    if (wasVisible && forceUpdate_ != 0 && terminating_ && terminate_) {
        terminate_();
    }
}

namespace UpdateCheck {
namespace {

void logError(const std::string& text) {
    LogHelper::logError(*makeError("UpdateCheck", errno, text));
}

// The checks that ask a service on a background queue, from the call until the answer is in:
// the exit cancels them and waits for their end (the process must not end under a transfer,
// whose TLS library goes away with it).
struct RunningChecks {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<EventPort>> cancelPorts;

    static RunningChecks& shared() {
        // Allocated and not destroyed, since a queue thread may still be leaving its check while
        // static objects are torn down at exit.
        static auto* checks = new RunningChecks();  // lives until the process ends
        return *checks;
    }
};

// One running check's place among them: the control its transfer runs under.
class RunningCheck {
  public:
    // The port is made from the owner and the control from the port, so the order of the members
    // matters. The port joins the list last, once the control exists.
    RunningCheck()
        : owner_(std::make_shared<int>(0)),
          cancelPort_(EventPort::create(owner_)),
          control_(ExecutionControl::create(cancelPort_)) {
        RunningChecks& checks = RunningChecks::shared();
        std::lock_guard lock(checks.mutex);
        checks.cancelPorts.push_back(cancelPort_);
    }
    ~RunningCheck() {
        RunningChecks& checks = RunningChecks::shared();
        {
            // The lock is released before the notification, so the woken waiter can take the mutex
            // straight away.
            std::lock_guard lock(checks.mutex);
            std::erase(checks.cancelPorts, cancelPort_);
        }
        checks.ended.notify_all();
    }
    // With copies, the first one destroyed would take the port off the list while the transfer
    // still runs.
    RunningCheck(const RunningCheck&) = delete;
    RunningCheck& operator=(const RunningCheck&) = delete;

    const std::shared_ptr<ExecutionControl>& control() const { return control_; }

  private:
    std::shared_ptr<int> owner_;
    std::shared_ptr<EventPort> cancelPort_;
    std::shared_ptr<ExecutionControl> control_;
};

void handleReply(const nlohmann::json& reply,
                 const std::function<void(std::unique_ptr<CheckUpdateController>)>& keep,
                 const std::function<void()>& terminate) {
    // A failed request leaves the reply null, which ends here without a window.
    if (!reply.is_object())
        return;
    const auto code = reply.find("error_code");
    // A code that is missing, zero or not a number counts as success.
    if (code != reply.end() && code->is_number() && code->get<int64_t>() != 0) {
        const std::string message = reply.value("error_msg", std::string());
        LogHelper::logWithLevelAndFormat(3, "Error checking update: %lld-%s",
                                         static_cast<long long>(code->get<int64_t>()),
                                         message.c_str());
        return;
    }
    const nlohmann::json content = reply.value("content", nlohmann::json::object());
    // Takes a number or its text, so 1 and "1" both give 1; a missing key, another type or text
    // that does not start with a number gives 0.
    auto integer = [&content](const char* key) -> int64_t {
        auto it = content.find(key);
        if (it == content.end())
            return 0;
        if (it->is_number())
            return it->get<int64_t>();
        if (it->is_string())
            return std::strtoll(it->get<std::string>().c_str(), nullptr, 10);
        return 0;
    };
    auto text = [&content](const char* key) {
        auto it = content.find(key);
        return it != content.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (integer("needupdate") != 1) {
        LogHelper::logWithLevel(0, "Already up to date.");
        return;
    }
    const std::string version = text("version");
    const int64_t force = integer("force_update");
    auto window = std::make_unique<CheckUpdateController>(
        QString::fromStdString(version), QString::fromStdString(text("detail")),
        QString::fromStdString(text("url")), force, terminate);
    // The pointer is used after ownership has gone to `keep`, so `keep` must store the window and
    // not drop it.
    CheckUpdateController* shown = window.get();
    keep(std::move(window));
    // The window has been handed over by now even if it stays hidden. This call also records the
    // offer, so an ignored version uses up the day too, and a forced offer repeated on the same
    // day is held back as well.
    if (!isNeedCheckUpdateZu(version, today())) {
        return;
    }
    if (force != 0) {
        LogHelper::logWithLevel(1, "Force update");
        // Modality takes effect at the next show, so it is set first. A forced offer is shown
        // without asking whether its version is ignored.
        shown->setWindowModality(Qt::ApplicationModal);
        shown->show();
    } else if (!isVersionIgnored(version)) {
        shown->show();
    }
}

}  // namespace

std::string vcode(const std::string& salt, const std::string& version) {
    const std::string text = salt + version;
    return DataIMNET::md5(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

int compareVersions(const std::string& a, const std::string& b) {
    std::istringstream left(a), right(b);
    std::string x, y;
    // One part of both versions per round. "1.10" against "1.9" ties on 1, then 10 > 9 gives 1,
    // where a text comparison would say the opposite. "2" against "2.0" ties on 2, then the
    // missing part counts as 0, and the third round finds neither side and returns 0.
    while (true) {
        const bool moreLeft = static_cast<bool>(std::getline(left, x, '.'));
        const bool moreRight = static_cast<bool>(std::getline(right, y, '.'));
        if (!moreLeft && !moreRight)
            return 0;
        // The flag decides, not the string: a getline at the end of its stream can leave the
        // previous part in place.
        const unsigned long long l = moreLeft ? std::strtoull(x.c_str(), nullptr, 10) : 0;
        const unsigned long long r = moreRight ? std::strtoull(y.c_str(), nullptr, 10) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
}

std::string today() {
    // The local calendar day, so the once-a-day rules turn over at the user's midnight.
    return QDate::currentDate().toString(QStringLiteral("yyyyMMdd")).toStdString();
}

bool isNeedCheckUpdateZu(const std::string& offered, const std::string& day) {
    const auto lastDay = AppDefaults::stringForKey("lastUpdateZuDate");
    const auto lastVersion = AppDefaults::stringForKey("lastZuVersion");
    // The tests for missing values come before the dereferences. With 2.1 stored today, an offer
    // of 2.1 or 2.0 answers false, while 2.2 answers true and becomes the stored version; on
    // another day any version answers true.
    const bool need =
        !lastDay || *lastDay != day || !lastVersion || compareVersions(offered, *lastVersion) > 0;
    if (need) {
        AppDefaults::setString("lastUpdateZuDate", day);
        AppDefaults::setString("lastZuVersion", offered);
    }
    return need;
}

std::string getVersionSettingPath() {
    // The name is joined on as plain text, so the directory has to end with its separator.
    return FileMangeHelper::appSettingsDir() + "verSetting.cfg";
}

bool isVersionIgnored(const std::string& version) {
    std::ifstream in(getVersionSettingPath(), std::ios::binary);
    // No file means that nothing is ignored, so before the first "do not notify" this path is the
    // normal one.
    if (!in) {
        logError("cannot read the ignored-version file");
        return false;
    }
    std::stringstream content;
    content << in.rdbuf();
    // The whole content is compared byte for byte: with "2.1" stored, "2.1.0" is not ignored
    // although compareVersions calls the two equal, and a trailing line break would spoil the
    // match.
    return content.str() == version;
}

void setIgnoredVersion(const std::string& version) {
    // The folder may not exist yet, and the write needs it. A failed write is only logged, so the
    // version can be offered again.
    PrivateFiles::makeFolder(FileMangeHelper::appSettingsDir());
    if (!PrivateFiles::writeFile(getVersionSettingPath(), version)) {
        logError("cannot write the ignored-version file");
    }
}

void checkFamilyPortal(const std::string& portalUrl, const std::string& day,
                       std::function<void(bool)> done) {
    const std::string last = AppDefaults::stringForKey("lastFamilyDate").value_or("");
    LogHelper::logWithLevelAndFormat(1, "family last:%s cur:%s", last.c_str(), day.c_str());
    // An empty address leaves the stored day untouched, so a portal configured later the same day
    // is still asked. On this path `done` runs at once, on the calling thread.
    if (last == day || portalUrl.empty()) {
        if (done)
            done(false);
        return;
    }
    // Stored before the request, so a portal that does not answer is not tried again the same day.
    AppDefaults::setString("lastFamilyDate", day);
    // The capture is evaluated here, on the calling thread, so the check is already listed when
    // this function returns, even if the queue has not started it. The shared pointer lets the
    // closure be copied though RunningCheck cannot be.
    ExecutionHelper::invoke(
        [portalUrl, done, running = std::make_shared<RunningCheck>()]() mutable {
            bool reachable = false;
            // An exception counts as an unreachable portal, as does an empty response, so `done`
            // still gets its answer.
            try {
                auto response = HttpHelper::sendRequest(portalUrl, "GET", HeaderFields{},
                                                        std::nullopt, running->control());
                reachable =
                    response && response->statusCode() >= 200 && response->statusCode() <= 299;
            } catch (const std::exception&) {
                reachable = false;
            }
            // The hold is dropped before the main thread is involved: a stopRunningChecks waiting
            // there must not depend on work meant for that same thread.
            running.reset();
            ui::onMainNow(QCoreApplication::instance(), [portalUrl, done, reachable] {
                const QUrl link(QString::fromStdString(portalUrl));
                bool opened = false;
                // A 2xx answer is not enough: the link must also be of a kind the desktop may
                // open, otherwise `done` gets false.
                if (reachable && ui::linkActionForURL(link) == ui::LinkAction::Open) {
                    LogHelper::logWithLevel(1, "family openurl");
                    opened = ui::workspace().openURL(link);
                } else {
                    LogHelper::logWithLevel(1, "family 不可访问");
                }
                if (done)
                    done(opened);
            });
        },
        ExecutionHelper::defaultQueue());
}

void checkUpdate(const Settings& settings, const std::string& version, int64_t uid,
                 std::function<void(std::unique_ptr<CheckUpdateController>)> keep,
                 std::function<void()> terminate, std::function<void()> done) {
    LogHelper::logWithLevel(0, "Checking update");
    LogHelper::logWithLevel(0, "version: " + version);
    // The answer names a download and can force the update: it is taken only over HTTPS.
    const QUrl service(QString::fromStdString(settings.serviceUrl), QUrl::StrictMode);
    // QUrl gives the scheme in lower case, so the comparison also accepts an address typed in
    // capitals.
    const bool https = service.isValid() && service.scheme() == QLatin1String("https") &&
                       !service.host().isEmpty();
    // An empty address means the check is switched off and passes without a log line; anything
    // else refused here is reported. `done` runs at once on the calling thread.
    if (!https) {
        if (!settings.serviceUrl.empty())
            LogHelper::logWithLevel(2, "the version service is not HTTPS: no update check");
        if (done)
            done();
        return;
    }
    // The check code is computed over the same version text that is sent, so the two fields must
    // change together.
    const HttpRequestURLEncodedFormModifier::ParamMap fields{
        {"version", version},
        {"vcode", vcode(settings.salt, version)},
        {"appType", "enterprise"},
        {"uid", std::to_string(uid)}};
    const std::string url = settings.serviceUrl + "/query.php";
    ExecutionHelper::invoke(
        [url, fields, keep, terminate, done,
         running = std::make_shared<RunningCheck>()]() mutable {
            // Stays null when the request throws or yields no JSON; handleReply then does nothing,
            // and `done` runs all the same.
            nlohmann::json reply;
            try {
                HttpRequestModifierList modifiers{
                    std::make_shared<HttpRequestURLEncodedFormModifier>(fields)};
                if (auto json = HttpHelper::sendRequestForJSONResult(url, "POST", modifiers,
                                                                     running->control())) {
                    reply = *json;
                }
            } catch (const std::exception& e) {
                LogHelper::logWithLevel(3, std::string("update check failed: ") + e.what());
            }
            running.reset();
            // Everything is captured by value, because the queue's closure may be gone when this
            // runs.
            ui::onMainNow(QCoreApplication::instance(), [reply, keep, terminate, done] {
                handleReply(reply, keep, terminate);
                if (done)
                    done();
            });
        },
        ExecutionHelper::defaultQueue());
}

bool stopRunningChecks(std::chrono::milliseconds timeout) {
    RunningChecks& checks = RunningChecks::shared();
    std::vector<std::shared_ptr<EventPort>> ports;
    {
        // The ports are copied so that they can be fired without the lock: a check that ends takes
        // the same mutex in its destructor.
        std::lock_guard lock(checks.mutex);
        ports = checks.cancelPorts;
    }
    for (const auto& port : ports) {
        // A port fires only for its owner, its check's.
        EventPort::fireEventBySender(port, port->owner(), std::any());
    }
    std::unique_lock lock(checks.mutex);
    // The condition is tested before the first wait, so with no check running this returns true at
    // once. A check begun after the copy was taken is not cancelled but is still waited for.
    return checks.ended.wait_for(lock, timeout, [&checks] { return checks.cancelPorts.empty(); });
}

}  // namespace UpdateCheck
}  // namespace quenda::app
