#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quenda {

// What the headers of an encoded picture say about its size, read without decoding a pixel.
struct PictureHeader {
    enum class Kind { Png, Jpeg, Gif, Bmp, Webp };
    Kind kind = Kind::Png;
    // The canvas every frame is drawn on (for a GIF, grown to hold frames that reach past the
    // screen it declares).
    uint32_t width = 0;
    uint32_t height = 0;
    // The frames a decoder may hold: 1 for a still picture; the frames of an animated PNG (its
    // default image included when that is not one of them), a GIF or an animated WebP.
    uint64_t frames = 1;
    // An interlaced PNG or a progressive JPEG (a decoder holds such a picture whole).
    bool interlaced = false;

    // The pixels of the canvas over all frames: what decoding every frame costs (the largest
    // count there is when headers say more than a count can hold).
    uint64_t pixelsOverAllFrames() const {
        const uint64_t canvas = static_cast<uint64_t>(width) * height;  // never wraps
        if (frames != 0 && canvas > UINT64_MAX / frames)
            return UINT64_MAX;
        return canvas * frames;
    }
};

// The header of a PNG (animated too), JPEG, GIF, BMP or WebP picture at the start of `bytes`;
// nothing for another kind, or when the bytes end before the size is given or give a size of
// 0. Frames are counted as far as the bytes go.
std::optional<PictureHeader> readPictureHeader(std::span<const uint8_t> bytes);

}  // namespace quenda
