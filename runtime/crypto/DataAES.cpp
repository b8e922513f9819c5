/*
 * Offers AES-128 in three forms, all ending in crypto_detail::aes128. The first is CBC without
 * padding, with a Base64 result; the second is CBC with PKCS#7 padding on raw bytes; the third is
 * ECB with zero filling, with Base64 on the encrypted side. Text keys and vectors pass through
 * keyFromText, so they are cut or zero-filled to 16 bytes, while the CharKey functions take
 * exactly 16 raw bytes. The forms differ in padding and encoding, so data must be decrypted with
 * the form that encrypted it. A cipher failure comes back as std::nullopt.
 */
#include "runtime/crypto/DataAES.h"

#include "runtime/crypto/CryptoDetail.h"
#include "runtime/crypto/DataIMNET.h"
#include "runtime/base/Utf16Text.h"

namespace quenda::DataAES {

using crypto_detail::AesMode;
using crypto_detail::keyFromText;

// No padding is added or removed, so `data` must be a multiple of 16 bytes long, or the cipher
// fails and nothing is returned. The result is Base64 text in both directions.
std::optional<std::string> aes128Operation(AesOperation operation, std::span<const uint8_t> data,
                                           std::string_view key, std::string_view iv) {
    const auto k = keyFromText(key);
    const auto v = keyFromText(iv);
    auto out =
        crypto_detail::aes128(AesMode::Cbc, operation == AesOperation::Encrypt, false, data, k, v);
    if (!out) {
        return std::nullopt;
    }
    return DataIMNET::base64Encoded(*out);
}

std::optional<std::string> aes128EncryptWithKey(std::span<const uint8_t> data, std::string_view key,
                                                std::string_view iv) {
    return aes128Operation(AesOperation::Encrypt, data, key, iv);
}

// Takes raw cipher bytes, not Base64, and answers the decrypted bytes as Base64 text.
std::optional<std::string> aes128DecryptWithKey(std::span<const uint8_t> data, std::string_view key,
                                                std::string_view iv) {
    return aes128Operation(AesOperation::Decrypt, data, key, iv);
}

std::optional<std::vector<uint8_t>> aes128NoBase64Operation(AesOperation operation,
                                                            std::span<const uint8_t> data,
                                                            std::string_view key,
                                                            std::string_view iv) {
    const auto k = keyFromText(key);
    const auto v = keyFromText(iv);
    return aes128NoBase64OperationChar(operation, data, k, v);
}

std::optional<std::vector<uint8_t>> aes128NoBase64EncryptWithKey(std::span<const uint8_t> data,
                                                                 std::string_view key,
                                                                 std::string_view iv) {
    return aes128NoBase64Operation(AesOperation::Encrypt, data, key, iv);
}

std::optional<std::vector<uint8_t>> aes128NoBase64DecryptWithKey(std::span<const uint8_t> data,
                                                                 std::string_view key,
                                                                 std::string_view iv) {
    return aes128NoBase64Operation(AesOperation::Decrypt, data, key, iv);
}

std::optional<std::vector<uint8_t>> aes128NoBase64OperationChar(AesOperation operation,
                                                                std::span<const uint8_t> data,
                                                                std::span<const uint8_t, 16> key,
                                                                std::span<const uint8_t, 16> iv) {
    // With padding on, encryption accepts any length and always adds 1 to 16 bytes: 16 bytes in
    // give 32 out.
    return crypto_detail::aes128(AesMode::Cbc, operation == AesOperation::Encrypt, true, data, key,
                                 iv);
}

std::optional<std::vector<uint8_t>> aes128NoBase64EncryptWithCharKey(
    std::span<const uint8_t> data, std::span<const uint8_t, 16> key,
    std::span<const uint8_t, 16> iv) {
    return aes128NoBase64OperationChar(AesOperation::Encrypt, data, key, iv);
}

std::optional<std::vector<uint8_t>> aes128NoBase64DecryptWithCharKey(
    std::span<const uint8_t> data, std::span<const uint8_t, 16> key,
    std::span<const uint8_t, 16> iv) {
    return aes128NoBase64OperationChar(AesOperation::Decrypt, data, key, iv);
}

std::optional<std::vector<uint8_t>> aes128EcbEncryptAndBase64(std::span<const uint8_t> data,
                                                              std::string_view key) {
    std::vector<uint8_t> plain(data.begin(), data.end());
    if (plain.size() % 16 != 0) {
        // Rounds up to the next full block, as the cipher runs unpadded: 20 bytes become 32. A
        // length that is already a multiple of 16 gets no filling.
        plain.resize(plain.size() / 16 * 16 + 16, 0);
    }
    const auto k = keyFromText(key);
    // Only fills the parameter; aes128 does not use it in ECB mode.
    const std::array<uint8_t, 16> noIv{};
    auto cipher = crypto_detail::aes128(AesMode::Ecb, true, false, plain, k, noIv);
    if (!cipher) {
        return std::nullopt;
    }
    const std::string text = DataIMNET::base64Encoded(*cipher);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<std::vector<uint8_t>> deBase64AndDecryptAes128Ecb(std::span<const uint8_t> base64,
                                                                std::string_view key) {
    const std::vector<uint8_t> cipher = DataIMNET::base64Decoded(base64);
    const auto k = keyFromText(key);
    const std::array<uint8_t, 16> noIv{};
    // The decoded bytes must come to a multiple of 16, or this yields nothing.
    auto plain = crypto_detail::aes128(AesMode::Ecb, false, false, cipher, k, noIv);
    if (!plain) {
        return std::nullopt;
    }
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    // Only text can be read back this way: a payload that is not valid UTF-8 is refused even when
    // decryption itself succeeded. Zero filling passes the check, since a zero byte is valid
    // UTF-8.
    if (!Utf16Text::isValidUtf8(text)) {
        return std::nullopt;
    }
    // The original length is not stored, so zero bytes are trimmed from both ends and zeros that
    // belonged to the payload there are lost too. Inner ones stay: 00 41 00 42 00 00 gives first =
    // 1 and last = 3, hence 41 00 42.
    const size_t first = text.find_first_not_of('\0');
    if (first == std::string_view::npos) {
        // Nothing but zeros, or no bytes, is a success with an empty result, distinct from the
        // std::nullopt of a failure.
        return std::vector<uint8_t>{};
    }
    const size_t last = text.find_last_not_of('\0');
    return std::vector<uint8_t>(plain->begin() + static_cast<std::ptrdiff_t>(first),
                                plain->begin() + static_cast<std::ptrdiff_t>(last + 1));
}

}  // namespace quenda::DataAES
