#pragma once

#include <functional>
#include <memory>

#include "app/shell/UIManager.h"

namespace quenda {
class BaseManager;
}

namespace quenda::app {

class AppLogicManager;

// The application's entry to everything that outlives a window: the UI manager, the
// application logic manager and, by forwarding, the core's managers (asked afresh each time).
class Facade {
  public:
    static Facade& sharedInstance();

    Facade();
    ~Facade();

    // Creates the UI manager, loads the core, creates the application logic manager and loads
    // the UI manager (tray item, sign-in window), in this order.
    void load(UIManagerHooks hooks);
    // Closes the windows, clears the core's session, signs out (`logout`), resets the core.
    void clearSesion(const std::function<void()>& logout = nullptr);

    std::shared_ptr<UIManager> uiManager() const { return uiManager_; }
    AppLogicManager* appLogicManager() const { return appLogicManager_.get(); }
    std::shared_ptr<BaseManager> loginManager() const;

  private:
    std::shared_ptr<UIManager> uiManager_;
    std::unique_ptr<AppLogicManager> appLogicManager_;
};

}  // namespace quenda::app
