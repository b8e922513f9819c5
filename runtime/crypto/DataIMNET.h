#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Digests and text forms of a byte buffer.
namespace quenda::DataIMNET {

// The 16 raw bytes of the MD5 of the bytes.
std::vector<uint8_t> md5Digest(std::span<const uint8_t> data);
// The MD5 as 32 lower-case hexadecimal digits.
std::string md5(std::span<const uint8_t> data);
// The 20 raw bytes of the SHA-1.
std::vector<uint8_t> sha1Digest(std::span<const uint8_t> data);
// Every byte as two lower-case hexadecimal digits.
std::string hexStringValue(std::span<const uint8_t> data);
// Standard base 64 (A-Z, a-z, 0-9, "+", "/") with "=" padding.
std::string base64Encoded(std::span<const uint8_t> data);
// The bytes read as base-64 text, leniently: characters outside the alphabet are skipped and
// the first "=" ends the decoding. Never fails.
std::vector<uint8_t> base64Decoded(std::span<const uint8_t> text);

}  // namespace quenda::DataIMNET
