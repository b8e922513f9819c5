/*
 * Answers questions about the signed-in user and cached characters by asking the room service;
 * without a room or a user the answers are null, 0 or false.
 */
#include "app/chat/ChatServices.h"

#include "app/services/ChatRoomService.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMUser.h"

namespace quenda::app {

std::shared_ptr<ZuBMBaseCharacter> ChatServices::cachedCharacter(ZuBMCharacterType type,
                                                                 int64_t uid) const {
    return room ? room->cachedCharacter(type, uid) : nullptr;
}

int64_t ChatServices::currentUserId() const {
    auto user = currentUser();
    return user ? user->uid() : 0;
}

std::shared_ptr<ZuBMUser> ChatServices::currentUser() const {
    return room ? room->currentUser() : nullptr;
}

bool ChatServices::isOnLine() const {
    // The local shared pointer keeps the user alive between the test and the call.
    auto user = currentUser();
    return user && user->isOnLine();
}

}  // namespace quenda::app
