#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenda::records {

// One friend team of the team list.
struct TeamListResult {
    int64_t tid = 0;
    std::optional<std::string> name;
    int32_t online = 0;
    int32_t total = 0;
    int64_t parent_team_id = 0;
};

}  // namespace quenda::records
