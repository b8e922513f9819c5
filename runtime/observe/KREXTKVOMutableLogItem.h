#pragma once

#include <cstdint>
#include <limits>
#include <memory>

namespace quenda {

// The position "none" of an observed array's log: the item was not in the array (old position)
// or left it (new position).
inline constexpr uint64_t kKVOMutableArrayNoIndex =
    static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// One move of an item in a KREXTKVOMutableArray: from oldIndex to nowIndex, made at timeStamp.
template <typename T>
struct KREXTKVOMutableLogItem {
    std::weak_ptr<T> object;  // not kept alive by the log
    uint64_t oldIndex = kKVOMutableArrayNoIndex;
    uint64_t nowIndex = kKVOMutableArrayNoIndex;
    uint64_t timeStamp = 0;
};

}  // namespace quenda
