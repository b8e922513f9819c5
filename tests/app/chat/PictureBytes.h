#pragma once

// Picture files of an exact size for the tests of the compose area's limits: a PNG filled up
// with a text chunk, a 1x1 GIF filled up with comment blocks. Both load as pictures.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdint>

namespace quenda::app::test {

inline uint32_t crc32(const QByteArray& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian(uint32_t value) {
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return out;
}

// A PNG picture of exactly `size` bytes (a text chunk fills it up); `seed` makes it unique.
inline QByteArray pngOfSize(qsizetype size, int seed) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(static_cast<QRgb>(0x204060 + seed * 7919)));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const qsizetype end = png.size() - 12;  // the IEND chunk
    const qsizetype fill = size - png.size() - 12;
    if (fill < 0)
        return png;
    QByteArray chunk = QByteArray("tEXt") + QByteArray("pad") + '\0' +
                       QByteArray(fill - 4, 'x');
    QByteArray whole = bigEndian(static_cast<uint32_t>(fill)) + chunk + bigEndian(crc32(chunk));
    png.insert(end, whole);
    return png;
}

// A 1x1 GIF of exactly `size` bytes (comment blocks fill it up).
inline QByteArray gifOfSize(qsizetype size) {
    const QByteArray fixedHead = QByteArray::fromHex("47494638396101000100800000000000ffffff");
    const QByteArray tail = QByteArray::fromHex("2c00000000010001000002024401003b");
    qsizetype room = size - fixedHead.size() - tail.size() - 3;  // 21 FE ... 00
    QByteArray comment = QByteArray::fromHex("21fe");
    while (room > 0) {
        qsizetype block = std::min<qsizetype>(255, room - 1);
        if (room - (block + 1) == 1)
            --block;  // leave no single byte behind: a block costs its length byte too
        comment += static_cast<char>(block);
        comment += QByteArray(block, 'c');
        room -= block + 1;
    }
    comment += '\0';
    QByteArray gif = fixedHead + comment + tail;
    return gif;
}

}  // namespace quenda::app::test
