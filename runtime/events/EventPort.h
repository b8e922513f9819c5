#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/events/IEventDispatcher.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/IResourceHost.h"

namespace quenda {

// One kind of event of one owner. Listeners are held strongly, in insertion order (the same
// listener may stand more than once); the owner is held weakly. Only the owner fires its port,
// through the static fireEvent(port, sender, data), so listeners always receive the owner as
// the event object.
//
// Firing copies the list under the port's lock and calls the listeners on the firing thread
// with no lock held: a listener may add, remove, bind or fire in turn. Changes made during a
// firing take effect from the next one. A listener's exception is not caught here. A firing is
// counted before it copies the list: who binds a listener and then reads firingsBegun() knows
// whether a firing that will not call that listener has begun.
//
// The owner must already be held by a shared_ptr when its ports are made (create them in the
// owner's factory, not in its constructor).
class EventPort : public IEventSource,
                  public IEventDispatcher,
                  public std::enable_shared_from_this<EventPort> {
  public:
    template <typename T>
    static std::shared_ptr<EventPort> create(const std::shared_ptr<T>& owner) {
        return createWithOwner(toEventObject(owner));
    }
    static std::shared_ptr<EventPort> createWithOwner(const EventObject& owner);

    // Fires the port only when it is a dispatcher whose owner is this very sender; otherwise
    // (also for a null port) it does nothing.
    template <typename T>
    static void fireEvent(const std::shared_ptr<IEventSource>& port,
                          const std::shared_ptr<T>& sender, const std::any& data) {
        fireEventBySender(port, toEventObject(sender), data);
    }
    static void fireEventBySender(const std::shared_ptr<IEventSource>& port,
                                  const EventObject& sender, const std::any& data);

    std::shared_ptr<IEventListener> addEventListener(
        const std::shared_ptr<IEventListener>& listener) override;
    std::shared_ptr<IEventListener> removeEventListener(
        const std::shared_ptr<IEventListener>& listener) override;
    std::shared_ptr<IEventListener> bindEventListener(
        const std::shared_ptr<IEventListener>& listener, IResourceHost* host) override;
    std::shared_ptr<IEventListener> bindEventListener(
        const std::shared_ptr<IEventListener>& listener,
        const std::shared_ptr<IResourceHost>& host) {
        return bindEventListener(listener, host.get());
    }
    void removeAllListener() override;

    void fireEvent(const EventObject& event) override;
    void fireEvent(const EventObject& event, const std::any& data) override;
    EventObject owner() const override;

    // The listeners now on the port, in order (a copy).
    std::vector<std::shared_ptr<IEventListener>> listeners() const;
    // How many firings have begun (counted before their listeners are called).
    uint64_t firingsBegun() const { return firingsBegun_.load(); }

    explicit EventPort(const EventObject& owner);

  private:
    const std::weak_ptr<void> owner_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<IEventListener>> listeners_;
    std::atomic<uint64_t> firingsBegun_{0};  // raised under mutex_
};

using EventPortPtr = std::shared_ptr<EventPort>;

}  // namespace quenda
