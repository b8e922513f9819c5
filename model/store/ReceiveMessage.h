#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/Date.h"

namespace quenda {

// A message of the previous generation's receive queue ("receive_message"): the queue fields
// and the fields of an old message row (without its id). Archived under keys equal to the field
// names; `readOrNot` is not archived.
struct ReceiveMessage {
    int64_t receiveId = 0;
    int64_t subId = 0;
    int32_t eChatType = 0;
    int64_t fromUid = 0;
    float waitTime = 0;
    int32_t systemMessageType = 0;
    std::optional<std::string> messageBody;
    std::optional<std::string> thumbnailUrl;
    bool inOrOut = false;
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

    nlohmann::json archive() const;
    static std::optional<ReceiveMessage> unarchive(const nlohmann::json& archive);
};

}  // namespace quenda
