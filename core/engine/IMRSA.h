#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/engine/RsaKey.h"
#include "core/engine/SessionCipher.h"

namespace quenda::engine {

class ZuCoreConfig;

// The key material of one socket set-up: the eight root public keys (deployment data read from
// the configuration), the session RSA key pair, the server key of the last S2, the session AES
// key of the last S4 and the public-account keys. Answers 0 or -1; never throws. Key bytes are
// never logged.
class IMRSA {
  public:
    static constexpr int kRootKeyCount = 8;
    static constexpr int kPublicAccountRootKey = 6;
    static constexpr uint32_t kS3BufferSize = 4096;
    static constexpr uint32_t kMaxServerKeyMaterial = 4096;
    static constexpr uint32_t kMaxSessionKey = 1024;

    // Loads the root keys and generates the session key pair (InitRK).
    explicit IMRSA(const ZuCoreConfig& config);
    IMRSA(const IMRSA&) = delete;
    IMRSA& operator=(const IMRSA&) = delete;

    // Root key n comes from "security.root_key<n>": the base64 text of a DER PKCS#1 RSA public
    // key. A missing or unreadable key leaves the slot empty (logged by number only).
    void InitRK(const ZuCoreConfig& config);
    bool setRootKey(int number, const uint8_t* der, size_t length);

    // The server key from S2 data signed with root key `rootKey`.
    int saveS2Data(int rootKey, uint32_t keyBits, const uint8_t* data, uint32_t length);
    // The client's public key encrypted with the server key, in a 4096-byte buffer of the
    // memory recorder that the caller frees with RecordFreeFunction.
    int getS3Data(uint8_t** data, uint32_t* length);
    // Decrypts and installs the session AES key; a key that is not 16, 24 or 32 bytes long
    // is refused and the key held before stays.
    int saveS4Data(const uint8_t* data, uint32_t length);

    // Type 0: the session key; type 1: the public-account key. `out` has room for `length`
    // rounded up to 16 (encryption) or `length` (decryption).
    void aesEncrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                               uint32_t* outLength, int type);
    void aesDecrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                               uint32_t* outLength, int type);

    // A new random public-account raw key of n bytes (16), installed as the public-account key.
    void generateNRawKey(int n);
    // RSA public encryption of one block with root key 6 into `out`.
    int RSAEncryptKey1(const uint8_t* in, uint32_t length, std::vector<uint8_t>& out);
    // Installs the public-account key the server sent, encrypted with the current one.
    void aesDecrptData_PA_Resp(const uint8_t* data, int length);

    const std::vector<uint8_t>& publicKeyDer() const { return publicDer_; }
    const std::array<uint8_t, 16>& rawKey() const { return rawKey_; }
    AesEcbKey& sessionCipher() { return sessionKey_; }
    AesEcbKey& publicAccountCipher() { return publicAccountKey_; }
    AesEcbKey& cipherFor(int type) { return type == 1 ? publicAccountKey_ : sessionKey_; }
    bool hasServerKey() const { return serverKey_.valid(); }
    bool hasRootKey(int number) const;
    uint32_t sessionKeyLength() const { return sessionKeyLength_; }

  private:
    RsaKey serverKey_;
    RsaKey sessionPair_;
    std::array<RsaKey, kRootKeyCount> rootKeys_;
    std::array<uint8_t, 16> rawKey_{};
    AesEcbKey publicAccountKey_;
    AesEcbKey sessionKey_;
    std::vector<uint8_t> publicDer_;
    uint32_t sessionKeyLength_ = 0;
};

}  // namespace quenda::engine
