#pragma once

#include <atomic>
#include <cstdint>

namespace quenda::test {

// A user id whose store no other test of this process has opened yet.
inline int64_t freshStoreUser() {
    static std::atomic<int64_t> next{910000};
    return next++;
}

}  // namespace quenda::test
