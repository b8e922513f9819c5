/*
 * Keeps an ordered list of listeners for one owner and passes fired events to them. The mutex
 * guards the list, while listeners are called on a snapshot with the mutex released. Binding with
 * a host also registers an EventResource, whose onDestroy removes the listener again.
 */
#include "runtime/events/EventPort.h"

#include <algorithm>

#include "runtime/events/EventResource.h"

namespace quenda {

EventPort::EventPort(const EventObject& owner) : owner_(owner) {}

std::shared_ptr<EventPort> EventPort::createWithOwner(const EventObject& owner) {
    return std::make_shared<EventPort>(owner);
}

// Fires only when the sender is the port's living owner, compared by address. A null sender is
// refused first, as it would otherwise equal the null that owner() gives for an owner that is
// gone.
void EventPort::fireEventBySender(const std::shared_ptr<IEventSource>& port,
                                  const EventObject& sender, const std::any& data) {
    auto dispatcher = std::dynamic_pointer_cast<IEventDispatcher>(port);
    if (!dispatcher || !sender) {
        return;
    }
    EventObject owner = dispatcher->owner();
    if (owner.get() != sender.get()) {
        return;
    }
    dispatcher->fireEvent(sender, data);
}

std::shared_ptr<IEventListener> EventPort::addEventListener(
    const std::shared_ptr<IEventListener>& listener) {
    if (!listener) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    // Duplicates are kept: a listener added twice is called twice for each event.
    listeners_.push_back(listener);
    return listener;
}

std::shared_ptr<IEventListener> EventPort::removeEventListener(
    const std::shared_ptr<IEventListener>& listener) {
    if (!listener) {
        return nullptr;
    }
    std::vector<std::shared_ptr<IEventListener>> removed;  // released after the lock
    {
        std::lock_guard lock(mutex_);
        // Takes out every entry of this listener and keeps the others in order.
        auto it = std::stable_partition(listeners_.begin(), listeners_.end(),
                                        [&](const auto& l) { return l != listener; });
        removed.assign(std::make_move_iterator(it), std::make_move_iterator(listeners_.end()));
        listeners_.erase(it, listeners_.end());
    }
    return listener;
}

std::shared_ptr<IEventListener> EventPort::bindEventListener(
    const std::shared_ptr<IEventListener>& listener, IResourceHost* host) {
    if (!addEventListener(listener)) {
        return nullptr;
    }
    // shared_from_this needs a port held by a shared_ptr, as createWithOwner returns it; otherwise
    // it throws, with the listener already added.
    if (host != nullptr) {
        host->addResource(std::make_shared<EventResource>(
            std::static_pointer_cast<IEventSource>(shared_from_this()), listener));
    }
    return listener;
}

void EventPort::removeAllListener() {
    std::vector<std::shared_ptr<IEventListener>> removed;  // released after the lock
    {
        std::lock_guard lock(mutex_);
        removed.swap(listeners_);
    }
}

void EventPort::fireEvent(const EventObject& event) {
    fireEvent(event, std::any());
}

void EventPort::fireEvent(const EventObject& event, const std::any& data) {
    std::vector<std::shared_ptr<IEventListener>> copy;
    {
        std::lock_guard lock(mutex_);
        ++firingsBegun_;
        // Listeners may add or remove listeners while being called. One removed during a firing is
        // still called in that firing, and one added waits for the next.
        copy = listeners_;
    }
    for (const auto& listener : copy) {
        listener->processEvent(event, data);
    }
}

EventObject EventPort::owner() const {
    return owner_.lock();
}

std::vector<std::shared_ptr<IEventListener>> EventPort::listeners() const {
    std::lock_guard lock(mutex_);
    return listeners_;
}

// Holds both sides weakly, so there is nothing to undo when either is already gone. Otherwise it
// removes every entry of the listener, including those added by other calls.
void EventResource::onDestroy() {
    auto source = source_.lock();
    auto listener = listener_.lock();
    if (source && listener) {
        source->removeEventListener(listener);
    }
}

}  // namespace quenda
