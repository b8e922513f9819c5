#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenda::engine {

// Base64 (RFC 4648 alphabet, "=" padding) as the packet converters use it for packets nested
// in XML attributes. The object keeps the last result of each direction; a result stays valid
// until the next call in the same direction or the object's end. One thread at a time.
class Base64Code {
  public:
    Base64Code() = default;
    Base64Code(const Base64Code&) = delete;
    Base64Code& operator=(const Base64Code&) = delete;

    // Encodes `length` bytes; a line feed follows every time the output (line feeds included)
    // reaches a multiple of 72 characters. Returns the NUL-terminated text and sets `length` to
    // its length, or returns null (length unchanged) for a length of 0 or less.
    const char* Base64Encode(const uint8_t* data, int32_t& length);

    // Decodes `length` characters, skipping whitespace and characters outside the alphabet and
    // stopping at the first group that holds padding. Returns the bytes (followed by a NUL) and
    // sets `length` to their count, or returns null (length unchanged) for a length of 0 or less.
    const uint8_t* Base64Decode(const char* text, int32_t& length);

  private:
    std::string encoded_;
    std::vector<uint8_t> decoded_;
    int32_t decodedLength_ = 0;
};

}  // namespace quenda::engine
