#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quenda::UserConfigFile {

// The store's settings files (user_config.plist and the previous generation's settings) are
// dictionaries kept as JSON text. A missing, unreadable or empty file reads as an empty object.
nlohmann::json read(const std::string& path);
// Writes the whole dictionary atomically (a temporary file renamed over the old one).
bool write(const std::string& path, const nlohmann::json& dictionary);
// A value as text: a text as it is, a number in decimal; nothing for other values.
std::optional<std::string> textValue(const nlohmann::json& dictionary, const std::string& key);
// A value as a number: a number, or a text that starts with one; 0 when neither.
double numberValue(const nlohmann::json& dictionary, const std::string& key);

}  // namespace quenda::UserConfigFile
