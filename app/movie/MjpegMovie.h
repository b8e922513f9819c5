#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>

class QImage;

namespace quenda::app {

// A Motion-JPEG movie: every frame a JPEG picture of the same size, shown at a fixed rate. The
// players of the desktop decode it without any other codec, in either of the two files below.
struct MjpegMovie {
    QSize size;
    int framesPerSecond = 10;
    QList<QByteArray> frames;

    // The pictures as the movie's frames, each scaled to the first one's size; JPEG quality
    // 0-100, or -1 for the writer's default. An empty movie when a picture cannot be encoded.
    static MjpegMovie fromImages(const QList<QImage>& images, int framesPerSecond,
                                 int quality = -1);

    bool isEmpty() const { return frames.isEmpty() || size.isEmpty(); }
    double durationSeconds() const;

    // The movie as a RIFF AVI file (one "00dc" chunk a frame and an index).
    QByteArray aviFile() const;
    // The movie as an ISO base media (MP4) file: the movie box first, so that a player can start
    // before it has read the whole file, then the frames, one sample each, all key frames.
    QByteArray mp4File() const;
};

}  // namespace quenda::app
