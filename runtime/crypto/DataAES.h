#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// AES-128 encryption and decryption of a byte buffer. Keys and initialisation vectors given as
// texts are their UTF-8 bytes in a zero-filled 16-byte area (a longer text is cut to 16 bytes);
// raw keys are exactly 16 bytes. Every operation answers nothing when the cipher fails, for
// instance on an input whose length is not a multiple of 16 where no padding is applied.
namespace quenda::DataAES {

enum class AesOperation : int { Encrypt = 0, Decrypt = 1 };

// CBC without padding; the result as base 64, for both operations.
std::optional<std::string> aes128Operation(AesOperation operation, std::span<const uint8_t> data,
                                           std::string_view key, std::string_view iv);
std::optional<std::string> aes128EncryptWithKey(std::span<const uint8_t> data, std::string_view key,
                                                std::string_view iv);
std::optional<std::string> aes128DecryptWithKey(std::span<const uint8_t> data, std::string_view key,
                                                std::string_view iv);

// CBC with PKCS#7 padding; raw bytes.
std::optional<std::vector<uint8_t>> aes128NoBase64Operation(AesOperation operation,
                                                            std::span<const uint8_t> data,
                                                            std::string_view key,
                                                            std::string_view iv);
std::optional<std::vector<uint8_t>> aes128NoBase64EncryptWithKey(std::span<const uint8_t> data,
                                                                 std::string_view key,
                                                                 std::string_view iv);
std::optional<std::vector<uint8_t>> aes128NoBase64DecryptWithKey(std::span<const uint8_t> data,
                                                                 std::string_view key,
                                                                 std::string_view iv);

// The same with raw 16-byte keys and initialisation vectors.
std::optional<std::vector<uint8_t>> aes128NoBase64OperationChar(AesOperation operation,
                                                                std::span<const uint8_t> data,
                                                                std::span<const uint8_t, 16> key,
                                                                std::span<const uint8_t, 16> iv);
std::optional<std::vector<uint8_t>> aes128NoBase64EncryptWithCharKey(
    std::span<const uint8_t> data, std::span<const uint8_t, 16> key,
    std::span<const uint8_t, 16> iv);
std::optional<std::vector<uint8_t>> aes128NoBase64DecryptWithCharKey(
    std::span<const uint8_t> data, std::span<const uint8_t, 16> key,
    std::span<const uint8_t, 16> iv);

// ECB with zero padding: an input whose length is not a multiple of 16 is filled up with zero
// bytes to the next multiple; the answer is the base-64 text as bytes.
std::optional<std::vector<uint8_t>> aes128EcbEncryptAndBase64(std::span<const uint8_t> data,
                                                              std::string_view key);
// The inverse, used on answers: the receiver is base-64 text; the plain bytes must be UTF-8,
// and U+0000 characters are removed from both ends.
std::optional<std::vector<uint8_t>> deBase64AndDecryptAes128Ecb(std::span<const uint8_t> base64,
                                                                std::string_view key);

}  // namespace quenda::DataAES
