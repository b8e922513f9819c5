#pragma once

#include <QObject>
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quenda {
class IEventSource;
class ResourceHost;
}  // namespace quenda

namespace quenda::app {

// Binds `handler` to the port with `host` as the binding's host; the handler runs on the main
// thread, and only while `guard` lives. A null port binds nothing.
void bindOnMain(const std::shared_ptr<IEventSource>& port, ResourceHost& host, QObject* guard,
                std::function<void(const std::any& data)> handler);
// As bindOnMain, but the handler runs on the thread that fires the event.
void bindOnFiringThread(const std::shared_ptr<IEventSource>& port, ResourceHost& host,
                        std::function<void(const std::any& data)> handler);
// The "personId" of a person-changed event's dictionary as a 64-bit id.
std::optional<int64_t> personIdOf(const std::any& data);

}  // namespace quenda::app
