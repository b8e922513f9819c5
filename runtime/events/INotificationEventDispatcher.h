/*
 * Fires an event, with or without a dictionary of data, and answers the object that owns the
 * event.
 */
#pragma once

#include "runtime/events/EventObject.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class INotificationEventDispatcher {
  public:
    virtual ~INotificationEventDispatcher() = default;
    virtual void fireEvent() = 0;
    virtual void fireEventWithData(const Dictionary& data) = 0;
    virtual EventObject owner() const = 0;
};

}  // namespace quenda
