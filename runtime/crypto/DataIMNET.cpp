/*
 * Computes MD5 and SHA-1 digests and turns bytes into hexadecimal and base-64 text. The digest
 * functions hand their method to one shared helper around OpenSSL's one-shot call, and the
 * hexadecimal forms go through crypto_detail. Base 64 is coded here in both directions, and no
 * state is kept between calls.
 */
#include "runtime/crypto/DataIMNET.h"

#include <openssl/evp.h>

#include "runtime/crypto/CryptoDetail.h"

namespace quenda::DataIMNET {

namespace {

// The buffer is sized from the method and then cut to the length OpenSSL reports. A failed call
// gives an empty vector, which md5Digest and sha1Digest pass on unchanged.
std::vector<uint8_t> digest(const EVP_MD* md, std::span<const uint8_t> data) {
    std::vector<uint8_t> out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) {
        return {};
    }
    out.resize(length);
    return out;
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

std::vector<uint8_t> md5Digest(std::span<const uint8_t> data) {
    return digest(EVP_md5(), data);
}

std::string md5(std::span<const uint8_t> data) {
    return crypto_detail::hexString(md5Digest(data), false);
}

std::vector<uint8_t> sha1Digest(std::span<const uint8_t> data) {
    return digest(EVP_sha1(), data);
}

std::string hexStringValue(std::span<const uint8_t> data) {
    return crypto_detail::hexString(data, false);
}

std::string base64Encoded(std::span<const uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    // Three bytes make a 24-bit number that is cut into four 6-bit indexes: 4D 61 6E gives 19, 22,
    // 5, 46, written "TWFu".
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out.push_back(kBase64Alphabet[v >> 18]);
        out.push_back(kBase64Alphabet[(v >> 12) & 0x3F]);
        out.push_back(kBase64Alphabet[(v >> 6) & 0x3F]);
        out.push_back(kBase64Alphabet[v & 0x3F]);
    }
    // One or two bytes remain, taken as the top of a group whose missing bytes are zero: the
    // single byte 4D gives 19 and 16, written "TQ==".
    const size_t rest = data.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (rest == 2) {
            v |= uint32_t(data[i + 1]) << 8;
        }
        out.push_back(kBase64Alphabet[v >> 18]);
        out.push_back(kBase64Alphabet[(v >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

std::vector<uint8_t> base64Decoded(std::span<const uint8_t> text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t group = 0;
    int count = 0;  // characters of the current group read so far
    bool padded = false;
    for (uint8_t c : text) {
        if (c == '=') {
            padded = true;
            break;
        }
        const int value = base64Value(c);
        // A skipped character does not count towards the group, so line breaks may fall anywhere,
        // even inside four characters that belong together.
        if (value < 0) {
            continue;
        }
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<uint8_t>(group >> 16));
            out.push_back(static_cast<uint8_t>(group >> 8));
            out.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    // A group cut short by "=": one or two characters give one byte, three give two. Without
    // the "=", an incomplete last group gives nothing.
    if (!padded) {
        return out;
    }
    // The bits read so far sit at the low end of the group, so each shift lines up whole bytes and
    // drops the spare bits: "TQ==" leaves 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, or 4D.
    if (count == 1) {
        out.push_back(static_cast<uint8_t>(group << 2));
    } else if (count == 2) {
        out.push_back(static_cast<uint8_t>(group >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<uint8_t>(group >> 10));
        out.push_back(static_cast<uint8_t>(group >> 2));
    }
    return out;
}

}  // namespace quenda::DataIMNET
