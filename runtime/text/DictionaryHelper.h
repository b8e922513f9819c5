#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Helpers on JSON-like dictionaries (JSON objects; JSON null is the null placeholder).
namespace quenda::DictionaryHelper {

// A new object from alternating keys and values. The list ends at the first missing argument
// (so a missing value ends it too); a pair whose key is not a text is skipped; a later pair
// with the same key replaces the earlier value.
nlohmann::json dictionaryWithKeyValuePairs(
    const std::vector<std::optional<nlohmann::json>>& keysAndValues);

// The value for the key; nothing when the key is absent, its value is null, or the dictionary
// is not an object. The pointer is valid while the dictionary is unchanged.
const nlohmann::json* objectForKeyNotNull(const nlohmann::json& dictionary, std::string_view key);

}  // namespace quenda::DictionaryHelper
