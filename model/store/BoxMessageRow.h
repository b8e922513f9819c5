#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/base/Date.h"
#include "runtime/base/OptionalJson.h"

namespace quenda {

// The fields of a notify-box row, as the group model saves a system message into the box and
// reads a box entry back.
struct BoxMessageRow {
    std::optional<std::string> uuid;
    uint32_t chatType = 0;  // 5 group verification, 6 friend verification
    int64_t s_basemsgid = 0;
    std::optional<Date> sendTime;
    int64_t addresseeUid = 0;  // the character the request or notice comes from
    std::optional<std::string> comment;
    OptionalJson paramDict;
    int32_t boxStatus = 0;  // 0 waiting, 1 agreed, 2 refused, 3 processed, 4 full, 500 ignored
    uint32_t sysType = 0;
    int32_t readStatus = 0;  // 0 unread, 1 read
};

}  // namespace quenda
