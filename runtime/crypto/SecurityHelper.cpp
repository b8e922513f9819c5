/*
 * Stateless conversions between integers, bytes and lower-case hexadecimal text, with the digests
 * taken from DataIMNET.
 */
#include "runtime/crypto/SecurityHelper.h"

#include "runtime/crypto/CryptoDetail.h"
#include "runtime/crypto/DataIMNET.h"
#include "runtime/base/HexCoding.h"

namespace quenda {

// The cast to unsigned makes the shifts independent of the sign: 0x01020304 gives 04 03 02 01, and
// -1 gives four bytes of 0xFF.
std::array<uint8_t, 4> SecurityHelper::integerToChares(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

uint8_t SecurityHelper::doCharXor(uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(a ^ b);
}

std::vector<uint8_t> SecurityHelper::hexStringToChar(std::string_view hex) {
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    // Stops before a digit without a partner, so "abc" gives the single byte 0xAB.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexCoding::digitValue(hex[i], HexCoding::Digits::LowerOnly);
        const int low = HexCoding::digitValue(hex[i + 1], HexCoding::Digits::LowerOnly);
        // digitValue reports a non-digit as a negative number, which must become 0 before the
        // shift: "4g" gives 0x40, and "A1" gives 0x01 as upper case is no digit here.
        out.push_back(static_cast<uint8_t>((high < 0 ? 0 : high) << 4 | (low < 0 ? 0 : low)));
    }
    return out;
}

int SecurityHelper::toChar(std::string_view character) {
    if (character.size() != 1) {
        return -1;
    }
    return HexCoding::digitValue(character[0], HexCoding::Digits::LowerOnly);
}

std::string SecurityHelper::md5(std::string_view text) {
    return DataIMNET::md5(crypto_detail::asBytes(text));
}

std::string SecurityHelper::sha1(std::string_view text) {
    return crypto_detail::hexString(DataIMNET::sha1Digest(crypto_detail::asBytes(text)), false);
}

// A null pointer gives an empty text whatever the length says; the signed variant relies on this
// check too.
std::string SecurityHelper::charesToHexString(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) {
        return {};
    }
    return crypto_detail::hexString({bytes, length}, false);
}

std::string SecurityHelper::scharesToHexString(const int8_t* bytes, size_t length) {
    return charesToHexString(reinterpret_cast<const uint8_t*>(bytes), length);
}

}  // namespace quenda
