#pragma once

#include <any>
#include <map>
#include <string>

namespace quenda {

// A dictionary of heterogeneous values keyed by text, as used for user information,
// progress data and notification payloads. Values are read back with std::any_cast.
using Dictionary = std::map<std::string, std::any>;

// The value under `key` as T, or nullptr when the key is absent or holds another type.
template <typename T>
const T* dictionaryValue(const Dictionary& dict, const std::string& key) {
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : std::any_cast<T>(&it->second);
}

}  // namespace quenda
