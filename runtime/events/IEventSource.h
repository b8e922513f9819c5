#pragma once

#include <memory>

#include "runtime/events/IEventListener.h"

namespace quenda {

class IResourceHost;

// Where listeners add themselves. Each operation answers the listener it was given, so a caller
// can finish a listener after binding it.
class IEventSource {
  public:
    virtual ~IEventSource() = default;
    virtual std::shared_ptr<IEventListener> addEventListener(
        const std::shared_ptr<IEventListener>& listener) = 0;
    virtual std::shared_ptr<IEventListener> removeEventListener(
        const std::shared_ptr<IEventListener>& listener) = 0;
    // Adds the listener and records the binding with the host (which need not outlive it);
    // with a null host the listener stays until removed.
    virtual std::shared_ptr<IEventListener> bindEventListener(
        const std::shared_ptr<IEventListener>& listener, IResourceHost* host) = 0;
    virtual void removeAllListener() = 0;
};

}  // namespace quenda
