#pragma once

namespace quenda {

// Posted once after a sign-in whose local history was found damaged: the damaged store was moved
// aside as a backup and its readable rows copied into a new one. User info "backup"
// (std::string, the backup's path). Posted on the server manager's queue once the sign-in is
// online.
inline constexpr const char* kLocalHistoryDamagedNotification =
    "ZU_NOTIFICATION_NAME_LOCAL_HISTORY_DAMAGED";

}  // namespace quenda
