#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/files/PictureHeader.h"

namespace quenda::app::ContentElements {

// A page's renderer holds each picture it shows decoded, every frame of it (4 bytes a pixel and
// some more): pictures with more pixels than this over all their frames never reach a page
// whole, the page gets a small picture made natively instead (shrunkPagePicture). Four such
// pictures in one message grow the renderer by some 240 MB.
inline constexpr uint64_t kMaxPagePicturePixels = 12ull * 1000 * 1000;
// Many pictures within that bound grow the renderer as one over it does: a page holds pictures
// whole up to this many pixels in all (of those larger than a thumbnail), and shows the ones
// past it as thumbnails. Twenty pictures of 12 Mpx in one message grew it by some 400 MB.
inline constexpr uint64_t kMaxPagePixelsWhole = 4 * kMaxPagePicturePixels;
// The square a page's thumbnail of a larger picture fits (twice the page's largest picture).
inline constexpr int32_t kPageThumbnailBox = 600;

// The most bytes of a local file a page is given.
inline constexpr size_t kMaxPageFileBytes = 16 * 1024 * 1024;

// A local file read whole: nothing for a path that is not absolute, or a file that cannot be
// read, is empty or over kMaxPageFileBytes.
std::optional<std::string> readPageFile(const std::string& path);

// A picture as a page is given it.
struct PagePicture {
    const char* type = nullptr;  // its MIME type
    std::string bytes;
    PictureHeader header;
    // The file itself, within the bound; false: a larger picture, still to be shrunk.
    bool whole = true;
};

// A local picture file read whole and measured by its headers: nothing for a path that is not
// absolute, a file that cannot be read, is empty or over 16 MB, or is no picture of a known
// kind whose headers give its size.
std::optional<PagePicture> readPagePicture(const std::string& path);

// What a page shows of a picture over the bound: with `decode`, a JPEG thumbnail that fits
// kPageThumbnailBox made with bounded decoding (FileHelper::boundedThumb; of the first frame)
// when the picture allows it; otherwise, or without `decode`, a grey placeholder (PNG) of the
// picture's proportions naming its size. Decoding a large picture takes a while: not on the GUI
// thread.
PagePicture shrunkPagePicture(const PagePicture& picture, bool decode);

// The picture type ("image/png", "image/jpeg", "image/gif", "image/bmp", "image/webp") of a
// local file, read from its first bytes; null for a path that is not absolute or a file that
// cannot be read, is empty, is over 16 MB or is no picture of a known kind.
const char* pictureFileType(const std::string& path);
// A local picture as the page can show it: the page (loaded from the application's resources)
// may not read local files, so the picture travels as a data URL of its bytes; one over
// kMaxPagePicturePixels as a placeholder (shrunkPagePicture without decoding). The failed
// picture for a path that is not absolute, a file that cannot be read, is over 16 MB or is no
// picture of a known kind whose headers give its size.
std::string imageSource(const std::string& path);
// The same for a WAV clip (audio/wav), or nothing.
std::optional<std::string> audioSource(const std::string& path);

}  // namespace quenda::app::ContentElements
