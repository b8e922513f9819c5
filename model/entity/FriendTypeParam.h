#pragma once

#include <cstdint>

namespace quenda {

// The parameter of a friend-type query.
class FriendTypeParam {
  public:
    int64_t uid = 0;
};

}  // namespace quenda
