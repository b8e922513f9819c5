/*
 * Turns a list of pictures into JPEG frames and wraps them, unchanged, in either an AVI or an MP4
 * container built in memory. fromImages does the only encoding and fixes one size and rate for the
 * whole movie; both writers then derive their headers, durations and size tables from those
 * frames. The two formats are assembled from nested byte arrays by separate helpers, because they
 * differ in byte order and in what a size field counts. Both writers divide by the frame rate, so
 * they need a movie that fromImages has filled.
 */
#include "app/movie/MjpegMovie.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cstdint>

namespace quenda::app {
namespace {

// RIFF fields are little-endian.
void littleU32(QByteArray& out, uint32_t v) {
    // Lowest byte first: 0x10 is written as 10 00 00 00.
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

void littleU16(QByteArray& out, uint16_t v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>(v >> 8));
}

// The size field counts the data alone, without the eight header bytes or the padding. Chunks must
// start at even offsets, so 5 bytes of data give a size of 5 but occupy 4 + 4 + 5 + 1 = 14 bytes.
QByteArray riffChunk(const char* id, const QByteArray& data) {
    QByteArray out(id, 4);
    littleU32(out, static_cast<uint32_t>(data.size()));
    out += data;
    if (data.size() % 2 != 0) {
        out.append('\0');
    }
    return out;
}

// The list type belongs to the data, so the size written is four more than that of the chunks
// inside.
QByteArray riffList(const char* type, const QByteArray& data) {
    return riffChunk("LIST", QByteArray(type, 4) + data);
}

// ISO base media fields are big-endian.
void bigU32(QByteArray& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) {
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

void bigU16(QByteArray& out, uint16_t v) {
    out.append(static_cast<char>(v >> 8));
    out.append(static_cast<char>(v & 0xff));
}

void zeros(QByteArray& out, int count) {
    out.append(count, '\0');
}

// Unlike a RIFF chunk, a box counts its own eight header bytes and is not padded: a payload of 20
// bytes gives a size of 28.
QByteArray isoBox(const char* type, const QByteArray& payload) {
    QByteArray out;
    bigU32(out, static_cast<uint32_t>(8 + payload.size()));
    out += QByteArray(type, 4);
    return out + payload;
}

QByteArray isoFullBox(const char* type, uint8_t version, uint32_t flags,
                      const QByteArray& payload) {
    QByteArray head;
    // Version and flags share one word, the version in the top byte; the mask keeps the flags from
    // spilling into it.
    bigU32(head, (static_cast<uint32_t>(version) << 24) | (flags & 0xffffff));
    return isoBox(type, head + payload);
}

// The identity transformation of a movie or track header.
void identityMatrix(QByteArray& out) {
    // The ones are 16.16 fixed point, except the last, which is 2.30 and so is written as
    // 0x40000000.
    for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) {
        bigU32(out, v);
    }
}

constexpr uint32_t kMovieTimescale = 1000;  // the movie header counts milliseconds

}  // namespace

MjpegMovie MjpegMovie::fromImages(const QList<QImage>& images, int framesPerSecond,
                                  int quality) {
    MjpegMovie movie;
    // Without a usable first picture or a positive rate there is nothing to measure the others by,
    // and the movie stays empty.
    if (images.isEmpty() || framesPerSecond <= 0 || images.front().isNull()) {
        return movie;
    }
    movie.size = images.front().size();
    movie.framesPerSecond = framesPerSecond;
    for (const QImage& image : images) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // The headers hold a single size, so a picture that differs from the first is stretched to
        // it, without keeping its proportions.
        const QImage frame = image.size() == movie.size
                                 ? image
                                 : image.scaled(movie.size, Qt::IgnoreAspectRatio,
                                                Qt::SmoothTransformation);
        // One failing frame discards the whole movie, since dropping it alone would shorten the
        // timing. A null picture after the first ends here too, as scaling it gives null again.
        if (frame.isNull() || !frame.save(&buffer, "JPEG", quality)) {
            return {};
        }
        movie.frames << buffer.data();
    }
    return movie;
}

double MjpegMovie::durationSeconds() const {
    // The cast comes before the division to keep fractions: 25 frames at 10 a second last 2.5
    // seconds.
    return framesPerSecond > 0 ? static_cast<double>(frames.size()) / framesPerSecond : 0;
}

QByteArray MjpegMovie::aviFile() const {
    const auto count = static_cast<uint32_t>(frames.size());
    const auto width = static_cast<uint32_t>(size.width());
    const auto height = static_cast<uint32_t>(size.height());
    const auto rate = static_cast<uint32_t>(framesPerSecond);
    uint32_t largest = 0;
    for (const auto& jpeg : frames) {
        largest = std::max<uint32_t>(largest, static_cast<uint32_t>(jpeg.size()));
    }
    QByteArray avih;
    littleU32(avih, 1000000 / rate);  // microseconds per frame
    // An upper bound for the bytes per second, as if every frame were as big as the largest.
    littleU32(avih, largest * rate);
    littleU32(avih, 0);
    littleU32(avih, 0x10);  // has an index
    littleU32(avih, count);
    littleU32(avih, 0);
    littleU32(avih, 1);
    littleU32(avih, largest);
    littleU32(avih, width);
    littleU32(avih, height);
    for (int i = 0; i < 4; ++i) {
        littleU32(avih, 0);
    }
    QByteArray strh("vidsMJPG", 8);
    littleU32(strh, 0);
    littleU16(strh, 0);
    littleU16(strh, 0);
    littleU32(strh, 0);
    littleU32(strh, 1);     // scale
    littleU32(strh, rate);  // rate: frames per scale seconds
    littleU32(strh, 0);
    littleU32(strh, count);
    littleU32(strh, largest);
    littleU32(strh, 0xffffffff);
    littleU32(strh, 0);
    littleU16(strh, 0);
    littleU16(strh, 0);
    littleU16(strh, static_cast<uint16_t>(width));
    littleU16(strh, static_cast<uint16_t>(height));
    QByteArray strf;
    littleU32(strf, 40);
    littleU32(strf, width);
    littleU32(strf, height);
    littleU16(strf, 1);
    littleU16(strf, 24);
    strf += QByteArray("MJPG", 4);
    // Size of one uncompressed picture at 24 bits a pixel: 260 by 330 gives 257400 bytes.
    littleU32(strf, width * height * 3);
    for (int i = 0; i < 4; ++i) {
        littleU32(strf, 0);
    }
    const QByteArray hdrl = riffList(
        "hdrl", riffChunk("avih", avih) +
                    riffList("strl", riffChunk("strh", strh) + riffChunk("strf", strf)));
    QByteArray movi;
    QByteArray index;
    for (const auto& jpeg : frames) {
        index += QByteArray("00dc", 4);
        littleU32(index, 0x10);
        // Taken before the frame is appended, so it points at the frame's own chunk header. The
        // first frame is at 4; if its chunk takes 14 bytes, the second is at 18.
        littleU32(index, static_cast<uint32_t>(4 + movi.size()));  // from the "movi" type
        littleU32(index, static_cast<uint32_t>(jpeg.size()));
        movi += riffChunk("00dc", jpeg);
    }
    const QByteArray body =
        QByteArray("AVI ", 4) + hdrl + riffList("movi", movi) + riffChunk("idx1", index);
    QByteArray riff("RIFF", 4);
    littleU32(riff, static_cast<uint32_t>(body.size()));
    return riff + body;
}

QByteArray MjpegMovie::mp4File() const {
    const auto count = static_cast<uint32_t>(frames.size());
    const auto rate = static_cast<uint32_t>(framesPerSecond);
    const auto width = static_cast<uint16_t>(size.width());
    const auto height = static_cast<uint16_t>(size.height());
    // The media counts in frames; the movie in milliseconds.
    const uint32_t movieDuration = count * kMovieTimescale / rate;

    QByteArray ftypData("isom", 4);
    bigU32(ftypData, 0x200);
    ftypData += QByteArray("isomiso2mp41", 12);
    const QByteArray ftyp = isoBox("ftyp", ftypData);

    QByteArray mvhd;
    bigU32(mvhd, 0);  // created
    bigU32(mvhd, 0);  // modified
    bigU32(mvhd, kMovieTimescale);
    bigU32(mvhd, movieDuration);
    bigU32(mvhd, 0x00010000);  // normal rate
    bigU16(mvhd, 0x0100);      // full volume
    zeros(mvhd, 10);
    identityMatrix(mvhd);
    zeros(mvhd, 24);
    bigU32(mvhd, 2);  // the next track's id

    QByteArray tkhd;
    bigU32(tkhd, 0);
    bigU32(tkhd, 0);
    bigU32(tkhd, 1);  // track id
    bigU32(tkhd, 0);
    bigU32(tkhd, movieDuration);
    zeros(tkhd, 8);
    bigU16(tkhd, 0);  // layer
    bigU16(tkhd, 0);  // alternate group
    bigU16(tkhd, 0);  // no volume: a picture track
    bigU16(tkhd, 0);
    identityMatrix(tkhd);
    // Track sizes are 16.16 fixed point, hence the shift.
    bigU32(tkhd, static_cast<uint32_t>(width) << 16);
    bigU32(tkhd, static_cast<uint32_t>(height) << 16);

    QByteArray mdhd;
    bigU32(mdhd, 0);
    bigU32(mdhd, 0);
    // With the rate as timescale, one tick is one frame: 80 frames at 10 a second are 80 ticks
    // here and 8000 in the movie header, both 8 seconds.
    bigU32(mdhd, rate);
    bigU32(mdhd, count);
    bigU16(mdhd, 0x55c4);  // language "und"
    bigU16(mdhd, 0);

    QByteArray hdlr;
    bigU32(hdlr, 0);
    hdlr += QByteArray("vide", 4);
    zeros(hdlr, 12);
    hdlr += QByteArray("VideoHandler", 13);  // with its closing zero

    QByteArray vmhd;
    zeros(vmhd, 8);  // graphics mode and colour: copy
    QByteArray dref;
    bigU32(dref, 1);
    dref += isoFullBox("url ", 0, 1, {});  // the data is in this file

    QByteArray jpeg;
    zeros(jpeg, 6);
    bigU16(jpeg, 1);  // data reference
    zeros(jpeg, 16);
    bigU16(jpeg, width);
    bigU16(jpeg, height);
    bigU32(jpeg, 0x00480000);  // 72 dpi
    bigU32(jpeg, 0x00480000);
    bigU32(jpeg, 0);
    bigU16(jpeg, 1);  // one frame a sample
    // A length byte (11) and the text, padded to the fixed 32 bytes of this field; another length
    // would shift the fields after it.
    QByteArray compressor("\x0bMotion JPEG", 12);
    compressor.resize(32, '\0');
    jpeg += compressor;
    bigU16(jpeg, 24);      // colour depth
    bigU16(jpeg, 0xffff);  // no colour table
    QByteArray stsd;
    bigU32(stsd, 1);
    stsd += isoBox("jpeg", jpeg);

    QByteArray stts;  // every frame lasts one tick of the media
    bigU32(stts, 1);
    bigU32(stts, count);
    bigU32(stts, 1);
    QByteArray stsc;  // all frames in one chunk
    bigU32(stsc, 1);
    bigU32(stsc, 1);
    bigU32(stsc, count);
    bigU32(stsc, 1);
    QByteArray stsz;
    // Zero means the samples have no common size, so a size for each frame follows.
    bigU32(stsz, 0);
    bigU32(stsz, count);
    uint32_t mediaBytes = 0;
    for (const auto& frame : frames) {
        bigU32(stsz, static_cast<uint32_t>(frame.size()));
        mediaBytes += static_cast<uint32_t>(frame.size());
    }

    // The chunk's offset is known once the movie box's size is: the box is made twice, the
    // second time with the true offset in a field of the same size.
    auto movieBox = [&](uint32_t chunkOffset) {
        QByteArray stco;
        bigU32(stco, 1);
        bigU32(stco, chunkOffset);
        const QByteArray stbl =
            isoBox("stbl", isoFullBox("stsd", 0, 0, stsd) + isoFullBox("stts", 0, 0, stts) +
                               isoFullBox("stsc", 0, 0, stsc) + isoFullBox("stsz", 0, 0, stsz) +
                               isoFullBox("stco", 0, 0, stco));
        const QByteArray minf =
            isoBox("minf", isoFullBox("vmhd", 0, 1, vmhd) +
                               isoBox("dinf", isoFullBox("dref", 0, 0, dref)) + stbl);
        const QByteArray mdia = isoBox(
            "mdia", isoFullBox("mdhd", 0, 0, mdhd) + isoFullBox("hdlr", 0, 0, hdlr) + minf);
        const QByteArray trak = isoBox("trak", isoFullBox("tkhd", 0, 3, tkhd) + mdia);
        return isoBox("moov", isoFullBox("mvhd", 0, 0, mvhd) + trak);
    };
    // The offset counts from the start of the file: the 28 bytes of ftyp, the movie box and the 8
    // header bytes of mdat.
    const auto headerBytes = static_cast<uint32_t>(ftyp.size() + movieBox(0).size() + 8);
    const QByteArray moov = movieBox(headerBytes);

    QByteArray out = ftyp + moov;
    bigU32(out, 8 + mediaBytes);
    out += QByteArray("mdat", 4);
    // Frames lie back to back without padding, in the order of the size table, because a reader
    // finds each one by adding up the sizes before it.
    for (const auto& frame : frames) {
        out += frame;
    }
    return out;
}

}  // namespace quenda::app
