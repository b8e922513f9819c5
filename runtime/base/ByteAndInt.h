#pragma once

#include <array>
#include <cstdint>

namespace quenda {

// Little-endian 32-bit integers in byte buffers: the length prefix of every log record.
class ByteAndInt {
  public:
    ByteAndInt() = delete;

    // Writes `value` into `buffer` (4 bytes) little-endian and returns the buffer.
    static uint8_t* startInt(int32_t value, uint8_t* buffer) {
        const auto v = static_cast<uint32_t>(value);
        buffer[0] = static_cast<uint8_t>(v);
        buffer[1] = static_cast<uint8_t>(v >> 8);
        buffer[2] = static_cast<uint8_t>(v >> 16);
        buffer[3] = static_cast<uint8_t>(v >> 24);
        return buffer;
    }
    // The first four bytes of `buffer` read as a little-endian 32-bit integer.
    static int32_t bytesToInt(const uint8_t* buffer) {
        return static_cast<int32_t>(uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 |
                                    uint32_t(buffer[2]) << 16 | uint32_t(buffer[3]) << 24);
    }
    static std::array<uint8_t, 4> intToByte(int32_t value) {
        std::array<uint8_t, 4> bytes{};
        startInt(value, bytes.data());
        return bytes;
    }
};

}  // namespace quenda
