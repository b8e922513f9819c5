#pragma once

#include <cstdint>

namespace quenda {

// The code of the sign-in error of a sign-in that the server accepted but whose local history
// could not be opened: the keyring that keeps the store's key is locked or cannot give it. The
// user must unlock the keyring and sign in again; the store is left as it is.
inline constexpr int64_t kSignInLocalStoreLockedCode = -2;
// The code of the sign-in error of a sign-in that the server accepted but whose local history's
// key is gone: the keyring answers but has no key that opens it. Unlocking cannot help; the user
// may sign in again with LoginInfo::startNewLocalHistory, which sets the old store aside (kept on
// disk) and starts a new one. Declined, the store is left as it is.
inline constexpr int64_t kSignInLocalStoreKeyGoneCode = -3;

}  // namespace quenda
