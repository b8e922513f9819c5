#pragma once

#include <QString>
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
        std::function<void(const Dictionary&)> kickOffCurrentUser;
        // Ends the process (the platform's quit); the shutdown sequence runs from the quit.
        std::function<void()> quit;
        // Asked to ask the user before quitting during a transfer; true: quit.
        std::function<bool()> askQuitDuringTransfer;
    };

    AppDelegate(Facade& facade, Hooks hooks);
    ~AppDelegate();

    // The core configuration file: $QUENDA_CORE_CONFIG, else "zucore.cfg" beside the program.
    static std::string configPath();
    // The file's text with "%IM_VERSION%" replaced by the version in server format; empty when
    // the file cannot be read.
    static std::string configsOfZuCore(const std::string& path);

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

    const ShellSettings& settings() const { return settings_; }
    NotificationDispatcher* notificationDispatcher() const { return notificationDispatcher_.get(); }

  private:
    void openPendingLink();

    Facade& facade_;
    Hooks hooks_;
    ShellSettings settings_;
    std::unique_ptr<NotificationDispatcher> notificationDispatcher_;
    bool terminated_ = false;
};

}  // namespace quenda::app
