/*
 * Keeps the hub's weak lists of observers and typed listeners behind one mutex. Publishing works
 * on copies taken under the lock, so handlers run without it and may add or remove others.
 */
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
    // Expired entries go too, so an observer already being destroyed is also dropped.
    std::erase_if(observers_, [observer](const std::weak_ptr<ISessionObserver>& weak) {
        auto held = weak.lock();
        return !held || held.get() == observer;
    });
}

void SessionEventHub::add(const std::shared_ptr<Listener>& listener) {
    std::lock_guard lock(mutex_);
    // Listeners have no remove call; entries of released tokens are cleared at the next add.
    std::erase_if(listeners_, [](const std::weak_ptr<Listener>& weak) { return weak.expired(); });
    listeners_.push_back(listener);
}

std::vector<std::shared_ptr<SessionEventHub::Listener>> SessionEventHub::listenersOf(
    std::type_index type) {
    std::vector<std::shared_ptr<Listener>> found;
    std::lock_guard lock(mutex_);
    for (const auto& weak : listeners_) {
        // The strong reference keeps a listener alive through its call.
        if (auto listener = weak.lock(); listener && listener->type == type)
            found.push_back(std::move(listener));
    }
    return found;
}

}  // namespace quenda::app
