/*
 * Makes the two decoders a PeerCloudFiles takes, as lambdas that capture nothing. The first hands
 * a user URL code to the core's number decoder. The second turns a hex token into bytes, decrypts
 * them with the client's configured key and IV, and keeps what precedes the last comma, giving
 * nullopt at the first step that fails.
 */
#include "peer/CloudFileTokens.h"

#include <cctype>

#include "runtime/crypto/CipherSettings.h"
#include "runtime/crypto/CryptoDetail.h"
#include "runtime/crypto/DataAES.h"
#include "runtime/crypto/KrCryptUcryptUtil.h"

namespace quenda::peer {

PeerCloudFiles::UkDecoder coreUkDecoder() {
    return [](const std::string& uk) { return KrCryptUcryptUtil::decodeUidToNumber(uk); };
}

PeerCloudFiles::TokenDecoder coreTokenDecoder() {
    return [](const std::string& token) -> std::optional<std::string> {
        // 32 hex digits make one 16-byte AES block, so 64 digits pass as two blocks and 40 are
        // refused.
        if (token.empty() || token.size() % 32 != 0)
            return std::nullopt;
        std::vector<uint8_t> cipher;
        for (size_t i = 0; i + 1 < token.size(); i += 2) {
            auto digit = [](char c) -> int {
                // The cast matters, as isdigit is undefined for a negative char.
                if (std::isdigit(static_cast<unsigned char>(c)))
                    return c - '0';
                if (c >= 'A' && c <= 'F')
                    return c - 'A' + 10;
                if (c >= 'a' && c <= 'f')
                    return c - 'a' + 10;
                return -1;
            };
            const int hi = digit(token[i]);
            const int lo = digit(token[i + 1]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // For "4f" this is 4 * 16 + 15 = 79.
            cipher.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        const CipherSettings settings = CipherSettings::current();
        const auto key = crypto_detail::keyFromText(settings.urlTokenKey);
        const auto iv = crypto_detail::keyFromText(settings.urlTokenIv);
        const auto plain = DataAES::aes128NoBase64DecryptWithCharKey(cipher, key, iv);
        if (!plain)
            return std::nullopt;
        const std::string text(plain->begin(), plain->end());
        // Cutting at the last comma turns "a,b,9" into "a,b".
        const size_t comma = text.rfind(',');
        if (comma == std::string::npos)
            return std::nullopt;
        return text.substr(0, comma);
    };
}

}  // namespace quenda::peer
