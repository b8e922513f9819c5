#pragma once

#include <any>
#include <cstdint>
#include <optional>

#include "platform/foundation/Dictionary.h"

namespace quenda::app {

// The names under which the core posts its session events on the default notification centre.
// The shell observes them by name, from any sender.
namespace SessionEvents {
inline constexpr const char* kOnLogin = "onLogin";
inline constexpr const char* kOnLogout = "onLogout";
inline constexpr const char* kOnKickedOff = "onKickedOff";
inline constexpr const char* kOnStatusChange = "onStatusChange";
inline constexpr const char* kOnUpdateHomePage = "onUpdateHomePage";
inline constexpr const char* kOnStaffInfoRefreshed = "onStaffInfoRefreshed";
inline constexpr const char* kOnRecentChatsReceived = "onRecentChatsReceived";

// The three happenings the core announces for the dispatcher.
inline constexpr const char* kConversationSpecialMessage =
    "ZUBM_NOTIFICATION_NAME_CONVERSATION_SPE_MESSGE";
inline constexpr const char* kUserKickedOff = "ZU_NOTIFICATION_NAME_CURRENT_LOGIN_USER_KICKOFF";
inline constexpr const char* kUserNeedLogout = "ZU_NOTIFICATION_NAME_CURRENT_USER_UNLOGIN";
// The account of a sign-in could not be remembered: "error" (std::string) says why.
inline constexpr const char* kSavedAccountFailed = "ZU_NOTIFICATION_NAME_SAVED_ACCOUNT_FAILED";

inline constexpr int64_t kStatusOffline = 5;

// A number of an event's data, whatever integer or floating type the sender stored; nothing
// when the key is absent or holds something else.
inline std::optional<int64_t> number(const Dictionary& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end())
        return std::nullopt;
    const std::any& v = it->second;
    if (auto p = std::any_cast<int64_t>(&v))
        return *p;
    if (auto p = std::any_cast<int32_t>(&v))
        return *p;
    if (auto p = std::any_cast<long long>(&v))
        return static_cast<int64_t>(*p);
    if (auto p = std::any_cast<uint64_t>(&v))
        return static_cast<int64_t>(*p);
    if (auto p = std::any_cast<uint32_t>(&v))
        return static_cast<int64_t>(*p);
    if (auto p = std::any_cast<double>(&v))
        return static_cast<int64_t>(*p);
    if (auto p = std::any_cast<bool>(&v))
        return *p ? 1 : 0;
    return std::nullopt;
}
}  // namespace SessionEvents

}  // namespace quenda::app
