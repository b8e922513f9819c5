#pragma once

#include <any>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"

namespace quenda {
class IResourceHost;
}  // namespace quenda

namespace quenda::app {

// Hears a port whose firings carry a `T`: the handler gets each firing's payload as a `T`, on
// the firing thread; a firing that carries anything else is not handed on. The listener is
// bound to the host, so it ends with the host (a null host keeps it as long as the port). A null
// port binds nothing.
template <class T>
void bindTyped(const std::shared_ptr<IEventSource>& port, std::function<void(const T&)> handler,
               IResourceHost* host) {
    if (!port)
        return;
    port->bindEventListener(
        Block_IEventListener::create(
            [handler = std::move(handler)](const EventObject&, const std::any& data) {
                if (const auto* payload = std::any_cast<T>(&data))
                    handler(*payload);
            }),
        host);
}

}  // namespace quenda::app
