#pragma once

#include <any>

#include "runtime/events/EventObject.h"

namespace quenda {

// Hears the firings of the ports it stands on, on the firing thread.
class IEventListener {
  public:
    virtual ~IEventListener() = default;
    virtual void processEvent(const EventObject& event, const std::any& data) = 0;
};

}  // namespace quenda
