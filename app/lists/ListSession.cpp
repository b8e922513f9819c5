/*
 * Answers questions about the signed-in user from one process-wide session, falling back to
 * offline and uid 0 when there is no user.
 */
#include "app/lists/ListSession.h"

#include "model/entity/ZuBMUser.h"

namespace quenda::app {

ListSession& ListSession::current() {
    static ListSession session;
    return session;
}

bool ListSession::isUserOnline() const {
    const auto me = user();
    return me != nullptr && me->isOnLine();
}

int64_t ListSession::userUid() const {
    const auto me = user();
    return me != nullptr ? me->uid() : 0;
}

}  // namespace quenda::app
