// Image thumbnails of FileHelper: decoding (JPEG, PNG, a large PNG a row at a time), scaling and
// JPEG encoding.
#include <png.h>
#include <stdio.h>  // before jpeglib.h, which uses FILE and size_t

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "runtime/files/FileHelper.h"

namespace quenda {

namespace {

// Decoded pictures larger than this are refused rather than held whole in memory.
constexpr uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;
// What a bounded thumbnail may hold decoded at once (a JPEG at its reduced scale), what the
// JPEG library may allocate for it, and the largest PNG read a row at a time for one.
constexpr uint64_t kMaxBoundedDecodedPixels = 16ull * 1024 * 1024;
constexpr long kMaxBoundedJpegMemory = 48L * 1024 * 1024;
constexpr uint64_t kMaxRowReadPixels = 256ull * 1024 * 1024;

struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // 3 bytes a pixel, rows top to bottom
};

bool isPng(std::span<const uint8_t> data) {
    return data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0;
}

bool isJpeg(std::span<const uint8_t> data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool decodePng(std::span<const uint8_t> data, RgbImage& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        return false;
    }
    if (image.width == 0 || image.height == 0 ||
        static_cast<uint64_t>(image.width) * image.height > kMaxDecodedPixels) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    out.width = static_cast<int32_t>(image.width);
    out.height = static_cast<int32_t>(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    // Transparent parts are drawn on white.
    png_color background{255, 255, 255};
    if (!png_image_finish_read(&image, &background, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

struct JpegErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void onJpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void onJpegMessage(j_common_ptr) {}

// Decodes at the smallest of the library's scales (1/1 to 1/8) that still covers the
// thumbnail, so large photos are never held whole. Only plain data lives in this frame, as
// the library reports errors by a long jump back into it.
// The size of a picture made to fit a square of `box` pixels a side, keeping its proportions;
// one that fits already keeps its size.
FileHelper::ThumbSize fitted(uint32_t width, uint32_t height, int32_t box) {
    const auto side = static_cast<uint32_t>(std::max(box, 1));
    if (width <= side && height <= side) {
        return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    }
    const auto shorter = [side](uint32_t small, uint32_t large) {
        const uint64_t scaled = (static_cast<uint64_t>(small) * side + large / 2) / large;
        return static_cast<int32_t>(std::max<uint64_t>(scaled, 1));
    };
    if (width >= height) {
        return {static_cast<int32_t>(side), shorter(height, width)};
    }
    return {shorter(width, height), static_cast<int32_t>(side)};
}

bool decodeJpeg(std::span<const uint8_t> data, int32_t minWidth, int32_t minHeight, RgbImage& out,
                int32_t& originalWidth, int32_t& originalHeight,
                uint64_t maxPixels = kMaxDecodedPixels, long maxMemory = 0, int32_t box = 0) {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.output_message = onJpegMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    if (maxMemory > 0) {
        // Past it the library fails (it keeps no backing store) instead of allocating more:
        // a progressive picture's whole coefficients, say.
        info.mem->max_memory_to_use = maxMemory;
    }
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    originalWidth = static_cast<int32_t>(info.image_width);
    originalHeight = static_cast<int32_t>(info.image_height);
    if (originalWidth <= 0 || originalHeight <= 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (minWidth <= 0 || minHeight <= 0) {
        const auto size =
            box > 0 ? fitted(info.image_width, info.image_height, box)
                    : FileHelper::thumbSizeForImage(originalWidth, originalHeight);
        minWidth = size.width;
        minHeight = size.height;
    }
    info.out_color_space = JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = 1;
    for (unsigned denom : {8u, 4u, 2u}) {
        if (info.image_width / denom >= static_cast<unsigned>(minWidth) &&
            info.image_height / denom >= static_cast<unsigned>(minHeight)) {
            info.scale_denom = denom;
            break;
        }
    }
    jpeg_calc_output_dimensions(&info);
    if (static_cast<uint64_t>(info.output_width) * info.output_height > maxPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    if (static_cast<uint64_t>(info.output_width) * info.output_height > maxPixels ||
        info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = static_cast<int32_t>(info.output_width);
    out.height = static_cast<int32_t>(info.output_height);
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            out.pixels.data() + static_cast<size_t>(info.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The picture of `width` by `height` whose pixels are the rounded averages of the sums (three a
// pixel) over their counts; a pixel with no count is black.
RgbImage averaged(int32_t width, int32_t height, const std::vector<uint64_t>& sums,
                  const std::vector<uint32_t>& counts) {
    RgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(sums.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        const uint32_t count = std::max<uint32_t>(counts[i], 1);
        for (size_t c = 0; c < 3; ++c) {
            out.pixels[i * 3 + c] = static_cast<uint8_t>((sums[i * 3 + c] + count / 2) / count);
        }
    }
    return out;
}

// The bytes of a PNG as libpng asks for them.
struct PngSource {
    std::span<const uint8_t> data;
    size_t offset = 0;
};

void readPngSource(png_structp png, png_bytep out, size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->data.size() - source->offset < length) {
        png_error(png, "the picture ends early");
    }
    std::memcpy(out, source->data.data() + source->offset, length);
    source->offset += length;
}

[[noreturn]] void onPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// A PNG averaged down a row at a time: per target pixel the sums of its source pixels (drawn
// on white) and their count.
struct RowAverages {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint64_t> sums;
    std::vector<uint32_t> counts;
    std::vector<int32_t> columns;  // the target column of each source column
    std::vector<uint8_t> row;      // one source row, 4 bytes a pixel

    RgbImage result() const { return averaged(width, height, sums, counts); }
};

// Reads a PNG that is not interlaced one row at a time into averages that fit the box, so a
// huge picture is never held whole. Only plain data lives in this frame, as libpng reports
// errors by a long jump back into it.
bool averagePngRows(std::span<const uint8_t> data, int32_t box, RowAverages& out) {
    PngSource source{data, 0};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, readPngSource);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE || width == 0 || height == 0 ||
        static_cast<uint64_t>(width) * height > kMaxRowReadPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Every kind as 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const auto size = fitted(width, height, box);
    out.width = size.width;
    out.height = size.height;
    out.sums.assign(static_cast<size_t>(size.width) * size.height * 3, 0);
    out.counts.assign(static_cast<size_t>(size.width) * size.height, 0);
    out.columns.resize(width);
    for (png_uint_32 x = 0; x < width; ++x) {
        out.columns[x] = static_cast<int32_t>(static_cast<uint64_t>(x) * size.width / width);
    }
    out.row.resize(static_cast<size_t>(width) * 4);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, out.row.data(), nullptr);
        const auto targetRow = static_cast<size_t>(static_cast<uint64_t>(y) * size.height / height);
        uint64_t* sums = out.sums.data() + targetRow * size.width * 3;
        uint32_t* counts = out.counts.data() + targetRow * size.width;
        const uint8_t* pixel = out.row.data();
        for (png_uint_32 x = 0; x < width; ++x, pixel += 4) {
            const auto column = static_cast<size_t>(out.columns[x]);
            const uint32_t alpha = pixel[3];
            for (size_t c = 0; c < 3; ++c) {
                sums[column * 3 + c] += (pixel[c] * alpha + 255 * (255 - alpha) + 127) / 255;
            }
            ++counts[column];
        }
    }
    // What follows the pixels is not needed.
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// For each source index along one axis, the range of target indices it contributes to:
// shrinking averages every source pixel into one target pixel, growing repeats the nearest one.
std::vector<std::pair<int32_t, int32_t>> axisRanges(int32_t source, int32_t target) {
    std::vector<std::pair<int32_t, int32_t>> ranges(static_cast<size_t>(source), {target, 0});
    if (target <= source) {
        for (int32_t i = 0; i < source; ++i) {
            const auto t = static_cast<int32_t>(static_cast<int64_t>(i) * target / source);
            ranges[static_cast<size_t>(i)] = {t, t + 1};
        }
        return ranges;
    }
    for (int32_t t = 0; t < target; ++t) {
        const auto s = std::min<int64_t>(source - 1, (2 * static_cast<int64_t>(t) + 1) * source /
                                                         (2 * static_cast<int64_t>(target)));
        auto& range = ranges[static_cast<size_t>(s)];
        range.first = std::min(range.first, t);
        range.second = std::max(range.second, t + 1);
    }
    return ranges;
}

RgbImage scale(const RgbImage& source, int32_t width, int32_t height) {
    const auto columns = axisRanges(source.width, width);
    const auto rows = axisRanges(source.height, height);
    std::vector<uint64_t> sums(static_cast<size_t>(width) * height * 3, 0);
    std::vector<uint32_t> counts(static_cast<size_t>(width) * height, 0);
    for (int32_t y = 0; y < source.height; ++y) {
        const uint8_t* row = source.pixels.data() + static_cast<size_t>(y) * source.width * 3;
        const auto [y0, y1] = rows[static_cast<size_t>(y)];
        for (int32_t x = 0; x < source.width; ++x) {
            const uint8_t* pixel = row + static_cast<size_t>(x) * 3;
            const auto [x0, x1] = columns[static_cast<size_t>(x)];
            for (int32_t ty = y0; ty < y1; ++ty) {
                for (int32_t tx = x0; tx < x1; ++tx) {
                    const size_t index = static_cast<size_t>(ty) * width + tx;
                    sums[index * 3] += pixel[0];
                    sums[index * 3 + 1] += pixel[1];
                    sums[index * 3 + 2] += pixel[2];
                    ++counts[index];
                }
            }
        }
    }
    return averaged(width, height, sums, counts);
}

bool encodeJpeg(const RgbImage& image, std::vector<uint8_t>& out) {
    jpeg_compress_struct info;
    JpegErrorManager errors;
    // The library writes the output location while it runs; it lives outside this frame so
    // that it is still valid after a long jump.
    struct Destination {
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        ~Destination() { std::free(buffer); }
    };
    const auto destination = std::make_unique<Destination>();
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.output_message = onJpegMessage;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &destination->buffer, &destination->size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        auto row = const_cast<JSAMPROW>(image.pixels.data() +
                                        static_cast<size_t>(info.next_scanline) * image.width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out.assign(destination->buffer, destination->buffer + destination->size);
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> FileHelper::boundedThumb(std::span<const uint8_t> image,
                                                             int32_t box) {
    if (box <= 0) {
        return std::nullopt;
    }
    RgbImage thumb;
    if (isJpeg(image)) {
        RgbImage decoded;
        int32_t width = 0;
        int32_t height = 0;
        if (!decodeJpeg(image, 0, 0, decoded, width, height, kMaxBoundedDecodedPixels,
                        kMaxBoundedJpegMemory, box)) {
            return std::nullopt;
        }
        const auto size = fitted(static_cast<uint32_t>(width), static_cast<uint32_t>(height), box);
        thumb = scale(decoded, size.width, size.height);
    } else if (isPng(image)) {
        RowAverages averages;
        if (!averagePngRows(image, box, averages)) {
            return std::nullopt;
        }
        thumb = averages.result();
    } else {
        return std::nullopt;
    }
    std::vector<uint8_t> jpeg;
    if (thumb.width <= 0 || thumb.height <= 0 || !encodeJpeg(thumb, jpeg)) {
        return std::nullopt;
    }
    return jpeg;
}

std::optional<std::vector<uint8_t>> FileHelper::imageThumb(std::span<const uint8_t> image) {
    RgbImage decoded;
    ThumbSize size;
    if (isPng(image)) {
        if (!decodePng(image, decoded)) {
            return std::nullopt;
        }
        size = thumbSizeForImage(decoded.width, decoded.height);
    } else if (isJpeg(image)) {
        int32_t width = 0;
        int32_t height = 0;
        if (!decodeJpeg(image, 0, 0, decoded, width, height)) {
            return std::nullopt;
        }
        size = thumbSizeForImage(width, height);
    } else {
        return std::nullopt;
    }
    if (size.width <= 0 || size.height <= 0 || decoded.width <= 0 || decoded.height <= 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> jpeg;
    if (!encodeJpeg(scale(decoded, size.width, size.height), jpeg)) {
        return std::nullopt;
    }
    return jpeg;
}

}  // namespace quenda
