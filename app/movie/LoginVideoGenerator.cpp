// Makes the sign-in window's background movie: a few calm seconds of soft light drifting over
// the application's dark blue, in its own colours, looping without a seam. Run at build time:
//   quenda_login_video_generator OUTPUT.mp4
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSaveFile>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/movie/MjpegMovie.h"

namespace {

constexpr int kWidth = 260;  // the sign-in window's size
constexpr int kHeight = 330;
constexpr int kFramesPerSecond = 10;
constexpr int kSeconds = 8;
constexpr int kQuality = 65;

// A glow that circles through the picture: every motion is a whole number of turns a loop, so
// the last frame leads back into the first.
struct Glow {
    QColor colour;
    double x, y;            // centre of its path, as parts of the picture's size
    double swingX, swingY;  // reach of its path, likewise
    int turnsX, turnsY;     // turns of its path a loop
    double phase;           // where on its path the loop starts, in turns
    double radius;          // as a part of the picture's height
};

constexpr double kTurn = 2 * std::numbers::pi;

QImage frameAt(double t) {
    static const Glow glows[] = {
        {QColor(0x37, 0x89, 0xf1, 240), 0.35, 0.35, 0.25, 0.18, 1, 1, 0.00, 0.55},
        {QColor(0x6a, 0x5c, 0xe8, 200), 0.70, 0.65, 0.22, 0.20, 1, 2, 0.35, 0.50},
        {QColor(0x2b, 0xb5, 0xc4, 180), 0.50, 0.80, 0.30, 0.12, 2, 1, 0.60, 0.45},
        {QColor(0x3e, 0xcf, 0x6e, 110), 0.25, 0.60, 0.15, 0.25, 1, 1, 0.80, 0.35},
    };
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient base(0, 0, kWidth * 0.3, kHeight);
    base.setColorAt(0, QColor(0x22, 0x2c, 0x4a));
    base.setColorAt(1, QColor(0x12, 0x13, 0x20));
    painter.fillRect(image.rect(), base);
    painter.setCompositionMode(QPainter::CompositionMode_Screen);
    for (const Glow& glow : glows) {
        const double cx = glow.x + glow.swingX * std::cos(kTurn * (glow.turnsX * t + glow.phase));
        const double cy = glow.y + glow.swingY * std::sin(kTurn * (glow.turnsY * t + glow.phase));
        const double breath = 1 + 0.12 * std::sin(kTurn * (t + glow.phase));
        QRadialGradient light(QPointF(cx * kWidth, cy * kHeight),
                              glow.radius * kHeight * breath);
        QColor half = glow.colour;
        half.setAlpha(glow.colour.alpha() * 2 / 5);
        QColor none = glow.colour;
        none.setAlpha(0);
        light.setColorAt(0, glow.colour);
        light.setColorAt(0.45, half);
        light.setColorAt(1, none);
        painter.fillRect(image.rect(), light);
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // The JPEG writer is a plug-in: the application object makes the plug-ins known.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.mp4\n", argv[0]);
        return 2;
    }
    constexpr int count = kFramesPerSecond * kSeconds;
    QList<QImage> frames;
    for (int i = 0; i < count; ++i) {
        frames << frameAt(static_cast<double>(i) / count);
    }
    const auto movie = quenda::app::MjpegMovie::fromImages(frames, kFramesPerSecond, kQuality);
    if (movie.isEmpty()) {
        std::fprintf(stderr, "%s: the frames could not be encoded as JPEG\n", argv[0]);
        return 1;
    }
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(movie.mp4File()) < 0 || !file.commit()) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1],
                     file.errorString().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
