#pragma once

#include <atomic>
#include <functional>

#include "platform/foundation/Dictionary.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda::app {

// Runs the per-user loading hook whenever the signed-in user's data is available again: after
// a sign-in and when the status comes back from offline; logs every status change.
class AppLogicManager {
  public:
    explicit AppLogicManager(NotificationCenter& center = NotificationCenter::defaultCenter());
    ~AppLogicManager();
    AppLogicManager(const AppLogicManager&) = delete;
    AppLogicManager& operator=(const AppLogicManager&) = delete;

    void onLoginEventHandler();
    void onStatusChangeEventHandler(const Dictionary* data);
    // The per-user loading hook (runs on the event's thread).
    void loadDataForCurrentUser();
    int loadCount() const { return loads_; }

  private:
    NotificationCenter& center_;
    std::atomic<int> loads_{0};
};

}  // namespace quenda::app
