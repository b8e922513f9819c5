#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenda::records {

// One group of the user's group list; the time stamp is each side's own.
struct GroupListResult {
    int64_t gid = 0;
    int64_t inner_group = 0;
    int64_t owner = 0;
    std::optional<std::string> name, remark;
    int64_t corpID = 0;
};

}  // namespace quenda::records
