#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenda {

// One entry of the user's friend list as the friend module returns it: the friend, the friend
// team it is filed under, whether the friendship is validated and the user's remark for it.
struct FriendListEntry {
    int64_t imid = 0;
    int64_t team = 0;
    bool validated = false;
    std::optional<std::string> monicker;
};

}  // namespace quenda
