#pragma once

#include <atomic>
#include <memory>

#include "app/kernel/SessionEvents.h"

namespace quenda::app {

// Runs the per-user loading hook whenever the signed-in user's data is available again: after
// a sign-in and when the presence comes back from offline; logs every presence change.
class AppLogicManager {
  public:
    explicit AppLogicManager(SessionEventHub& events = SessionEventHub::shared());
    ~AppLogicManager();
    AppLogicManager(const AppLogicManager&) = delete;
    AppLogicManager& operator=(const AppLogicManager&) = delete;

    void onLoginEventHandler();
    void onStatusChangeEventHandler(const PresenceChanged& change);
    // The per-user loading hook (runs on the event's thread).
    void loadDataForCurrentUser();
    int loadCount() const;

  private:
    class Events;
    SessionEventHub& events_;
    std::shared_ptr<Events> observer_;
};

}  // namespace quenda::app
