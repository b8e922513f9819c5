#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

// What the list rows read of the signed-in session: the user (online state, own uid) and the
// unread count of a character's open chat. Set when the session's windows are built and
// cleared at sign-out; read on the main thread only. Unset parts answer "nobody signed in"
// and "no open chat".
struct ListSession {
    std::function<std::shared_ptr<ZuBMUser>()> currentUser;
    // The unread count of the open (cached) chat of the character; nothing without one.
    std::function<std::optional<int64_t>(const ZuBMBaseCharacter&)> openChatUnreadCount;

    static ListSession& current();
    std::shared_ptr<ZuBMUser> user() const { return currentUser ? currentUser() : nullptr; }
    // The signed-in user is online (statuses 1 to 4); no user: not online.
    bool isUserOnline() const;
    int64_t userUid() const;
};

}  // namespace quenda::app
