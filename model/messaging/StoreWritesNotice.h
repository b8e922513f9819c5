#pragma once

namespace quenda {

// Posted by the message service when the store refused a write because it takes none now (a
// full disk), once until it takes writes again. User info "reason" (std::string, the store's
// error).
inline constexpr const char* kStoreWritesRefusedNotification =
    "ZU_NOTIFICATION_NAME_STORE_WRITES_REFUSED";
// Posted when a store that refused writes took one again.
inline constexpr const char* kStoreWritesBackNotification = "ZU_NOTIFICATION_NAME_STORE_WRITES_BACK";

}  // namespace quenda
