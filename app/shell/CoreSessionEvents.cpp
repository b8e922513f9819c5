#include "app/shell/CoreSessionEvents.h"

#include <any>

#include "app/shell/SessionEvents.h"
#include "app/shell/SessionServices.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/runtime/Block_IEventListener.h"
#include "model/runtime/EventPort.h"
#include "model/runtime/IEventSource.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuServerManager.h"

namespace quenda::app {
namespace {

const Dictionary& dataOf(const std::any& data) {
    static const Dictionary kNone;
    const Dictionary* info = std::any_cast<Dictionary>(&data);
    return info != nullptr ? *info : kNone;
}

// The status pair of a presence or connection change.
template <class Event>
Event statusChange(const Dictionary& data) {
    Event event;
    event.previous = SessionEvents::number(data, "previousStatus").value_or(0);
    event.current = SessionEvents::number(data, "newStatus").value_or(0);
    return event;
}

}  // namespace

SessionEventHub& CoreSessionEvents::defaultHub() {
    return SessionEventHub::shared();
}

CoreSessionEvents::CoreSessionEvents(const CoreAccess& core, SessionEventHub& hub) : hub_(hub) {
    if (const auto& login = core.login) {
        forward(login->onLogin(),
                [](SessionEventHub& h, const Dictionary&) { h.publish(SignedIn{}); });
        forward(login->onLogout(),
                [](SessionEventHub& h, const Dictionary&) { h.publish(SignedOut{}); });
        forward(login->onKickedOff(), [](SessionEventHub& h, const Dictionary& data) {
            h.publish(SessionEvents::kickedOffFrom(data));
        });
        forward(login->onStatusChange(), [](SessionEventHub& h, const Dictionary& data) {
            // A change without its status pair says nothing.
            if (!data.empty())
                h.publish(statusChange<PresenceChanged>(data));
        });
    }
    if (const auto& server = core.server) {
        forward(server->onUserCurrentConnectStatusChange(),
                [](SessionEventHub& h, const Dictionary& data) {
                    if (!data.empty())
                        h.publish(statusChange<ConnectionStateChanged>(data));
                });
    }
    if (const auto& accounts = core.publicAccounts) {
        forward(accounts->onStaffInfoRefreshed(),
                [](SessionEventHub& h, const Dictionary&) { h.publish(StaffInfoRefreshed{}); });
        forward(accounts->onUpdateHomePage(),
                [](SessionEventHub& h, const Dictionary&) { h.publish(HomePageUpdated{}); });
    }
}

CoreSessionEvents::~CoreSessionEvents() {
    for (const auto& [source, listener] : bound_) {
        if (auto port = source.lock())
            port->removeEventListener(listener);
    }
}

template <class Publish>
void CoreSessionEvents::forward(const std::shared_ptr<IEventSource>& source, Publish publish) {
    if (!source)
        return;
    SessionEventHub* hub = &hub_;
    auto listener = Block_IEventListener::create(
        [hub, publish](const EventObject&, const std::any& data) { publish(*hub, dataOf(data)); });
    source->addEventListener(listener);
    bound_.emplace_back(source, listener);
}

}  // namespace quenda::app
