/*
 * Encrypts and decrypts with AES in ECB mode through two long-lived OpenSSL contexts, one for each
 * direction. setKey must succeed before either direction does any work, and clear returns the
 * object to the keyless state. Since only whole blocks reach the contexts and padding is off,
 * nothing stays buffered between calls and no final step is needed.
 */
#include "core/engine/SessionCipher.h"

#include <openssl/evp.h>

#include <cstring>

namespace quenda::engine {

namespace {

const EVP_CIPHER* cipherFor(size_t length) {
    switch (length) {
        case 16:
            return EVP_aes_128_ecb();
        case 24:
            return EVP_aes_192_ecb();
        case 32:
            return EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

bool runBlocks(EVP_CIPHER_CTX* ctx, const uint8_t* in, size_t n, uint8_t* out) {
    int written = 0;
    // With padding off, whole blocks come out at once, so a different count means failure.
    return n == 0 || (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(n)) == 1 &&
                      static_cast<size_t>(written) == n);
}

}  // namespace

AesEcbKey::AesEcbKey() : encrypt_(EVP_CIPHER_CTX_new()), decrypt_(EVP_CIPHER_CTX_new()) {}

AesEcbKey::~AesEcbKey() {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
}

bool AesEcbKey::setKey(const uint8_t* key, size_t length) {
    const EVP_CIPHER* cipher = cipherFor(length);
    // Checked before anything is touched, so a rejected key leaves the previous one in use.
    if (cipher == nullptr || key == nullptr || encrypt_ == nullptr || decrypt_ == nullptr) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // True only if both directions are ready; a failure part way leaves the object without a
    // usable key.
    hasKey_ = EVP_CipherInit_ex(encrypt_, cipher, nullptr, key, nullptr, 1) == 1 &&
              EVP_CIPHER_CTX_set_padding(encrypt_, 0) == 1 &&
              EVP_CipherInit_ex(decrypt_, cipher, nullptr, key, nullptr, 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(decrypt_, 0) == 1;
    return hasKey_;
}

bool AesEcbKey::hasKey() const {
    std::lock_guard lock(mutex_);
    return hasKey_;
}

void AesEcbKey::clear() {
    std::lock_guard lock(mutex_);
    EVP_CIPHER_CTX_reset(encrypt_);
    EVP_CIPHER_CTX_reset(decrypt_);
    hasKey_ = false;
}

size_t AesEcbKey::encrypt(const uint8_t* in, size_t n, uint8_t* out) {
    std::lock_guard lock(mutex_);
    if (!hasKey_ || n == 0) {
        return 0;
    }
    // Rounds down to a multiple of 16. For n = 20, one block is encrypted directly, the other 4
    // bytes go into a zero-filled block, and the result is 32.
    const size_t whole = n & ~static_cast<size_t>(15);
    if (!runBlocks(encrypt_, in, whole, out)) {
        return 0;
    }
    if (whole < n) {
        uint8_t last[16] = {};
        std::memcpy(last, in + whole, n - whole);
        if (!runBlocks(encrypt_, last, 16, out + whole)) {
            return 0;
        }
        return whole + 16;
    }
    return whole;
}

size_t AesEcbKey::decrypt(const uint8_t* in, size_t n, uint8_t* out) {
    std::lock_guard lock(mutex_);
    if (!hasKey_ || n == 0) {
        return 0;
    }
    const size_t whole = n & ~static_cast<size_t>(15);
    if (!runBlocks(decrypt_, in, whole, out)) {
        return 0;
    }
    // For n = 20, the last 4 bytes are copied as they are and 20 is returned. In-place decryption
    // already has them there.
    if (whole < n && out + whole != in + whole) {
        std::memmove(out + whole, in + whole, n - whole);
    }
    return n;
}

}  // namespace quenda::engine
