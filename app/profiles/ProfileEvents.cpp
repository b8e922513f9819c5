#include "app/profiles/ProfileEvents.h"

#include <QPointer>
#include <string>

#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/ResourceHost.h"
#include "platform/foundation/Dictionary.h"
#include "platform/ui/OnMain.h"

namespace quenda::app {

void bindOnFiringThread(const std::shared_ptr<IEventSource>& port, ResourceHost& host,
                        std::function<void(const std::any& data)> handler) {
    if (!port || !handler)
        return;
    port->bindEventListener(Block_IEventListener::create(
                                [handler = std::move(handler)](
                                    const EventObject&, const std::any& data) { handler(data); }),
                            &host);
}

void bindOnMain(const std::shared_ptr<IEventSource>& port, ResourceHost& host, QObject* guard,
                std::function<void(const std::any& data)> handler) {
    QPointer<QObject> weak(guard);
    bindOnFiringThread(port, host, [weak, handler = std::move(handler)](const std::any& data) {
        ui::onMain(weak, [handler, data] { handler(data); });
    });
}

std::optional<int64_t> personIdOf(const std::any& data) {
    const auto* d = std::any_cast<Dictionary>(&data);
    if (!d)
        return std::nullopt;
    auto it = d->find("personId");
    if (it == d->end())
        return std::nullopt;
    const std::any& v = it->second;
    if (auto p = std::any_cast<int64_t>(&v))
        return *p;
    if (auto p = std::any_cast<int32_t>(&v))
        return *p;
    if (auto p = std::any_cast<uint64_t>(&v))
        return static_cast<int64_t>(*p);
    if (auto p = std::any_cast<double>(&v))
        return static_cast<int64_t>(*p);
    if (auto p = std::any_cast<std::string>(&v)) {
        try {
            return std::stoll(*p);
        } catch (...) {
        }
    }
    return std::nullopt;
}

}  // namespace quenda::app
