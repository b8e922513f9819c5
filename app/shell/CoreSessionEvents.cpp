/*
 * Binds the events of the core's managers to typed events on a SessionEventHub for as long as one
 * object lives. Construction does all the work: a relay connects each manager that is present,
 * then observers on the default notification center turn five core notices into events on the same
 * hub. From then on an event goes from manager to relay to hub, and a notice from notification
 * center to lambda to hub. The hub is held by reference and must outlive the object.
 */
#include "app/shell/CoreSessionEvents.h"

#include <string>

#include "app/kernel/CoreEventRelay.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/SessionServices.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/MessageManager.h"
#include "model/messaging/StoreWritesNotice.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/LoginManager.h"
#include "model/session/LocalHistoryNotice.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffManager.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/NotificationCenter.h"
#include "runtime/events/EventPort.h"
#include "runtime/events/IEventSource.h"

namespace quenda::app {

// Defined here so that callers can use the constructor's default argument with SessionEventHub
// merely forward-declared in the header.
SessionEventHub& CoreSessionEvents::defaultHub() {
    return SessionEventHub::shared();
}

CoreSessionEvents::CoreSessionEvents(const CoreAccess& core, SessionEventHub& hub)
    : hub_(hub), relay_(std::make_unique<CoreEventRelay>(hub)) {
    CoreEventRelay& r = *relay_;
    // Each manager is tested before its events are touched, so a CoreAccess with some managers
    // null still gives a working object that just does not relay their events. The template
    // argument picks the published type, the function argument the core event that feeds it.
    if (const auto& login = core.login) {
        r.relay<SignedIn>(login->onLogin());
        r.relay<SignedOut>(login->onLogout());
        r.relay<KickedOff>(login->onKickedOff());
        r.relay<PresenceChanged>(login->onStatusChange());
    }
    if (const auto& server = core.server)
        r.relay<ConnectionStateChanged>(server->onUserCurrentConnectStatusChange());
    // The staff and corp-group refreshes come from this manager, not from the staff or group
    // manager, so they are missing without it even when those two are present.
    if (const auto& accounts = core.publicAccounts) {
        r.relay<StaffInfoRefreshed>(accounts->onStaffInfoRefreshed());
        r.relay<CorpGroupInfoRefreshed>(accounts->onCorpGroupInfoRefreshed());
        r.relay<HomePageUpdated>(accounts->onUpdateHomePage());
        r.relay<PublicAccountsLoaded>(accounts->onPubListLoad());
        r.relay<PublicAccountChanged>(accounts->onPubChanged());
        r.relay<AppChanged>(accounts->onAppChanged());
        r.relay<PublicAuthFinished>(accounts->onAuth2Finish());
    }
    if (const auto& conversations = core.conversations) {
        r.relay<NotifyBoxChanged>(conversations->onBoxNotifyChange());
        r.relay<MessageRecalled>(conversations->onRecallReceived());
    }
    if (const auto& messages = core.messages)
        r.relay<SearchLimitChanged>(messages->onSearchLimitChange());
    if (const auto& persons = core.persons) {
        r.relay<PersonChanged>(persons->onPersonChanged());
        r.relay<TeamMembersLoaded>(persons->onTeamMemberListLoaded());
    }
    if (const auto& groups = core.groups) {
        r.relay<GroupChanged>(groups->onGroupChanged());
        r.relay<GroupListLoaded>(groups->onGroupListLoaded());
        r.relay<GroupMembersChanged>(groups->onGroupMembersChanged());
        r.relay<GroupMembersLoaded>(groups->onGroupMembersLoaded());
        r.relay<GroupBecameExternal>(groups->onCorpGroupChangedToExternalGroup());
    }
    if (const auto& topics = core.topics) {
        r.relay<TopicChanged>(topics->onTopicChanged());
        r.relay<TopicListLoaded>(topics->onTopicListLoaded());
        r.relay<TopicMembersChanged>(topics->onTopicMembersChanged());
        r.relay<TopicMembersLoaded>(topics->onTopicMembersLoaded());
    }
    if (const auto& staff = core.staff) {
        r.relay<StaffListChanged>(staff->onStaffListChange());
        r.relay<StaffSearchFinished>(staff->onSearchStaffInfoCompelte());
        r.relay<StrangerStaffLoaded>(staff->onNotFriendStaffLoadChange());
    }
    // The unread total comes from the chat manager's recent-chat refresh (the facade carries
    // its onRecentChatsReceived here), which counts groups and topics by their message scheme.
    // The saved account is written after the sign-in, off its road; a failure is the core's
    // notice, carried here as a typed event.
    NotificationCenter::defaultCenter().addObserver(
        this, kSavedAccountFailedNotification, nullptr,
        [target = &hub_](const NotificationCenter::Notification& n) {
            // The text is optional: a notice without an "error" string still publishes the event,
            // with an empty text.
            const auto* error = dictionaryValue<std::string>(n.userInfo, "error");
            target->publish(SavedAccountFailed{error != nullptr ? *error : std::string()});
        });
    // The lambda captures the hub itself, since taking the address of a reference member yields
    // the object referred to. The this pointer serves as the key under which the destructor
    // removes the observer.
    NotificationCenter::defaultCenter().addObserver(
        this, kStoreWritesRefusedNotification, nullptr,
        [target = &hub_](const NotificationCenter::Notification& n) {
            const auto* reason = dictionaryValue<std::string>(n.userInfo, "reason");
            target->publish(StoreWritesRefused{reason != nullptr ? *reason : std::string()});
        });
    NotificationCenter::defaultCenter().addObserver(
        this, kStoreWritesBackNotification, nullptr,
        [target = &hub_](const NotificationCenter::Notification&) {
            target->publish(StoreWritesBack{});
        });
    NotificationCenter::defaultCenter().addObserver(
        this, kLocalHistoryDamagedNotification, nullptr,
        [target = &hub_](const NotificationCenter::Notification& n) {
            // Unlike the notices with an optional text above, this one is dropped when "backup" is
            // absent, because the event consists of that value.
            if (const auto* backup = dictionaryValue<std::string>(n.userInfo, "backup"))
                target->publish(LocalHistoryDamaged{*backup});
        });
    NotificationCenter::defaultCenter().addObserver(
        this, kLocalHistoryUnprotectedNotification, nullptr,
        [target = &hub_](const NotificationCenter::Notification&) {
            target->publish(LocalHistoryUnprotected{});
        });
}

// One removal under the key this covers all five observers; the relay goes afterwards, with the
// members. The destructor has to stay in this source file, because unique_ptr needs the complete
// CoreEventRelay to delete it.
CoreSessionEvents::~CoreSessionEvents() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace quenda::app
