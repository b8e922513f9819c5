#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quenda::app {

// A value as the page reads it (invalid UTF-8 replaced, never thrown).
inline std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A key of an event's data (null for data that is not an object or a missing key).
inline nlohmann::json field(const nlohmann::json& data, const char* key) {
    if (!data.is_object())
        return nullptr;
    auto it = data.find(key);
    return it == data.end() ? nlohmann::json() : *it;
}

}  // namespace quenda::app
