#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

// Readers of the directory's JSON: a JSON null counts as absent, a value of another type gives
// the neutral result; nothing throws.
namespace quenda::staffjson {

// A number or a decimal text as a signed 64-bit integer; 0 otherwise.
int64_t int64Value(const nlohmann::json& object, const char* key);
int64_t asInt64(const nlohmann::json& value);
// A text; absent for anything else.
std::optional<std::string> text(const nlohmann::json& object, const char* key);
// A text as it stands or an integer in decimal; absent otherwise.
std::optional<std::string> numberText(const nlohmann::json& object, const char* key);

}  // namespace quenda::staffjson
