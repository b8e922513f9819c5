#pragma once

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Dictionary.h"

namespace quenda {

// A dictionary form as the JSON object kept in a table column and back. Integers stay 64-bit
// (unsigned ones unsigned), flags stay booleans, texts stay texts; nested dictionaries and
// JSON values pass through. Values of other types are left out.
nlohmann::json entityDictionaryToJson(const Dictionary& dictionary);
Dictionary entityDictionaryFromJson(const nlohmann::json& object);

}  // namespace quenda
