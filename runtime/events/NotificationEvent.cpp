#include "runtime/events/NotificationEvent.h"

namespace quenda {
namespace {

// The notification's name as the centre takes it, made once rather than at every post (a busy
// event fires for every message).
const std::string& notificationEventName() {
    static const std::string* name = new std::string(NotificationEvent::kNotificationName);
    return *name;
}

}  // namespace

void NotificationEvent::addEventObserver(const void* observer,
                                         NotificationCenter::Handler handler) {
    NotificationCenter::defaultCenter().addObserver(observer, kNotificationName, this,
                                                    std::move(handler));
}

void NotificationEvent::removeEventObserver(const void* observer) {
    NotificationCenter::defaultCenter().removeObserver(observer, kNotificationName, this);
}

void NotificationEvent::fireEvent() {
    NotificationCenter::defaultCenter().post(notificationEventName(), this);
}

void NotificationEvent::fireEventWithData(const Dictionary& data) {
    NotificationCenter::defaultCenter().post(notificationEventName(), this, data);
}

}  // namespace quenda
