#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/base/OptionalJson.h"

namespace quenda {

// One row of ZUCharacter. `characterRelation` travels with the record but is not stored.
struct ZuBMDAOCharacter {
    int64_t characterId = 0;
    int32_t characterType = 0;
    int64_t teamId = 0;
    int64_t timeStamp = 0;
    int64_t cTimeStamp = 0;
    int64_t orderValue = 0;
    OptionalJson data;  // the entity's dictionary form
    int32_t characterRelation = 0;
};

}  // namespace quenda
