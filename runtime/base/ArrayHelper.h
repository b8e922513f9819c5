#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace quenda {

// True when the list is missing or has no element.
template <typename List>
bool KRArrayIsEmpty(const List* list) {
    return list == nullptr || list->empty();
}
template <typename List>
bool KRArrayIsEmpty(const List& list) {
    return list.empty();
}

}  // namespace quenda

// Helpers on lists.
namespace quenda::ArrayHelper {

// The conversion's results in order. Without a conversion, the list given (when its elements
// convert to the result type; otherwise an empty list).
template <typename T, typename U>
std::vector<U> arrayByConvertObjectsFromArray(const std::vector<T>& list,
                                              const std::function<U(const T&)>& conversion) {
    if (!conversion) {
        if constexpr (std::is_convertible_v<const T&, U>) {
            return std::vector<U>(list.begin(), list.end());
        } else {
            return {};
        }
    }
    std::vector<U> out;
    out.reserve(list.size());
    for (const auto& element : list) {
        out.push_back(conversion(element));
    }
    return out;
}

// The first element the predicate accepts; nothing without a predicate.
template <typename T>
std::optional<T> findByCondition(const std::vector<T>& list,
                                 const std::function<bool(const T&)>& condition) {
    if (!condition) {
        return std::nullopt;
    }
    for (const auto& element : list) {
        if (condition(element)) {
            return element;
        }
    }
    return std::nullopt;
}

// `count` zeros.
inline std::vector<int64_t> numberArrayWithSize(size_t count) {
    return std::vector<int64_t>(count, 0);
}

// The element at the index; nothing when it is negative or not below the count.
template <typename T>
std::optional<T> objectAtPosition(const std::vector<T>& list, int64_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= list.size()) {
        return std::nullopt;
    }
    return list[static_cast<size_t>(index)];
}

// With more than one element, the element at the index taken modulo the count (so -1 is the
// last one); with one element that element; with none nothing.
template <typename T>
std::optional<T> objectAtCirclePosition(const std::vector<T>& list, int64_t index) {
    if (list.empty()) {
        return std::nullopt;
    }
    if (list.size() == 1) {
        return list.front();
    }
    const auto count = static_cast<int64_t>(list.size());
    return list[static_cast<size_t>(((index % count) + count) % count)];
}

}  // namespace quenda::ArrayHelper
