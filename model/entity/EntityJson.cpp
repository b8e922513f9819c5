/*
 * Converts between dictionaries of loosely typed values and JSON objects, and reads single fields
 * from stored rows. The two dictionary functions and their value helpers call each other, so
 * nested dictionaries are handled by recursion to any depth.
 */
#include "model/entity/EntityJson.h"

#include <nlohmann/json.hpp>

namespace quenda {

namespace {

// any_cast matches the exact type only: an int or a const char* is refused, while an int64_t or
// std::string passes.
bool toJson(const std::any& value, nlohmann::json& out) {
    if (const auto* v = std::any_cast<int64_t>(&value)) {
        out = *v;
    } else if (const auto* v = std::any_cast<uint64_t>(&value)) {
        out = *v;
    } else if (const auto* v = std::any_cast<bool>(&value)) {
        out = *v;
    } else if (const auto* v = std::any_cast<double>(&value)) {
        out = *v;
    } else if (const auto* v = std::any_cast<std::string>(&value)) {
        out = *v;
    } else if (const auto* v = std::any_cast<nlohmann::json>(&value)) {
        out = *v;
    } else if (const auto* v = std::any_cast<Dictionary>(&value)) {
        out = entityDictionaryToJson(*v);
    } else {
        return false;
    }
    return true;
}

std::any fromJson(const nlohmann::json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    // This test must precede is_number_integer, which is also true for unsigned numbers. 5 held as
    // unsigned becomes int64_t 5, while 9223372036854775808 exceeds INT64_MAX and stays uint64_t.
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(INT64_MAX))
            return static_cast<int64_t>(number);
        return number;
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_object())
        return entityDictionaryFromJson(value);
    // Null becomes an empty value, which toJson refuses, so a null key disappears on the way back.
    if (value.is_null())
        return {};
    return value;
}

}  // namespace

nlohmann::json entityDictionaryToJson(const Dictionary& dictionary) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : dictionary) {
        // Converting into a temporary keeps refused values out; writing through object[key]
        // directly would leave a null entry.
        nlohmann::json item;
        if (toJson(value, item)) {
            object[key] = std::move(item);
        }
    }
    return object;
}

Dictionary entityDictionaryFromJson(const nlohmann::json& object) {
    Dictionary dictionary;
    if (!object.is_object()) {
        return dictionary;
    }
    for (const auto& [key, value] : object.items()) {
        dictionary[key] = fromJson(value);
    }
    return dictionary;
}

int64_t rowInt64At(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end())
        return 0;
    if (it->is_number_unsigned())
        return static_cast<int64_t>(it->get<uint64_t>());
    // A fraction is cut toward zero: 2.7 reads as 2.
    if (it->is_number())
        return it->get<int64_t>();
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    return 0;
}

std::optional<std::string> rowTextAt(const nlohmann::json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    return std::string();
}

}  // namespace quenda
