/*
 * Turns loosely typed JSON fields into integers and texts. The readers that take a key first make
 * sure they were given an object that has it, and the numeric ones share asInt64 for the
 * conversion.
 */
#include "model/staff/StaffJson.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace quenda::staffjson {

// Fractions are cut towards zero, so 3.9 gives 3. Leading spaces and one plus sign are skipped by
// hand because from_chars accepts neither: " +42" gives 42 and "12ab" gives 12, while "abc" or a
// number too large for 64 bits leaves out at 0.
int64_t asInt64(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        return static_cast<int64_t>(value.get<double>());
    }
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        int64_t out = 0;
        const char* begin = s.data();
        const char* end = s.data() + s.size();
        while (begin != end && *begin == ' ') {
            ++begin;
        }
        if (begin != end && *begin == '+') {
            ++begin;
        }
        std::from_chars(begin, end, out);
        return out;
    }
    return 0;
}

int64_t int64Value(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return 0;
    }
    const auto it = object.find(key);
    return it == object.end() ? 0 : asInt64(*it);
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::string> numberText(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    // A text passes through unchanged, so "007" keeps its zeros, while the number 7.9 becomes "7".
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number()) {
        return std::to_string(asInt64(*it));
    }
    return std::nullopt;
}

}  // namespace quenda::staffjson
