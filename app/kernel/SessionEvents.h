#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "runtime/base/AnyInteger.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMMessage;
class ZuBMStaff;
}  // namespace quenda

namespace quenda::app {

// The signed-in user's session as the shell hears it: one struct per event, read from the
// core's event data in one place (CoreSessionEvents).
struct SignedIn {};
struct SignedOut {};
// Another sign-in took the account; `clearAccount`: the saved password was wiped too, so the
// user has to sign in from scratch.
struct KickedOff {
    bool clearAccount = false;
};
// The user's presence: 1 online ... 5 offline (SessionEvents::kStatusOffline).
struct PresenceChanged {
    int64_t previous = 0;
    int64_t current = 0;
};
// The connection of the signed-in user, in the server manager's status codes.
struct ConnectionStateChanged {
    int64_t previous = 0;
    int64_t current = 0;
};
// The recent chats arrived after a sign-in, with the unread count over all of them.
struct RecentChatsReceived {
    int64_t unread = 0;
};
struct StaffInfoRefreshed {};
// The organisation information of groups was refreshed.
struct CorpGroupInfoRefreshed {};
struct HomePageUpdated {};
// The password of a sign-in could not be remembered (no Secret Service, a locked keyring, a
// time-out); `error` says why.
struct SavedAccountFailed {
    std::string error;
};
// The local history takes no writes (a full disk): `reason` is the store's error. Told once
// until it takes writes again, which StoreWritesBack tells.
struct StoreWritesRefused {
    std::string reason;
};
struct StoreWritesBack {};
// The local history was found damaged at the sign-in: it was moved aside as a backup (at
// `backupPath`) and what could still be read was copied into a new one. Told once.
struct LocalHistoryDamaged {
    std::string backupPath;
};
// The local history keeps the key derived from the user id because no keyring (Secret Service)
// answered or kept its key: it is not protected by a keyring. Told once per account on this
// machine.
struct LocalHistoryUnprotected {};

// The core's directory events as the windows hear them, read from the core's event data once
// (CoreEventRelay). A number the core left out is empty; `type` is the core's word for the
// change ("add", "update", "remove", "delete"), empty when it gave none.

// A person changed; `changedFields` names what changed of an update when the core said.
struct PersonChanged {
    std::optional<int64_t> personId;
    std::string type;
    std::optional<int64_t> teamId;
    std::optional<int64_t> oldTeamId;
    std::optional<std::vector<std::string>> changedFields;
    // The staff record of an added or removed person, when the core handed it.
    std::shared_ptr<ZuBMStaff> staff;

    bool changed(const std::string& field) const {
        if (!changedFields)
            return false;
        for (const auto& name : *changedFields) {
            if (name == field)
                return true;
        }
        return false;
    }
};
// The friend teams' member ids are known (no team), or a batch of a team's members arrived.
struct TeamMembersLoaded {
    std::optional<int64_t> teamId;
};
struct GroupChanged {
    std::optional<int64_t> groupId;
    std::string type;
};
struct GroupListLoaded {};
// Members joined or left a group; `namesMembers`: the change names at least one member.
struct GroupMembersChanged {
    std::optional<int64_t> groupId;
    std::string type;
    bool namesMembers = false;
};
struct GroupMembersLoaded {
    std::optional<int64_t> groupId;
};
// A company group became an external one.
struct GroupBecameExternal {
    std::optional<int64_t> groupId;
};
struct TopicChanged {
    std::optional<int64_t> topicId;
    std::string type;
};
struct TopicListLoaded {};
struct TopicMembersChanged {
    std::optional<int64_t> topicId;
    std::string type;
    bool namesMembers = false;
};
struct TopicMembersLoaded {
    std::optional<int64_t> topicId;
};
// The list of service accounts was loaded or one of them went ("delete").
struct PublicAccountsLoaded {
    std::optional<int64_t> pubId;
    std::string type;
};
// A service account changed; the core names an updated account as a person ("personId").
struct PublicAccountChanged {
    std::optional<int64_t> pubId;
    std::optional<int64_t> personId;
    std::string type;
};
// The apps of the app centre changed: `type` says how ("allLoad", "add", "delete", "update",
// "modify", "tip", "tiplist"), for the app `agentId` of the company `corpId`; a tip gives the
// app's `tipCount`, a tip list the apps' tips as the JSON text `tipList`.
struct AppChanged {
    std::string type;
    int64_t corpId = 0;
    int64_t agentId = 0;
    int64_t tipCount = 0;
    std::string tipList;
};
// The sign-in of a service account's page (its authorisation) finished.
struct PublicAuthFinished {};
// The staff directory finished a load.
struct StaffListChanged {};
// A staff search's persons were refreshed.
struct StaffSearchFinished {
    // The keyword searched, when the core named it.
    std::optional<std::string> keyword;
};
// The notify box changed: a box message arrived (`box`: its chat type, 0 when the message was
// none), or a person the box names changed (`personUid`, 0 for none).
struct NotifyBoxChanged {
    std::optional<int32_t> box;
    int64_t personUid = 0;
};
// A message was recalled; `baseMessageId` names the recalled message when the core said.
struct MessageRecalled {
    std::optional<int64_t> baseMessageId;
};
// The limit of the cloud message search changed.
struct SearchLimitChanged {};
// The recent chats changed: one chat's (`forChat`: `character`, with `listChanged` when the list
// itself changed), or the whole list, after `message` when a message changed it.
struct RecentChatsChanged {
    bool forChat = false;
    std::shared_ptr<ZuBMBaseCharacter> character;
    bool listChanged = false;
    std::shared_ptr<ZuBMMessage> message;
};
// The record of a person who is no friend was loaded (maybe none).
struct StrangerStaffLoaded {
    std::shared_ptr<ZuBMBaseCharacter> character;
};

// Told of the session's events, on the thread that published them; an observer moves its
// window work to the GUI thread itself. Every method is optional.
class ISessionObserver {
  public:
    virtual ~ISessionObserver() = default;
    virtual void onSignedIn(const SignedIn&) {}
    virtual void onSignedOut(const SignedOut&) {}
    virtual void onKickedOff(const KickedOff&) {}
    virtual void onPresenceChanged(const PresenceChanged&) {}
    virtual void onConnectionStateChanged(const ConnectionStateChanged&) {}
    virtual void onRecentChatsReceived(const RecentChatsReceived&) {}
    virtual void onStaffInfoRefreshed(const StaffInfoRefreshed&) {}
    virtual void onCorpGroupInfoRefreshed(const CorpGroupInfoRefreshed&) {}
    virtual void onHomePageUpdated(const HomePageUpdated&) {}
    virtual void onSavedAccountFailed(const SavedAccountFailed&) {}
    virtual void onStoreWritesRefused(const StoreWritesRefused&) {}
    virtual void onStoreWritesBack(const StoreWritesBack&) {}
    virtual void onLocalHistoryDamaged(const LocalHistoryDamaged&) {}
    virtual void onLocalHistoryUnprotected(const LocalHistoryUnprotected&) {}
};

// Where the session's events are published and observed. Observers are held weakly and called
// in the order they were added, after the list was copied (none is called under the lock).
// Any thread.
class SessionEventHub {
  public:
    static SessionEventHub& shared();

    void addObserver(const std::shared_ptr<ISessionObserver>& observer);
    void removeObserver(const ISessionObserver* observer);

    // Hands each published `Event` to `handler` on the publishing thread for as long as the
    // returned token is held. Windows listen through SessionListener, which moves to the GUI thread.
    template <class Event>
    std::shared_ptr<void> listen(std::function<void(const Event&)> handler) {
        auto listener = std::make_shared<Listener>();
        listener->type = std::type_index(typeid(Event));
        listener->call = [handler = std::move(handler)](const void* event) {
            handler(*static_cast<const Event*>(event));
        };
        add(listener);
        return listener;
    }

    // Publishes an event no observer method names; only its listeners hear it.
    template <class Event>
    void publish(const Event& e) {
        deliver(e);
    }

    void publish(const SignedIn& e) { tell(e, &ISessionObserver::onSignedIn); }
    void publish(const SignedOut& e) { tell(e, &ISessionObserver::onSignedOut); }
    void publish(const KickedOff& e) { tell(e, &ISessionObserver::onKickedOff); }
    void publish(const PresenceChanged& e) { tell(e, &ISessionObserver::onPresenceChanged); }
    void publish(const ConnectionStateChanged& e) {
        tell(e, &ISessionObserver::onConnectionStateChanged);
    }
    void publish(const RecentChatsReceived& e) {
        tell(e, &ISessionObserver::onRecentChatsReceived);
    }
    void publish(const StaffInfoRefreshed& e) { tell(e, &ISessionObserver::onStaffInfoRefreshed); }
    void publish(const CorpGroupInfoRefreshed& e) {
        tell(e, &ISessionObserver::onCorpGroupInfoRefreshed);
    }
    void publish(const SavedAccountFailed& e) { tell(e, &ISessionObserver::onSavedAccountFailed); }
    void publish(const StoreWritesRefused& e) { tell(e, &ISessionObserver::onStoreWritesRefused); }
    void publish(const StoreWritesBack& e) { tell(e, &ISessionObserver::onStoreWritesBack); }
    void publish(const LocalHistoryDamaged& e) {
        tell(e, &ISessionObserver::onLocalHistoryDamaged);
    }
    void publish(const LocalHistoryUnprotected& e) {
        tell(e, &ISessionObserver::onLocalHistoryUnprotected);
    }
    void publish(const HomePageUpdated& e) { tell(e, &ISessionObserver::onHomePageUpdated); }

  private:
    struct Listener {
        std::type_index type = std::type_index(typeid(void));
        std::function<void(const void*)> call;
    };

    void add(const std::shared_ptr<Listener>& listener);
    std::vector<std::shared_ptr<Listener>> listenersOf(std::type_index type);

    // An event an observer method names: the observers hear it, then its listeners.
    template <class Event>
    void tell(const Event& e, void (ISessionObserver::*heard)(const Event&)) {
        each([&](ISessionObserver& o) { (o.*heard)(e); });
        deliver(e);
    }

    template <class Event>
    void deliver(const Event& e) {
        for (const auto& listener : listenersOf(std::type_index(typeid(Event))))
            listener->call(&e);
    }

    template <class F>
    void each(F&& call) {
        std::vector<std::weak_ptr<ISessionObserver>> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        for (const auto& weak : observers) {
            if (auto observer = weak.lock())
                call(*observer);
        }
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<ISessionObserver>> observers_;
    std::vector<std::weak_ptr<Listener>> listeners_;
};

// The names the core's notification centre uses for the three happenings the dispatcher
// handles; they are the core's contract.
namespace SessionEvents {
inline constexpr const char* kConversationSpecialMessage =
    "ZUBM_NOTIFICATION_NAME_CONVERSATION_SPE_MESSGE";
inline constexpr const char* kUserKickedOff = "ZU_NOTIFICATION_NAME_CURRENT_LOGIN_USER_KICKOFF";
inline constexpr const char* kUserNeedLogout = "ZU_NOTIFICATION_NAME_CURRENT_USER_UNLOGIN";

inline constexpr int64_t kStatusOffline = 5;

// A number of the core's event data, whatever integer or floating type the sender stored;
// nothing when the key is absent or holds something else. Only where the core's data is read.
inline std::optional<int64_t> number(const Dictionary& data, const char* key) {
    return dictionaryInteger(data, key);
}

// The kick-off report of the core's data ("clearAcc").
inline KickedOff kickedOffFrom(const Dictionary& data) {
    return KickedOff{number(data, "clearAcc") == 1};
}
}  // namespace SessionEvents

}  // namespace quenda::app
