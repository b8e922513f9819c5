/*
 * Decodes text to UTF-16 units, XORs each unit with a key unit or a keystream value, and encodes
 * the result as UTF-8 again. XOR is its own inverse, so the functions for the two directions run
 * the same code. No state is kept between calls.
 */
#include "runtime/crypto/RC4Cipher.h"

#include <array>
#include <utility>

#include "runtime/base/Utf16Text.h"

namespace quenda {

// Works in place on its own copy of the text. With the key "ab", "AAA" becomes the units 0x20,
// 0x23, 0x20.
std::u16string RC4Cipher::enctyptOrDectyptOrign(std::u16string text, std::u16string_view key) {
    if (key.empty()) {
        return text;
    }
    const size_t k = key.size();
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(text[i] ^ key[i % k]);
    }
    return text;
}

std::string RC4Cipher::enctyptOrDectyptOrign(std::string_view text, std::string_view key) {
    if (key.empty()) {
        return std::string(text);
    }
    return Utf16Text::toUtf8(
        enctyptOrDectyptOrign(Utf16Text::fromUtf8(text), Utf16Text::fromUtf8(key)));
}

std::string RC4Cipher::rc4EncryteWithOrign(std::string_view text, std::string_view key) {
    return enctyptOrDectyptOrign(text, key);
}

std::string RC4Cipher::rc4DecryteWithOrign(std::string_view text, std::string_view key) {
    return enctyptOrDectyptOrign(text, key);
}

namespace {
// Borrows the vector's memory without copying, so the view must not outlive the vector.
std::string_view asText(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

std::string RC4Cipher::rc4EncryteWithNSDataOrign(const std::vector<uint8_t>& bytes,
                                                 std::string_view key) {
    return enctyptOrDectyptOrign(asText(bytes), key);
}

std::string RC4Cipher::rc4DecryteWithNSDataOrign(const std::vector<uint8_t>& bytes,
                                                 std::string_view key) {
    return enctyptOrDectyptOrign(asText(bytes), key);
}

std::string RC4Cipher::oldRC4DecryteWithNSDataOrign(const std::vector<uint8_t>& bytes,
                                                    std::string_view key) {
    return startRC4WithOrign(asText(bytes), key);
}

std::string RC4Cipher::startRC4WithOrign(std::string_view text, std::string_view key) {
    const std::u16string k = Utf16Text::fromUtf8(key);
    if (k.empty()) {
        return std::string(text);
    }
    std::array<uint32_t, 256> s{};
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        s[i] = i;
        // A key unit may exceed 255, but j is reduced modulo 256, so just its low byte counts:
        // 0x4E2D acts like 0x2D.
        t[i] = k[i % k.size()];
    }
    // 255 rounds of the key schedule, as the old writer did (not 256).
    uint32_t j = 0;
    // The number of rounds is part of the format: one more would change the table and with it the
    // stream that old logs were written with.
    for (uint32_t i = 0; i < 255; ++i) {
        j = (j + s[i] + t[i]) % 256;
        std::swap(s[i], s[j]);
    }
    std::u16string units = Utf16Text::fromUtf8(text);
    uint32_t a = 0;
    uint32_t b = 0;
    // The table is only read from here on. Its values are below 256, so the XOR changes the low
    // byte of a unit and keeps the high one: 0x4E2D stays 0x4E followed by a new low byte.
    for (char16_t& c : units) {
        a = (a + 1) % 256;
        b = (b + s[a]) % 256;
        c = static_cast<char16_t>(s[(s[a] + s[b]) % 256] ^ c);
    }
    return Utf16Text::toUtf8(units);
}

}  // namespace quenda
