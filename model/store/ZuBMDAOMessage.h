#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/base/Date.h"

namespace quenda {

// One stored message: one field per column of a chat's message table, plus the message type
// that the message model fills and no column stores.
struct ZuBMDAOMessage {
    int64_t messageId = 0;
    int64_t subId = 0;
    int64_t nextSubId = 0;
    int32_t chatType = 0;
    int64_t from = 0;
    int64_t to = 0;
    uint64_t s_basemsgid = 0;
    uint64_t s_msgid = 0;
    uint64_t s_msgid2 = 0;
    uint64_t c_basemsgid = 0;
    uint64_t c_msgid = 0;
    std::optional<std::string> messageBody;
    std::optional<Date> messageCTime;
    int32_t status = 0;
    std::optional<std::string> msgText;
    int32_t deleteFlag = 0;
    std::optional<std::string> senderName;
    int32_t contentType = 0;
    int64_t reserveInt64 = 0;
    std::optional<std::string> reserveText;
    int32_t messageType = 0;
};

}  // namespace quenda
