#pragma once

#include <cstdint>

namespace quenda {

// The error code of a message of the user's that was not sent because the store could not keep
// it (the store's own error follows in the description).
inline constexpr int64_t kMessageNotStoredCode = -20;

// Posted by the message service when the store refused a write because it takes none now (a
// full disk), once until it takes writes again. User info "reason" (std::string, the store's
// error).
inline constexpr const char* kStoreWritesRefusedNotification =
    "ZU_NOTIFICATION_NAME_STORE_WRITES_REFUSED";
// Posted when a store that refused writes took one again.
inline constexpr const char* kStoreWritesBackNotification = "ZU_NOTIFICATION_NAME_STORE_WRITES_BACK";

}  // namespace quenda
