#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/Dictionary.h"

namespace quenda {

// Whether a decimal text counts as an integer (some senders store ids as text).
enum class TextIntegers { Refused, Read };

// The integer an event's or a record's value holds, whatever integer or floating type the
// sender stored it as (a bool counts as 0 or 1, a JSON number as its value, a floating value
// drops its fraction), and a whole decimal text when `text` says so; nothing for anything else.
std::optional<int64_t> anyInteger(const std::any& value,
                                  TextIntegers text = TextIntegers::Refused);

// The same for the value under `key`; nothing when the key is absent.
std::optional<int64_t> dictionaryInteger(const Dictionary& dict, std::string_view key,
                                         TextIntegers text = TextIntegers::Refused);

}  // namespace quenda
