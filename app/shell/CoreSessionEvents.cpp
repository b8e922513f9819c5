#include "app/shell/CoreSessionEvents.h"

#include <any>

#include "app/kernel/SessionEvents.h"
#include "app/kernel/SessionServices.h"
#include "model/messaging/ConversationManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "runtime/events/IEventSource.h"
#include "model/session/LoginManager.h"
#include "model/session/LocalHistoryNotice.h"
#include "model/session/ZuServerManager.h"
#include "platform/foundation/NotificationCenter.h"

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
        forward(accounts->onCorpGroupInfoRefreshed(), [](SessionEventHub& h, const Dictionary&) {
            h.publish(CorpGroupInfoRefreshed{});
        });
        forward(accounts->onUpdateHomePage(),
                [](SessionEventHub& h, const Dictionary&) { h.publish(HomePageUpdated{}); });
    }
    // The unread total comes from the chat manager's recent-chat refresh (the facade carries
    // its onRecentChatsReceived here), which counts groups and topics by their message scheme.
    // The saved account is written after the sign-in, off its road; a failure is the core's
    // notice, carried here as a typed event.
    NotificationCenter::defaultCenter().addObserver(
        this, kSavedAccountFailedNotification, nullptr,
        [target = &hub_](const NotificationCenter::Notification& n) {
            const auto it = n.userInfo.find("error");
            const std::string* error =
                it != n.userInfo.end() ? std::any_cast<std::string>(&it->second) : nullptr;
            target->publish(SavedAccountFailed{error != nullptr ? *error : std::string()});
        });
    NotificationCenter::defaultCenter().addObserver(
        this, kLocalHistoryDamagedNotification, nullptr,
        [target = &hub_](const NotificationCenter::Notification& n) {
            const auto it = n.userInfo.find("backup");
            const std::string* backup =
                it != n.userInfo.end() ? std::any_cast<std::string>(&it->second) : nullptr;
            if (backup != nullptr)
                target->publish(LocalHistoryDamaged{*backup});
        });
}

CoreSessionEvents::~CoreSessionEvents() {
    NotificationCenter::defaultCenter().removeObserver(this);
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
