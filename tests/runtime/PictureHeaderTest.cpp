/*
 * Feeds hand-built picture headers to readPictureHeader and checks what it reports or that it
 * refuses. The builders in picture_bytes put together only as much of each format as a row needs,
 * mostly with zeros for payload, so no real picture files are involved. Readable headers must give
 * kind, size, frame count and interlacing; unreadable ones must give an empty optional. The tests
 * share no state, and a new input is normally one more row in a case table.
 */
#include "runtime/files/PictureHeader.h"
#include "tests/runtime/PictureBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quenda {
namespace {

using namespace test::picture_bytes;

TEST(PictureHeaderTest, SizesAndFramesComeFromTheHeadersOfEachKind) {
    using Kind = PictureHeader::Kind;
    // One row: the input bytes and what must be read from them. The tag only names the row in a
    // failure message.
    struct Case {
        const char* tag;
        Bytes bytes;
        Kind kind;
        uint32_t width, height;
        uint64_t frames;
        bool interlaced;
    };
    // Three zero bytes, the start code 9D 01 2A, then width and height in little-endian order: 80
    // 3E is 0x3E80 = 16000 and 40 1F is 0x1F40 = 8000.
    const Bytes vp8{0, 0, 0, 0x9D, 0x01, 0x2A, 0x80, 0x3E, 0x40, 0x1F};  // 16000 x 8000
    Bytes vp8l{0x2F, 0, 0, 0, 0};
    // VP8L packs width - 1 into the low 14 bits and height - 1 into the next 14. Here 3999 | 2999
    // << 14 is 0x02EDCF9F, stored after the 0x2F signature, low byte first, as 9F CF ED 02.
    const uint32_t vp8lSize = (4000 - 1) | ((3000 - 1) << 14);
    for (int i = 0; i < 4; ++i)
        vp8l[1 + i] = static_cast<uint8_t>(vp8lSize >> (8 * i));
    // The VP8X payload: a flag byte whose bit 0x02 means animation, three reserved bytes, then
    // width - 1 and height - 1 in 24 bits each, so 3999 and 1999 stand for 4000 x 2000.
    const auto vp8x = [](bool animated) {
        return Writer().u8(animated ? 0x02 : 0).zeros(3).le24(3999).le24(1999).bytes;
    };
    // Some rows pin down a choice. The acTL payloads are all zeros, so the 3 frames must come from
    // counting chunks. A GIF frame at (100, 50) of 16000 x 16000 widens the size to 16100 x 16050.
    // A BMP height of -4000 reads as 4000. The extended still WebP takes its size from VP8X, not
    // from the 16000 x 8000 picture inside. The first ANMF holds 17 bytes, so its padding byte
    // must be skipped to find the next two.
    const std::vector<Case> cases = {
        {"a PNG", then(pngStart(16000, 16000), Writer().pngChunk("IDAT", 10).pngChunk("IEND", 0)),
         Kind::Png, 16000, 16000, 1, false},
        {"an interlaced PNG", pngStart(300, 200, true), Kind::Png, 300, 200, 1, true},
        {"an animated PNG whose default image is its first frame",
         then(pngStart(4000, 4000), Writer()
                                        .pngChunk("acTL", 8)
                                        .pngChunk("fcTL", 26)
                                        .pngChunk("IDAT", 5)
                                        .pngChunk("fcTL", 26)
                                        .pngChunk("fdAT", 5)
                                        .pngChunk("fcTL", 26)
                                        .pngChunk("fdAT", 5)
                                        .pngChunk("IEND", 0)),
         Kind::Png, 4000, 4000, 3, false},
        {"an animated PNG whose default image stands apart",
         then(pngStart(100, 50), Writer()
                                     .pngChunk("acTL", 8)
                                     .pngChunk("IDAT", 5)
                                     .pngChunk("fcTL", 26)
                                     .pngChunk("fdAT", 5)
                                     .pngChunk("fcTL", 26)
                                     .pngChunk("fdAT", 5)),
         Kind::Png, 100, 50, 3, false},
        {"frame controls without an animation",
         then(pngStart(10, 10), Writer().pngChunk("fcTL", 26)), Kind::Png, 10, 10, 1, false},
        {"a PNG cut inside a chunk",
         then(pngStart(64, 64),
              Writer().pngChunk("acTL", 8).pngChunk("fcTL", 26).be32(4000).text("fdAT")),
         Kind::Png, 64, 64, 1, false},
        {"a baseline JPEG", jpeg(0xC0, 16000, 9000), Kind::Jpeg, 16000, 9000, 1, false},
        {"a progressive JPEG", jpeg(0xC2, 640, 480), Kind::Jpeg, 640, 480, 1, true},
        {"a GIF of 300 frames",
         gif(4000, 4000, std::vector<std::array<uint32_t, 4>>(300, {0, 0, 4000, 4000})), Kind::Gif,
         4000, 4000, 300, false},
        {"a GIF whose frame reaches past its screen",
         gif(10, 10, {{0, 0, 5, 5}, {100, 50, 16000, 16000}}), Kind::Gif, 16100, 16050, 2, false},
        {"a GIF cut after two frames", gif(300, 200, {{0, 0, 300, 200}, {0, 0, 300, 200}}, false),
         Kind::Gif, 300, 200, 2, false},
        {"a GIF without frames", gif(300, 200, {}), Kind::Gif, 300, 200, 1, false},
        {"a BMP stored top to bottom",
         Writer()
             .text("BM")
             .zeros(12)
             .le32(40)
             .le32(5000)
             .le32(static_cast<uint32_t>(-4000))
             .zeros(20)
             .bytes,
         Kind::Bmp, 5000, 4000, 1, false},
        {"an old BMP", Writer().text("BM").zeros(12).le32(12).le16(640).le16(480).zeros(4).bytes,
         Kind::Bmp, 640, 480, 1, false},
        {"a lossy WebP", webp(Writer().riffChunk("VP8 ", vp8)), Kind::Webp, 16000, 8000, 1, false},
        {"a lossless WebP", webp(Writer().riffChunk("VP8L", vp8l)), Kind::Webp, 4000, 3000, 1,
         false},
        {"an extended still WebP",
         webp(Writer().riffChunk("VP8X", vp8x(false)).riffChunk("VP8 ", vp8)), Kind::Webp, 4000,
         2000, 1, false},
        {"an animated WebP",
         webp(Writer()
                  .riffChunk("VP8X", vp8x(true))
                  .riffChunk("ANIM", Bytes(6, 0))
                  .riffChunk("ANMF", Bytes(17, 0))
                  .riffChunk("ANMF", Bytes(16, 0))
                  .riffChunk("ANMF", Bytes(16, 0))),
         Kind::Webp, 4000, 2000, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const auto header = readPictureHeader(c.bytes);
        // Stops the whole test at the first unreadable row, because the checks below dereference
        // the optional.
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->kind, c.kind);
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
        EXPECT_EQ(header->frames, c.frames);
        EXPECT_EQ(header->interlaced, c.interlaced);
        // The cast comes before the multiplication because the 300-frame GIF has 4000 * 4000 * 300
        // = 4,800,000,000 pixels, more than 32 bits hold.
        EXPECT_EQ(header->pixelsOverAllFrames(), uint64_t(c.width) * c.height * c.frames);
    }
}

// A hostile header's sizes multiplied over its frames would wrap to a small count (2^31 x 2^31
// x 4 is 2^64) and let the picture through whole.
TEST(PictureHeaderTest, PixelsOverAllFramesNeverWrapAround) {
    const Bytes huge = then(pngStart(0x80000000u, 0x80000000u),
                            Writer()
                                .pngChunk("acTL", 8)
                                .pngChunk("fcTL", 26)
                                .pngChunk("fcTL", 26)
                                .pngChunk("fcTL", 26)
                                .pngChunk("fcTL", 26));
    const auto header = readPictureHeader(huge);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->frames, 4u);
    // The product is held at the largest value instead of wrapping to 0, so a limit compared
    // against it still refuses the picture.
    EXPECT_EQ(header->pixelsOverAllFrames(), UINT64_MAX);
}

TEST(PictureHeaderTest, NoSizeFromOtherKindsCutHeadersOrASizeOfNothing) {
    struct Case {
        const char* tag;
        Bytes bytes;
    };
    Bytes cutPng = pngStart(300, 200);
    // 20 bytes hold the signature (8), the chunk length and type (8) and the width (4); the height
    // is missing.
    cutPng.resize(20);
    Bytes cutJpeg = jpeg(0xC0, 300, 200);
    // 17 bytes follow the frame marker, so this leaves the marker and the first byte of the
    // segment length, with no size to read.
    cutJpeg.resize(cutJpeg.size() - 16);
    const std::vector<Case> cases = {
        {"nothing", {}},
        {"text", Writer().text("<html>not a picture</html>").bytes},
        {"a PNG signature alone", Writer().text("\x89PNG\r\n\x1a\n").bytes},
        {"a PNG cut in its header", cutPng},
        {"a PNG of no width", pngStart(0, 200)},
        {"a JPEG cut in its frame header", cutJpeg},
        {"a JPEG whose scan comes before its frame",
         Writer().u8(0xFF).u8(0xD8).u8(0xFF).u8(0xDA).be16(8).zeros(6).bytes},
        {"a JPEG of no height", jpeg(0xC0, 300, 0)},
        {"a GIF signature alone", Writer().text("GIF89a").bytes},
        {"a BMP of no width",
         Writer().text("BM").zeros(12).le32(40).le32(0).le32(10).zeros(20).bytes},
        {"a BMP cut in its header", Writer().text("BM").zeros(12).le32(40).le32(10).bytes},
        {"a WebP of another chunk", webp(Writer().riffChunk("ALPH", Bytes(4, 0)))},
        {"a lossy WebP without its start code", webp(Writer().riffChunk("VP8 ", Bytes(10, 0)))},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure.
    for (const Case& c : cases)
        EXPECT_FALSE(readPictureHeader(c.bytes).has_value()) << c.tag;
}

}  // namespace
}  // namespace quenda
