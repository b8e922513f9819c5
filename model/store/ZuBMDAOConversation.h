#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/base/Date.h"

namespace quenda {

// One row of ZUConversation.
struct ZuBMDAOConversation {
    int64_t conversationId = 0;  // 0: no row yet
    int32_t chatType = 0;        // 0 is refused on write
    int64_t charId = 0;
    int64_t unreadCount = 0;
    uint64_t orderValue = 0;
    int64_t messageId = 0;
    int64_t readmessageId = 0;
    bool deleteFlag = false;
    uint64_t s_msgid2 = 0;
    std::optional<Date> sendTime;
    nlohmann::json data = nlohmann::json::object();  // "isAtMe", "isTop", "topTimeStamp"
};

}  // namespace quenda
