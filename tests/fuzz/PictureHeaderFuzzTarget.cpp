// Fuzz target of the picture header reader: any bytes as a received picture's start. Reading
// never reads past the bytes; a size it answers is one a picture can have, and the pixels over
// all frames never wrap around.

#include <string>
#include <vector>

#include "runtime/files/PictureHeader.h"
#include "tests/fuzz/FuzzTarget.h"
#include "tests/runtime/PictureBytes.h"

namespace quenda::fuzz {

// Mixes still and animated pictures, so that the checks on frames start from inputs with several
// of them. One BMP seed casts its height of -4000 to 4294963296, the same 32 bits, because a BMP
// whose rows run top down has a negative height.
std::vector<std::string> seedInputs() {
    using namespace test::picture_bytes;
    const Bytes vp8{0, 0, 0, 0x9D, 0x01, 0x2A, 0x80, 0x3E, 0x40, 0x1F};
    const Bytes vp8x{0x02, 0, 0, 0, 0x9F, 0x0F, 0, 0xCF, 0x07, 0};
    const std::vector<Bytes> pictures = {
        then(pngStart(64, 64),
             Writer().pngChunk("acTL", 8).pngChunk("fcTL", 26).pngChunk("IDAT", 4).pngChunk(
                 "fdAT", 4)),
        pngStart(300, 200, true),
        jpeg(0xC0, 16000, 9000),
        jpeg(0xC2, 640, 480),
        gif(10, 10, {{0, 0, 5, 5}, {100, 50, 16000, 16000}}),
        Writer().text("BM").zeros(12).le32(40).le32(5000).le32(static_cast<uint32_t>(-4000)).zeros(20).bytes,
        Writer().text("BM").zeros(12).le32(12).le16(640).le16(480).zeros(4).bytes,
        webp(Writer().riffChunk("VP8 ", vp8)),
        webp(Writer().riffChunk("VP8L", Bytes{0x2F, 0x9F, 0x0F, 0xEE, 0x02})),
        webp(Writer()
                 .riffChunk("VP8X", vp8x)
                 .riffChunk("ANIM", Bytes(6, 0))
                 .riffChunk("ANMF", Bytes(16, 0))
                 .riffChunk("ANMF", Bytes(16, 0))),
    };
    std::vector<std::string> out;
    // Copying by iterators keeps the zero bytes; building the string from a bare pointer would
    // stop at the first one.
    for (const Bytes& picture : pictures)
        out.emplace_back(picture.begin(), picture.end());
    return out;
}

std::vector<std::string> dictionaryWords() {
    // These literals become strings that end at the first zero byte, so a word holding one needs
    // an explicit length.
    return {"\x89PNG\r\n\x1a\n", "IHDR", "acTL", "fcTL", "IDAT", "fdAT", "IEND", "\xFF\xD8",
            "\xFF\xC0",          "\xFF\xC2", "\xFF\xDA", "GIF89a", "\x21\xF9\x04", "\x2C", "\x3B",
            "BM",                "RIFF", "WEBP", "VP8 ", "VP8L", "VP8X", "ANIM", "ANMF"};
}

}  // namespace quenda::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto header = quenda::readPictureHeader({data, size});
    if (!header)
        return 0;
    // The sides and the frame count are checked first, because a zero would make a lower bound
    // below hold for every total.
    if (header->width == 0 || header->height == 0)
        quenda::fuzz::fail("a size of nothing was answered");
    if (header->frames == 0)
        quenda::fuzz::fail("a picture of no frame was answered");
    const uint64_t pixels = header->pixelsOverAllFrames();
    // Widening the width first keeps the product in 64 bits: 65536 x 65536 would be 0 in 32. Three
    // frames of 16000 x 16000 must answer at least 256000000.
    if (pixels < uint64_t(header->width) * header->height || pixels < header->frames)
        quenda::fuzz::fail("the pixels over all frames wrapped around");
    return 0;
}
