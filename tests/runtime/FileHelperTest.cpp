/*
 * Checks file digests, file sizes, thumbnails and the revealing of files. Digests of generated
 * content are compared with those of OpenSSL and zlib, and others with fixed texts. Pictures are
 * mostly generated in memory with libpng and libjpeg, passed through the helper, then decoded
 * again to compare size and edge colours. The reveal handler is set on the class rather than on an
 * object, so the test that sets it must also clear it.
 */
#include "runtime/files/FileHelper.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>
#include <stdio.h>  // before jpeglib.h
#include <zlib.h>

#include <jpeglib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "runtime/crypto/Md5Stream.h"
#include "tests/support/LargePictures.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns the path as text so that a test can write and name a file in one step. The folder must
// exist already, as ofstream creates none.
std::string writeHelperTestFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
std::string upper(std::string text) {
    for (auto& ch : text) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return text;
}

// Reference digests from other code than the helper's.
std::string referenceMd5(const std::string& content) {
    // The buffer has room for the longest digest; MD5 fills 16 bytes of it, and length keeps the
    // loop to those, giving 32 digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
    // Two digits and the terminating zero; the padding in the format keeps 0x0A as "0A".
    char hex[3];
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        out += hex;
    }
    return out;
}

// The size is narrowed to zlib's uInt, so the content has to stay below 4 GiB.
std::string referenceCrc32(const std::string& content) {
    const auto value =
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    // Eight digits and the terminating zero. Padding keeps leading zeros, so a checksum of 0 reads
    // "00000000".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(value));
    return hex;
}

TEST(Crc32Test, FunctionsGiveTheStandardCheckValue) {
    CC_CRC32_CTX state = 0;
    unsigned char digest[4];
    EXPECT_EQ(CC_CRC32_Init(&state), 0);
    EXPECT_EQ(CC_CRC32_Update(&state, "12345", 5), 0);  // fed in two pieces
    EXPECT_EQ(CC_CRC32_Update(&state, "6789", 4), 0);
    EXPECT_EQ(CC_CRC32_Final(digest, &state), 0);
    // The digest comes out with its highest byte first: 0xCBF43926 is stored as CB, F4, 39, 26.
    EXPECT_EQ(digest[0], 0xCB);
    EXPECT_EQ(digest[1], 0xF4);
    EXPECT_EQ(digest[2], 0x39);
    EXPECT_EQ(digest[3], 0x26);
}

TEST(FileHelperTest, DigestsOfSmallFiles) {
    test::TempDir dir;
    const auto empty = writeHelperTestFile(dir.path() / "empty", "");
    const auto digits = writeHelperTestFile(dir.path() / "digits", "123456789");

    // An empty callback means that nobody can cancel. An empty file still has a digest, unlike one
    // that cannot be read.
    EXPECT_EQ(FileHelper::crc32OfFileAtPath(empty, {}), "00000000");
    EXPECT_EQ(FileHelper::crc32OfFileAtPath(digits, {}), "CBF43926");
    EXPECT_EQ(FileHelper::md5HashOfFileAtPath(empty), "D41D8CD98F00B204E9800998ECF8427E");
    // The digest of bytes in memory is in lower case, that of a file in upper case.
    EXPECT_EQ(FileHelper::md5(Bytes{}), "d41d8cd98f00b204e9800998ecf8427e");
    // A callback that keeps answering false must not change the result.
    EXPECT_EQ(FileHelper::md5HashOfFileAtPath(digits, [] { return false; }),
              "25F9E794323B453885F5181F1B624D0B");
}

TEST(FileHelperTest, LargeFilesAreDigestedPieceByPiece) {
    test::TempDir dir;
    // The fixed seed gives the same content on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // Three read sizes and 123 bytes more: the digest has to carry its state from one read to the
    // next and include the remainder.
    std::string content(3 * FileHelper::kDigestReadSize + 123, '\0');
    for (auto& ch : content) {
        ch = static_cast<char>(random());
    }
    const auto path = writeHelperTestFile(dir.path() / "large.bin", content);

    EXPECT_EQ(FileHelper::md5HashOfFileAtPath(path), referenceMd5(content));
    EXPECT_EQ(FileHelper::crc32OfFileAtPath(path, {}), referenceCrc32(content));
    EXPECT_EQ(FileHelper::getFileSize(path), static_cast<int64_t>(content.size()));

    // The engine with a caller-made context.
    CC_CRC32_CTX crc = 0;
    EXPECT_EQ(FileHelper::hashOfFileAtPath(path, FileHashComputationContext::crc32(crc)),
              referenceCrc32(content));
}

TEST(FileHelperTest, CancellationAnswersTheEmptyText) {
    test::TempDir dir;
    const auto path =
        writeHelperTestFile(dir.path() / "f", std::string(5 * FileHelper::kDigestReadSize, 'x'));

    // The callback says yes the first time it is asked, so nothing is digested.
    int asked = 0;
    EXPECT_EQ(FileHelper::crc32OfFileAtPath(path, [&] { return ++asked > 0; }), "");
    EXPECT_EQ(asked, 1);  // before the first read

    asked = 0;
    // The answers are no, no, yes. The file holds five pieces, so this stops the work midway, and
    // a count of exactly 3 shows that the callback is not asked again after its yes.
    EXPECT_EQ(FileHelper::md5HashOfFileAtPath(path, [&] { return ++asked > 2; }), "");
    EXPECT_EQ(asked, 3);

    // An exception from the callback leaves through the caller.
    EXPECT_THROW(
        FileHelper::md5HashOfFileAtPath(path, []() -> bool { throw std::runtime_error("x"); }),
        std::runtime_error);
}

TEST(FileHelperTest, MissingAndUnreadableFilesGiveNothing) {
    test::TempDir dir;
    const auto missing = (dir.path() / "missing").string();
    // Failure is -1 because 0 is the proper size of an empty file.
    EXPECT_EQ(FileHelper::getFileSize(missing), -1);
    EXPECT_EQ(FileHelper::getFileSize(""), -1);
    EXPECT_EQ(FileHelper::md5HashOfFileAtPath(missing), std::nullopt);
    EXPECT_EQ(FileHelper::crc32OfFileAtPath(missing, {}), std::nullopt);
    EXPECT_EQ(FileHelper::md5HashOfFileAtPath(""), std::nullopt);
    // A folder opens but cannot be read: a read failure, not a digest of nothing.
    EXPECT_EQ(FileHelper::crc32OfFileAtPath(dir.path().string(), {}), std::nullopt);
}

TEST(FileHelperTest, Bmd5IsBase64OfTheRawDigestInEitherCase) {
    const std::string lower = "d41d8cd98f00b204e9800998ecf8427e";
    // The 32 hex digits are turned back into 16 bytes before encoding: D4 1D 8C becomes "1B2M",
    // and 16 bytes give 24 characters. Encoding the hex text itself would give 44.
    EXPECT_EQ(FileHelper::md5ToBmd5(lower), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(FileHelper::md5ToBmd5(upper(lower)), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(FileHelper::md5ToBmd5(""), "");
    // "g" is no hex digit, so the pair is read as 1 alone; the single byte 0x01 encodes as "AQ==".
    EXPECT_EQ(FileHelper::md5ToBmd5("1g"), "AQ==");  // the valid leading part of the pair
}

// --- thumbnails ---------------------------------------------------------------------------

// Left half red, right half blue.
std::vector<uint8_t> twoColourPixels(int width, int height) {
    // Three bytes a pixel, all starting at zero, so green never has to be written. The cast makes
    // the product size_t, out of reach of int overflow.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            // The halving rounds down, so an odd width gives blue the extra column: of 5 columns,
            // 0 and 1 are red and 2 to 4 blue.
            p[0] = x < width / 2 ? 255 : 0;
            p[2] = x < width / 2 ? 0 : 255;
        }
    }
    return pixels;
}

Bytes makePng(int width, int height) {
    png_image image;
    // libpng's simplified interface needs the structure zeroed, with the version set, before its
    // first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const auto pixels = twoColourPixels(width, height);
    png_alloc_size_t size = 0;
    // Without a buffer the call only reports the size needed. The second call writes the picture
    // and sets size to the bytes really used, to which the result is then cut.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// A JPEG of two colours (quality 95), or a progressive one (the library's default quality),
// written a row at a time: every row is alike.
Bytes makeJpeg(int width, int height, bool progressive = false) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler must be in place before the compressor is created, since creation can
    // already report errors through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer and a size of 0 make libjpeg allocate the memory itself; it then belongs to
    // this function, which frees it below.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so they come after it, and they would overwrite a
    // progression or quality chosen earlier.
    jpeg_set_defaults(&info);
    if (progressive)
        jpeg_simple_progression(&info);
    else
        jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    auto row = twoColourPixels(width, 1);
    while (info.next_scanline < info.image_height) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The buffer may have been replaced by a larger one while it grew; pointer and size are valid
    // only once compression has finished.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Pixels are packed RGB without row padding, so row y starts at y * width * 3.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Meant for data that is known to be a JPEG: libjpeg's standard handler ends the whole process on
// a fatal error. The callers therefore assert that a thumbnail exists before they decode it.
Decoded decodeJpeg(const Bytes& data) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), data.size());
    jpeg_read_header(&info, TRUE);
    // Reading the header sets a default colour space, so the choice has to come after it and
    // before decompression starts, which also settles the output size.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Decoded out{static_cast<int>(info.output_width), static_cast<int>(info.output_height), {}};
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &out.pixels[static_cast<size_t>(info.output_scanline) * out.width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

TEST(FileHelperTest, ThumbnailsFitA48Box) {
    // The longer side becomes 48 and the other follows: 200x100 scales by 0.24 to 48x24. Smaller
    // pictures are enlarged, 30x20 by 1.6 to 48x32. For 2000x10 the height would be 0.24, and it
    // is held at 1.
    struct Case {
        int width, height, thumbWidth, thumbHeight;
    } cases[] = {
        {200, 100, 48, 24}, {100, 200, 24, 48}, {64, 64, 48, 48},
        {30, 20, 48, 32},   {2000, 10, 48, 1},  {1600, 1200, 48, 36},
    };
    for (const auto& c : cases) {
        for (const bool png : {true, false}) {
            const auto input = png ? makePng(c.width, c.height) : makeJpeg(c.width, c.height);
            const auto thumb = FileHelper::imageThumb(input);
            ASSERT_TRUE(thumb.has_value())
                << c.width << "x" << c.height << (png ? " png" : " jpeg");
            const auto decoded = decodeJpeg(*thumb);
            EXPECT_EQ(decoded.width, c.thumbWidth) << c.width << "x" << c.height;
            EXPECT_EQ(decoded.height, c.thumbHeight) << c.width << "x" << c.height;
            // The picture is scaled, not cropped: red on the left, blue on the right.
            const uint8_t* left = &decoded.pixels[0];
            const uint8_t* right = &decoded.pixels[(static_cast<size_t>(decoded.width) - 1) * 3];
            // JPEG is lossy, so the colours are checked against wide bounds instead of exactly 255
            // and 0.
            EXPECT_GT(left[0], 200);
            EXPECT_LT(left[2], 60);
            EXPECT_LT(right[0], 60);
            EXPECT_GT(right[2], 200);
        }
    }
}

TEST(FileHelperTest, UnreadableImagesGiveNoThumbnail) {
    EXPECT_EQ(FileHelper::imageThumb(Bytes{}), std::nullopt);
    EXPECT_EQ(FileHelper::imageThumb(Bytes{'G', 'I', 'F', '8', '9', 'a'}), std::nullopt);
    auto truncatedPng = makePng(100, 100);
    // Half of the file still starts with the PNG signature, so the kind is recognisable but the
    // picture is incomplete.
    truncatedPng.resize(truncatedPng.size() / 2);
    EXPECT_EQ(FileHelper::imageThumb(truncatedPng), std::nullopt);
    // The first bytes are those of a JPEG, but no picture follows them.
    Bytes notJpeg{0xFF, 0xD8, 0xFF, 0x00, 0x01, 0x02};
    EXPECT_EQ(FileHelper::imageThumb(notJpeg), std::nullopt);
}

Bytes readThumbTestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(FileHelperTest, BoundedThumbnailsOfLargePicturesFitTheirBox) {
    test::TempDir dir;
    const auto huge = (dir.path() / "huge.png").string();
    // 16000 x 16000 is 256,000,000 pixels, or 768 MB as plain RGB. It does not exceed the pixel
    // bound named further down, so it must still give a thumbnail.
    ASSERT_TRUE(test::writeOneColourPng(huge, 16000, 16000, 200, 40, 40));
    struct Case {
        const char* tag;
        Bytes bytes;
        int width, height;
        bool twoColours;  // else all of the huge picture's colour
    };
    // The longer side is brought down to 600: 4800x2400 is divided by 8, 300x1200 by 2. Unlike
    // imageThumb, boundedThumb does not enlarge, so 200x100 stays as it is.
    const std::vector<Case> cases = {
        {"a PNG of 16000 x 16000", readThumbTestFile(huge), 600, 600, false},
        {"a wide JPEG", makeJpeg(4800, 2400), 600, 300, true},
        {"a tall PNG", makePng(300, 1200), 150, 600, true},
        {"a picture that fits keeps its size", makePng(200, 100), 200, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const auto thumb = FileHelper::boundedThumb(c.bytes, 600);
        ASSERT_TRUE(thumb.has_value());
        const auto decoded = decodeJpeg(*thumb);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        const uint8_t* left = &decoded.pixels[0];
        const uint8_t* right = &decoded.pixels[(static_cast<size_t>(decoded.width) - 1) * 3];
        if (c.twoColours) {
            // Scaled, not cropped: red on the left, blue on the right.
            EXPECT_GT(left[0], 200);
            EXPECT_LT(left[2], 60);
            EXPECT_LT(right[0], 60);
            EXPECT_GT(right[2], 200);
        } else {
            for (const uint8_t* p : {left, right}) {
                // A tolerance of 8 allows for the loss of JPEG encoding.
                EXPECT_NEAR(p[0], 200, 8);
                EXPECT_NEAR(p[1], 40, 8);
                EXPECT_NEAR(p[2], 40, 8);
            }
        }
    }
    // No thumbnail where bounded decoding cannot make one: a progressive JPEG that needs its
    // whole coefficients (over 48 MB), a PNG over 256 Mpx, a kind it does not decode, a cut
    // picture.
    const auto larger = (dir.path() / "larger.png").string();
    // 400,000,000 pixels, well over the bound, although a single colour compresses to a small
    // file.
    ASSERT_TRUE(test::writeOneColourPng(larger, 20000, 20000, 1, 2, 3));
    auto cut = readThumbTestFile(huge);
    cut.resize(cut.size() / 2);
    // With libjpeg's default halved chroma and 2 bytes a coefficient, 5000 x 5000 needs 25,000,000
    // * 1.5 * 2 = 75 MB.
    EXPECT_EQ(FileHelper::boundedThumb(makeJpeg(5000, 5000, true), 600), std::nullopt);
    EXPECT_EQ(FileHelper::boundedThumb(readThumbTestFile(larger), 600), std::nullopt);
    EXPECT_EQ(FileHelper::boundedThumb(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, 600),
              std::nullopt);
    EXPECT_EQ(FileHelper::boundedThumb(cut, 600), std::nullopt);
    // A progressive JPEG within the bound still gives one.
    const auto small = FileHelper::boundedThumb(makeJpeg(1200, 600, true), 600);
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(decodeJpeg(*small).width, 600);
}

// --- revealing ----------------------------------------------------------------------------

TEST(FileHelperTest, RevealSelectsTheFolderOfADeletedFile) {
    test::TempDir dir;
    std::vector<std::string> revealed;
    // The handler refers to the local vector, so it must not stay set after this test.
    FileHelper::setRevealHandler([&](const std::string& path) { revealed.push_back(path); });

    const auto file = writeHelperTestFile(dir.path() / "a.txt", "x");
    // Three cases in turn: the file exists and is passed on itself; only its folder is left and
    // takes its place; the folder is missing too and the path goes through unchanged.
    FileHelper::activeFileUrlOnFinder(file);
    std::filesystem::remove(file);
    FileHelper::activeFileUrlOnFinder(file);
    const auto nowhere = (dir.path() / "gone" / "b.txt").string();
    FileHelper::activeFileUrlOnFinder(nowhere);
    // Cleared before the vector goes out of scope, or a later reveal would write to a dead object.
    FileHelper::setRevealHandler(nullptr);

    EXPECT_EQ(revealed, (std::vector<std::string>{file, dir.path().string(), nowhere}));
}

}  // namespace
}  // namespace quenda
