/*
 * Writes a user id and name as hexadecimal text and reads them back. The id's bytes surround the
 * name, so the decoder finds the name's length from the length of the text alone. Both functions
 * check their arguments before they write any output.
 */
#include "runtime/crypto/UserUrlCode.h"

#include <climits>
#include <cstring>

#include "runtime/base/HexCoding.h"

namespace quenda {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

void putByte(char* text, uint8_t b) {
    text[0] = kDigits[b >> 4];
    text[1] = kDigits[b & 0x0F];
}

// Only lower-case digits belong to the code.
int lowerHexDigit(char c) {
    return HexCoding::digitValue(c, HexCoding::Digits::LowerOnly);
}

// Expects two valid digits; user_url_decode checks the whole text before calling it.
uint8_t byteAt(const char* text) {
    return static_cast<uint8_t>(lowerHexDigit(text[0]) << 4 | lowerHexDigit(text[1]));
}

}  // namespace

int user_url_encode(uint32_t uid, const char* name, char* text, size_t capacity) {
    if (name == nullptr || text == nullptr || capacity == 0) {
        return -1;
    }
    const size_t nameLength = std::strlen(name);
    // The first test keeps 2 * nameLength + 8 within an int, so the second cannot overflow. One
    // byte is set aside for the terminating zero: a two-letter name needs a capacity of 13.
    if (nameLength > (INT_MAX - 8) / 2 || capacity - 1 < 2 * nameLength + 8) {
        return -1;
    }
    char* out = text;
    // Id 0x01020304 with the name "A" gives "0403", "41", "0201".
    putByte(out, static_cast<uint8_t>(uid));
    putByte(out + 2, static_cast<uint8_t>(uid >> 8));
    out += 4;
    for (size_t i = 0; i < nameLength; ++i, out += 2) {
        putByte(out, static_cast<uint8_t>(name[i]));
    }
    putByte(out, static_cast<uint8_t>(uid >> 16));
    putByte(out + 2, static_cast<uint8_t>(uid >> 24));
    out[4] = '\0';
    return static_cast<int>(2 * nameLength + 8);
}

int user_url_decode(const char* text, uint32_t* uid, char* name, size_t capacity) {
    if (text == nullptr || uid == nullptr || name == nullptr || capacity == 0) {
        return -1;
    }
    const size_t length = std::strlen(text);
    if (length < 8 || length % 2 != 0 || length > INT_MAX) {
        return -1;
    }
    // Four of the bytes belong to the id, so 10 digits leave a name of one byte.
    const size_t nameLength = length / 2 - 4;
    if (capacity - 1 < nameLength) {
        return -1;
    }
    // The whole text is checked first, so a bad digit leaves uid and name untouched.
    for (size_t i = 0; i < length; ++i) {
        if (lowerHexDigit(text[i]) < 0) {
            return -1;
        }
    }
    // Also terminates the name, as capacity is greater than nameLength.
    std::memset(name, 0, capacity);
    const uint32_t b0 = byteAt(text);
    const uint32_t b1 = byteAt(text + 2);
    for (size_t i = 0; i < nameLength; ++i) {
        name[i] = static_cast<char>(byteAt(text + 4 + 2 * i));
    }
    const uint32_t b2 = byteAt(text + length - 4);
    const uint32_t b3 = byteAt(text + length - 2);
    *uid = b0 | b1 << 8 | b2 << 16 | b3 << 24;
    return static_cast<int>(length);
}

}  // namespace quenda
