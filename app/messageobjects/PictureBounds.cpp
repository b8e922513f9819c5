/*
 * Loads picture files for the chat page and makes small replacements for them. readPagePicture
 * takes the bytes from readPageFile, reads the picture's header out of them and notes whether the
 * pixels over all frames stay within the page's limit. shrunkPagePicture turns such a result into
 * a JPEG thumbnail or, without decoding, a grey placeholder drawn from the header alone. Failures
 * in reading come back as an empty optional.
 */
#include "app/messageobjects/PictureBounds.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <fstream>
#include <span>
#include <utility>

#include "runtime/files/FileHelper.h"

namespace quenda::app::ContentElements {

namespace {

// readPagePicture assigns the result to the picture's type, so a kind added to PictureHeader needs
// its case here too.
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

// A view, not a copy: the string must outlive the span and stay unchanged while it is used.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A grey picture of the proportions of one `width` by `height`, at most 300 a side and large
// enough for its text: the size, and the frames when there are several.
PagePicture placeholder(const PictureHeader& header) {
    constexpr double kBox = 300;
    // The smaller ratio makes both sides fit the box, and the clamps then keep room for the label.
    // 8000 by 2000 gives a scale of 0.0375 and 300 by 75; 10000 by 100 would give 300 by 3 and is
    // raised to 300 by 60.
    const double scale = std::min(kBox / header.width, kBox / header.height);
    const int width = std::clamp(static_cast<int>(header.width * scale), 160, 300);
    const int height = std::clamp(static_cast<int>(header.height * scale), 60, 300);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0xEE, 0xEE, 0xEE));
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&image);
        painter.setPen(QColor(0xC8, 0xC8, 0xC8));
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
    // The header stays that of the original picture, so its size and kind do not describe these
    // PNG bytes.
    shown.header = header;
    return shown;
}

}  // namespace

std::optional<std::string> readPageFile(const std::string& path) {
    // Only absolute paths are read; a relative one would depend on the working directory.
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    // Opening at the end lets tellg() give the size, which is checked before any memory is taken
    // for it.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const std::streamoff size = file.tellg();
    // tellg() gives -1 on failure, so this turns away failed and empty files alike.
    if (size <= 0 || static_cast<size_t>(size) > kMaxPageFileBytes)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(size), '\0');
    file.seekg(0);
    // A read that comes up short, as when the file has shrunk since it was measured, also counts
    // as a failure.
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
    const auto header = readPictureHeader(bytesOf(picture.bytes));
    if (!header)
        return std::nullopt;
    picture.header = *header;
    picture.type = pictureMimeType(header->kind);
    picture.whole = header->pixelsOverAllFrames() <= kMaxPagePicturePixels;
    return picture;
}

// With `decode` false the picture's pixels are never touched. A thumbnail that cannot be made
// falls back to the placeholder, so the caller gets a picture either way.
PagePicture shrunkPagePicture(const PagePicture& picture, bool decode) {
    if (decode) {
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

}  // namespace quenda::app::ContentElements
