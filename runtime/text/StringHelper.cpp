/*
 * Collects text helpers that take and return UTF-8: nil tests, display width and cutting, hashing
 * and encodings, input checks, entity handling, pinyin and direction marks. Functions that count
 * or cut by character convert to UTF-16 first, while searches, replacements and entity scans work
 * directly on bytes. Almost all of them are stateless; the exception is pinyin, where
 * stringToPinYin answers from a shared cache and falls back to one shared transliterator, each
 * behind its own lock. Functions returning an optional use the empty one for input they refuse.
 */
#include "runtime/text/StringHelper.h"

#include <openssl/rand.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <nlohmann/json.hpp>
#include <random>
#include <span>

#include "runtime/crypto/DataIMNET.h"
#include "runtime/text/DateHelper.h"
#include "runtime/base/HexCoding.h"
#include "runtime/log/LogHelper.h"
#include "runtime/base/PercentEncoding.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/crypto/StringEncodingAdditions.h"
#include "runtime/text/StringZu.h"
#include "runtime/base/Utf16Text.h"

namespace quenda {

namespace {

// Empty text and "(null)" in any letter case count as nil. The length test comes first so that
// most texts are settled without making the lower-case copy.
bool isNilText(std::string_view text) {
    if (text.empty()) {
        return true;
    }
    if (text.size() != 6) {
        return false;
    }
    std::string lower(text);
    for (auto& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return lower == "(null)";
}

}  // namespace

bool KRStringIsNil(const char* text) {
    // The null test must come first, since building a string_view from a null pointer is
    // undefined.
    return text == nullptr || isNilText(text);
}

bool KRStringIsNil(const std::string& text) {
    return isNilText(text);
}

bool KRStringIsNil(const std::optional<std::string>& text) {
    return !text || isNilText(*text);
}

bool KRStringIsNil(const nlohmann::json& value) {
    if (value.is_null()) {
        return true;
    }
    // Numbers, objects and other non-text values are not nil. The type test guards get_ref, which
    // throws when the value is not a string.
    return value.is_string() && isNilText(value.get_ref<const std::string&>());
}

}  // namespace quenda

namespace quenda::StringHelper {

namespace {

bool isAsciiAlnum(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') ||
           (unit >= u'A' && unit <= u'Z');
}

bool isIdeograph(char16_t unit) {
    return unit >= 0x4E00 && unit <= 0x9FBF;
}

// ASCII letters, digits and the blank are one column wide; every other unit is two, ASCII
// punctuation included. "a,b" is therefore 4 wide, and a surrogate pair, counted per unit, is 4.
size_t displayWidth(char16_t unit) {
    return unit == u' ' || isAsciiAlnum(unit) ? 1 : 2;
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty search text would match at every position, and with an empty replacement the loop
    // would never end.
    if (from.empty()) {
        return text;
    }
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues after the inserted text, so a replacement that contains the search text, such
        // as "&" to "&amp;", is not replaced again.
        pos += to.size();
    }
    return text;
}

bool isAsciiDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

}  // namespace

// Text made up only of whitespace and line breaks counts as empty too.
bool stringIsEmpty(std::string_view text) {
    return StringZu::stringByTrimmingLeadingAndTrailingWhitespaceAndNewlineCharacters(text).empty();
}

std::string stringOrEmpty(const std::optional<std::string>& text) {
    return text ? *text : std::string();
}

size_t chineseStringLen(std::string_view text) {
    size_t total = 0;
    for (char16_t unit : Utf16Text::fromUtf8(text)) {
        total += displayWidth(unit);
    }
    return total;
}

// `length` is a number of display columns as counted by displayWidth, not bytes or characters. The
// result is the longest prefix that fits: "ab中c" cut to 3 gives "ab", because the ideograph would
// bring the width to 4. Cutting stops there, even though the narrower "c" alone would still fit.
std::string cutString(std::string_view text, size_t length) {
    const std::u16string units = Utf16Text::fromUtf8(text);
    size_t total = 0;
    size_t taken = 0;
    while (taken < units.size()) {
        // A surrogate pair is one character: both units fit or neither is taken.
        size_t count = 1;
        if (isHighSurrogate(units[taken]) && taken + 1 < units.size() &&
            isLowSurrogate(units[taken + 1])) {
            count = 2;
        }
        size_t width = 0;
        for (size_t k = 0; k < count; ++k) {
            width += displayWidth(units[taken + k]);
        }
        if (total + width > length || taken + count > length) {
            break;
        }
        total += width;
        taken += count;
    }
    return Utf16Text::toUtf8(std::u16string_view(units).substr(0, taken));
}

std::optional<std::string> md5(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // Only the part before the first NUL is hashed, so "a\0b" has the hash of "a". Without a NUL,
    // find returns npos and substr keeps the whole text.
    return SecurityHelper::md5(text.substr(0, text.find('\0')));
}

std::string encodeBase64(std::string_view text) {
    // The text goes to UTF-16 and back first, so the converter's output is encoded rather than the
    // caller's raw bytes. The result must stay in a local, because the span below only points at
    // it.
    const std::string clean = Utf16Text::toUtf8(Utf16Text::fromUtf8(text));
    return DataIMNET::base64Encoded(
        std::span(reinterpret_cast<const uint8_t*>(clean.data()), clean.size()));
}

std::optional<std::string> decodeBase64(std::string_view text) {
    const auto bytes = DataIMNET::base64Decoded(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    std::string decoded(bytes.begin(), bytes.end());
    // Base64 can carry arbitrary bytes; those that do not form valid UTF-8 give no result, so
    // callers never receive binary data as text.
    if (!Utf16Text::isValidUtf8(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

std::optional<std::string> stringByDecodingURLFormat(std::string_view text) {
    std::string plus(text);
    // Plus signs become blanks before decoding; done afterwards, this would also change a plus
    // that the decoding itself produced.
    for (auto& ch : plus) {
        if (ch == '+') {
            ch = ' ';
        }
    }
    return StringEncodingAdditions::decodeString(plus);
}

std::string stringByEncodingURLFormat(std::string_view text) {
    return PercentEncoding::encode(text);
}

std::string generateGUID() {
    std::array<uint8_t, 16> bytes{};
    // RAND_bytes reports success as 1; on any other result all 16 bytes are drawn again from
    // random_device.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(device());
        }
    }
    // The masks keep the random low bits and force the fixed high ones: 0xAB becomes 0x4B here,
    // and 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits, which
        // with the four dashes make the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

// Returns kPassportLegal or the first problem found from left to right. Names may use ideographs,
// ASCII letters, digits and underscores; passwords may not use ideographs and need at least 6
// units.
int32_t isIllegalPassport(std::string_view text, bool isPassword) {
    constexpr size_t kMaxWidth = 14;
    constexpr size_t kMinPasswordLength = 6;
    const std::u16string units = Utf16Text::fromUtf8(text);
    if (units.empty()) {
        return kPassportEmpty;
    }
    // Each accepted unit is at least one column wide, so more than 14 units can never fit and are
    // refused before the scan.
    if (units.size() > kMaxWidth || (isPassword && units.size() < kMinPasswordLength)) {
        return kPassportLengthOutOfRange;
    }
    size_t total = 0;
    for (char16_t unit : units) {
        if (isIdeograph(unit)) {
            if (isPassword) {
                return kPassportIllegalCharacter;
            }
            total += 2;
        } else if (isAsciiAlnum(unit) || unit == u'_') {
            total += 1;
        } else {
            return kPassportIllegalCharacter;
        }
        // Ideographs count double: seven reach exactly 14 and pass, while the eighth makes 16 and
        // fails. Checking inside the loop means that excess width is reported ahead of an illegal
        // character further on.
        if (total > kMaxWidth) {
            return kPassportLengthOutOfRange;
        }
    }
    return kPassportLegal;
}

// Requires an "@" somewhere after the first unit and no ideograph anywhere. The scan goes on after
// the "@" so that a later ideograph still refuses the text.
bool isEmailFormat(std::string_view text) {
    const std::u16string units = Utf16Text::fromUtf8(text);
    bool sawAt = false;
    for (size_t i = 0; i < units.size(); ++i) {
        if (isIdeograph(units[i])) {
            return false;
        }
        if (units[i] == u'@') {
            if (i == 0) {
                return false;
            }
            sawAt = true;
        }
    }
    return sawAt;
}

// True when the local version is equal to or later than the server's. "1.10" against "1.9" is true
// because 10 exceeds 9, and "1.2" against "1.2.0" is false because the server text has characters
// left over.
bool versionCompare(std::string_view localVersion, std::string_view serverVersion) {
    // Numeric comparison: runs of digits compare by value, everything else by character.
    size_t i = 0;
    size_t j = 0;
    const auto& a = localVersion;
    const auto& b = serverVersion;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            size_t endA = i;
            while (endA < a.size() && isAsciiDigit(a[endA])) {
                ++endA;
            }
            size_t endB = j;
            while (endB < b.size() && isAsciiDigit(b[endB])) {
                ++endB;
            }
            // Leading zeros are skipped but the last digit is kept, so "02" equals "2" and "000"
            // still compares as "0".
            while (i + 1 < endA && a[i] == '0') {
                ++i;
            }
            while (j + 1 < endB && b[j] == '0') {
                ++j;
            }
            const auto runA = a.substr(i, endA - i);
            const auto runB = b.substr(j, endB - j);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // order the same as text. Nothing is converted to an integer, so a run of any length
            // cannot overflow.
            if (runA.size() != runB.size()) {
                return runA.size() > runB.size();
            }
            if (const int c = runA.compare(runB); c != 0) {
                return c > 0;
            }
            i = endA;
            j = endB;
            continue;
        }
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is
        // signed on the platform.
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) {
            return ca > cb;
        }
        ++i;
        ++j;
    }
    // Equal so far: the longer text is the later one; equal texts count as "not earlier".
    return (a.size() - i) >= (b.size() - j);
}

std::optional<Date> convertDateFromString(std::string_view text, std::string_view format) {
    return DateHelper::dateFromString(text, format);
}

// Makes one pass from left to right and never rereads its output, so "&amp;lt;" becomes "&lt;" and
// not "<". The branches are tried in order: named entity, plain "&", numeric reference, and last a
// malformed reference, which is kept as it stands. Each one moves `pos` forward, which is what
// ends the loop.
std::string stringByDecodingXMLEntities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) {
        return std::string(text);
    }
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&amp;", "&"}, {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}};
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        pos = amp;
        const auto rest = text.substr(pos);
        bool named = false;
        // Names match only in lower case and with their semicolon; anything else falls through to
        // the branches below.
        for (const auto& [entity, character] : kNamed) {
            if (rest.starts_with(entity)) {
                out.append(character);
                pos += entity.size();
                named = true;
                break;
            }
        }
        if (named) {
            continue;
        }
        if (!rest.starts_with("&#")) {
            out.push_back('&');
            ++pos;
            continue;
        }
        // Numeric character reference: "&#" [x] digits [;]
        size_t cursor = pos + 2;
        const bool hex = cursor < text.size() && (text[cursor] == 'x' || text[cursor] == 'X');
        if (hex) {
            ++cursor;
        }
        const size_t digitsStart = cursor;
        uint64_t code = 0;
        while (cursor < text.size()) {
            // A negative value marks a character that is not a digit of the chosen base and ends
            // the number.
            const int value = hex ? HexCoding::digitValue(text[cursor])
                                  : (isAsciiDigit(text[cursor]) ? text[cursor] - '0' : -1);
            if (value < 0) {
                break;
            }
            code = code * (hex ? 16 : 10) + static_cast<uint64_t>(value);
            if (code > 0x10FFFF) {
                code = 0x110000;  // out of range; keeps the number from overflowing
            }
            ++cursor;
        }
        // At least one digit is required, but the semicolon is optional: "&#65;" gives "A" and
        // "&#65B" gives "AB".
        if (cursor > digitsStart) {
            Utf16Text::appendUtf8(out, static_cast<char32_t>(code));
            if (cursor < text.size() && text[cursor] == ';') {
                ++cursor;
            }
            pos = cursor;
            continue;
        }
        // No number: keep "&#", the "x" and what follows up to a blank, tab, line break or ";".
        size_t end = cursor;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' &&
               text[end] != '\r' && text[end] != ';') {
            ++end;
        }
        const std::string unknown(text.substr(digitsStart, end - digitsStart));
        const std::string marker = hex ? std::string(1, text[pos + 2]) : std::string();
        QUENDA_LOG(2, "Expected numeric character entity but got &#%s%s;", marker.c_str(),
                   unknown.c_str());
        // The stop character is left for the next round, which copies it as ordinary text. For
        // "&#xyz;" this appends "&#xyz" and then the ";", so the output equals the input.
        out.append(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

std::string stringByEncodingXMLEntities(std::string_view text) {
    std::string out(text);
    // The ampersand must be replaced first; otherwise the "&" in entities written by the later
    // steps would be escaped again, turning "<" into "&amp;lt;".
    out = replaceAll(std::move(out), "&", "&amp;");
    out = replaceAll(std::move(out), "'", "&apos;");
    out = replaceAll(std::move(out), "\"", "&quot;");
    out = replaceAll(std::move(out), "<", "&lt;");
    out = replaceAll(std::move(out), ">", "&gt;");
    return out;
}

// Handles the five named entities only; numeric references stay as they are, unlike in
// stringByDecodingXMLEntities.
std::string stringByDecodeHtml(std::string_view text) {
    std::string out(text);
    out = replaceAll(std::move(out), "&apos;", "'");
    out = replaceAll(std::move(out), "&quot;", "\"");
    out = replaceAll(std::move(out), "&lt;", "<");
    out = replaceAll(std::move(out), "&gt;", ">");
    // The ampersand comes last so that one level is decoded: "&amp;lt;" ends as "&lt;", while an
    // earlier step would let it go on to "<".
    out = replaceAll(std::move(out), "&amp;", "&");
    return out;
}

namespace {

// The lock is held during the conversion as well as the set-up, so concurrent callers wait for
// each other here.
std::string transliterateToPinYin(std::string_view text) {
    // Building the transliterator loads rule data; one shared instance, used under a lock.
    static std::mutex mutex;
    static std::unique_ptr<icu::Transliterator> transliterator;
    static bool failed = false;
    std::lock_guard lock(mutex);
    // A failed set-up is remembered, so it is tried and logged only once; from then on texts come
    // back unchanged.
    if (!transliterator && !failed) {
        UErrorCode status = U_ZERO_ERROR;
        // Han characters become Latin with tone marks, NFD splits the marks from their letters,
        // the marks are removed, and NFC recombines the rest: "中" goes through "zhōng" to "zhong".
        transliterator.reset(icu::Transliterator::createInstance(
            "Han-Latin; NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            transliterator.reset();
            failed = true;
            QUENDA_LOG(3, "Han-Latin transliteration unavailable: %s", u_errorName(status));
        }
    }
    if (!transliterator) {
        return std::string(text);
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    transliterator->transliterate(unicode);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// Names come back again and again (every sort and search of a member list), and the
// transliteration is costly: each distinct text is transliterated once and kept. A renamed
// person's new name is a new entry. The table is emptied when it grows past its bound.
struct PinYinCache {
    // Together with std::equal_to<>, the transparent hash lets find take a string_view directly,
    // so a cache hit builds no temporary key.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    static constexpr size_t kMaxEntries = 65536;
    std::shared_mutex mutex;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> entries;
};

PinYinCache& pinYinCache() {
    static PinYinCache* cache = new PinYinCache;  // never destroyed: used from any thread at exit
    return *cache;
}

}  // namespace

std::string stringToPinYin(std::string_view text) {
    // ASCII has nothing to transliterate and no marks to remove.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(text);
    }
    PinYinCache& cache = pinYinCache();
    {
        // Lookups share the lock and run side by side. The result is copied out before the lock is
        // released, because a later clear() would destroy the entry.
        std::shared_lock lock(cache.mutex);
        if (auto found = cache.entries.find(text); found != cache.entries.end()) {
            return found->second;
        }
    }
    // No cache lock is held during the slow conversion. Two threads may therefore convert the same
    // text at once; emplace then keeps the entry that got there first.
    std::string out = transliterateToPinYin(text);
    std::unique_lock lock(cache.mutex);
    // Tested before inserting, so the table never holds more than 65536 entries.
    if (cache.entries.size() >= PinYinCache::kMaxEntries) {
        cache.entries.clear();
    }
    cache.entries.emplace(std::string(text), out);
    return out;
}

// Scans the untouched input for tags and deletes each from a separate copy, so the positions stay
// valid while the copy shrinks. "a<b>c</b>" gives "ac"; the text between tags is kept.
std::string removeHtml(std::string_view text) {
    std::string out(text);
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('<', pos);
        if (open == std::string_view::npos) {
            break;
        }
        const size_t close = text.find('>', open);
        if (close == std::string_view::npos) {
            break;  // "<" without ">" removes nothing
        }
        // The substring stops before the ">", which is added back so that the whole tag is
        // matched. Each tag is removed wherever it occurs in the copy, so meeting the same tag
        // again finds nothing left.
        std::string tag(text.substr(open, close - open));
        tag.push_back('>');
        out = replaceAll(std::move(out), tag, "");
        pos = close;
    }
    return out;
}

namespace {

// The UTF-8 forms of the direction marks all begin E2 80 or E2 81.
bool isDirectionMarkAt(std::string_view text, size_t i, bool isolatesOnly) {
    // All three bytes must be present, so a sequence cut off at the end of the text is not read
    // past and does not count as a mark.
    if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xE2) {
        return false;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (second == 0x81 && third >= 0xA6 && third <= 0xA9) {
        return true;  // U+2066..U+2069
    }
    return !isolatesOnly && second == 0x80 && third >= 0xAA && third <= 0xAE;  // U+202A..U+202E
}

// Skips three bytes for each mark and copies everything else byte by byte. This cannot split a
// character, since 0xE2 occurs in valid UTF-8 only as a first byte.
std::string withoutMarks(std::string_view text, bool isolatesOnly) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (isDirectionMarkAt(text, i, isolatesOnly)) {
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

std::string withoutDirectionMarks(std::string_view text) {
    return withoutMarks(text, false);
}

std::string isolatedText(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // Isolates already in the text are removed first, because a stray U+2069 inside would close
    // the outer pair early. It also means that isolating a text twice adds only one pair. The
    // marks U+202A to U+202E are kept.
    return "\xE2\x81\xA8" + withoutMarks(text, true) + "\xE2\x81\xA9";  // U+2068 ... U+2069
}

// An empty search text is never contained, although find alone would report it at position 0.
bool contains(std::string_view text, std::string_view other) {
    return !other.empty() && text.find(other) != std::string_view::npos;
}

int64_t indexOf(std::string_view text, std::string_view other) {
    if (other.empty()) {
        return -1;
    }
    const size_t found = text.find(other);
    if (found == std::string_view::npos) {
        return -1;
    }
    // The match is found by byte offset, then the text before it is measured with
    // Utf16Text::length, so the result is not a byte index.
    return static_cast<int64_t>(Utf16Text::length(text.substr(0, found)));
}

// Position and length count UTF-16 units. A range ending exactly at the end is valid, and a length
// of 0 there gives an empty text rather than no result.
std::optional<std::string> substring(std::string_view text, size_t position, size_t length) {
    const std::u16string units = Utf16Text::fromUtf8(text);
    // Subtracting after the first test avoids computing position + length, which could wrap around
    // for huge values. With 5 units and position 3, a length of up to 2 passes.
    if (position > units.size() || length > units.size() - position) {
        return std::nullopt;
    }
    const size_t end = position + length;
    // A low surrogate right after either cut means that the cut would fall inside a pair; such a
    // range is refused, since half a pair has no valid UTF-8 form.
    if ((position > 0 && position < units.size() && isLowSurrogate(units[position])) ||
        (end > 0 && end < units.size() && isLowSurrogate(units[end]))) {
        return std::nullopt;
    }
    return Utf16Text::toUtf8(std::u16string_view(units).substr(position, length));
}

}  // namespace quenda::StringHelper
