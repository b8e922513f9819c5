#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/base/OptionalJson.h"
#include "platform/foundation/Error.h"

namespace quenda {

// One row of ZuStaff: a staff member's id and the record the directory received.
struct ZuBMDAOStaff {
    int64_t uid = 0;
    OptionalJson detail;
    // Read back only: the parser's error when the stored detail is not JSON (no detail then).
    ErrorPtr detailError;
};

}  // namespace quenda
