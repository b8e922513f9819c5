#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Reading hexadecimal digits: the one decoder of the tree.
namespace quenda::HexCoding {

enum class Digits { AnyCase, LowerOnly };

// The value of one hexadecimal digit (0-15), or -1 for any other character. With LowerOnly,
// "A" to "F" are not digits.
int digitValue(char c, Digits digits = Digits::AnyCase);

// The bytes of a text of digit pairs, the high digit first. A last unpaired digit is dropped;
// nothing when a paired character is not a digit.
std::optional<std::vector<uint8_t>> decode(std::string_view text,
                                           Digits digits = Digits::AnyCase);

}  // namespace quenda::HexCoding
