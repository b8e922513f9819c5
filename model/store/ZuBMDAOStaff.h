#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/Error.h"

namespace quenda {

// One row of ZuStaff: a staff member's id and the record the directory received.
struct ZuBMDAOStaff {
    int64_t uid = 0;
    std::optional<nlohmann::json> detail;
    // Read back only: the parser's error when the stored detail is not JSON (no detail then).
    ErrorPtr detailError;
};

}  // namespace quenda
