#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/base/Date.h"

namespace quenda {

// The fields of a message row of the previous generation's database that its message tables
// ("message", "groupmessage") and its receive queue ("receive_message") share.
struct OldMessageFields {
    int64_t subId = 0;
    int32_t systemMessageType = 0;
    std::optional<std::string> messageBody;
    std::optional<std::string> thumbnailUrl;
    bool inOrOut = false;  // true: the user received it
    bool readOrNot = false;
    int32_t sentStatus = 0;
    int64_t oppositeUid = 0;
    std::optional<Date> messageCTime;
    int32_t messageContentType = 0;
    int32_t msgChatType = 0;
    int64_t destationUid = 0;
    std::optional<std::string> reserveFiled;
    uint64_t s_basemsgid = 0;
    uint64_t s_msgid = 0;
    uint64_t c_basemsgid = 0;
    uint64_t c_msgid = 0;
};

}  // namespace quenda
