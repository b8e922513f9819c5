#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace quenda::engine {

// One AES key in ECB mode with its encryption and decryption schedules, as the connection uses
// it: every whole 16-byte block on its own, a last partial block zero-filled before
// encryption. Calls from several threads are serialised by the key's own lock.
class AesEcbKey {
  public:
    AesEcbKey();
    ~AesEcbKey();
    AesEcbKey(const AesEcbKey&) = delete;
    AesEcbKey& operator=(const AesEcbKey&) = delete;

    // Installs a key of 16, 24 or 32 bytes. Any other length returns false and keeps the
    // schedules held before.
    bool setKey(const uint8_t* key, size_t length);
    bool hasKey() const;
    void clear();

    // Encrypts n bytes into out, which has room for n rounded up to 16. Returns that length,
    // or 0 without a key (nothing written).
    size_t encrypt(const uint8_t* in, size_t n, uint8_t* out);
    // Decrypts the whole blocks of n bytes into out (room n); trailing bytes of a partial
    // block are copied unchanged. Returns n, or 0 without a key.
    size_t decrypt(const uint8_t* in, size_t n, uint8_t* out);

  private:
    mutable std::mutex mutex_;
    EVP_CIPHER_CTX* encrypt_ = nullptr;
    EVP_CIPHER_CTX* decrypt_ = nullptr;
    bool hasKey_ = false;
};

}  // namespace quenda::engine
