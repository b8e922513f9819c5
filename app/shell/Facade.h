#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/shell/UIManager.h"

namespace quenda {
class IZuBMEmoticons;
}

namespace quenda::app {

class AppLogicManager;
class ChatManager;
class CloudFileManager;
class CoreSessionEvents;
class IHistoryService;
struct ChatPageSupply;
class INavigator;
class SessionServices;

// The application's entry to everything that outlives a window: the UI manager, the
// application logic manager and the signed-in user's services.
class Facade {
  public:
    static Facade& sharedInstance();

    Facade();
    ~Facade();

    // Creates the UI manager, loads the core (and carries its session events to the shell),
    // creates the cloud-file manager, the chat manager and the application logic manager and
    // loads the UI manager (tray item, sign-in window), in this order.
    void load(UIManagerHooks hooks);
    // Closes the windows, clears the core's session, signs out (`logout`), resets the core.
    void clearSesion(const std::function<void()>& logout = nullptr);

    std::shared_ptr<UIManager> uiManager() const { return uiManager_; }
    AppLogicManager* appLogicManager() const { return appLogicManager_.get(); }
    // Every cloud-file transfer of the run; made in load() right after the core, kept to the end.
    std::shared_ptr<CloudFileManager> cloudFileManager() const { return cloudFileManager_; }
    // The signed-in user's services, built at the sign-in and dropped at the sign-out (null
    // meanwhile). Any thread.
    std::shared_ptr<SessionServices> sessionServices() const;
    // The chat manager, made by `load` after the core; lives until the process ends.
    std::shared_ptr<ChatManager> chatManager() const { return chatManager_; }
    // The window operations over the UI manager and the chat manager, for the install
    // functions to hand to the windows they make. Made with the facade; does nothing before
    // `load`.
    std::shared_ptr<INavigator> navigator() const { return navigator_; }

  private:
    class SessionLifetime;

    std::shared_ptr<UIManager> uiManager_;
    std::shared_ptr<CloudFileManager> cloudFileManager_;
    std::unique_ptr<AppLogicManager> appLogicManager_;
    std::unique_ptr<CoreSessionEvents> coreEvents_;
    std::shared_ptr<ChatManager> chatManager_;
    mutable std::mutex sessionMutex_;
    std::shared_ptr<SessionServices> session_;
    std::shared_ptr<SessionLifetime> sessionObserver_;
    std::shared_ptr<INavigator> navigator_;
};

// The signed-in user's emoticon sets (the utility console's emoticon manager), looked up afresh
// at each call (null while nobody is signed in): where the custom emoticons come from.
std::shared_ptr<IZuBMEmoticons> sessionEmoticons();
// The signed-in user's history, looked up afresh at each call (null while nobody is signed in):
// the history windows' provider.
std::shared_ptr<IHistoryService> sessionHistory();
// What the chat pages take from the application: the facade's cloud-file transfers and the
// link host of the core's configuration ("internal_tool_host" in its "app" section).
ChatPageSupply chatPageSupply();

}  // namespace quenda::app
