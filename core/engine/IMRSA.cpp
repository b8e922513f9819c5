/*
 * Keeps the keys of a connection set-up and runs its RSA and AES steps. saveS2Data recovers the
 * server key with a root public key, getS3Data encrypts this side's public key with that server
 * key, and saveS4Data decrypts the session AES key with the private half of the same pair. S2 must
 * therefore succeed before S3, and the pair must stay unchanged between S3 and S4. The AES calls
 * then work with either the session key or the public-account key, which has its own set-up path
 * through root key 6.
 */
#include "core/engine/IMRSA.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/engine/Base64Code.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/ZuCoreConfig.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

IMRSA::IMRSA(const ZuCoreConfig& config) {
    InitRK(config);
}

// Calling this again replaces the session pair, so an S4 answering an S3 sent earlier can no
// longer be decrypted.
void IMRSA::InitRK(const ZuCoreConfig& config) {
    for (int n = 0; n < kRootKeyCount; ++n) {
        const std::string text = config.getString("security.root_key" + std::to_string(n), "");
        if (text.empty()) {
            continue;
        }
        Base64Code coder;
        int32_t length = static_cast<int32_t>(text.size());
        const uint8_t* der = coder.Base64Decode(text.c_str(), length);
        if (der == nullptr || !setRootKey(n, der, static_cast<size_t>(length))) {
            PrintLog("\nIMRSA: root key %d unreadable", n);
        }
    }
    sessionPair_ = RsaKey::generate(1024);
    publicDer_ = sessionPair_.publicDer();
    if (!sessionPair_.valid() || publicDer_.empty()) {
        PrintLog("\nIMRSA: session key pair not generated");
    }
}

bool IMRSA::setRootKey(int number, const uint8_t* der, size_t length) {
    if (number < 0 || number >= kRootKeyCount) {
        return false;
    }
    // The key is parsed into a local first, so unreadable DER leaves the slot's former key in
    // place.
    RsaKey key = RsaKey::fromPublicDer(der, length);
    if (!key.valid()) {
        return false;
    }
    rootKeys_[static_cast<size_t>(number)] = std::move(key);
    return true;
}

bool IMRSA::hasRootKey(int number) const {
    return number >= 0 && number < kRootKeyCount && rootKeys_[static_cast<size_t>(number)].valid();
}

int IMRSA::saveS2Data(int rootKey, uint32_t keyBits, const uint8_t* data, uint32_t length) {
    // Fewer than 8 bits would give a block of 0 bytes, and the loop below would never advance.
    if (!hasRootKey(rootKey) || keyBits < 8 || data == nullptr) {
        return -1;
    }
    const RsaKey& root = rootKeys_[static_cast<size_t>(rootKey)];
    const uint32_t block = keyBits / 8;
    std::vector<uint8_t> joined;
    std::vector<uint8_t> part;
    // Comparing with length - offset avoids the wrap-around that offset + block could have in 32
    // bits. With 1024 bits the block is 128 bytes: 300 bytes of data give two blocks, and the last
    // 44 bytes are ignored.
    for (uint32_t offset = 0; offset < length && block <= length - offset; offset += block) {
        if (!root.publicRecover(data + offset, block, part)) {
            return -1;
        }
        if (joined.size() + part.size() > kMaxServerKeyMaterial) {
            return -1;
        }
        joined.insert(joined.end(), part.begin(), part.end());
    }
    RsaKey server = RsaKey::fromPublicDer(joined.data(), joined.size());
    if (!server.valid()) {
        return -1;
    }
    serverKey_ = std::move(server);
    return 0;
}

int IMRSA::getS3Data(uint8_t** data, uint32_t* length) {
    // The public key is cut at byte 100, so it must be longer than that: otherwise the second part
    // would be empty or its length would wrap.
    if (data == nullptr || length == nullptr || !serverKey_.valid() || publicDer_.size() <= 100) {
        return -1;
    }
    const size_t block = serverKey_.blockSize();
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    // The key goes out in two RSA blocks because one block cannot carry more bytes than the
    // modulus has: a 140-byte key and 128-byte blocks make parts of 100 and 40 bytes. Both results
    // must fit the fixed buffer, so a block may have at most 2048 bytes.
    if (2 * block > kS3BufferSize || !serverKey_.publicEncrypt(publicDer_.data(), 100, first) ||
        !serverKey_.publicEncrypt(publicDer_.data() + 100, publicDer_.size() - 100, second)) {
        return -1;
    }
    // Allocated after both encryptions have succeeded, so no earlier failure has a buffer to free;
    // on failure the caller's pointer and length stay unwritten.
    uint8_t* out = RecordMallocFunction(static_cast<int32_t>(kS3BufferSize), __FILE__, __LINE__);
    if (out == nullptr) {
        return -1;
    }
    std::memset(out, 0, kS3BufferSize);
    std::memcpy(out, first.data(), first.size());
    std::memcpy(out + block, second.data(), second.size());
    *data = out;
    *length = static_cast<uint32_t>(2 * block);
    return 0;
}

int IMRSA::saveS4Data(const uint8_t* data, uint32_t length) {
    if (data == nullptr && length > 0) {
        return -1;
    }
    const uint32_t block = static_cast<uint32_t>(sessionPair_.blockSize());
    if (block == 0) {
        return -1;
    }
    std::vector<uint8_t> key;
    std::vector<uint8_t> part;
    for (uint32_t offset = 0; offset < length && block <= length - offset; offset += block) {
        if (!sessionPair_.privateDecrypt(data + offset, block, part)) {
            return -1;
        }
        if (key.size() + part.size() > kMaxSessionKey) {
            OPENSSL_cleanse(part.data(), part.size());
            OPENSSL_cleanse(key.data(), key.size());
            return -1;
        }
        key.insert(key.end(), part.begin(), part.end());
        OPENSSL_cleanse(part.data(), part.size());
    }
    // The length changes together with the key: when setKey refuses, sessionKeyLength_ still
    // describes the key held before.
    const bool ok = sessionKey_.setKey(key.data(), key.size());
    if (ok) {
        sessionKeyLength_ = static_cast<uint32_t>(key.size());
    }
    // Freeing a vector does not erase its bytes, and a plain memset before the release could be
    // optimised away.
    OPENSSL_cleanse(key.data(), key.size());
    return ok ? 0 : -1;
}

void IMRSA::aesEncrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                  uint32_t* outLength, int type) {
    // cipherFor takes the session key for any type but 1, so other numbers must be stopped here.
    // In that case neither out nor outLength is written, and a caller that reads outLength has to
    // set it beforehand.
    if (type != 0 && type != 1) {
        PrintLog("\naesEncrptDatawithType: unknown type: %d", type);
        return;
    }
    const size_t n = cipherFor(type).encrypt(in, length, out);
    if (outLength != nullptr) {
        *outLength = static_cast<uint32_t>(n);
    }
}

void IMRSA::aesDecrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                  uint32_t* outLength, int type) {
    if (type != 0 && type != 1) {
        PrintLog("\naesDecrptDatawithType: unknown type: %d", type);
        return;
    }
    const size_t n = cipherFor(type).decrypt(in, length, out);
    if (outLength != nullptr) {
        *outLength = static_cast<uint32_t>(n);
    }
}

void IMRSA::generateNRawKey(int n) {
    // The key must be unpredictable: it protects the cookie on the wire.
    const size_t size = std::clamp<size_t>(static_cast<size_t>(std::max(n, 0)), 0, rawKey_.size());
    // The count is limited to the array: -3 becomes 0 and 40 becomes 16. setKey below gets all 16
    // bytes whatever n is.
    rawKey_.fill(0);
    if (RAND_bytes(rawKey_.data(), static_cast<int>(size)) != 1) {
        PrintLog("\nIMRSA: no random bytes for the public-account key");
        // Without random bytes the former key is dropped too, so it does not go on being used as
        // if it were new.
        publicAccountKey_.clear();
        return;
    }
    publicAccountKey_.setKey(rawKey_.data(), rawKey_.size());
}

int IMRSA::RSAEncryptKey1(const uint8_t* in, uint32_t length, std::vector<uint8_t>& out) {
    if (!hasRootKey(kPublicAccountRootKey)) {
        return -1;
    }
    return rootKeys_[kPublicAccountRootKey].publicEncrypt(in, length, out) ? 0 : -1;
}

// The new key arrives as one 16-byte AES block under the current key and then replaces it. An
// answer must be handled once: a second pass would decrypt it with the new key and install a wrong
// one.
void IMRSA::aesDecrptData_PA_Resp(const uint8_t* data, int length) {
    if (data == nullptr || length != 16) {
        return;
    }
    uint8_t key[16];
    if (publicAccountKey_.decrypt(data, 16, key) == 16) {
        publicAccountKey_.setKey(key, sizeof key);
    }
    OPENSSL_cleanse(key, sizeof key);
}

}  // namespace quenda::engine
