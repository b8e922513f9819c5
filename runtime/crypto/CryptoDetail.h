#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Plumbing shared by the crypto and encoding helpers; not for use outside them.
namespace quenda::crypto_detail {

enum class AesMode { Cbc, Ecb };

// One AES-128 pass through OpenSSL EVP; nothing when the cipher fails.
std::optional<std::vector<uint8_t>> aes128(AesMode mode, bool encrypt, bool pkcs7Padding,
                                           std::span<const uint8_t> data,
                                           std::span<const uint8_t, 16> key,
                                           std::span<const uint8_t, 16> iv);

// A text's UTF-8 bytes in a zero-filled 16-byte area (cut to 16 bytes when longer).
std::array<uint8_t, 16> keyFromText(std::string_view text);

// Lower- or upper-case hexadecimal digits of the bytes.
std::string hexString(std::span<const uint8_t> bytes, bool upperCase);

inline std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace quenda::crypto_detail
