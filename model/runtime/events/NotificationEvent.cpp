/*
 * Routes observers and firings through the default notification center, using one notification
 * name and this object as the sender, so observers added here are tied to this event object.
 */
#include "model/runtime/events/NotificationEvent.h"

namespace quenda {

void NotificationEvent::addEventObserver(const void* observer,
                                         NotificationCenter::Handler handler) {
    NotificationCenter::defaultCenter().addObserver(observer, kNotificationName, this,
                                                    std::move(handler));
}

void NotificationEvent::removeEventObserver(const void* observer) {
    // Passes the same name and sender as the registration did, aiming the removal at this event.
    NotificationCenter::defaultCenter().removeObserver(observer, kNotificationName, this);
}

void NotificationEvent::fireEvent() {
    NotificationCenter::defaultCenter().post(kNotificationName, this);
}

void NotificationEvent::fireEventWithData(const Dictionary& data) {
    NotificationCenter::defaultCenter().post(kNotificationName, this, data);
}

}  // namespace quenda
