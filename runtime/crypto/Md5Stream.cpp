/*
 * Feeds data piece by piece into an OpenSSL digest context held behind a private structure. The
 * constructor starts the first digest through reset, and without a context each call does nothing.
 */
#include "runtime/crypto/Md5Stream.h"

#include <openssl/evp.h>

namespace quenda {

namespace {

// MD5 looked up once: the name given to each start would be looked up again every time.
const EVP_MD* md5StreamMethod() {
    // Initialised once, even with several threads, and kept for the life of the program.
    static const EVP_MD* const method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return fetched != nullptr ? fetched : EVP_md5();
    }();
    return method;
}

}  // namespace

struct Md5Stream::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Md5Stream::Md5Stream() : impl_(std::make_unique<Impl>()) {
    reset();
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Md5Stream::~Md5Stream() = default;

void Md5Stream::reset() {
    if (impl_->ctx != nullptr) {
        EVP_DigestInit_ex(impl_->ctx, md5StreamMethod(), nullptr);
    }
}

void Md5Stream::update(const void* data, size_t length) {
    if (impl_->ctx != nullptr && length > 0) {
        EVP_DigestUpdate(impl_->ctx, data, length);
    }
}

std::array<uint8_t, Md5Stream::kDigestLength> Md5Stream::finish() {
    // Stays all zero when there is no context.
    std::array<uint8_t, kDigestLength> digest{};
    unsigned int length = 0;
    if (impl_->ctx != nullptr) {
        EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length);
    }
    return digest;
}

}  // namespace quenda
