// The screen capture on a real X server against its floors (prints figures and ratios). Run on
// an X display of 1920 by 1080, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/capture_bench
// 1. The hot key (Ctrl+Alt+A sent through XTest) until every capture window is shown with its
//    screen's picture, against QScreen::grabWindow(0) of the same screens (goal: at most 3
//    times, and under 250 ms).
// 2. A drag step while a selection is dragged out at 1920 by 1080, from the pointer event until
//    the capture window has painted, against a bare QWidget that paints the same picture with
//    the same rectangle undimmed (goal: at most 2 times, and under 8 ms).

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/capture/CaptureHotKeyHandler.h"
#include "app/capture/SnipManager.h"
#include "app/capture/SnipUtil.h"
#include "app/capture/SnipWindow.h"
#include "app/capture/SnipWindowController.h"
#include "platform/ui/MainLoop.h"

// After Qt's headers: Xlib's macros (None, Bool, Status) would clash with them.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace quenda;
using namespace quenda::app;

namespace {

constexpr int kWait = 10000;
constexpr int kStarts = 30;
constexpr int kSteps = 400;

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

// Paints the watched widget inside the filter, so that the end of its paint is seen.
class PaintWatch : public QObject {
  public:
    bool painted = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || inside_)
            return false;
        inside_ = true;
        static_cast<QObject*>(watched)->event(event);
        inside_ = false;
        painted = true;
        return true;
    }

  private:
    bool inside_ = false;
};

// The floor of a drag step: the screen's dimmed picture with one rectangle of the picture
// undimmed, repainted where the rectangle was and is.
class BareSelection : public QWidget {
  public:
    BareSelection(QImage picture, QImage dark) : picture_(std::move(picture)), dark_(std::move(dark)) {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void select(const QRect& r) {
        update(selection_.united(r).adjusted(-2, -2, 2, 2));
        selection_ = r;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(rect(), dark_);
        painter.drawImage(selection_, picture_, selection_);
    }

  private:
    QImage picture_;
    QImage dark_;
    QRect selection_;
};

// Runs the event loop until the condition holds, sleeping between events as the application's
// own loop does (a loop that spins would take one of the two cores from the X server); false
// after kWait.
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    // Wakes the wait now and then, so that the time-out is seen without an event.
    QTimer wake;
    wake.start(50);
    while (!condition()) {
        if (timer.elapsed() > kWait)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Updates go out at the next turn of the event loop, not after Qt's idle delay, for both
    // sides of the comparison.
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ui::installMainQueuePump();
    Display* input = XOpenDisplay(nullptr);
    if (input == nullptr) {
        std::printf("no X display: run under xvfb-run (see the top of this file)\n");
        return 1;
    }
    const auto screens = QGuiApplication::screens();
    std::printf("screens:");
    for (QScreen* s : screens)
        std::printf(" %dx%d", s->geometry().width(), s->geometry().height());
    std::printf("\n");

    // 1. Hot key to every capture window shown with its picture.
    CaptureHotKeyHandler::registerHotKey();
    SnipManager& manager = SnipManager::sharedInstance();
    auto key = [&](KeySym symbol, bool press) {
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, symbol), press ? True : False, 0);
    };
    auto allShown = [&] {
        const auto& controllers = manager.windowControllerArray();
        if (!manager.isWorking() || controllers.size() != size_t(screens.size()))
            return false;
        for (const auto& c : controllers) {
            QWindow* handle = c->window() ? c->window()->windowHandle() : nullptr;
            if (!handle || !handle->isExposed() || c->originImage().isNull())
                return false;
        }
        return true;
    };
    std::vector<double> ours;
    for (int i = 0; i < kStarts; ++i) {
        QElapsedTimer timer;
        timer.start();
        key(XK_Control_L, true);
        key(XK_Alt_L, true);
        key(XK_a, true);
        key(XK_a, false);
        key(XK_Alt_L, false);
        key(XK_Control_L, false);
        XFlush(input);
        if (!waitFor(allShown)) {
            std::printf("the hot key showed no capture windows\n");
            return 1;
        }
        ours.push_back(timer.nsecsElapsed() / 1e6);
        manager.endCapture(nullptr);
        QTest::qWait(100);
    }
    std::vector<double> floor;
    for (int i = 0; i < kStarts; ++i) {
        QElapsedTimer timer;
        timer.start();
        for (QScreen* s : screens)
            (void)s->grabWindow(0);
        floor.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("hot key to every capture window shown: ours median %.2f ms max %.2f ms, "
                "grabWindow(0) of the screens median %.2f ms, ratio %.2f "
                "(goal <= 3 and under 250 ms)\n",
                quantile(ours, 0.5), quantile(ours, 1.0), quantile(floor, 0.5),
                quantile(ours, 0.5) / quantile(floor, 0.5));

    // Where the time goes: the start itself (window list, pictures, windows made and shown),
    // then the wait until the server has exposed the windows.
    std::vector<double> starting;
    std::vector<double> exposing;
    for (int i = 0; i < kStarts; ++i) {
        QElapsedTimer timer;
        timer.start();
        manager.startCapture();
        starting.push_back(timer.nsecsElapsed() / 1e6);
        if (!waitFor(allShown)) {
            std::printf("no capture windows\n");
            return 1;
        }
        exposing.push_back(timer.nsecsElapsed() / 1e6 - starting.back());
        manager.endCapture(nullptr);
        QTest::qWait(100);
    }
    std::printf("  of which: the start median %.2f ms, then until exposed median %.2f ms\n",
                quantile(starting, 0.5), quantile(exposing, 0.5));

    // 2. Drag redraw on the first screen.
    QScreen* screen = screens.front();
    const QRect area = screen->geometry();
    manager.startCapture();
    if (!waitFor(allShown)) {
        std::printf("no capture windows\n");
        return 1;
    }
    auto controller = manager.windowControllerArray().front();
    PaintWatch watch;
    controller->snipView()->installEventFilter(&watch);
    const QPointF start = area.topLeft() + QPointF(100, 100);
    controller->mouseDown(start, 1);
    controller->mouseDragged(start + QPointF(1, 1));
    QTest::qWait(50);
    auto step = [&](int i) {
        // Back and forth over most of the screen.
        const int phase = i % 200;
        const double t = (phase < 100 ? phase : 200 - phase) / 100.0;
        return start + QPointF(200 + t * (area.width() - 400), 150 + t * (area.height() - 350));
    };
    ours.clear();
    for (int i = 0; i < kSteps; ++i) {
        watch.painted = false;
        QElapsedTimer timer;
        timer.start();
        controller->mouseDragged(step(i));
        if (!waitFor([&] { return watch.painted; })) {
            std::printf("the capture window did not paint\n");
            return 1;
        }
        ours.push_back(timer.nsecsElapsed() / 1e6);
    }
    const QImage picture = controller->originImage();
    manager.endCapture(nullptr);
    QTest::qWait(100);

    QImage dark = picture.copy();
    {
        QPainter painter(&dark);
        painter.fillRect(dark.rect(), QColor::fromRgbF(0, 0, 0, 0.33));
    }
    BareSelection bare(picture, dark);
    bare.setGeometry(area);
    bare.show();
    if (!QTest::qWaitForWindowExposed(&bare)) {
        std::printf("the bare window was not shown\n");
        return 1;
    }
    PaintWatch bareWatch;
    bare.installEventFilter(&bareWatch);
    floor.clear();
    for (int i = 0; i < kSteps; ++i) {
        bareWatch.painted = false;
        QElapsedTimer timer;
        timer.start();
        const QPointF p = step(i) - area.topLeft();
        bare.select(QRectF(QPointF(100, 100), p).normalized().toRect());
        if (!waitFor([&] { return bareWatch.painted; })) {
            std::printf("the bare window did not paint\n");
            return 1;
        }
        floor.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("drag step at %dx%d, pointer event to painted: ours median %.3f ms p99 %.3f ms, "
                "bare widget median %.3f ms p99 %.3f ms, ratio %.2f (goal <= 2 and under 8 ms)\n",
                area.width(), area.height(), quantile(ours, 0.5), quantile(ours, 0.99),
                quantile(floor, 0.5), quantile(floor, 0.99),
                quantile(ours, 0.5) / quantile(floor, 0.5));
    XCloseDisplay(input);
    return 0;
}
