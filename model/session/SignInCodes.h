#pragma once

#include <cstdint>

namespace quenda {

// The code of the sign-in error of a sign-in that the server accepted but whose local history
// could not be opened: the keyring that keeps the store's key is locked or cannot give it. The
// user must unlock the keyring and sign in again; the store is left as it is.
inline constexpr int64_t kSignInLocalStoreLockedCode = -2;

}  // namespace quenda
