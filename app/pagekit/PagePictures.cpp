/*
 * Turns local files into what a page can show, with limits on bytes and on decoded pixels.
 * readPageFile applies the byte limit; readPagePicture builds on it, measures the picture by its
 * header and marks in `whole` whether it is within the pixel bound. shrunkPagePicture replaces a
 * picture over the bound with a thumbnail or a drawn placeholder. imageSource runs these steps in
 * that order and packs the result into a data URL, while audioSource needs only the file read and
 * a check of its first bytes.
 */
#include "app/pagekit/PagePictures.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <fstream>
#include <span>
#include <string_view>
#include <utility>

#include "runtime/files/FileHelper.h"

namespace quenda::app::ContentElements {

namespace {

const char* pictureMimeType(PictureHeader::Kind kind) {
    switch (kind) {
        case PictureHeader::Kind::Png:
            return "image/png";
        case PictureHeader::Kind::Jpeg:
            return "image/jpeg";
        case PictureHeader::Kind::Gif:
            return "image/gif";
        case PictureHeader::Kind::Bmp:
            return "image/bmp";
        case PictureHeader::Kind::Webp:
            return "image/webp";
    }
    return nullptr;
}

// The span borrows the string's memory, so the string must outlive it and stay unchanged
// meanwhile.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A grey picture of the proportions of one `width` by `height`, at most 300 a side and large
// enough for its text: the size, and the frames when there are several.
PagePicture placeholder(const PictureHeader& header) {
    constexpr double kBox = 300;
    // The smaller ratio fits both sides into the box: 6000 by 4000 gives 0.05 and so 300 by 200. A
    // 10000 by 100 strip would come out 3 high and is raised to 60 to leave room for the text, at
    // the cost of its proportions. Small pictures are scaled up the same way.
    const double scale = std::min(kBox / header.width, kBox / header.height);
    const int width = std::clamp(static_cast<int>(header.width * scale), 160, 300);
    const int height = std::clamp(static_cast<int>(header.height * scale), 60, 300);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0xEE, 0xEE, 0xEE));
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the image is saved.
        QPainter painter(&image);
        painter.setPen(QColor(0xC8, 0xC8, 0xC8));
        // A one-pixel outline covers one pixel more than the given width and height; without the
        // minus one its right and bottom edges would fall outside the image.
        painter.drawRect(0, 0, width - 1, height - 1);
        QString size = QStringLiteral("%1 \u00D7 %2").arg(header.width).arg(header.height);
        if (header.frames > 1)
            size += QStringLiteral(" \u00D7 %1").arg(header.frames);
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(QColor(0x80, 0x80, 0x80));
        painter.drawText(image.rect(), Qt::AlignCenter, size);
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    PagePicture shown;
    shown.type = "image/png";
    shown.bytes = encoded.toStdString();
    // The header stays that of the original picture, so it does not describe the size of the bytes
    // beside it. `whole` keeps its default true, as nothing is left to shrink.
    shown.header = header;
    return shown;
}

}  // namespace

std::optional<std::string> readPageFile(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    // Opening at the end makes tellg give the file's size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const std::streamoff size = file.tellg();
    // Checked before the buffer is allocated, so a huge file costs no memory. A failed tellg
    // returns -1 and is refused here as well.
    if (size <= 0 || static_cast<size_t>(size) > kMaxPageFileBytes)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    file.seekg(0);
    if (!file.read(bytes.data(), size))
        return std::nullopt;
    return bytes;
}

std::optional<PagePicture> readPagePicture(const std::string& path) {
    auto bytes = readPageFile(path);
    if (!bytes)
        return std::nullopt;
    PagePicture picture;
    picture.bytes = std::move(*bytes);
    // Read from picture.bytes, because the text was moved out of `bytes` just above.
    const auto header = readPictureHeader(bytesOf(picture.bytes));
    if (!header)
        return std::nullopt;
    picture.header = *header;
    picture.type = pictureMimeType(header->kind);
    // The bound itself still counts as whole: a single frame of 4000 by 3000 has exactly
    // 12,000,000 pixels and passes.
    picture.whole = header->pixelsOverAllFrames() <= kMaxPagePicturePixels;
    return picture;
}

PagePicture shrunkPagePicture(const PagePicture& picture, bool decode) {
    if (decode) {
        // When no thumbnail can be made, control falls through to the placeholder, so the caller
        // gets a picture either way.
        if (auto thumb = FileHelper::boundedThumb(bytesOf(picture.bytes), kPageThumbnailBox)) {
            PagePicture shown;
            shown.type = "image/jpeg";
            shown.bytes.assign(thumb->begin(), thumb->end());
            shown.header = picture.header;
            return shown;
        }
    }
    return placeholder(picture.header);
}

namespace {

std::string base64(const std::string& bytes) {
    // fromRawData wraps the bytes without copying them, which saves a second copy of a file of up
    // to 16 MB. The wrapper ends with this expression, and toBase64 returns an array of its own.
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))
        .toBase64()
        .toStdString();
}

const char* pictureType(const std::string& bytes) {
    // Text shorter than the head compares unequal, so short files need no length check of their
    // own.
    const auto starts = [&](std::string_view head) { return bytes.compare(0, head.size(), head) == 0; };
    if (starts("\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (starts("\xff\xd8\xff"))
        return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a"))
        return "image/gif";
    if (starts("BM"))
        return "image/bmp";
    if (starts("RIFF") && bytes.size() > 12 && bytes.compare(8, 4, "WEBP") == 0)
        return "image/webp";
    return nullptr;
}

}  // namespace

// Applies the path and size limits of readPageFile but reads only the head. A type returned here
// does not promise that readPagePicture accepts the file, since that also needs a header giving
// the size.
const char* pictureFileType(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return nullptr;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return nullptr;
    const std::streamoff size = file.tellg();
    if (size <= 0 || static_cast<size_t>(size) > kMaxPageFileBytes)
        return nullptr;
    std::string head(static_cast<size_t>(std::min<std::streamoff>(size, 12)), '\0');
    file.seekg(0);
    if (!file.read(head.data(), static_cast<std::streamsize>(head.size())))
        return nullptr;
    return pictureType(head);
}

std::string imageSource(const std::string& path) {
    auto picture = readPagePicture(path);
    if (!picture)
        return "./img_failed.png";
    // Shrinking without decoding keeps this call cheap enough for a caller that is waiting. It can
    // change the MIME type along with the bytes, so the URL below takes both from the same
    // picture.
    if (!picture->whole)
        picture = shrunkPagePicture(*picture, false);
    return std::string("data:") + picture->type + ";base64," + base64(picture->bytes);
}

std::optional<std::string> audioSource(const std::string& path) {
    // A file shorter than four bytes compares unequal. Unlike imageSource there is no stand-by
    // result, so callers must handle nullopt.
    auto bytes = readPageFile(path);
    if (!bytes || bytes->compare(0, 4, "RIFF") != 0)
        return std::nullopt;
    return "data:audio/wav;base64," + base64(*bytes);
}

}  // namespace quenda::app::ContentElements
