/*
 * Turns pairs of hexadecimal digits into bytes, with digitValue judging each character.
 */
#include "runtime/base/HexCoding.h"

namespace quenda::HexCoding {

int digitValue(char c, Digits digits) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (digits == Digits::AnyCase && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text, Digits digits) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 2);
    // Testing i + 1 keeps both reads in range and, unlike size() - 1, cannot wrap on empty text.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = digitValue(text[i], digits);
        const int low = digitValue(text[i + 1], digits);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "2f" gives 2 and 15, hence 2 << 4 | 15 = 47.
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

}  // namespace quenda::HexCoding
