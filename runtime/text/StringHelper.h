#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "runtime/base/Date.h"

namespace quenda {

// True for a missing text, an empty text or one whose lower-case form is "(null)"; for a JSON
// value also for null (the null placeholder). A JSON value that is not a text is not nil.
bool KRStringIsNil(const char* text);
bool KRStringIsNil(const std::string& text);
bool KRStringIsNil(const std::optional<std::string>& text);
bool KRStringIsNil(const nlohmann::json& value);

}  // namespace quenda

// Text helpers used all over both deliverables. Texts are UTF-8; where a length, a position or a
// width is counted, it is counted in UTF-16 code units, as the platform's strings were. Nothing
// here raises: bad input gives nothing, an empty text or -1.
namespace quenda::StringHelper {

// Results of isIllegalPassport.
inline constexpr int32_t kPassportLegal = 0;
inline constexpr int32_t kPassportEmpty = 1;
inline constexpr int32_t kPassportLengthOutOfRange = 2;
inline constexpr int32_t kPassportIllegalCharacter = 3;

// True for a text that is empty once white space and line breaks are trimmed.
bool stringIsEmpty(std::string_view text);
std::string stringOrEmpty(const std::optional<std::string>& text);

// Display width: 1 for the blank and ASCII letters and digits, 2 for every other UTF-16 unit.
size_t chineseStringLen(std::string_view text);
// The longest leading part whose display width stays within `length`. A character made of two
// UTF-16 units is kept or left out whole.
std::string cutString(std::string_view text, size_t length);

// MD5 of the UTF-8 bytes up to the first zero byte, as 32 lower-case digits; nothing for the
// empty text.
std::optional<std::string> md5(std::string_view text);
// Standard base 64 of the UTF-8 bytes (malformed sequences replaced by U+FFFD).
std::string encodeBase64(std::string_view text);
// The text read as base 64 (leniently); nothing when the bytes are not UTF-8.
std::optional<std::string> decodeBase64(std::string_view text);

// Every "+" as a blank, then percent escapes decoded; nothing when an escape is malformed or the
// result is not UTF-8.
std::optional<std::string> stringByDecodingURLFormat(std::string_view text);
// Percent-encodes (UTF-8, upper-case digits) everything but ASCII letters, digits and "-_.~".
std::string stringByEncodingURLFormat(std::string_view text);

// A new random UUID: 36 characters, upper-case hexadecimal with hyphens.
std::string generateGUID();

// Check of a sign-in name (isPassword false) or a password: one of the kPassport results.
int32_t isIllegalPassport(std::string_view text, bool isPassword);
// True when the text has an "@" that is not its first unit and no ideograph.
bool isEmailFormat(std::string_view text);
// True when the local version is equal to or later than the server's; runs of digits compare
// by their numeric value.
bool versionCompare(std::string_view localVersion, std::string_view serverVersion);

// The date read from the text with a date pattern ("yyyy-MM-dd HH:mm:ss" and the like) in the
// current locale and time zone; nothing when the whole text does not match.
std::optional<Date> convertDateFromString(std::string_view text, std::string_view format);

// XML entity coding. Decoding knows the five named entities and numeric references; anything
// else is kept as it is.
std::string stringByDecodingXMLEntities(std::string_view text);
std::string stringByEncodingXMLEntities(std::string_view text);
// Decodes the five named entities, "&amp;" last, so "&amp;lt;" gives "&lt;".
std::string stringByDecodeHtml(std::string_view text);

// Toneless pinyin for Chinese characters (Mandarin-to-Latin transliteration, combining marks
// removed); other characters pass through.
std::string stringToPinYin(std::string_view text);
// The text without its tags.
std::string removeHtml(std::string_view text);

// Direction marks: the embeddings and overrides U+202A to U+202E and the isolates U+2066 to
// U+2069. The text without them (a name from outside used on disk).
std::string withoutDirectionMarks(std::string_view text);
// A text from outside (a name) for a sentence of our own: wrapped in U+2068 (first strong
// isolate) and U+2069, so that no mark in it turns the sentence around it. The isolates it held
// are removed, so it cannot close its isolate early; the empty text stays empty.
std::string isolatedText(std::string_view text);

// --- helpers on a text --------------------------------------------------------------------
// True when `text` contains `other` (never for an empty `other`).
bool contains(std::string_view text, std::string_view other);
// Position of the first occurrence in UTF-16 units, or -1 (also for an empty `other`).
int64_t indexOf(std::string_view text, std::string_view other);
// The part from `position` with `length` (UTF-16 units); nothing when the range is outside the
// text or would split a character made of two units.
std::optional<std::string> substring(std::string_view text, size_t position, size_t length);

}  // namespace quenda::StringHelper
