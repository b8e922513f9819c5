#pragma once

namespace quenda {

// Posted once after a sign-in whose local history was found damaged: the damaged store was moved
// aside as a backup and its readable rows copied into a new one. User info "backup"
// (std::string, the backup's path). Posted on the server manager's queue once the sign-in is
// online.
inline constexpr const char* kLocalHistoryDamagedNotification =
    "ZU_NOTIFICATION_NAME_LOCAL_HISTORY_DAMAGED";

// Posted once per account on this machine, after the first sign-in whose local history keeps
// the key derived from the user id because no keyring (Secret Service) answered or kept its key:
// the history is not protected by a keyring. No user info. Posted on the server manager's queue
// once the sign-in is online.
inline constexpr const char* kLocalHistoryUnprotectedNotification =
    "ZU_NOTIFICATION_NAME_LOCAL_HISTORY_UNPROTECTED";

}  // namespace quenda
