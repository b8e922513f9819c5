#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine/EngineCodes.h"

namespace quenda::engine {

// The 40-byte header in front of every frame on the connection: eight unsigned 32-bit
// little-endian fields and 8 reserved zero bytes.
inline constexpr uint32_t kFrameHeaderSize = 40;
inline constexpr uint32_t kFrameVersion = 0x00010000;
// Keep-alive frames carry this version while fast login is switched on.
inline constexpr uint32_t kFrameVersionFastLogin = 0x00020000;
inline constexpr uint32_t kFrameTag = 0x494D5631;
// A body of this many bytes or more is never accepted; it is also the room of the receive
// decryption and decompression buffers.
inline constexpr uint32_t kMaxFrameBody = 0x106000;
inline constexpr uint32_t kSendBufferSize = 0x20000;
// A compressed payload larger than this is not sent.
inline constexpr uint32_t kMaxZippedPayload = 0x10000;
// Payloads of this size or more are compressed before encryption.
inline constexpr uint32_t kCompressThreshold = 1025;

// Frame kinds, bits 0-2 of the flags.
inline constexpr uint32_t kKindS1 = 0;
inline constexpr uint32_t kKindS2 = 1;
inline constexpr uint32_t kKindS3 = 2;
inline constexpr uint32_t kKindS4 = 3;
inline constexpr uint32_t kKindKeepAlive = 5;
inline constexpr uint32_t kKindData = 7;

inline constexpr uint32_t kFlagAes = 0x08;
inline constexpr uint32_t kFlagZlib = 0x10;
inline constexpr uint32_t kFlagEcho = 0x20;
inline constexpr uint32_t kChannelShift = 6;

// Channels (flags shifted right by 6).
inline constexpr uint32_t kChannelServer = 0;
inline constexpr uint32_t kChannelPublicLogin = 17;
inline constexpr uint32_t kChannelPublicAnswer = 18;
inline constexpr uint32_t kChannelPublicData = 19;

inline void putLE32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t getLE32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
           (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

struct FrameHeader {
    uint32_t version = kFrameVersion;
    uint32_t tag = kFrameTag;
    uint32_t flags = 0;
    uint32_t plainLength = 0;
    uint32_t zippedLength = 0;
    uint32_t bodyLength = 0;  // bytes that follow the header
    uint32_t destination = 0;
    uint32_t payloadType = 0;

    uint32_t kind() const { return flags & 7U; }
    uint32_t channel() const { return flags >> kChannelShift; }
    bool hasTag() const { return tag == kFrameTag; }

    // Writes the 40 header bytes.
    void encode(uint8_t* out) const;
    // Reads 40 bytes; the caller has checked that they are there.
    static FrameHeader decode(const uint8_t* in);
};

// Rounds up to the AES block size.
inline uint32_t paddedLength(uint32_t n) {
    return (n + 15U) & ~15U;
}

}  // namespace quenda::engine
