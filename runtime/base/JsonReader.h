#pragma once

// Reading JSON that comes from outside the process: message bodies, HTTP answers, files another
// program may have written. The value read nests at most a bounded depth, so that copying,
// comparing or writing it (which recurse on the nesting) stays within a thread's stack.

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace quenda::JsonReader {

// Deeper than any answer or message this program reads; far below what recursion can take.
inline constexpr size_t kMaxDepth = 128;

// Whether no array or object in `text` opens deeper than `maxDepth` levels. Strings (and the
// escapes in them) are skipped; the scan keeps no stack, whatever the text.
bool withinDepth(std::string_view text, size_t maxDepth = kMaxDepth);

// The value of `text`, or a discarded value (`is_discarded()`) when the text is not JSON or
// nests deeper than `maxDepth`. Never throws for any input.
nlohmann::json read(std::string_view text, size_t maxDepth = kMaxDepth);

}  // namespace quenda::JsonReader
