#include "model/entity/EntityJson.h"

#include <nlohmann/json.hpp>

namespace quenda {

namespace {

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
    if (value.is_null())
        return {};
    return value;
}

}  // namespace

nlohmann::json entityDictionaryToJson(const Dictionary& dictionary) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : dictionary) {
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

}  // namespace quenda
