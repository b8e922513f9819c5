#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/base/OptionalJson.h"

namespace quenda {

// One row of ZUMember: a member of a topic or group, or of the block list (owner 1, type -1).
struct ZuBMDAOMember {
    int64_t characterId = 0;
    int32_t characterType = 0;
    int32_t memberType = 0;
    int32_t memberRole = 0;
    int64_t memberId = 0;
    int64_t orderValue = 0;
    OptionalJson data;
};

}  // namespace quenda
