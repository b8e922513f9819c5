/*
 * Parses JSON only after a linear scan has bounded its nesting; the scan counts brackets outside
 * strings and leaves syntax to the parser.
 */
#include "runtime/base/JsonReader.h"

#include <nlohmann/json.hpp>

namespace quenda::JsonReader {

bool withinDepth(std::string_view text, size_t maxDepth) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character never ends the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '{':
            case '[':
                // With maxDepth 2, "[[1]]" passes, while "[[[" stops at its third bracket.
                if (++depth > maxDepth) {
                    return false;
                }
                break;
            case '}':
            case ']':
                // A stray closing bracket must not wrap the unsigned depth; the parser rejects
                // such text later.
                if (depth > 0) {
                    --depth;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

nlohmann::json read(std::string_view text, size_t maxDepth) {
    if (!withinDepth(text, maxDepth)) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    // nlohmann's parser keeps its own stack (no recursion); the bound above is for the value.
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace quenda::JsonReader
