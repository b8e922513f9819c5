#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The server's sign-in result and its verification-code challenge come with this header.
#include "model/protocol/ZuIMSLoginInfo.h"

namespace quenda {

// The parameters of one sign-in, as the sign-in window and the login manager fill them.
struct LoginInfo {
    std::string loginName;
    std::string loginPassword;
    std::optional<std::string> mNewUsername;
    // 3: a phone number with its country code; replaced by the server's value after sign-in.
    int32_t lidType = 0;
    int64_t countryCode = 0;
    // The answer to a verification-code challenge, with the next sign-in.
    std::optional<ZuIMSVerifyCodeInfo> verifyCodeInfo;
    bool isSavePassword = false;
    bool isAutoLogin = false;
    // Presence to sign in with: 1 to 4 online, 5 offline.
    int32_t userStatus = 0;
    // The user chose a new local history after being told its key is gone: a store whose key
    // is gone is set aside (kept on disk) and a new one made.
    bool startNewLocalHistory = false;
};

}  // namespace quenda
