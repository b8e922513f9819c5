#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Dictionary.h"

namespace quenda {

// A dictionary form as the JSON object kept in a table column and back. Integers stay 64-bit
// (unsigned ones unsigned), flags stay booleans, texts stay texts; nested dictionaries and
// JSON values pass through. Values of other types are left out.
nlohmann::json entityDictionaryToJson(const Dictionary& dictionary);
Dictionary entityDictionaryFromJson(const nlohmann::json& object);

// A stored row's number under the key (a flag reads 1 or 0); 0 when missing or not a number.
int64_t rowInt64At(const nlohmann::json& data, const char* key);
// A stored row's text under the key: missing gives nothing, a JSON null (or another kind of
// value) the empty text.
std::optional<std::string> rowTextAt(const nlohmann::json& data, const char* key);

}  // namespace quenda
