#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::test {

// A PNG of one colour of any size, written without holding its pixels: a one-colour palette
// and one bit a pixel, so that a picture of 16000 x 16000 is a file of some 30 KB whose
// decoded pixels take 1 GB. Answers false when the file could not be written.
inline bool writeOneColourPng(const std::string& path, uint32_t width, uint32_t height, uint8_t red,
                              uint8_t green, uint8_t blue) {
    std::string file = "\x89PNG\r\n\x1a\n";
    const auto chunk = [&file](std::string_view type, const std::string& data) {
        const auto be32 = [&file](uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                file.push_back(static_cast<char>((v >> shift) & 0xFF));
        };
        be32(static_cast<uint32_t>(data.size()));
        const std::string body = std::string(type) + data;
        file += body;
        be32(static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string header;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((v >> shift) & 0xFF));
    header += std::string("\x01\x03\x00\x00\x00", 5);  // 1 bit, palette, not interlaced
    chunk("IHDR", header);
    chunk("PLTE",
          std::string{static_cast<char>(red), static_cast<char>(green), static_cast<char>(blue)});
    // Each row: filter 0 and its bits, all 0 (the palette's one colour).
    const std::vector<Bytef> row(1 + (width + 7) / 8, 0);
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK)
        return false;
    std::string compressed;
    std::vector<Bytef> out(1 << 16);
    for (uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = const_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()),
                              out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    std::ofstream written(path, std::ios::binary | std::ios::trunc);
    written.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(written);
}

}  // namespace quenda::test
