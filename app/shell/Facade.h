#pragma once

#include <functional>
#include <memory>

#include "app/shell/UIManager.h"

namespace quenda {
class BaseManager;
}

namespace quenda::app {

class AppLogicManager;
class CoreSessionEvents;

// The application's entry to everything that outlives a window: the UI manager, the
// application logic manager and, by forwarding, the core's managers (asked afresh each time).
class Facade {
  public:
    static Facade& sharedInstance();

    Facade();
    ~Facade();

    // Creates the UI manager, loads the core (and carries its session events to the shell),
    // creates the application logic manager and loads the UI manager (tray item, sign-in
    // window), in this order.
    void load(UIManagerHooks hooks);
    // Closes the windows, clears the core's session, signs out (`logout`), resets the core.
    void clearSesion(const std::function<void()>& logout = nullptr);

    std::shared_ptr<UIManager> uiManager() const { return uiManager_; }
    AppLogicManager* appLogicManager() const { return appLogicManager_.get(); }
    // The core's managers, asked afresh on every call (null before the core is loaded and after
    // the session was cleared).
    std::shared_ptr<BaseManager> loginManager() const;
    std::shared_ptr<BaseManager> personManager() const;
    std::shared_ptr<BaseManager> userManager() const;
    std::shared_ptr<BaseManager> groupManager() const;
    std::shared_ptr<BaseManager> topicManager() const;
    std::shared_ptr<BaseManager> publicAccountManager() const;
    std::shared_ptr<BaseManager> staffManager() const;
    std::shared_ptr<BaseManager> conversationManager() const;
    std::shared_ptr<BaseManager> messageMananger() const;
    std::shared_ptr<BaseManager> mediaManager() const;
    std::shared_ptr<BaseManager> utilityManager() const;

  private:
    std::shared_ptr<UIManager> uiManager_;
    std::unique_ptr<AppLogicManager> appLogicManager_;
    std::unique_ptr<CoreSessionEvents> coreEvents_;
};

}  // namespace quenda::app
