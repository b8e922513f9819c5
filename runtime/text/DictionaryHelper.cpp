/*
 * Builds JSON objects from flat key and value lists and looks up values, treating JSON null like
 * an absent key.
 */
#include "runtime/text/DictionaryHelper.h"

#include <nlohmann/json.hpp>

namespace quenda::DictionaryHelper {

nlohmann::json dictionaryWithKeyValuePairs(
    const std::vector<std::optional<nlohmann::json>>& keysAndValues) {
    auto dictionary = nlohmann::json::object();
    // Requiring i + 1 to be in range drops a last key without a value: three items give one pair.
    for (size_t i = 0; i + 1 < keysAndValues.size(); i += 2) {
        const auto& key = keysAndValues[i];
        const auto& value = keysAndValues[i + 1];
        if (!key || !value) {
            break;
        }
        if (key->is_string()) {
            dictionary[key->get<std::string>()] = *value;
        }
    }
    return dictionary;
}

const nlohmann::json* objectForKeyNotNull(const nlohmann::json& dictionary, std::string_view key) {
    if (!dictionary.is_object()) {
        return nullptr;
    }
    const auto it = dictionary.find(key);
    if (it == dictionary.end() || it->is_null()) {
        return nullptr;
    }
    // Points into the caller's dictionary, not at a copy, so a temporary must not be passed.
    return &*it;
}

}  // namespace quenda::DictionaryHelper
