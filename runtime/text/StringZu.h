#pragma once

#include <functional>
#include <string>
#include <string_view>

// Removing and trimming characters of a set. Texts are UTF-8 and are walked by character
// (code point), so a character made of two UTF-16 units is kept or removed whole; malformed
// bytes count as U+FFFD.
namespace quenda::StringZu {

// A character set: answers whether a character belongs to it.
using CharacterSet = std::function<bool(char32_t)>;

// White space and line breaks: the Unicode space separators, line and paragraph separators,
// tab, line feed, vertical tab, form feed, carriage return and U+0085.
bool isWhitespaceOrNewline(char32_t c);

std::string stringByRemoveAllCharactersInSet(std::string_view text, const CharacterSet& set);
std::string stringByRemoveAllWhitespaceAndNewlineCharacters(std::string_view text);

// From the first character not in the set (the empty text when all are in it).
std::string stringByTrimmingLeadingCharactersInSet(std::string_view text, const CharacterSet& set);
// Up to the last character not in the set (the empty text when all are in it).
std::string stringByTrimmingTrailingCharactersInSet(std::string_view text, const CharacterSet& set);
std::string stringByTrimmingLeadingAndTrailingCharactersInSet(std::string_view text,
                                                              const CharacterSet& set);

std::string stringByTrimmingLeadingWhitespaceAndNewlineCharacters(std::string_view text);
std::string stringByTrimmingTrailingWhitespaceAndNewlineCharacters(std::string_view text);
std::string stringByTrimmingLeadingAndTrailingWhitespaceAndNewlineCharacters(std::string_view text);

}  // namespace quenda::StringZu
