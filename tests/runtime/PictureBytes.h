#pragma once

// Encoded pictures' headers written byte by byte, each byte where its format puts it: the
// header reader's tests and fuzz seeds.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quenda::test::picture_bytes {

using Bytes = std::vector<uint8_t>;

// Little builders of picture headers, each byte where the format puts it.
struct Writer {
    Bytes bytes;
    Writer& text(const std::string& t) {
        bytes.insert(bytes.end(), t.begin(), t.end());
        return *this;
    }
    Writer& u8(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Writer& be16(uint32_t v) { return u8(v >> 8).u8(v); }
    Writer& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    Writer& le16(uint32_t v) { return u8(v).u8(v >> 8); }
    Writer& le24(uint32_t v) { return le16(v).u8(v >> 16); }
    Writer& le32(uint32_t v) { return le16(v).le16(v >> 16); }
    Writer& zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    // A PNG chunk (its CRC is not checked here).
    Writer& pngChunk(const std::string& type, size_t length) {
        return be32(static_cast<uint32_t>(length)).text(type).zeros(length).be32(0);
    }
    // A RIFF chunk with `data`, padded to an even length.
    Writer& riffChunk(const std::string& type, const Bytes& data) {
        text(type).le32(static_cast<uint32_t>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
        return data.size() % 2 ? u8(0) : *this;
    }
};

inline Bytes pngStart(uint32_t width, uint32_t height, bool interlaced = false) {
    return Writer()
        .text("\x89PNG\r\n\x1a\n")
        .be32(13)
        .text("IHDR")
        .be32(width)
        .be32(height)
        .u8(8)
        .u8(2)
        .u8(0)
        .u8(0)
        .u8(interlaced ? 1 : 0)
        .be32(0)
        .bytes;
}

inline Bytes then(Bytes start, const Writer& more) {
    start.insert(start.end(), more.bytes.begin(), more.bytes.end());
    return start;
}

// A GIF screen with frames at (left, top) of (width, height), each of minimal image data.
inline Bytes gif(uint32_t width, uint32_t height, std::vector<std::array<uint32_t, 4>> frames,
          bool trailer = true) {
    Writer w;
    w.text("GIF89a").le16(width).le16(height).u8(0x80).u8(0).u8(0).zeros(6);  // 2-entry table
    w.u8(0x21).u8(0xF9).u8(4).zeros(4).u8(0);  // a graphic control extension
    for (const auto& [left, top, fw, fh] : frames)
        w.u8(0x2C).le16(left).le16(top).le16(fw).le16(fh).u8(0).u8(2).u8(1).u8(0x2C).u8(0);
    if (trailer)
        w.u8(0x3B);
    return w.bytes;
}

inline Bytes jpeg(uint8_t frameMarker, uint32_t width, uint32_t height) {
    return Writer()
        .u8(0xFF)
        .u8(0xD8)
        .u8(0xFF)
        .u8(0xE0)
        .be16(16)
        .text("JFIF")
        .zeros(10)  // an application segment
        .u8(0xFF)
        .u8(0xFF)  // a fill byte
        .u8(0xFF)
        .u8(0xC4)
        .be16(4)
        .zeros(2)  // a table (not a frame)
        .u8(0xFF)
        .u8(frameMarker)
        .be16(17)
        .u8(8)
        .be16(height)
        .be16(width)
        .u8(3)
        .zeros(9)
        .bytes;
}

inline Bytes webp(const Writer& chunks) {
    return then(Writer()
                    .text("RIFF")
                    .le32(static_cast<uint32_t>(chunks.bytes.size() + 4))
                    .text("WEBP")
                    .bytes,
                chunks);
}

}  // namespace quenda::test::picture_bytes
