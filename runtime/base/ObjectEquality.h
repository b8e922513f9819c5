#pragma once

#include <concepts>
#include <memory>

namespace quenda {

// Equality of two shared objects as the runtime's collections use it: the same object, or two
// objects whose type defines == and which compare equal. Objects of a type without == are equal
// only to themselves; null equals only null.
template <typename T>
bool objectsEqual(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    if (a == b) {
        return true;
    }
    if (!a || !b) {
        return false;
    }
    if constexpr (std::equality_comparable<T>) {
        return *a == *b;
    } else {
        return false;
    }
}

}  // namespace quenda
