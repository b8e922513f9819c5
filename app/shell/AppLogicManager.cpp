/*
 * Counts how often the signed-in user's data has to be loaded: after a sign-in, when the presence
 * leaves offline, or on a direct call. The manager's public handlers forward to the same observer
 * that the event hub calls, so both routes end in one atomic counter.
 */
#include "app/shell/AppLogicManager.h"

#include "runtime/log/LogHelper.h"

namespace quenda::app {

// Observes the session and keeps the count, so that an event in flight on another thread never
// reaches a manager that is gone.
class AppLogicManager::Events : public ISessionObserver {
  public:
    void onSignedIn(const SignedIn&) override { load(); }
    void onPresenceChanged(const PresenceChanged& change) override {
        LogHelper::logWithLevelAndFormat(1, "登录状态变化: from %lld to %lld",
                                         static_cast<long long>(change.previous),
                                         static_cast<long long>(change.current));
        // Offline to another status adds one load; a change between two other statuses, or into
        // offline, is only logged.
        if (change.previous == SessionEvents::kStatusOffline &&
            change.current != SessionEvents::kStatusOffline) {
            load();
        }
    }
    void load() { ++loads; }
    std::atomic<int> loads{0};
};

AppLogicManager::AppLogicManager(SessionEventHub& events)
    : events_(events), observer_(std::make_shared<Events>()) {
    events_.addObserver(observer_);
}

AppLogicManager::~AppLogicManager() {
    events_.removeObserver(observer_.get());
}

void AppLogicManager::onLoginEventHandler() {
    // An empty SignedIn is enough here, since the observer does not read the event.
    observer_->onSignedIn(SignedIn{});
}

void AppLogicManager::onStatusChangeEventHandler(const PresenceChanged& change) {
    observer_->onPresenceChanged(change);
}

void AppLogicManager::loadDataForCurrentUser() {
    observer_->load();
}

int AppLogicManager::loadCount() const {
    return observer_->loads;
}

}  // namespace quenda::app
