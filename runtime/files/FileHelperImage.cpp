// Image thumbnails of FileHelper: decoding (JPEG, PNG), scaling and JPEG encoding.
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
bool decodeJpeg(std::span<const uint8_t> data, int32_t minWidth, int32_t minHeight, RgbImage& out,
                int32_t& originalWidth, int32_t& originalHeight) {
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
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    originalWidth = static_cast<int32_t>(info.image_width);
    originalHeight = static_cast<int32_t>(info.image_height);
    if (originalWidth <= 0 || originalHeight <= 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (minWidth <= 0 || minHeight <= 0) {
        const auto size = FileHelper::thumbSizeForImage(originalWidth, originalHeight);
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
    jpeg_start_decompress(&info);
    if (static_cast<uint64_t>(info.output_width) * info.output_height > kMaxDecodedPixels ||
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
