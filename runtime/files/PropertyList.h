#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Result.h"

namespace quenda {

// The XML property-list format, with its values as JSON-like values: dict <-> object,
// array <-> array, string <-> string, integer <-> integer, real <-> floating number,
// true/false <-> boolean. Null values are not written (a property list has no null); entries of
// a kind this reader does not take (date, data, unknown elements) are skipped with a warning.
class PropertyList {
  public:
    PropertyList() = delete;

    // Arrays and dictionaries nest at most this deep; deeper documents are refused.
    static constexpr int kMaxDepth = 256;
    // Error domain and codes of parse and readFile.
    static constexpr const char* kErrorDomain = "PropertyList";
    static constexpr int64_t kErrorNotAPropertyList = 1;
    static constexpr int64_t kErrorTooDeep = 2;
    static constexpr int64_t kErrorUnreadable = 3;

    // The value of a property-list document; an error when the text is not one or nests
    // deeper than kMaxDepth.
    static Result<nlohmann::json> parse(std::string_view xml);
    // The property-list document of a value.
    static std::string serialize(const nlohmann::json& value);

    // The value of the file; an error when it is missing, unreadable or not a property list.
    static Result<nlohmann::json> readFile(const std::string& path);
    // Writes the document to a temporary file in the same folder that then replaces the file;
    // on failure the old file stays and false is returned.
    static bool writeFile(const std::string& path, const nlohmann::json& value);
};

}  // namespace quenda
