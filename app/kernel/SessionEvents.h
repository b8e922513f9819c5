#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/AnyInteger.h"
#include "platform/foundation/Dictionary.h"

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
// The local history was found damaged at the sign-in: it was moved aside as a backup (at
// `backupPath`) and what could still be read was copied into a new one. Told once.
struct LocalHistoryDamaged {
    std::string backupPath;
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
    virtual void onLocalHistoryDamaged(const LocalHistoryDamaged&) {}
};

// Where the session's events are published and observed. Observers are held weakly and called
// in the order they were added, after the list was copied (none is called under the lock).
// Any thread.
class SessionEventHub {
  public:
    static SessionEventHub& shared();

    void addObserver(const std::shared_ptr<ISessionObserver>& observer);
    void removeObserver(const ISessionObserver* observer);

    void publish(const SignedIn& e) {
        each([&](ISessionObserver& o) { o.onSignedIn(e); });
    }
    void publish(const SignedOut& e) {
        each([&](ISessionObserver& o) { o.onSignedOut(e); });
    }
    void publish(const KickedOff& e) {
        each([&](ISessionObserver& o) { o.onKickedOff(e); });
    }
    void publish(const PresenceChanged& e) {
        each([&](ISessionObserver& o) { o.onPresenceChanged(e); });
    }
    void publish(const ConnectionStateChanged& e) {
        each([&](ISessionObserver& o) { o.onConnectionStateChanged(e); });
    }
    void publish(const RecentChatsReceived& e) {
        each([&](ISessionObserver& o) { o.onRecentChatsReceived(e); });
    }
    void publish(const StaffInfoRefreshed& e) {
        each([&](ISessionObserver& o) { o.onStaffInfoRefreshed(e); });
    }
    void publish(const CorpGroupInfoRefreshed& e) {
        each([&](ISessionObserver& o) { o.onCorpGroupInfoRefreshed(e); });
    }
    void publish(const SavedAccountFailed& e) {
        each([&](ISessionObserver& o) { o.onSavedAccountFailed(e); });
    }
    void publish(const LocalHistoryDamaged& e) {
        each([&](ISessionObserver& o) { o.onLocalHistoryDamaged(e); });
    }
    void publish(const HomePageUpdated& e) {
        each([&](ISessionObserver& o) { o.onHomePageUpdated(e); });
    }

  private:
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
