/*
 * Walks UTF-8 text one code point at a time and copies out the parts that a character set leaves
 * over. Removing and trimming both rest on one walker, which hands a callback the byte offsets
 * along with the decoded character: the set judges the character, the offsets cut the original
 * bytes. The whitespace variants only supply isWhitespaceOrNewline as the set. No state is kept
 * between calls, and each result is a string of its own.
 */
#include "runtime/text/StringZu.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quenda::StringZu {

namespace {

// Byte offsets of each character: calls `visit(begin, end, character)` in order; stops when
// `visit` answers false.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t begin = i;
        UChar32 c = 0;
        // Moves i past the character, so [begin, i) spans its bytes; malformed input gives a
        // negative c.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            // Only the set sees U+FFFD; malformed bytes that are kept are copied unchanged.
            c = 0xFFFD;
        }
        if (!visit(static_cast<size_t>(begin), static_cast<size_t>(i), static_cast<char32_t>(c))) {
            return;
        }
    }
}

}  // namespace

bool isWhitespaceOrNewline(char32_t c) {
    // These are control characters in Unicode's categories, so the separator test below would miss
    // them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string stringByRemoveAllCharactersInSet(std::string_view text, const CharacterSet& set) {
    std::string out;
    out.reserve(text.size());
    forEachCharacter(text, [&](size_t begin, size_t end, char32_t c) {
        if (!set(c)) {
            out.append(text.substr(begin, end - begin));
        }
        return true;
    });
    return out;
}

std::string stringByRemoveAllWhitespaceAndNewlineCharacters(std::string_view text) {
    return stringByRemoveAllCharactersInSet(text, isWhitespaceOrNewline);
}

std::string stringByTrimmingLeadingCharactersInSet(std::string_view text, const CharacterSet& set) {
    // Stays at the end when every character is in the set, which makes the substr below empty.
    size_t start = text.size();
    forEachCharacter(text, [&](size_t begin, size_t, char32_t c) {
        if (set(c)) {
            return true;
        }
        start = begin;
        return false;
    });
    return std::string(text.substr(start));
}

std::string stringByTrimmingTrailingCharactersInSet(std::string_view text,
                                                    const CharacterSet& set) {
    size_t stop = 0;
    forEachCharacter(text, [&](size_t, size_t end, char32_t c) {
        if (!set(c)) {
            // The last kept character wins, so inner matches survive: "a b " trimmed of blanks
            // ends with stop at 3.
            stop = end;
        }
        return true;
    });
    return std::string(text.substr(0, stop));
}

std::string stringByTrimmingLeadingAndTrailingCharactersInSet(std::string_view text,
                                                              const CharacterSet& set) {
    return stringByTrimmingTrailingCharactersInSet(
        stringByTrimmingLeadingCharactersInSet(text, set), set);
}

std::string stringByTrimmingLeadingWhitespaceAndNewlineCharacters(std::string_view text) {
    return stringByTrimmingLeadingCharactersInSet(text, isWhitespaceOrNewline);
}

std::string stringByTrimmingTrailingWhitespaceAndNewlineCharacters(std::string_view text) {
    return stringByTrimmingTrailingCharactersInSet(text, isWhitespaceOrNewline);
}

std::string stringByTrimmingLeadingAndTrailingWhitespaceAndNewlineCharacters(
    std::string_view text) {
    return stringByTrimmingLeadingAndTrailingCharactersInSet(text, isWhitespaceOrNewline);
}

}  // namespace quenda::StringZu
