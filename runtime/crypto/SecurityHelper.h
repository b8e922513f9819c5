#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

// Byte, hexadecimal and digest helpers on byte arrays and texts.
class SecurityHelper {
  public:
    SecurityHelper() = delete;

    // The integer least significant byte first.
    static std::array<uint8_t, 4> integerToChares(int32_t value);
    static uint8_t doCharXor(uint8_t a, uint8_t b);
    // Half the text's length in bytes, each from two digits (first digit the high half).
    // Digits are those of "0123456789abcdef"; any other character counts as 0.
    static std::vector<uint8_t> hexStringToChar(std::string_view hex);
    // The position of the one-character text in "0123456789abcdef" (its digit value), or -1.
    static int toChar(std::string_view character);
    // MD5 / SHA-1 of the text's UTF-8 bytes, as lower-case hexadecimal digits.
    static std::string md5(std::string_view text);
    static std::string sha1(std::string_view text);
    // The bytes as lower-case hexadecimal digits.
    static std::string charesToHexString(const uint8_t* bytes, size_t length);
    static std::string scharesToHexString(const int8_t* bytes, size_t length);
};

}  // namespace quenda
