#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/crypto/Crc32.h"

namespace quenda {

class Md5Stream;

// What the streaming file digest drives: the init, update and final functions of one digest kind
// over a state that the caller owns for the duration of one computation.
struct FileHashComputationContext {
    int (*initFunction)(void* state) = nullptr;
    int (*updateFunction)(void* state, const void* data, uint32_t length) = nullptr;
    int (*finalFunction)(unsigned char* digest, void* state) = nullptr;
    size_t digestLength = 0;
    void* state = nullptr;

    // MD5 (16 bytes) over `state`.
    static FileHashComputationContext md5(Md5Stream& state);
    // CRC-32 (4 bytes) over `state`.
    static FileHashComputationContext crc32(CC_CRC32_CTX& state);
};

// File sizes and digests, the bmd5 form, image thumbnails and revealing files. Digests read the
// file in pieces of kDigestReadSize bytes, so memory stays constant whatever the file size.
// Failures answer nothing (or -1); a cancelled digest answers the empty text; nothing raises on
// a bad path.
class FileHelper {
  public:
    FileHelper() = delete;

    // Answers true to stop a digest.
    using CancelAction = std::function<bool()>;
    // The digests read this many bytes at a time; the cancellable forms ask before each piece.
    static constexpr size_t kDigestReadSize = 1024 * 1024;

    // Lower-case hexadecimal MD5 of the data.
    static std::string md5(std::span<const uint8_t> data);

    // Size in bytes; -1 when nothing exists at the path or its attributes cannot be read (the
    // latter is logged).
    static int64_t getFileSize(const std::string& path);

    // Upper-case hexadecimal MD5 of the file's content, or nothing on failure.
    static std::optional<std::string> md5HashOfFileAtPath(const std::string& path);
    // The same, cancellable: the empty text when cancelled.
    static std::optional<std::string> md5HashOfFileAtPath(const std::string& path,
                                                          const CancelAction& cancelAction);
    // Upper-case hexadecimal CRC-32 of the content (8 digits, most significant first), the
    // empty text when cancelled, nothing on failure.
    static std::optional<std::string> crc32OfFileAtPath(const std::string& path,
                                                        const CancelAction& cancelAction);

    // The streaming digest engine: upper-case hexadecimal digest, nothing after a read failure.
    static std::optional<std::string> hashOfFileAtPath(const std::string& path,
                                                       const FileHashComputationContext& context);
    // With cancellation: asks `cancelAction` (when there is one) before each read and yields
    // the processor between reads. An exception from `cancelAction` leaves through the caller
    // after the file is closed.
    static std::optional<std::string> hashOfFileAtPath(const std::string& path,
                                                       const FileHashComputationContext& context,
                                                       const CancelAction& cancelAction);

    // The bmd5 form of a hexadecimal MD5 (either letter case): base 64 of the raw bytes.
    static std::string md5ToBmd5(std::string_view md5Hex);

    // JPEG data of a thumbnail of the encoded image (JPEG or PNG) that fits a 48 by 48 box,
    // keeping its proportions; nothing when the image cannot be read.
    static std::optional<std::vector<uint8_t>> imageThumb(std::span<const uint8_t> image);
    // JPEG data of a thumbnail of the encoded image that fits a `box` by `box` square, keeping
    // its proportions (one that fits keeps its size), made without holding a large picture
    // whole: a JPEG decoded at the library's smallest scale that still covers the thumbnail (at
    // most 16 Mpx, and nothing that needs more memory, as a progressive one may), a PNG that is
    // not interlaced read a row at a time (up to 256 Mpx). Nothing for another kind or picture.
    static std::optional<std::vector<uint8_t>> boundedThumb(std::span<const uint8_t> image,
                                                            int32_t box);
    // The thumbnail size for an image of the given size.
    struct ThumbSize {
        int32_t width = 0;
        int32_t height = 0;
    };
    static ThumbSize thumbSizeForImage(int32_t width, int32_t height);

    // Shows the item in the file manager; when it is gone and its folder is still there, the
    // folder instead.
    static void activeFileUrlOnFinder(const std::string& path);
    // Where revealing goes: by default the file manager is opened on the folder holding the
    // item ("xdg-open", started without a shell). The application may install its own.
    using RevealHandler = std::function<void(const std::string& path)>;
    static void setRevealHandler(RevealHandler handler);

    // Writes all the bytes to the descriptor, again after interruptions and short writes;
    // false when a write fails.
    static bool writeAll(int fd, const void* data, size_t size);
    // Writes a file whole or not at all: the bytes go to `path` with ".partial" added, are
    // flushed to the disk, and only then take the name `path` (a file there before is replaced
    // only by a whole one). False, with no ".partial" file left, when any step fails.
    static bool writeWhole(const std::string& path, const void* data, size_t size);
};

}  // namespace quenda
