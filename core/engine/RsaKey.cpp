/*
 * Owns one OpenSSL key handle and runs RSA operations with PKCS#1 v1.5 padding on it. Keys come
 * from generation or from DER bytes; a failure there leaves a null handle, which the other methods
 * answer with false, 0 or an empty vector. The four public operations differ only in the Op they
 * pass to one shared helper, which creates and frees an OpenSSL context for each call, so no state
 * is carried from one call to the next.
 */
#include "core/engine/RsaKey.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <utility>

namespace quenda::engine {

namespace {

enum class Op { Encrypt, Decrypt, Recover, Sign };

// Performs one operation and leaves its result in `out`, which is empty after any failure. `in`
// must not point into `out`, because `out` is cleared and zero-filled before the input is read.
// The padding takes at least 11 bytes when encrypting or signing, so a 2048-bit key (256-byte
// block) accepts at most 245 input bytes.
bool run(EVP_PKEY* key, Op op, const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    out.clear();
    if (key == nullptr || in == nullptr || n == 0) {
        return false;
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (ctx == nullptr) {
        return false;
    }
    int ok = 0;
    switch (op) {
        case Op::Encrypt:
            ok = EVP_PKEY_encrypt_init(ctx);
            break;
        case Op::Decrypt:
            ok = EVP_PKEY_decrypt_init(ctx);
            break;
        case Op::Recover:
            ok = EVP_PKEY_verify_recover_init(ctx);
            break;
        case Op::Sign:
            ok = EVP_PKEY_sign_init(ctx);
            break;
    }
    // OpenSSL reads `length` as the room available and sets it to the bytes produced. A full block
    // is reserved first because decrypting and recovering strip the padding and give fewer bytes;
    // the resize at the end cuts the rest off.
    size_t length = static_cast<size_t>(EVP_PKEY_get_size(key));
    out.resize(length);
    // The padding can be set only after the init call above has chosen the operation.
    if (ok == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1) {
        switch (op) {
            case Op::Encrypt:
                ok = EVP_PKEY_encrypt(ctx, out.data(), &length, in, n);
                break;
            case Op::Decrypt:
                ok = EVP_PKEY_decrypt(ctx, out.data(), &length, in, n);
                break;
            case Op::Recover:
                ok = EVP_PKEY_verify_recover(ctx, out.data(), &length, in, n);
                break;
            case Op::Sign:
                ok = EVP_PKEY_sign(ctx, out.data(), &length, in, n);
                break;
        }
    } else {
        ok = 0;
    }
    // Freed before the result is examined, so that both outcomes release it.
    EVP_PKEY_CTX_free(ctx);
    if (ok != 1) {
        out.clear();
        return false;
    }
    out.resize(length);
    return true;
}

}  // namespace

RsaKey::~RsaKey() {
    EVP_PKEY_free(key_);
}

// The source is left with a null handle, so only one object frees the key.
RsaKey::RsaKey(RsaKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}

RsaKey& RsaKey::operator=(RsaKey&& other) noexcept {
    // Without this check a self-move would free the key and then keep the dangling pointer.
    if (this != &other) {
        EVP_PKEY_free(key_);
        key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
}

RsaKey RsaKey::generate(int bits) {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1) {
        if (EVP_PKEY_keygen(ctx, &key) != 1) {
            key = nullptr;
        }
    }
    // Reached on every path; OpenSSL ignores a null context here.
    EVP_PKEY_CTX_free(ctx);
    return RsaKey(key);
}

RsaKey RsaKey::fromPublicDer(const uint8_t* der, size_t length) {
    if (der == nullptr || length == 0) {
        return RsaKey();
    }
    const unsigned char* cursor = der;
    return RsaKey(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(length)));
}

RsaKey RsaKey::fromPrivateDer(const uint8_t* der, size_t length) {
    if (der == nullptr || length == 0) {
        return RsaKey();
    }
    // The d2i functions advance the pointer they are given, so they get a separate cursor.
    const unsigned char* cursor = der;
    return RsaKey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(length)));
}

size_t RsaKey::blockSize() const {
    return key_ == nullptr ? 0 : static_cast<size_t>(EVP_PKEY_get_size(key_));
}

std::vector<uint8_t> RsaKey::publicDer() const {
    std::vector<uint8_t> der;
    if (key_ == nullptr) {
        return der;
    }
    // The first call, with no buffer, only measures; the second writes and moves its cursor past
    // the end, which is why the vector's own pointer is not passed.
    const int length = i2d_PublicKey(key_, nullptr);
    if (length <= 0) {
        return der;
    }
    der.resize(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    if (i2d_PublicKey(key_, &cursor) != length) {
        der.clear();
    }
    return der;
}

std::vector<uint8_t> RsaKey::privateDer() const {
    std::vector<uint8_t> der;
    if (key_ == nullptr) {
        return der;
    }
    const int length = i2d_PrivateKey(key_, nullptr);
    if (length <= 0) {
        return der;
    }
    der.resize(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    if (i2d_PrivateKey(key_, &cursor) != length) {
        der.clear();
    }
    return der;
}

bool RsaKey::publicEncrypt(const uint8_t* in, size_t n, std::vector<uint8_t>& out) const {
    return run(key_, Op::Encrypt, in, n, out);
}
bool RsaKey::privateDecrypt(const uint8_t* in, size_t n, std::vector<uint8_t>& out) const {
    return run(key_, Op::Decrypt, in, n, out);
}
bool RsaKey::publicRecover(const uint8_t* in, size_t n, std::vector<uint8_t>& out) const {
    return run(key_, Op::Recover, in, n, out);
}
bool RsaKey::privateSign(const uint8_t* in, size_t n, std::vector<uint8_t>& out) const {
    return run(key_, Op::Sign, in, n, out);
}

}  // namespace quenda::engine
