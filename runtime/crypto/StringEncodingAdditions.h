#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Percent coding of URL text and the URL token of cloud-file links. Texts are UTF-8.
namespace quenda::StringEncodingAdditions {

// A range of a text in UTF-16 code units; location is kNotFound when there is none.
struct TextRange {
    static constexpr size_t kNotFound = static_cast<size_t>(-1);
    size_t location = kNotFound;
    size_t length = 0;
};

// The text percent-escaped in UTF-8 (upper-case digits): everything outside the characters
// RFC 2396 allows in a URL, plus the apostrophe and the space.
std::string encodeString(std::string_view text);
// Every percent escape replaced; nothing when an escape is malformed or the result is not
// valid UTF-8.
std::optional<std::string> decodeString(std::string_view text);
// The first occurrence of `special` in `text`.
TextRange findSpecialChar(std::string_view text, std::string_view special);
// `text` with every occurrence of each listed percent code replaced by its character. Known
// codes: "%21" to "%2F", "%3A" to "%3E", "%40", "%5B" to "%5F", "%7B" to "%7E"; other codes
// are left as they are.
std::string decodeSomeCharInEncodeStringWithArray(std::string_view text,
                                                  const std::vector<std::string>& codes);
std::string decodeSomeCharInEncodeStringWithString(std::string_view text, std::string_view code);

// The URL token of the text: "<text>,<milliseconds since 1970>" padded PKCS#7-style, encrypted
// with AES-128-CBC under the URL-token key and IV of CipherSettings, as upper-case hexadecimal
// digits. Nothing for an empty text, a text longer than 1000 characters (UTF-16 code units),
// or one whose padded form would pass 1024 bytes.
std::optional<std::string> urlAesCbcAndBase64(std::string_view text);
// The same at the given time (milliseconds since 1970).
std::optional<std::string> urlAesCbcAndBase64(std::string_view text, int64_t millisecondsSince1970);

}  // namespace quenda::StringEncodingAdditions
