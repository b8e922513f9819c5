#pragma once

#include <memory>

#include "runtime/events/INotificationEventDispatcher.h"
#include "runtime/events/INotificationEventSource.h"
#include "runtime/base/WeakMethod.h"

namespace quenda {

// An event carried through the default notification centre as "EVENT_NOTIFICATION" with this
// event object as sender, so an observer hears only the event object it registered with.
// Delivery happens on the posting thread.
class NotificationEvent : public INotificationEventSource, public INotificationEventDispatcher {
  public:
    static constexpr const char* kNotificationName = "EVENT_NOTIFICATION";

    template <typename T>
    static std::shared_ptr<NotificationEvent> create(const std::shared_ptr<T>& owner) {
        return std::make_shared<NotificationEvent>(toEventObject(owner));
    }
    explicit NotificationEvent(const EventObject& owner)
        : owner_(owner), ownerAddress_(owner.get()) {}

    void addEventObserver(const void* observer, NotificationCenter::Handler handler) override;
    // Registers a method of the observer; it is not called once the observer is gone.
    template <typename T>
    void addEventObserver(const std::shared_ptr<T>& observer,
                          void (T::*selector)(const NotificationCenter::Notification&)) {
        WeakMethod<void(const NotificationCenter::Notification&)> method(selector, observer);
        addEventObserver(static_cast<const void*>(observer.get()),
                         [method](const NotificationCenter::Notification& n) { method(n); });
    }
    void removeEventObserver(const void* observer) override;

    void fireEvent() override;
    void fireEventWithData(const Dictionary& data) override;
    EventObject owner() const override { return owner_.lock(); }
    // Whether the owner is alive and is the object at `address` (see eventObjectAddress), asked
    // without taking a reference to it (an event that fires for every message asks every time).
    bool isOwnedBy(const void* address) const {
        return address != nullptr && address == ownerAddress_ && !owner_.expired();
    }

  private:
    const std::weak_ptr<void> owner_;
    const void* const ownerAddress_;
};

}  // namespace quenda
