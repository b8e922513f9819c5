/*
 * Writes bytes as hexadecimal text and changes the case of identifier strings, without keeping any
 * state.
 */
#include "model/media/WireBytes.h"

#include <algorithm>
#include <cctype>

namespace quenda::wire {

std::string toHex(const uint8_t* bytes, size_t length, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High half first: byte 0x2F gives "2F", so the text has two digits per byte.
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string upperCase(std::string text) {
    // The unsigned char parameter matters: toupper is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace quenda::wire
