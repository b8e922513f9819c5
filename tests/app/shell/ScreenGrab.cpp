// Saves what the X display shows, the whole screen, as a PNG file: the screenshots of the tests
// that run the application as a new user would, on a virtual display. Also answers the looks
// those tests take at the screen or at a part of a screenshot (X Y W H: a rectangle in screen
// pixels):
//   quenda-screen-grab FILE.png
//   quenda-screen-grab --colour X Y                   prints the colour of one point ("#rrggbb")
//   quenda-screen-grab --colours FILE.png X Y W H    prints how many colours the part holds
//   quenda-screen-grab --differ A.png B.png X Y W H  prints how many of the part's pixels differ
//   quenda-screen-grab --find FILE.png COLOUR X Y W H [NEAR]
//                          prints how many of the part's pixels have that colour ("#rrggbb"), or
//                          one whose red, green and blue each differ from it by NEAR at most
//                          (text drawn smooth has few pixels of its very colour), and where the
//                          topmost (then leftmost) of them is: "COUNT X Y" (0 alone when none
//                          has it)
// and does what a window manager's close button does:
//   quenda-screen-grab --close WINDOW                asks the window (an X id) to close
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QScreen>
#include <QSet>
#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>

namespace {

bool readRect(char** argv, QRect& rect) {
    const int values[] = {std::atoi(argv[0]), std::atoi(argv[1]), std::atoi(argv[2]),
                          std::atoi(argv[3])};
    rect = QRect(values[0], values[1], values[2], values[3]);
    return rect.isValid();
}

QImage part(const char* file, const QRect& rect) {
    QImage image(QString::fromLocal8Bit(file));
    return image.isNull() ? image : image.copy(rect).convertToFormat(QImage::Format_RGB32);
}

int colours(char** argv) {
    QRect rect;
    const QImage image = readRect(argv + 1, rect) ? part(argv[0], rect) : QImage();
    if (image.isNull()) {
        std::fprintf(stderr, "quenda-screen-grab: cannot read %s\n", argv[0]);
        return 1;
    }
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            seen.insert(image.pixel(x, y));
    std::printf("%lld\n", static_cast<long long>(seen.size()));
    return 0;
}

int differ(char** argv) {
    QRect rect;
    const bool valid = readRect(argv + 2, rect);
    const QImage a = valid ? part(argv[0], rect) : QImage();
    const QImage b = valid ? part(argv[1], rect) : QImage();
    if (a.isNull() || b.isNull() || a.size() != b.size()) {
        std::fprintf(stderr, "quenda-screen-grab: cannot compare %s and %s\n", argv[0], argv[1]);
        return 1;
    }
    long long differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    std::printf("%lld\n", differing);
    return 0;
}

int find(char** argv) {
    QRect rect;
    const QColor wanted(QString::fromLocal8Bit(argv[1]));
    const QImage image = readRect(argv + 2, rect) ? part(argv[0], rect) : QImage();
    if (image.isNull() || !wanted.isValid()) {
        std::fprintf(stderr, "quenda-screen-grab: cannot read %s or the colour %s\n", argv[0],
                     argv[1]);
        return 1;
    }
    const int near = argv[6] != nullptr ? std::atoi(argv[6]) : 0;
    const auto close = [&](QRgb pixel) {
        return std::abs(qRed(pixel) - wanted.red()) <= near &&
               std::abs(qGreen(pixel) - wanted.green()) <= near &&
               std::abs(qBlue(pixel) - wanted.blue()) <= near;
    };
    long long count = 0;
    QPoint first(-1, -1);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (close(image.pixel(x, y)) && count++ == 0)
                first = QPoint(rect.x() + x, rect.y() + y);
    if (count == 0)
        std::printf("0\n");
    else
        std::printf("%lld %d %d\n", count, first.x(), first.y());
    return 0;
}

// Sends the window the WM_DELETE_WINDOW message of the window-manager protocol.
int closeWindow(const char* id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "quenda-screen-grab: no display\n");
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::strtoul(id, nullptr, 0));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--colours" && argc == 7)
        return colours(argv + 2);
    if (mode == "--differ" && argc == 8)
        return differ(argv + 2);
    if (mode == "--find" && (argc == 8 || argc == 9))
        return find(argv + 2);
    if (mode == "--close" && argc == 3)
        return closeWindow(argv[2]);
    const bool colour = mode == "--colour" && argc == 4;
    if ((argc != 2 || mode.startsWith("--")) && !colour) {
        std::fprintf(stderr,
                     "usage: quenda-screen-grab FILE.png\n"
                     "       quenda-screen-grab --colour X Y\n"
                     "       quenda-screen-grab --colours FILE.png X Y W H\n"
                     "       quenda-screen-grab --differ A.png B.png X Y W H\n"
                     "       quenda-screen-grab --find FILE.png COLOUR X Y W H [NEAR]\n"
                     "       quenda-screen-grab --close WINDOW\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        std::fprintf(stderr, "quenda-screen-grab: no screen\n");
        return 1;
    }
    if (colour) {
        const QImage image =
            screen->grabWindow(0, std::atoi(argv[2]), std::atoi(argv[3]), 1, 1).toImage();
        if (image.isNull())
            return 1;
        std::printf("%s\n", QColor(image.pixel(0, 0)).name().toUtf8().constData());
        return 0;
    }
    return screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
