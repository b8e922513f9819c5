/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Every reader of UTF-8 here loops
 * over decodeOne, which moves the position past what it consumed, so the loops end without
 * stepping it themselves. The converters and the counter go through decodeOrReplace and thus agree
 * on how many U+FFFD a bad input yields, while the validity check looks at the raw result. In the
 * other direction, surrogate pairs are joined first and appendUtf8 writes the bytes. No state is
 * kept between calls.
 */
#include "runtime/base/Utf16Text.h"

#include <cstdint>

namespace quenda::Utf16Text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Marks a malformed sequence; never a code point.
constexpr char32_t kMalformed = 0xFFFFFFFF;

// Decodes one code point at `pos`, advancing it; malformed input yields kMalformed and advances
// past the longest bad prefix (at least one byte).
char32_t decodeOne(std::string_view s, size_t& pos) {
    // Reads without a bounds check, so `pos` must be below s.size().
    const auto b0 = static_cast<uint8_t>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only start overlong forms; they fall to the last branch with stray
    // continuation bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return kMalformed;
    }
    size_t p = pos + 1;
    for (int i = 0; i < extra; ++i, ++p) {
        if (p >= s.size()) {
            pos = p;
            return kMalformed;
        }
        const auto b = static_cast<uint8_t>(s[p]);
        // The offending byte is not consumed, as it may start the next character: E2 41 gives one
        // malformed result, then 'A'.
        if ((b & 0xC0) != 0x80) {
            pos = p;
            return kMalformed;
        }
        // E2 82 AC runs 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    pos = p;
    // These need the whole value: E0 80 80 gives 0, below 0x800, and ED A0 80 gives the surrogate
    // 0xD800. All its bytes are already consumed, so such a sequence counts as one error.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kMalformed;
    }
    return cp;
}

// The code point at `pos`, U+FFFD for a malformed sequence.
char32_t decodeOrReplace(std::string_view s, size_t& pos) {
    const char32_t cp = decodeOne(s, pos);
    return cp == kMalformed ? kReplacement : cp;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isValidUtf8(std::string_view utf8) {
    size_t pos = 0;
    while (pos < utf8.size()) {
        // Calls decodeOne directly because a genuine U+FFFD in the text is valid and must not be
        // taken for an error.
        if (decodeOne(utf8, pos) == kMalformed) {
            return false;
        }
    }
    return true;
}

std::u16string fromUtf8(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: each unit comes from at least one byte, and a pair from four.
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = decodeOrReplace(utf8, pos);
        if (cp >= 0x10000) {
            // U+1F600 leaves v = 0xF600, which splits into 0x3D and 0x200, giving D83D DE00.
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

size_t fromUtf8Prefix(std::string_view utf8, char16_t* out, size_t capacity) {
    size_t written = 0;
    size_t pos = 0;
    while (pos < utf8.size() && written < capacity) {
        const char32_t cp = decodeOrReplace(utf8, pos);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out[written++] = static_cast<char16_t>(0xD800 + (v >> 10));
            // The loop condition vouches for one free slot only, so the second half needs its own
            // check.
            if (written < capacity)
                out[written++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out[written++] = static_cast<char16_t>(cp);
        }
    }
    return written;
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    // Only an estimate; text with many three-byte characters makes the string grow.
    out.reserve(utf16.size() + utf16.size() / 2);
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else {
            appendUtf8(out, u);  // a lone surrogate becomes U+FFFD there
        }
    }
    return out;
}

size_t length(std::string_view utf8) {
    size_t units = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        // Must count as fromUtf8 writes: two units from 0x10000 up, otherwise one, U+FFFD
        // included.
        units += decodeOrReplace(utf8, pos) >= 0x10000 ? 2 : 1;
    }
    return units;
}

}  // namespace quenda::Utf16Text
