#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/NotificationDispatcher.h"
#include "app/shell/UIManager.h"
#include "app/shell/UpdateCheck.h"

namespace quenda::app {

class Facade;
class SingleInstance;

// The application's own settings, read from the "app" object of the configuration text.
struct ShellSettings {
    UpdateCheck::Settings update;
    // Base URL of the crash-report service ("<base>/dump.php"); empty: reports stay on disk.
    std::string crashServiceUrl;
    // The organisation's intranet portal, opened once a day after sign-in when enabled.
    std::string familyPortalUrl;
    // The public-account service root ("https://host/"); empty: the core's default.
    std::string publicServiceRoot;
    // The log service ("https://host[:port]") that takes connection reports; empty: reports
    // stay on disk.
    std::string logServiceUrl;
    // A PEM file of authorities the HTTPS exchanges trust beside the system's (a test peer's
    // own certificate); relative to the configuration file's folder; empty: none.
    std::string tlsCaFile;
    // The operator's web site ("https://host"): the credits exchange and mail-binding pages;
    // its host is one of the operator's (it gets the session cookies). Empty: those pages do
    // not open.
    std::string webSite;

    static ShellSettings fromConfig(const std::string& configText);
};

// The application's start-up, links and termination.
class AppDelegate {
  public:
    // Seams to the parts of the core and the UI that other pieces build; empty ones do
    // nothing (no user signed in, no transfer running).
    struct Hooks {
        std::function<bool()> isLogin;
        std::function<bool()> hasFileTransferInProgress;
        std::function<void()> clearAllFileRequest;
        // Opens what a link of the application's scheme names (signed in).
        std::function<void(const std::string&)> decodeWebUrlRequest;
        std::function<int64_t()> currentUserId;
        // The signed-in account's name (written into crash reports).
        std::function<std::string()> currentUserName;
        std::function<void()> logout;
        // Tells the login manager of a kick-off; by default the shell publishes the kick-off
        // itself, once per session (until the next sign-in).
        std::function<void(const Dictionary&)> kickOffCurrentUser;
        // The application became active or inactive (the conversation manager's flag).
        std::function<void(bool)> setIsApplicationActive;
        // A screen capture covers the screen.
        std::function<bool()> isCapturing;
        // The intranet portal is enabled for this user (the utility manager's setting).
        std::function<bool()> familyEnable;
        // Ends the process (the platform's quit); the shutdown sequence runs from the quit.
        std::function<void()> quit;
        // Asks the user before quitting during a transfer; true: quit. Empty (as the
        // application leaves it): the delegate asks with its own alert.
        std::function<bool()> askQuitDuringTransfer;
        // A new system message of the core (the notification's "message" is one): the message
        // centre stores it. Runs on the posting thread.
        std::function<void(const NotificationCenter::Notification&)> systemMessage;
        // The application facade was loaded (its chat manager exists).
        std::function<void(Facade&)> facadeLoaded;
        // The UI manager's seams; the delegate fills termination, transfers and the update
        // check itself, and takes `isInMainWindow` from `isLogin` when it is left empty.
        UIManagerHooks ui;
    };

    AppDelegate(Facade& facade, Hooks hooks);
    ~AppDelegate();

    // The start-up sequence.
    void applicationDidFinishLaunching();
    // A link from the desktop or from a second process.
    void handleURL(const std::string& link);
    // The quit question; true when the quit may go ahead.
    bool applicationShouldTerminate();
    // Asks, then quits.
    void terminate();
    // The shutdown sequence (runs once).
    void appWillTerminate();
    // The application came to the front or went to the background.
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    // Started again without a link (the launcher clicked while running).
    void applicationShouldHandleReopen();

    // The hooks as the delegate runs with them (its own fills in).
    const Hooks& hooks() const { return hooks_; }
    const ShellSettings& settings() const { return settings_; }
    NotificationDispatcher* notificationDispatcher() const { return notificationDispatcher_.get(); }

  private:
    class SignInObserver;

    // `work` as a callback that does nothing once the delegate is gone: for what the delegate
    // hands to parts that outlive it. Called on the GUI thread, where the delegate also ends.
    std::function<void()> whileAlive(std::function<void()> work) const;

    Facade& facade_;
    Hooks hooks_;
    ShellSettings settings_;
    std::unique_ptr<NotificationDispatcher> notificationDispatcher_;
    // Follows the application's active state (Qt's applicationStateChanged).
    std::unique_ptr<QObject> stateWatcher_;
    bool terminated_ = false;
    std::atomic<bool> kickedOff_{false};
    std::shared_ptr<SignInObserver> sessionObserver_;
    // The signed-in user the log writes for (0: nobody), read by the log on its own threads.
    std::shared_ptr<std::atomic<int64_t>> logUser_ = std::make_shared<std::atomic<int64_t>>(0);
    bool logUserProvided_ = false;
    // Held by the delegate alone; its callbacks in the UI manager's hooks (which live on with
    // the facade) and in a version check's answer reach the delegate only while it is held.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quenda::app
