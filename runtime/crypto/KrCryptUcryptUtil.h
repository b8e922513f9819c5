#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenda {

// The identifier cipher and the user URL code as the rest of the core uses them.
class KrCryptUcryptUtil {
  public:
    KrCryptUcryptUtil() = delete;

    // The 24-digit token of the record (id, 100) under the key; empty for an empty key.
    static std::string fcryptIdToString(uint32_t id, std::string_view key);
    // The first id of the record the token decodes to under the key; 0 when it does not decode.
    static uint32_t fcryptStringToId(std::string_view token, std::string_view key);
    // The user id of a user URL code, or nothing when the text does not decode.
    static std::optional<uint32_t> decodeUidToNumber(std::string_view code);
    // The user URL code of the id and the name's UTF-8 bytes, or nothing when it does not fit
    // 200 bytes (names of more than 95 bytes).
    static std::optional<std::string> encodeUidToSign(uint32_t uid, std::string_view userName);
};

}  // namespace quenda
