/*
 * Wraps OpenSSL's AES-128 in a single call and adds small helpers for key text and hexadecimal
 * output. Each call uses its own cipher context, so nothing carries over from one to the next.
 */
#include "runtime/crypto/CryptoDetail.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace quenda::crypto_detail {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::optional<std::vector<uint8_t>> aes128(AesMode mode, bool encrypt, bool pkcs7Padding,
                                           std::span<const uint8_t> data,
                                           std::span<const uint8_t, 16> key,
                                           std::span<const uint8_t, 16> iv) {
    // EVP takes lengths as int; the margin keeps the output, up to one block longer, within int
    // too.
    if (data.size() > static_cast<size_t>(INT_MAX - 32)) {
        return std::nullopt;
    }
    // The smart pointer frees the context on every return below, failures included.
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return std::nullopt;
    }
    const EVP_CIPHER* cipher = mode == AesMode::Cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    // ECB has no initialisation vector, so `iv` is ignored in that mode. Padding is set after the
    // cipher is initialised and before any data goes in.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(),
                          mode == AesMode::Cbc ? iv.data() : nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7Padding ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // The output area is the input length plus one block.
    std::vector<uint8_t> out(data.size() + 16);
    int written = 0;
    int finalWritten = 0;
    // The final step fails when unpadded data is not a multiple of 16 bytes, or when decryption
    // finds bad padding.
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(written) + static_cast<size_t>(finalWritten));
    return out;
}

std::array<uint8_t, 16> keyFromText(std::string_view text) {
    std::array<uint8_t, 16> key{};
    std::copy_n(text.begin(), std::min<size_t>(text.size(), key.size()), key.begin());
    return key;
}

std::string hexString(std::span<const uint8_t> bytes, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High half first: 0x4F gives "4f".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace quenda::crypto_detail
