#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/base/Ids.h"

namespace quenda {

// The result of a sign-in.
struct ZuIMSLoginInfo {
    UserId imid{0};
    uint32_t korvaer = 0;
    int32_t lidType = 0;
    std::string krsid;
    std::string ptoken;
    std::string stoken;
    std::string failHint;
    std::string hintUrl;
};

// A verification-code challenge; passed back with the next sign-in.
struct ZuIMSVerifyCodeInfo {
    std::string url;
    std::string code;
    std::string time;
    std::string period;
};

// What a sign-in's completion receives besides its error: the login info (on success, and with
// the hints of some failures) and, for 405 and 410, the challenge.
struct ZuIMSLoginAnswer {
    std::shared_ptr<const ZuIMSLoginInfo> info;
    std::optional<ZuIMSVerifyCodeInfo> verifyCode;
};

// The kick-out record of a state change.
struct ZuIMSUserKickoutResponse {
    int32_t ackCode = -1;  // the "Code" header of a kick-out notice
    std::optional<int32_t> reason;
    std::optional<int32_t> fromPlatform;
    std::optional<bool> clearAcc;
};

// One login-state change as the server manager reads it.
struct ZuIMSUserStateChange {
    int32_t state = 0;                                    // "ZUIMS_USER_STATE_CHANGED_KEY"
    uint32_t error = 0;                                   // "ZUIMS_USER_STATE_ERROR_KEY"
    std::shared_ptr<const ZuIMSLoginInfo> loginInfo;      // state 1 only
    std::optional<ZuIMSUserKickoutResponse> kickoutInfo;  // with a kick-out record
};

// Codes of the connection domain that the bridges report.
inline constexpr int64_t kLoginSucceeded = 200;
inline constexpr int64_t kLoginFailedBeforeAnswer = 100001;
inline constexpr int64_t kPublicAccountLoggedIn = 1000006;
inline constexpr int64_t kPublicAccountLoginFailed = 1000007;
// The engine refused to send a packet (not connected, channel closed, too large).
inline constexpr int64_t kEngineSendRefused = 1000010;
// Its second value when the connection was not up.
inline constexpr int32_t kEngineSendRefusedNotConnected = 1;

}  // namespace quenda
