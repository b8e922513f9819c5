#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenda::records {

// One friend entry of the friend list. A reply without a team gives -1.
struct FriendListResult {
    int64_t imid = 0;
    int64_t team = -1;
    bool validated = false;
    std::optional<std::string> monicker;
};

}  // namespace quenda::records
