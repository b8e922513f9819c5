/*
 * Runs AES-128 over whole buffers through OpenSSL's EVP interface and holds small byte helpers for
 * fixed-size keys, hex text and UTF-8 checking. The functions share no state: each works on the
 * view it is given and returns its own result. Failure is reported through the return value, as an
 * empty optional or false.
 */
#include "model/runtime/CryptoDetail.h"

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
    // EVP takes and reports lengths as int; the margin of 32 keeps the input plus an added block
    // within that range.
    if (data.size() > static_cast<size_t>(INT_MAX - 32)) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return std::nullopt;
    }
    const EVP_CIPHER* cipher = mode == AesMode::Cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    // ECB has no chaining, so iv is ignored in that mode. With padding off, the data must be a
    // multiple of 16 bytes, or the final step fails and the result is empty.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(),
                          mode == AesMode::Cbc ? iv.data() : nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7Padding ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // The output area is the input length plus one block.
    std::vector<uint8_t> out(data.size() + 16);
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    // Padding 5 bytes gives 0 bytes from the update and 16 from the final step; 16 bytes give 32
    // in all. Decryption usually ends shorter than the buffer, hence the cut.
    out.resize(static_cast<size_t>(written) + static_cast<size_t>(finalWritten));
    return out;
}

std::array<uint8_t, 16> keyFromText(std::string_view text) {
    std::array<uint8_t, 16> key{};
    // Counts bytes, not characters: text past 16 bytes is ignored, and shorter text leaves the
    // remaining bytes zero.
    std::copy_n(text.begin(), std::min<size_t>(text.size(), key.size()), key.begin());
    return key;
}

std::string hexString(std::span<const uint8_t> bytes, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto lead = static_cast<uint8_t>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Length of the sequence, value bits of its lead byte, smallest value it may encode.
        size_t extra = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1Fu;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0Fu;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07u;
            min = 0x10000;
        } else {
            return false;
        }
        if (n - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<uint8_t>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past the Unicode range. C0 80 decodes to
        // 0, below the minimum of 0x80, and fails; E2 82 AC gives 0x20AC and passes.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace quenda::crypto_detail
