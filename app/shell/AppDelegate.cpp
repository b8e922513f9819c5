/*
 * Drives the application's life from launch to exit and connects the parts that do not know each
 * other. Launch reads the configuration, hands its values to the services, routes core
 * notifications, watches sign-ins and then loads the facade with the UI hooks. Afterwards the
 * delegate reacts to focus changes, links and requests to quit, mostly by calling the hooks or the
 * UI manager, each of which may be missing. At the exit, handlers are unregistered before the
 * session is cleared, and background work gets a limited time to end.
 */
#include "app/shell/AppDelegate.h"

#include <QGuiApplication>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/capture/SnipManager.h"
#include "app/chat/ChatManager.h"
#include "app/kernel/AppDefaults.h"
#include "app/shell/CoreConfig.h"
#include "app/shell/CrashReporter.h"
#include "app/shell/Facade.h"
#include "app/kernel/FileMangeHelper.h"
#include "app/kernel/SessionEvents.h"
#include "app/shell/UIManager.h"
#include "app/shell/UpdateCheck.h"
#include "model/publicaccount/ZUIMSPublicModule.h"
#include "runtime/files/Environment.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/http/HttpOperationLogger.h"
#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"
#include "runtime/log/RollingFileLogger.h"
#include "runtime/logupload/LogUpload.h"
#include "runtime/http/URLRequestOperation.h"
#include "model/session/CoreServiceHosts.h"
#include "model/session/ZUBMCookieHelper.h"
#include "model/session/ZuBMConsoleService.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/ParsedUrl.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The defaults key under which handleURL keeps a link that arrives before the sign-in. There is
// one slot, so a newer link replaces an older one.
constexpr const char* kPendingLinkKey = "ZuWebUrlRequest";

}  // namespace

// Text that is no JSON object, or whose "app" entry is not an object, gives the default settings.
// Each missing key becomes an empty string, which the launch code takes as "not configured" for
// the optional services.
ShellSettings ShellSettings::fromConfig(const std::string& configText) {
    ShellSettings settings;
    const nlohmann::json config = JsonReader::read(configText);
    if (!config.is_object())
        return settings;
    const nlohmann::json app = config.value("app", nlohmann::json::object());
    if (!app.is_object())
        return settings;
    // Everything but the CA file comes from the "app" section; that one is read by
    // CoreServiceHosts from the full text.
    settings.update.serviceUrl = app.value("update_service", std::string());
    settings.update.salt = app.value("update_salt", std::string());
    settings.crashServiceUrl = app.value("crash_service", std::string());
    settings.familyPortalUrl = app.value("family_portal", std::string());
    settings.publicServiceRoot = app.value("public_service", std::string());
    settings.logServiceUrl = app.value("log_service", std::string());
    settings.webSite = app.value("web_site", std::string());
    settings.tlsCaFile = CoreServiceHosts::fromCoreConfig(configText).tlsCaFile;
    return settings;
}

// At each sign-in: a new kick-off may be reported and crash reports name the user; the log
// goes to the user's folder from now on (what waited since the start at once, then at every
// interval). A link that waited for the sign-in is opened by the chat side once the recent
// chats have loaded.
class AppDelegate::SignInObserver : public ISessionObserver {
  public:
    explicit SignInObserver(AppDelegate& delegate) : delegate_(delegate) {}
    void onSignedIn(const SignedIn&) override {
        // Re-arms the kick-off report, which the launch code's fallback route lets through once
        // until this is cleared.
        delegate_.kickedOff_ = false;
        if (delegate_.hooks_.currentUserName) {
            MaczuExceptionHandler::setCurrentUserName(delegate_.hooks_.currentUserName());
        }
        // Without the hook the id is 0, and the log is then left without a user folder.
        const int64_t user = delegate_.hooks_.currentUserId ? delegate_.hooks_.currentUserId() : 0;
        if (user > 0) {
            // The id is stored before the provider is installed and the flush is queued, so both
            // already find the new user.
            delegate_.logUser_->store(user);
            if (!delegate_.logUserProvided_) {
                delegate_.logUserProvided_ = true;
                // Installed once only; later sign-ins just change the number it reads. It holds
                // the shared counter and not the delegate, so a call from the log does not depend
                // on the delegate's lifetime.
                LogHelper::fileLogger().setUserIdProvider(
                    [signedIn = delegate_.logUser_] { return signedIn->load(); });
            }
            LogHelper::logQueue()->async([] {
                RollingFileLogger& log = LogHelper::fileLogger();
                log.prepareLogFileToWrite();
                log.flushLog();
            });
        }
    }
    void onSignedOut(const SignedOut&) override {
        // The session's last records still go to its user's folder.
        std::shared_ptr<std::atomic<int64_t>> user = delegate_.logUser_;
        // The reset to 0 is queued behind the flush in the same job. Clearing the id right here
        // could let the flush run without a user. The job owns a share of the counter, so it may
        // outlive the delegate.
        LogHelper::logQueue()->async([user] {
            LogHelper::fileLogger().flushLog();
            user->store(0);
        });
    }

  private:
    AppDelegate& delegate_;
};

AppDelegate::AppDelegate(Facade& facade, Hooks hooks) : facade_(facade), hooks_(std::move(hooks)) {}

// The observer keeps a reference to the delegate, so it must leave the hub before the delegate is
// gone. The provider is cleared only if this delegate installed it.
AppDelegate::~AppDelegate() {
    if (sessionObserver_)
        SessionEventHub::shared().removeObserver(sessionObserver_.get());
    if (logUserProvided_)
        LogHelper::fileLogger().setUserIdProvider(nullptr);
}

// Wraps work so that it is skipped once the delegate has been destroyed. The closure holds only a
// weak pointer to the delegate's token, so keeping the closure does not keep the token alive. Work
// that captures the delegate directly must go through here if others may run it later.
std::function<void()> AppDelegate::whileAlive(std::function<void()> work) const {
    return [alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (auto held = alive.lock())
            work();
    };
}

// The order matters: the configuration is read first, the crash handler follows as soon as it has
// its address and CA file, and the facade is loaded only when the routes, the session observer and
// the UI hooks are ready. Code added here has to come after whatever it uses.
void AppDelegate::applicationDidFinishLaunching() {
    // The desktop's focus moving to and from the application's windows.
    if (qGuiApp != nullptr && !stateWatcher_) {
        // The watcher is the context of the connection, so deleting it ends the calls into the
        // delegate. The check above keeps a second launch call from connecting twice and leaves
        // the step out when there is no GUI application.
        stateWatcher_ = std::make_unique<QObject>();
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, stateWatcher_.get(),
                         [this](Qt::ApplicationState state) {
                             // Inactive, hidden and suspended are all treated as resigning.
                             if (state == Qt::ApplicationActive)
                                 applicationDidBecomeActive();
                             else
                                 applicationDidResignActive();
                         });
    }
    // The crash handler comes first; it needs the upload address of the configuration.
    const std::string path = CoreConfig::path();
    const std::string config = CoreConfig::textAt(path);
    settings_ = ShellSettings::fromConfig(config);
    if (!settings_.tlsCaFile.empty()) {
        // Added to the system's authorities before the crash report's upload starts; the
        // checks themselves are never relaxed.
        CoreServiceHosts hosts;
        hosts.tlsCaFile = settings_.tlsCaFile;
        URLRequestOperation::setExtraCaFile(hosts.tlsCaFileFor(path));
    }
    CrashSettings crash;
    // The helper returns a file path, while the crash settings want the folder that contains it.
    crash.folder =
        std::filesystem::path(FileMangeHelper::getCrashFilePath()).parent_path().string();
    crash.serviceUrl = settings_.crashServiceUrl;
    setupExceptionHandler(crash);
    LogHelper::logWithLevel(1, "=======App Did Finish Launching=======");
    ZuBMConsoleService::sharedEntranceConsole().setupWithConfig(config, {});
    ZuServerManager::setCoreConfigPath(path);
    if (!settings_.publicServiceRoot.empty())
        ZUIMSPublicModule::setServiceRoot(settings_.publicServiceRoot);
    if (!settings_.logServiceUrl.empty())
        LogUpload::setLogServiceURL(settings_.logServiceUrl);
    UIManager::setOperatorWebSite(QString::fromStdString(settings_.webSite));
    // Only an https site with a host is added, and only its host is passed on; an empty or plain
    // http setting adds no cookie domain.
    if (const QUrl site(QString::fromStdString(settings_.webSite));
        site.scheme() == QLatin1String("https") && !site.host().isEmpty())
        ZUBMCookieHelper::addOperatorDomain(site.host().toStdString());
    // The text carries the update salt: the log gets where it came from and its size only.
    LogHelper::logWithLevelAndFormat(0, "core configuration %s (%zu bytes)", path.c_str(),
                                     config.size());

    NotificationRoutes routes;
    routes.kickOffCurrentUser = hooks_.kickOffCurrentUser;
    if (!routes.kickOffCurrentUser) {
        // Until a login manager takes the report: one kick-off event per session.
        routes.kickOffCurrentUser = [this](const Dictionary& data) {
            // exchange returns the earlier value, so of several reports, even from different
            // threads, only the first one publishes. The next sign-in resets the flag.
            if (!kickedOff_.exchange(true)) {
                SessionEventHub::shared().publish(SessionEvents::kickedOffFrom(data));
            }
        };
    }
    // A user message the core reported unread: the chat manager notifies and tells the lists.
    routes.userMessage = [this](const NotificationCenter::Notification& n) {
        auto chats = facade_.chatManager();
        auto message = n.userInfo.find("message");
        auto source = n.userInfo.find("source");
        // The pointer form of any_cast gives null for a value of another type instead of throwing,
        // so a badly filled notification is dropped.
        const auto* m = message != n.userInfo.end()
                            ? std::any_cast<ZuBMMessagePtr>(&message->second)
                            : nullptr;
        const auto* s = source != n.userInfo.end() ? std::any_cast<std::string>(&source->second)
                                                   : nullptr;
        // A missing source is tolerated and passed as an empty string; a missing message or chat
        // manager ends the route.
        if (chats && m)
            chats->handleUnreadMessage(*m, s ? *s : std::string());
    };
    routes.endCapture = [] { SnipManager::sharedInstance().endCapture(nullptr); };
    // A system message goes to the message centre, every other message to the chat manager.
    routes.isSystemMessage = [](const NotificationCenter::Notification& n) {
        auto message = n.userInfo.find("message");
        const auto* m = message != n.userInfo.end()
                            ? std::any_cast<ZuBMMessagePtr>(&message->second)
                            : nullptr;
        // Both the entry and the message pointer inside it may be null; either case counts as not
        // being a system message.
        return m && *m && (*m)->isSysMessage();
    };
    routes.systemMessage = hooks_.systemMessage;
    routes.restartSelf = [this](const std::string& text) {
        if (auto ui = facade_.uiManager())
            ui->restartSelf(text);
    };
    notificationDispatcher_ = std::make_unique<NotificationDispatcher>(std::move(routes));
    notificationDispatcher_->registerNotificationHandlers();

    sessionObserver_ = std::make_shared<SignInObserver>(*this);
    SessionEventHub::shared().addObserver(sessionObserver_);

    // Starts from the caller's UI hooks. Terminate, file clearing and update check are always
    // replaced, while the two below are filled in only where the caller left them empty.
    UIManagerHooks ui = hooks_.ui;
    // The UI manager lives on with the facade and runs its hooks from queued work: those of
    // the delegate do nothing once it is gone.
    ui.terminate = whileAlive([this] { terminate(); });
    ui.clearAllFileRequest = hooks_.clearAllFileRequest;
    if (!ui.isInMainWindow)
        ui.isInMainWindow = hooks_.isLogin;
    if (!ui.currentAccount)
        ui.currentAccount = hooks_.currentUserName;
    ui.checkUpdate = whileAlive([this] {
        const std::string version = Environment::versionNameForUpdateChecking().value_or("");
        const int64_t uid = hooks_.currentUserId ? hooks_.currentUserId() : 0;
        // The check may answer after the UI manager has gone, so it holds a weak pointer; the
        // finished view is then dropped with its unique_ptr.
        std::weak_ptr<UIManager> weak = facade_.uiManager();
        UpdateCheck::checkUpdate(
            settings_.update, version, uid,
            [weak](std::unique_ptr<CheckUpdateController> view) {
                if (auto manager = weak.lock())
                    manager->setUpdateView(std::move(view));
            },
            whileAlive([this] {
                if (hooks_.quit)
                    hooks_.quit();
            }));
    });
    // Takes the hooks by move, so they must be complete by now. The facadeLoaded hook runs only
    // after this, when the facade can be used.
    facade_.load(std::move(ui));
    if (hooks_.facadeLoaded)
        hooks_.facadeLoaded(facade_);
    HttpOperationLogger::sharedLogger().startLogging();
}

// A signed-in user's link goes straight to the decoding hook and is not stored. Otherwise the
// windows are shown and the link waits in the defaults file, which also lets it survive a restart.
void AppDelegate::handleURL(const std::string& link) {
    // A link may carry a session id or a sign-in token: only its host is logged.
    LogHelper::logWithLevel(1, "link handed over: " + linkForLog(link));
    if (hooks_.isLogin && hooks_.isLogin()) {
        if (hooks_.decodeWebUrlRequest)
            hooks_.decodeWebUrlRequest(link);
        return;
    }
    if (auto ui = facade_.uiManager())
        ui->showWindows();
    // An empty link erases the waiting one instead of storing an empty string.
    AppDefaults::setString(kPendingLinkKey,
                           link.empty() ? std::nullopt : std::optional<std::string>(link));
}

void AppDelegate::applicationDidBecomeActive() {
    LogHelper::logWithLevel(0, "applicationDidBecomeActive");
    // During a screen capture the application is neither reported as active nor is the current
    // chat brought up, which would disturb the capture.
    if (hooks_.isCapturing && hooks_.isCapturing()) {
        LogHelper::logWithLevel(1, "applicationDidBecomeActive 截图中");
        return;
    }
    if (hooks_.setIsApplicationActive)
        hooks_.setIsApplicationActive(true);
    if (auto ui = facade_.uiManager())
        ui->activeCurrentChat();
}

void AppDelegate::applicationDidResignActive() {
    if (auto ui = facade_.uiManager())
        ui->isHidden = true;
    if (hooks_.setIsApplicationActive)
        hooks_.setIsApplicationActive(false);
}

void AppDelegate::applicationShouldHandleReopen() {
    if (auto ui = facade_.uiManager())
        ui->reopenApp();
}

// Returns whether the application may quit. The question is asked only while a file transfer runs,
// the user is signed in and the main chat window exists; in all other cases the answer is yes at
// once.
bool AppDelegate::applicationShouldTerminate() {
    const bool transfer = hooks_.hasFileTransferInProgress && hooks_.hasFileTransferInProgress();
    const auto ui = facade_.uiManager();
    if (transfer && hooks_.isLogin && hooks_.isLogin() && ui && ui->mainChatWindow() != nullptr) {
        // A hook may replace the built-in alert. With the alert, any result other than the
        // alternate button, which is Cancel here, means quit.
        const bool quit = hooks_.askQuitDuringTransfer
                              ? hooks_.askQuitDuringTransfer()
                              : ui::Alert::runModal({ui::localized("appDelegate_question"),
                                                     ui::localized("appDelegate_quitButton"),
                                                     ui::localized("appDelegate_cancelButton"),
                                                     {},
                                                     {}},
                                                    ui->mainChatWindow()) !=
                                    ui::kAlertAlternateReturn;
        if (!quit)
            return false;
        // Transfers are cleared only after the user agreed; refusing leaves them running.
        if (hooks_.clearAllFileRequest)
            hooks_.clearAllFileRequest();
    }
    return true;
}

// The polite way out, offered to the UI manager: it may be refused by the user, and it only asks
// the quit hook. The cleanup itself is done in appWillTerminate.
void AppDelegate::terminate() {
    if (!applicationShouldTerminate())
        return;
    if (hooks_.quit)
        hooks_.quit();
}

void AppDelegate::appWillTerminate() {
    if (terminated_)
        return;
    // Set before the cleanup starts, so a second call, even one made from within the cleanup,
    // returns at once.
    terminated_ = true;
    LogHelper::synclogWithLevel(1, "开始退出Zu");
    // The steady clock keeps the measured time right if the system time is changed meanwhile.
    const auto start = std::chrono::steady_clock::now();
    // Done before the session is cleared, so the routes are not used on a session being taken
    // apart. The dispatcher is null if the launch never got that far.
    if (notificationDispatcher_)
        notificationDispatcher_->unregisterNotificationHandlers();
    LogHelper::synclogWithLevel(1, "notification handlers unregistered");
    facade_.clearSesion(hooks_.logout);
    // A password still being saved is let finish (the keychain gives up on its own after 20 s):
    // the process must not end under it.
    if (!ZuServerManager::waitForSavedAccounts(std::chrono::seconds(5)))
        LogHelper::synclogWithLevel(2, "a saved account was still being written at the exit");
    // Nor under a version check still asking its service: it is cancelled.
    if (!UpdateCheck::stopRunningChecks(std::chrono::seconds(5)))
        LogHelper::synclogWithLevel(2, "a version check was still running at the exit");
    // Comes after both waits, which together can hold the exit for about ten seconds, five for
    // each. Running out of time is only logged and does not stop the exit.
    ZuBMConsoleService::sharedEntranceConsole().shutdown();
    LogHelper::synclogWithLevel(1, "entrance console shut down");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LogHelper::synclogWithLevelAndTag(1, "", "终于退出了,耗时:%.3fs", seconds);
}

}  // namespace quenda::app
