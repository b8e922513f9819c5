#pragma once

#include <string>
#include <string_view>

namespace quenda::Utf16Text {

// Texts are UTF-8 in this code base, but some formats count and transform UTF-16 code units,
// as the original platform's strings did. These convert between the two.

// Decodes UTF-8 into UTF-16 code units. Malformed sequences become U+FFFD each, so no input
// is ever rejected.
std::u16string fromUtf8(std::string_view utf8);

// Decodes as fromUtf8 does, but only the first `capacity` code units, into `out`; answers how
// many were written (a pair cut by the limit leaves its first half). Allocates nothing.
size_t fromUtf8Prefix(std::string_view utf8, char16_t* out, size_t capacity);

// Encodes UTF-16 code units as UTF-8. A lone surrogate (not half of a pair) becomes U+FFFD.
// U+0000 is encoded as a zero byte.
std::string toUtf8(std::u16string_view utf16);

// Appends the UTF-8 bytes of one code point. A surrogate (U+D800..U+DFFF) or a value beyond
// U+10FFFF becomes U+FFFD. The one UTF-8 encoder of the code base: use it, do not write another.
void appendUtf8(std::string& out, char32_t codePoint);

// True when the bytes are well-formed UTF-8: no stray or missing continuation byte, no overlong
// form, no surrogate, nothing beyond U+10FFFF.
bool isValidUtf8(std::string_view utf8);

// Number of UTF-16 code units the UTF-8 text decodes to.
size_t length(std::string_view utf8);

}  // namespace quenda::Utf16Text
