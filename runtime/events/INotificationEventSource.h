#pragma once

#include "platform/foundation/NotificationCenter.h"

namespace quenda {

// Observers of one event object, registered with the default notification centre.
class INotificationEventSource {
  public:
    virtual ~INotificationEventSource() = default;
    // `observer` identifies the registration for removeEventObserver.
    virtual void addEventObserver(const void* observer, NotificationCenter::Handler handler) = 0;
    virtual void removeEventObserver(const void* observer) = 0;
};

}  // namespace quenda
