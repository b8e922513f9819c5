/*
 * Escapes and unescapes URL text, finds substrings by UTF-16 position, and builds an encrypted,
 * time-stamped token. The two decodeSomeChar functions share knownCode, which decides whether a
 * code is handled, and replaceAllWithChar, which rewrites the text. The token function without a
 * time argument reads the clock and passes the work to the other one.
 */
#include "runtime/crypto/StringEncodingAdditions.h"

#include <chrono>
#include <cstdio>

#include "runtime/crypto/CipherSettings.h"
#include "runtime/crypto/CryptoDetail.h"
#include "runtime/crypto/DataAES.h"
#include "runtime/base/HexCoding.h"
#include "runtime/base/PercentEncoding.h"
#include "runtime/base/Utf16Text.h"

namespace quenda::StringEncodingAdditions {

namespace {

// What RFC 2396 allows unescaped in a URL (unreserved and reserved characters), less the
// apostrophe, which is escaped as well.
bool leftUnescaped(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // The percent sign is not in the list, so text that is already escaped gets escaped again:
    // "%20" becomes "%2520".
    return std::string_view("-_.!~*();/?:@&=+$,").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

// The character of a percent code known to the two decode operations: the ASCII punctuation
// except "?" and "`", written with upper-case digits.
std::optional<char> knownCode(std::string_view code) {
    if (code.size() != 3 || code[0] != '%') {
        return std::nullopt;
    }
    const char hi = code[1];
    const char lo = code[2];
    // A lower-case second digit is refused, so "%2f" stays in the text while "%2F" is replaced.
    const bool upperHex = (lo >= '0' && lo <= '9') || (lo >= 'A' && lo <= 'F');
    if (!upperHex || hi < '2' || hi > '7') {
        return std::nullopt;
    }
    // With hi between '2' and '7' the result stays below 0x80 and so is one ASCII character: "%2F"
    // gives 2 << 4 | 15 = 0x2F, a slash.
    const auto c = static_cast<char>((hi - '0') << 4 | HexCoding::digitValue(lo));
    const bool known = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x3E) || c == 0x40 ||
                       (c >= 0x5B && c <= 0x5F) || (c >= 0x7B && c <= 0x7E);
    if (!known) {
        return std::nullopt;
    }
    return c;
}

// from must not be empty, or the loop would never end; the callers pass three-character codes that
// knownCode accepted. The search resumes after the inserted character, so with "%25" the text
// "%2525" becomes "%25" and is not reduced again.
void replaceAllWithChar(std::string& text, std::string_view from, char to) {
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), 1, to);
        at += 1;
    }
}

}  // namespace

std::string encodeString(std::string_view text) {
    return PercentEncoding::encode(text, &leftUnescaped);
}

// Characters other than the percent sign are copied as they are, so a plus sign stays a plus sign.
std::optional<std::string> decodeString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) {  // a "%" without two digits after it
            return std::nullopt;
        }
        const int hi = HexCoding::digitValue(text[i + 1]);
        const int lo = HexCoding::digitValue(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(hi << 4 | lo));
        i += 2;
    }
    // Checked on the finished text because one character may be spread over several escapes, as in
    // "%C3%A9".
    if (!Utf16Text::isValidUtf8(out)) {
        return std::nullopt;
    }
    return out;
}

// The search runs over bytes, but the range counts UTF-16 units. An equals sign after one two-byte
// letter is found at byte 2 and reported at location 1.
TextRange findSpecialChar(std::string_view text, std::string_view special) {
    const size_t at = text.find(special);
    // An empty special would match at position 0, so it is reported as not found.
    if (at == std::string_view::npos || special.empty()) {
        return {};
    }
    return {Utf16Text::length(text.substr(0, at)), Utf16Text::length(special)};
}

// Codes are applied one after another to the result so far, so their order matters: "%252F" with
// "%25" then "%2F" ends as a slash, while the reverse order leaves "%2F".
std::string decodeSomeCharInEncodeStringWithArray(std::string_view text,
                                                  const std::vector<std::string>& codes) {
    std::string out(text);
    for (const std::string& code : codes) {
        if (const auto c = knownCode(code)) {
            replaceAllWithChar(out, code, *c);
        }
    }
    return out;
}

std::string decodeSomeCharInEncodeStringWithString(std::string_view text, std::string_view code) {
    std::string out(text);
    if (const auto c = knownCode(code)) {
        replaceAllWithChar(out, code, *c);
    }
    return out;
}

std::optional<std::string> urlAesCbcAndBase64(std::string_view text) {
    using namespace std::chrono;
    // Seconds with a fraction; the cast below cuts off anything finer than a millisecond.
    const auto now = duration<double>(system_clock::now().time_since_epoch()).count();
    return urlAesCbcAndBase64(text, static_cast<int64_t>(now * 1000));
}

std::optional<std::string> urlAesCbcAndBase64(std::string_view text,
                                              int64_t millisecondsSince1970) {
    static constexpr size_t kMaxCharacters = 1000;
    static constexpr size_t kMaxBytes = 1024;  // the padded plain text and the cipher text
    // This limit counts UTF-16 units and the later one bytes, so a text of 1000 three-byte
    // characters passes here and is refused there.
    if (text.empty() || Utf16Text::length(text) > kMaxCharacters) {
        return std::nullopt;
    }
    std::string plain(text);
    // Large enough for any value: a comma, at most 20 characters of a 64-bit number and the
    // terminating zero.
    char time[32];
    std::snprintf(time, sizeof time, ",%lld", static_cast<long long>(millisecondsSince1970));
    plain += time;
    // PKCS#7 padding (a whole block when the length is already a multiple of 16) is what the
    // cipher's own padding adds.
    if (plain.size() / 16 * 16 + 16 > kMaxBytes) {
        return std::nullopt;
    }
    const CipherSettings settings = CipherSettings::current();
    const auto key = crypto_detail::keyFromText(settings.urlTokenKey);
    const auto iv = crypto_detail::keyFromText(settings.urlTokenIv);
    const auto cipher =
        DataAES::aes128NoBase64EncryptWithCharKey(crypto_detail::asBytes(plain), key, iv);
    if (!cipher) {
        return std::nullopt;
    }
    // The token is hexadecimal, not Base64, and so has two digits for each cipher byte.
    return crypto_detail::hexString(*cipher, true);
}

}  // namespace quenda::StringEncodingAdditions
