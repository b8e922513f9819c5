/*
 * Connects event sources to handlers and reads the person id from an event's data. bindOnMain
 * wraps its handler in one that hops to the main thread and hands it to bindOnFiringThread, so
 * both end in the same listener registration.
 */
#include "app/profiles/ProfileEvents.h"

#include <QPointer>
#include <string>

#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/ResourceHost.h"
#include "platform/foundation/Dictionary.h"
#include "platform/ui/OnMain.h"
#include "runtime/base/AnyInteger.h"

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
        // Handler and data are captured by value, since the call may run after the firing thread
        // has moved on.
        ui::onMain(weak, [handler, data] { handler(data); });
    });
}

std::optional<int64_t> personIdOf(const std::any& data) {
    // The pointer form of any_cast gives null for another type instead of throwing.
    const auto* d = std::any_cast<Dictionary>(&data);
    if (!d)
        return std::nullopt;
    return dictionaryInteger(*d, "personId", TextIntegers::Read);
}

}  // namespace quenda::app
