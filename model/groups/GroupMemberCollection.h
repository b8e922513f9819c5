#pragma once

#include <cstdint>
#include <vector>

namespace quenda {

// The member ids of a group or topic as the server last answered them, with the member-list
// stamp of that answer.
struct GroupMemberCollection {
    int64_t uid = 0;
    int64_t timestamp = 0;
    std::vector<int64_t> memberIds;
};

}  // namespace quenda
