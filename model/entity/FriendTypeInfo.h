#pragma once

#include <cstdint>

namespace quenda {

// The answer of a friend-type query (reply headers "q" and "t", each -1 when absent).
class FriendTypeInfo {
  public:
    int64_t uid = -1;
    int32_t t = -1;
};

}  // namespace quenda
