#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quenda {

// The XML property-list format, with its values as JSON-like values: dict <-> object,
// array <-> array, string <-> string, integer <-> integer, real <-> floating number,
// true/false <-> boolean. Null values are not written (a property list has no null); entries of
// a kind this reader does not take (date, data, unknown elements) are skipped with a warning.
class PropertyList {
  public:
    PropertyList() = delete;

    // The value of a property-list document, or nothing when the text is not one.
    static std::optional<nlohmann::json> parse(std::string_view xml);
    // The property-list document of a value.
    static std::string serialize(const nlohmann::json& value);

    // The value of the file, or nothing when it is missing or not a property list.
    static std::optional<nlohmann::json> readFile(const std::string& path);
    // Writes the document to a temporary file in the same folder that then replaces the file;
    // on failure the old file stays and false is returned.
    static bool writeFile(const std::string& path, const nlohmann::json& value);
};

}  // namespace quenda
