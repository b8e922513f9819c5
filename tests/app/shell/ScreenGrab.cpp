// Saves what the X display shows, the whole screen, as a PNG file: the screenshots of the tests
// that run the application as a new user would, on a virtual display. With --colour it prints
// the colour of one point of the screen instead ("#rrggbb").
//   quenda-screen-grab FILE.png
//   quenda-screen-grab --colour X Y
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const bool colour = argc == 4 && std::strcmp(argv[1], "--colour") == 0;
    if (argc != 2 && !colour) {
        std::fprintf(stderr, "usage: quenda-screen-grab FILE.png | --colour X Y\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "quenda-screen-grab: no screen\n");
        return 1;
    }
    if (colour) {
        const QImage image = screen->grabWindow(0, std::stoi(argv[2]), std::stoi(argv[3]), 1, 1)
                                 .toImage();
        if (image.isNull())
            return 1;
        std::printf("%s\n", QColor(image.pixel(0, 0)).name().toUtf8().constData());
        return 0;
    }
    return screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
