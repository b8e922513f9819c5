#include "app/kernel/SessionEvents.h"

#include <algorithm>

namespace quenda::app {

SessionEventHub& SessionEventHub::shared() {
    static SessionEventHub* hub = new SessionEventHub();  // lives until the process ends
    return *hub;
}

void SessionEventHub::addObserver(const std::shared_ptr<ISessionObserver>& observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
}

void SessionEventHub::removeObserver(const ISessionObserver* observer) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [observer](const std::weak_ptr<ISessionObserver>& weak) {
        auto held = weak.lock();
        return !held || held.get() == observer;
    });
}

}  // namespace quenda::app
