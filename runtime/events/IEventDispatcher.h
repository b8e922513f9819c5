#pragma once

#include <any>

#include "runtime/events/EventObject.h"

namespace quenda {

class IEventDispatcher {
  public:
    virtual ~IEventDispatcher() = default;
    virtual void fireEvent(const EventObject& event) = 0;
    virtual void fireEvent(const EventObject& event, const std::any& data) = 0;
    // The owning object, or null once it is gone.
    virtual EventObject owner() const = 0;
};

}  // namespace quenda
