#pragma once

#include <memory>

#include "runtime/events/IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/IResource.h"

namespace quenda {

// The record of one binding of a listener to a port, kept by the binding's host. It keeps
// neither alive; ending it takes the listener off the port when both still exist.
class EventResource : public IResource {
  public:
    EventResource(const std::weak_ptr<IEventSource>& source,
                  const std::weak_ptr<IEventListener>& listener)
        : source_(source), listener_(listener) {}

    void onDestroy() override;

  private:
    const std::weak_ptr<IEventSource> source_;
    const std::weak_ptr<IEventListener> listener_;
};

}  // namespace quenda
