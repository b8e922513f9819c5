#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace quenda::engine {

// One RSA key (a public key, or a pair) with the PKCS#1 v1.5 operations the handshake uses.
// The DER forms are PKCS#1 (RSAPublicKey / RSAPrivateKey). Failures answer false or an empty
// key; nothing throws.
class RsaKey {
  public:
    RsaKey() = default;
    ~RsaKey();
    RsaKey(RsaKey&& other) noexcept;
    RsaKey& operator=(RsaKey&& other) noexcept;
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    // A new key pair with public exponent 65537.
    static RsaKey generate(int bits);
    static RsaKey fromPublicDer(const uint8_t* der, size_t length);
    static RsaKey fromPrivateDer(const uint8_t* der, size_t length);

    bool valid() const { return key_ != nullptr; }
    // The modulus size in bytes (the RSA block size), 0 without a key.
    size_t blockSize() const;
    std::vector<uint8_t> publicDer() const;
    std::vector<uint8_t> privateDer() const;

    // One block each; the output replaces `out`.
    bool publicEncrypt(const uint8_t* in, size_t n, std::vector<uint8_t>& out) const;
    bool privateDecrypt(const uint8_t* in, size_t n, std::vector<uint8_t>& out) const;
    // Recovers data signed with the private key (public decryption).
    bool publicRecover(const uint8_t* in, size_t n, std::vector<uint8_t>& out) const;
    // Signs raw data with block-type-1 padding (private encryption).
    bool privateSign(const uint8_t* in, size_t n, std::vector<uint8_t>& out) const;

  private:
    explicit RsaKey(EVP_PKEY* key) : key_(key) {}
    EVP_PKEY* key_ = nullptr;
};

}  // namespace quenda::engine
