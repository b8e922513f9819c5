/*
 * Finds a picture's kind, pixel size and frame count, and for PNG and JPEG whether it is
 * interlaced or progressive, without decoding pixels. The opening signature picks one format
 * reader, which takes its fields through the bounds-checked HeaderBytes. Every reader ends in
 * sized, which refuses a zero width or height and raises the frame count to at least 1. Data cut
 * off after the size fields still gives an answer, with the frames counted up to there.
 */
#include "runtime/files/PictureHeader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quenda {

namespace {

// Reads at fixed places of the bytes; a read past their end gives 0 and marks the reader.
class HeaderBytes {
  public:
    explicit HeaderBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }
    bool has(size_t offset, size_t length) const {
        // Comparing with the remaining length avoids the sum offset + length, which could wrap
        // around for a large offset.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    uint8_t u8(size_t at) const { return has(at, 1) ? bytes_[at] : 0; }
    // Each byte is checked by itself, so a value cut by the end keeps its first part: with just
    // 0x12 left this gives 0x1200.
    uint32_t be16(size_t at) const { return (uint32_t(u8(at)) << 8) | u8(at + 1); }
    uint32_t be32(size_t at) const { return (be16(at) << 16) | be16(at + 2); }
    uint32_t le16(size_t at) const { return u8(at) | (uint32_t(u8(at + 1)) << 8); }
    uint32_t le24(size_t at) const { return le16(at) | (uint32_t(u8(at + 2)) << 16); }
    uint32_t le32(size_t at) const { return le16(at) | (le16(at + 2) << 16); }
    bool equals(size_t at, std::string_view text) const {
        return has(at, text.size()) &&
               std::memcmp(bytes_.data() + at, text.data(), text.size()) == 0;
    }

  private:
    std::span<const uint8_t> bytes_;
};

std::optional<PictureHeader> sized(PictureHeader header) {
    if (header.width == 0 || header.height == 0)
        return std::nullopt;
    header.frames = std::max<uint64_t>(header.frames, 1);
    return header;
}

// Chunks: length (4, big-endian), type (4), data, CRC (4). IHDR comes first.
std::optional<PictureHeader> readPng(const HeaderBytes& in) {
    // 25 bytes hold the whole first chunk: 4 of length, 4 of type, 13 of data, 4 of CRC. Its data
    // starts at 16, with the width, the height 4 bytes on and the interlace method 12 bytes on.
    if (!in.has(8, 25) || !in.equals(12, "IHDR"))
        return std::nullopt;
    PictureHeader header;
    header.kind = PictureHeader::Kind::Png;
    header.width = in.be32(16);
    header.height = in.be32(20);
    header.interlaced = in.u8(28) != 0;
    bool animated = false;
    bool controlBeforeImage = false;
    bool imageSeen = false;
    uint64_t controls = 0;
    for (size_t at = 8; in.has(at, 12);) {
        const uint64_t length = in.be32(at);
        if (in.equals(at + 4, "acTL")) {
            animated = true;
        } else if (in.equals(at + 4, "fcTL")) {
            ++controls;
            // A frame control before the first IDAT makes that image the first frame of the
            // animation; otherwise it is a still picture apart from the frames.
            controlBeforeImage = controlBeforeImage || !imageSeen;
        } else if (in.equals(at + 4, "IDAT")) {
            imageSeen = true;
        } else if (in.equals(at + 4, "IEND")) {
            break;
        }
        // The 64-bit sum can't wrap for a length of 0xFFFFFFFF, and it grows by at least 12, so
        // the walk ends.
        const uint64_t next = at + 12 + length;
        if (next > in.size())
            break;
        at = static_cast<size_t>(next);
    }
    // Three controls give 3 frames when the first precedes the image data, and 4 when all follow
    // it, as the still picture is then counted too.
    if (animated)
        header.frames = controls + (controlBeforeImage ? 0 : 1);
    return sized(header);
}

bool isJpegFrameMarker(uint8_t marker) {
    // The three left out lie in the same range but are no frames: Huffman tables, a reserved
    // marker and arithmetic coding conditions.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Segments after the start marker; the first frame marker gives the size.
std::optional<PictureHeader> readJpeg(const HeaderBytes& in) {
    for (size_t at = 2; in.has(at, 2);) {
        if (in.u8(at) != 0xFF)
            return std::nullopt;
        const uint8_t marker = in.u8(at + 1);
        if (marker == 0xFF) {  // fill byte
            // One byte only, as the second 0xFF may itself begin the marker: FF FF C0 is read as
            // marker C0.
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)  // end, or scan data before any frame
            return std::nullopt;
        if (isJpegFrameMarker(marker)) {
            // After the marker and length come one byte of precision, then the height before the
            // width, 2 bytes each.
            if (!in.has(at + 4, 5))
                return std::nullopt;
            PictureHeader header;
            header.kind = PictureHeader::Kind::Jpeg;
            header.height = in.be16(at + 5);
            header.width = in.be16(at + 7);
            header.interlaced =
                marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            return sized(header);
        }
        const uint32_t length = in.be16(at + 2);
        // The length counts its own 2 bytes but not the marker, so a smaller one is malformed, and
        // 16 moves the walk on by 18.
        if (length < 2)
            return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

// Sub-blocks from `at` up to their empty one; answers the place after it (past the end when
// they run out).
size_t skipGifSubBlocks(const HeaderBytes& in, size_t at) {
    while (in.has(at, 1)) {
        const uint8_t length = in.u8(at);
        at += 1 + length;
        if (length == 0)
            return at;
    }
    // At this place no byte can be read, so the caller's loop stops.
    return in.size() + 1;
}

std::optional<PictureHeader> readGif(const HeaderBytes& in) {
    if (!in.has(0, 13))
        return std::nullopt;
    PictureHeader header;
    header.kind = PictureHeader::Kind::Gif;
    header.width = in.le16(6);
    header.height = in.le16(8);
    uint64_t frames = 0;
    size_t at = 13;
    // The top bit announces a colour table of 3-byte entries; the low three bits give its size,
    // from 2 entries (6 bytes) for 0 to 256 (768 bytes) for 7.
    if (in.u8(10) & 0x80)
        at += 3u * (2u << (in.u8(10) & 0x07));
    while (in.has(at, 1)) {
        const uint8_t block = in.u8(at);
        if (block == 0x3B)  // trailer
            break;
        if (block == 0x21) {  // extension: label, then sub-blocks
            at = skipGifSubBlocks(in, at + 2);
            continue;
        }
        if (block != 0x2C || !in.has(at, 10))
            break;
        ++frames;
        // The size grows to cover frames reaching past the stated screen: a screen 10 wide with a
        // frame 8 wide at 5 gives 13.
        header.width = std::max(header.width, in.le16(at + 1) + in.le16(at + 5));
        header.height = std::max(header.height, in.le16(at + 3) + in.le16(at + 7));
        const uint8_t packed = in.u8(at + 9);
        at += 10;
        if (packed & 0x80)
            at += 3u * (2u << (packed & 0x07));
        at = skipGifSubBlocks(in, at + 1);  // past the code size and the image data
    }
    header.frames = frames;
    return sized(header);
}

std::optional<PictureHeader> readBmp(const HeaderBytes& in) {
    const uint32_t infoSize = in.le32(14);
    PictureHeader header;
    header.kind = PictureHeader::Kind::Bmp;
    // The 12-byte header holds 16-bit sizes; the longer ones hold signed 32-bit sizes.
    if (infoSize == 12) {
        if (!in.has(14, 12))
            return std::nullopt;
        header.width = in.le16(18);
        header.height = in.le16(20);
        return sized(header);
    }
    if (infoSize < 16 || !in.has(14, 16))
        return std::nullopt;
    const auto width = static_cast<int32_t>(in.le32(18));
    const auto height = static_cast<int32_t>(in.le32(22));  // below 0: rows top to bottom
    // INT32_MIN is refused because the negation below would overflow; a height of -480 becomes
    // 480.
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return std::nullopt;
    header.width = static_cast<uint32_t>(width);
    header.height = static_cast<uint32_t>(height < 0 ? -height : height);
    return sized(header);
}

// RIFF chunks: type (4), length (4, little-endian), data padded to an even length.
std::optional<PictureHeader> readWebp(const HeaderBytes& in) {
    constexpr size_t kFirst = 12;
    if (!in.has(kFirst, 8))
        return std::nullopt;
    PictureHeader header;
    header.kind = PictureHeader::Kind::Webp;
    const size_t data = kFirst + 8;
    if (in.equals(kFirst, "VP8 ")) {
        // Three bytes of frame tag come before this fixed start code. The two top bits of each
        // size field are a scaling hint, hence the 14-bit masks.
        if (!in.has(data, 10) || in.u8(data + 3) != 0x9D || in.u8(data + 4) != 0x01 ||
            in.u8(data + 5) != 0x2A)
            return std::nullopt;
        header.width = in.le16(data + 6) & 0x3FFF;
        header.height = in.le16(data + 8) & 0x3FFF;
        return sized(header);
    }
    if (in.equals(kFirst, "VP8L")) {
        if (!in.has(data, 5) || in.u8(data) != 0x2F)
            return std::nullopt;
        // Width and height are packed as 14 bits each, stored less one: 639 means 640.
        const uint32_t bits = in.le32(data + 1);
        header.width = (bits & 0x3FFF) + 1;
        header.height = ((bits >> 14) & 0x3FFF) + 1;
        return sized(header);
    }
    if (!in.equals(kFirst, "VP8X") || !in.has(data, 10))
        return std::nullopt;
    const bool animated = (in.u8(data) & 0x02) != 0;
    header.width = in.le24(data + 4) + 1;
    header.height = in.le24(data + 7) + 1;
    if (animated) {
        uint64_t frames = 0;
        for (size_t at = kFirst; in.has(at, 8);) {
            if (in.equals(at, "ANMF"))
                ++frames;
            const uint64_t length = in.le32(at + 4);
            // Stopping at one past the end makes the next check fail and keeps the value within
            // size_t. A chunk of length 5 takes 8 + 5 + 1 = 14 bytes.
            at = static_cast<size_t>(
                std::min<uint64_t>(at + 8 + length + (length & 1), in.size() + 1));
        }
        header.frames = frames;
    }
    return sized(header);
}

}  // namespace

std::optional<PictureHeader> readPictureHeader(std::span<const uint8_t> bytes) {
    const HeaderBytes in(bytes);
    if (in.equals(0, "\x89PNG\r\n\x1a\n"))
        return readPng(in);
    // Missing bytes read as 0, so input shorter than 3 bytes can't match and needs no length
    // check.
    if (in.u8(0) == 0xFF && in.u8(1) == 0xD8 && in.u8(2) == 0xFF)
        return readJpeg(in);
    if (in.equals(0, "GIF87a") || in.equals(0, "GIF89a"))
        return readGif(in);
    if (in.equals(0, "BM"))
        return readBmp(in);
    if (in.equals(0, "RIFF") && in.equals(8, "WEBP"))
        return readWebp(in);
    return std::nullopt;
}

}  // namespace quenda
