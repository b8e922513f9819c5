#pragma once

#include <cstdint>
#include <memory>

#include "runtime/base/ChatTypes.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class IChatRoomService;
class IChatService;
class IStatisticsService;

// The typed services the chat manager and its chat contexts use: the session's chats, what the
// chat windows ask of the core besides them, and the usage records. Built at the sign-in,
// dropped at the sign-out. Any of them may be missing; the helpers then answer as nothing.
class ChatServices {
  public:
    std::shared_ptr<IChatService> chats;
    std::shared_ptr<IChatRoomService> room;
    std::shared_ptr<IStatisticsService> statistics;

    // The freshest cached character of that kind and uid (persons, groups, topics, service
    // accounts), or null.
    std::shared_ptr<ZuBMBaseCharacter> cachedCharacter(ZuBMCharacterType type, int64_t uid) const;
    int64_t currentUserId() const;
    // The signed-in user, or null.
    std::shared_ptr<ZuBMUser> currentUser() const;
    bool isOnLine() const;
};

}  // namespace quenda::app
