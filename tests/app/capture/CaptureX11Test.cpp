// The screen capture on a real X server (Xvfb with two X screens, tests/app/capture/with_xvfb.sh)
// driven by XTest input as a user drives it: the hot key, a capture window per screen, the
// window under the pointer highlighted, a click, a handle dragged, a rectangle drawn, OK, and
// the picture read back from the clipboard by another program; Escape, a workspace switch, a
// grab another program holds, and the window list of a window manager.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cmath>
#include <optional>

#include "app/capture/CaptureHotKeyHandler.h"
#include "app/capture/DesktopWindows.h"
#include "app/capture/DrawPathView.h"
#include "app/capture/SnipManager.h"
#include "app/capture/SnipWindow.h"
#include "app/capture/SnipWindowController.h"
#include "app/capture/ToolContainer.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/platform/ui/QtTestApplication.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace quenda::app {
namespace {

constexpr int kWait = 5000;
const QRect kPattern(100, 80, 300, 200);

QRgb patternAt(int x, int y) {
    return qRgb(0, (x * 3) % 256, (y * 5) % 256);
}

// A window of a known picture: no red in it, so the red of the marks stands out.
class PatternWindow : public QWidget {
  public:
    PatternWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
        picture_ = QImage(kPattern.size(), QImage::Format_RGB32);
        for (int y = 0; y < picture_.height(); ++y)
            for (int x = 0; x < picture_.width(); ++x)
                picture_.setPixel(x, y, patternAt(x, y));
        setGeometry(kPattern);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, picture_);
    }

  private:
    QImage picture_;
};

// Counts the notices of changes to one property that reach this program.
class PropertyNotices : public QAbstractNativeEventFilter {
  public:
    xcb_atom_t atom = 0;
    int seen = 0;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom == atom)
            ++seen;
        return false;
    }
};

class CaptureX11Test : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"))
            << "run under tests/app/capture/with_xvfb.sh";
        input = XOpenDisplay(nullptr);
        ASSERT_NE(input, nullptr);
        notices.atom = static_cast<xcb_atom_t>(XInternAtom(input, "QUENDA_TEST_SETTLED", False));
        qApp->installNativeEventFilter(&notices);
        CaptureHotKeyHandler::registerHotKey();
        NotificationCenter::defaultCenter().addObserver(
            this, kNotifyCaptureEnd, nullptr, [this](const NotificationCenter::Notification& n) {
                ++ends;
                auto it = n.userInfo.find("image");
                image = it == n.userInfo.end()
                            ? std::nullopt
                            : std::optional<QImage>(std::any_cast<QImage>(it->second));
            });
    }
    void TearDown() override {
        manager().endCapture(nullptr);
        NotificationCenter::defaultCenter().removeObserver(this);
        EXPECT_TRUE(quenda::test::waitForQueuedWork());
        qApp->removeNativeEventFilter(&notices);
        if (input != nullptr)
            XCloseDisplay(input);
    }
    static SnipManager& manager() { return SnipManager::sharedInstance(); }
    // This program and the X server settled: the program's queued work has run (its painting
    // included), the server has done all the program asked of it, and the input the test faked
    // before now has been handled. The test's own connection changes a property of a window of
    // this program; the server sends the notice of it after the events of that input.
    void settle() {
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        ASSERT_NE(x11, nullptr);
        XSync(x11->display(), False);
        const int before = notices.seen;
        const long value = before;
        XChangeProperty(input, static_cast<Window>(marker.winId()), notices.atom, XA_INTEGER, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XFlush(input);
        ASSERT_TRUE(QTest::qWaitFor([&] { return notices.seen > before; }, kWait));
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
    }
    const std::vector<std::shared_ptr<SnipWindowController>>& controllers() {
        return manager().windowControllerArray();
    }

    void key(KeySym symbol, bool press) {
        XTestFakeKeyEvent(input, XKeysymToKeycode(input, symbol), press ? True : False, 0);
        XFlush(input);
    }
    void chord(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys)
            key(k, true);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            key(*it, false);
        settle();
    }
    void hotKey() { chord({XK_Control_L, XK_Alt_L, XK_a}); }
    void moveTo(int screen, QPoint p) {
        // XTest moves the pointer within its current X screen; a warp takes it to another.
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(input, RootWindow(input, screen), &root, &child, &rx, &ry, &wx, &wy,
                           &mask))
            XWarpPointer(input, None, RootWindow(input, screen), 0, 0, 0, 0, p.x(), p.y());
        XTestFakeMotionEvent(input, screen, p.x(), p.y(), 0);
        XFlush(input);
        settle();
    }
    void button(bool press) {
        XTestFakeButtonEvent(input, 1, press ? True : False, 0);
        XFlush(input);
        settle();
    }
    void click(QPoint p) {
        moveTo(0, p);
        button(true);
        button(false);
    }
    void dragTo(std::initializer_list<QPoint> points) {
        for (QPoint p : points)
            moveTo(0, p);
    }
    QPoint centre(QWidget* w) { return w->mapToGlobal(w->rect().center()); }
    bool started() {
        return QTest::qWaitFor(
            [this] {
                return manager().isWorking() &&
                       controllers().size() == size_t(QGuiApplication::screens().size());
            },
            kWait);
    }

    Display* input = nullptr;
    PropertyNotices notices;
    QWidget marker;  // a window of this program that is never shown
    int ends = 0;
    std::optional<QImage> image;
};

TEST_F(CaptureX11Test, TheHotKeyCapturesAPickedWindowWithItsMarksOntoTheClipboard) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "two X screens";
    ASSERT_TRUE(CaptureHotKeyHandler::isRegistered(1));
    PatternWindow pattern;
    pattern.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern));
    settle();
    moveTo(0, kPattern.center());

    hotKey();
    ASSERT_TRUE(started());
    EXPECT_TRUE(CaptureHotKeyHandler::isRegistered(2));
    auto first = controllers()[0];
    auto second = controllers()[1];
    EXPECT_NE(first->root(), second->root());
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_TRUE(second->window()->isVisible());

    // Hovering: the pattern window is highlighted on the first screen.
    moveTo(0, kPattern.center() + QPoint(5, 5));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->captureWindowRect() == QRectF(kPattern); },
                                kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first->snipView()->image().isNull(); }, kWait));
    EXPECT_EQ(first->snipView()->drawingRect(), QRectF(kPattern));
    // The pointer on the other screen takes the highlight there, and back.
    moveTo(1, QPoint(300, 200));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !second->snipView()->image().isNull() && first->snipView()->image().isNull();
        },
        kWait));
    EXPECT_EQ(second->captureWindowRect(), second->window()->frameRect());
    moveTo(0, kPattern.center());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !first->snipView()->image().isNull() && second->snipView()->image().isNull() &&
                   first->snipView()->drawingRect() == QRectF(kPattern);
        },
        kWait));

    // The hot key during a capture changes nothing.
    hotKey();
    ASSERT_EQ(controllers().size(), 2u);
    EXPECT_EQ(controllers()[0], first);
    EXPECT_EQ(manager().captureState(), kCaptureHovering);

    // A click selects the highlighted window.
    click(kPattern.center());
    EXPECT_TRUE(QTest::qWaitFor([] { return manager().captureState() == kCaptureSelected; },
                                kWait));
    EXPECT_EQ(first->captureWindowRect(), QRectF(kPattern));

    // Handle 7 (bottom-right) dragged 50 left and 40 up.
    moveTo(0, kPattern.topLeft() + QPoint(kPattern.width(), kPattern.height()));
    button(true);
    EXPECT_EQ(first->dragDirection(), 7);
    dragTo({QPoint(390, 270), QPoint(370, 250), QPoint(350, 240)});
    const QRectF selection(100, 80, 250, 160);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->captureWindowRect() == selection; }, kWait));
    settle();
    EXPECT_FALSE(first->snipView()->tipView()->isHidden());
    EXPECT_EQ(first->snipView()->tipView()->text(), QStringLiteral("250X160"));
    test::saveScreenshot(first->window(), QStringLiteral("capture_adjusting"));
    // What the screen shows, not a fresh rendering: the new selection undimmed, and the strip
    // the selection gave up dimmed again (only the changed part of the window is repainted).
    settle();
    const QImage shown = QGuiApplication::screens()[0]->grabWindow(0).toImage();
    const QPoint inside(200, 150);
    const QPoint givenUp(380, 100);
    EXPECT_EQ(shown.pixel(inside), patternAt(inside.x() - kPattern.x(), inside.y() - kPattern.y()));
    EXPECT_NE(shown.pixel(givenUp),
              patternAt(givenUp.x() - kPattern.x(), givenUp.y() - kPattern.y()));
    EXPECT_EQ(qRed(shown.pixel(givenUp)), 0);
    EXPECT_LT(qGreen(shown.pixel(givenUp)),
              qGreen(patternAt(givenUp.x() - kPattern.x(), givenUp.y() - kPattern.y())));
    button(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !first->snipView()->toolContainer()->isHidden(); }, kWait));
    EXPECT_TRUE(first->snipView()->tipView()->isHidden());

    // The rectangle tool, then a rectangle dragged inside the selection.
    auto* tools = first->snipView()->toolContainer();
    click(centre(tools->rectButton()));
    EXPECT_TRUE(QTest::qWaitFor([] { return manager().captureState() == kCaptureAnnotating; },
                                kWait));
    EXPECT_EQ(manager().drawType(), 0);
    moveTo(0, QPoint(140, 110));
    button(true);
    dragTo({QPoint(180, 140), QPoint(230, 170), QPoint(260, 190)});
    button(false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* layer = first->snipView()->pathView();
            return layer != nullptr && layer->rectArray().size() == 1;
        },
        kWait));
    settle();
    test::saveScreenshot(first->window(), QStringLiteral("capture_marked"));

    click(centre(tools->okButton()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, kWait));
    ASSERT_TRUE(image);
    EXPECT_FALSE(manager().isWorking());
    EXPECT_TRUE(controllers().empty());
    EXPECT_FALSE(CaptureHotKeyHandler::isRegistered(2));

    // The picture: the pattern's pixels in the selection, but for the red rectangle's.
    const QImage result = image->convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(result.size(), QSize(250, 160));
    const QRectF mark(40, 30, 120, 80);  // (140, 110)-(260, 190) in the picture
    auto nearMark = [&](int x, int y) {
        const bool nearVertical = (std::abs(x - mark.left()) <= 3 || std::abs(x - mark.right()) <= 3) &&
                                  y >= mark.top() - 3 && y <= mark.bottom() + 3;
        const bool nearHorizontal = (std::abs(y - mark.top()) <= 3 || std::abs(y - mark.bottom()) <= 3) &&
                                    x >= mark.left() - 3 && x <= mark.right() + 3;
        return nearVertical || nearHorizontal;
    };
    int changed = 0, strayed = 0;
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            if (result.pixel(x, y) == patternAt(x, y))
                continue;
            ++changed;
            if (!nearMark(x, y) || qRed(result.pixel(x, y)) == 0)
                ++strayed;
        }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(strayed, 0);
    EXPECT_EQ(QColor(result.pixel(40, 70)), QColor(Qt::red));

    // Another program reads the same picture from the clipboard as PNG.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                          QStringLiteral("-t"), QStringLiteral("image/png"),
                                          QStringLiteral("-o")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, kWait))
        << "xclip (scripts/setup installs it)";
    QImage pasted;
    ASSERT_TRUE(pasted.loadFromData(xclip.readAllStandardOutput(), "PNG"));
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), result);
}

TEST_F(CaptureX11Test, EscapeIsTheCapturesOnlyDuringACapture) {
    // Another program's window with the keyboard focus.
    const Window other = XCreateSimpleWindow(input, DefaultRootWindow(input), 500, 400, 80, 60,
                                             0, 0, 0xffffff);
    XSelectInput(input, other, KeyPressMask);
    XMapRaised(input, other);
    XSync(input, False);
    auto focusOther = [&] {
        XSetInputFocus(input, other, RevertToPointerRoot, CurrentTime);
        XSync(input, False);
    };
    auto otherGotEscape = [&] {
        XEvent event;
        bool got = false;
        while (XCheckWindowEvent(input, other, KeyPressMask, &event))
            got = got || XLookupKeysym(&event.xkey, 0) == XK_Escape;
        return got;
    };
    focusOther();
    hotKey();
    ASSERT_TRUE(started());
    focusOther();
    chord({XK_Escape});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, kWait));
    EXPECT_FALSE(image);
    EXPECT_TRUE(controllers().empty());
    // An Escape the server gave the other window has reached the test's connection by now.
    XSync(input, False);
    EXPECT_FALSE(otherGotEscape());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && w->objectName() == QStringLiteral("snipWindow"));
    // After the end Escape reaches the other program again.
    focusOther();
    chord({XK_Escape});
    EXPECT_TRUE(QTest::qWaitFor([&] { return otherGotEscape(); }, kWait));
    XDestroyWindow(input, other);
    XSync(input, False);
}

TEST_F(CaptureX11Test, EachCaptureTakesTheScreensAsTheyAreNowAndAHeldPictureKeepsItsPixels) {
    PatternWindow pattern;
    pattern.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern));
    settle();
    const auto screens = QGuiApplication::screens();
    // Each screen's picture as the toolkit takes it, before any capture window covers it.
    auto toolkitPictures = [&] {
        std::vector<QImage> pictures;
        for (QScreen* screen : screens)
            pictures.push_back(
                screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32));
        return pictures;
    };
    const auto before = toolkitPictures();
    manager().startCapture();
    ASSERT_TRUE(started());
    ASSERT_EQ(controllers().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const QImage picture = controllers()[i]->originImage();
        EXPECT_EQ(picture.format(), QImage::Format_RGB32);
        EXPECT_EQ(picture, before[i]) << "screen " << i;
    }
    const QImage held = controllers()[0]->originImage();
    const QImage heldCopy = held.copy();
    manager().endCapture(nullptr);
    settle();

    // The pattern goes; the next capture shows the screen without it, while the picture held
    // from the last one still shows the pattern.
    pattern.hide();
    settle();
    const auto after = toolkitPictures();
    ASSERT_NE(after[0], before[0]);
    manager().startCapture();
    ASSERT_TRUE(started());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(controllers()[i]->originImage(), after[i]) << "screen " << i;
    EXPECT_EQ(held, heldCopy);
    manager().endCapture(nullptr);
    settle();

    // Once nothing holds the first pictures, a third capture is right as well.
    pattern.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern));
    settle();
    const auto again = toolkitPictures();
    manager().startCapture();
    ASSERT_TRUE(started());
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(controllers()[i]->originImage(), again[i]) << "screen " << i;
}

TEST_F(CaptureX11Test, AWorkspaceSwitchCancelsTheCapture) {
    manager().startCapture();
    ASSERT_TRUE(started());
    const Atom desktop = XInternAtom(input, "_NET_CURRENT_DESKTOP", False);
    const long index = 1;
    XChangeProperty(input, DefaultRootWindow(input), desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&index), 1);
    XSync(input, False);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends == 1; }, kWait));
    EXPECT_FALSE(image);
    EXPECT_FALSE(manager().isWorking());
    XDeleteProperty(input, DefaultRootWindow(input), desktop);
    XSync(input, False);
}

TEST_F(CaptureX11Test, AKeyAnotherProgramHoldsIsRefusedWithoutHarm) {
    CaptureHotKeyHandler::unregisterHotKey(1);
    const KeyCode a = XKeysymToKeycode(input, XK_a);
    XGrabKey(input, a, ControlMask | Mod1Mask, DefaultRootWindow(input), True, GrabModeAsync,
             GrabModeAsync);
    XSync(input, False);
    CaptureHotKeyHandler::registerHotKey(1);
    EXPECT_TRUE(CaptureHotKeyHandler::wasRefused(1));
    XUngrabKey(input, a, ControlMask | Mod1Mask, DefaultRootWindow(input));
    XSync(input, False);
    CaptureHotKeyHandler::unregisterHotKey(1);
    CaptureHotKeyHandler::registerHotKey(1);
    EXPECT_FALSE(CaptureHotKeyHandler::wasRefused(1));
    // The key works again.
    hotKey();
    EXPECT_TRUE(started());
}

// A window manager's lists, written on the root window as one would write them: front to back,
// frames included, the desktop at the bottom as layer -1, a dock as a higher layer.
TEST_F(CaptureX11Test, TheWindowListFollowsTheWindowManagersStackingList) {
    const Window root = DefaultRootWindow(input);
    auto make = [&](int x, int y, int w, int h) {
        const Window win = XCreateSimpleWindow(input, root, x, y, w, h, 0, 0, 0);
        XMapWindow(input, win);
        return win;
    };
    const Window desktopWin = make(0, 0, 800, 600);
    const Window normal = make(50, 60, 200, 100);
    const Window dock = make(0, 570, 800, 30);
    const Window hidden = make(300, 300, 50, 50);
    XUnmapWindow(input, hidden);
    auto atom = [&](const char* name) { return XInternAtom(input, name, False); };
    auto setAtoms = [&](Window w, const char* property, std::vector<long> values, Atom type) {
        XChangeProperty(input, w, atom(property), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
    };
    setAtoms(desktopWin, "_NET_WM_WINDOW_TYPE", {long(atom("_NET_WM_WINDOW_TYPE_DESKTOP"))},
             XA_ATOM);
    setAtoms(dock, "_NET_WM_WINDOW_TYPE", {long(atom("_NET_WM_WINDOW_TYPE_DOCK"))}, XA_ATOM);
    setAtoms(normal, "_NET_FRAME_EXTENTS", {4, 4, 24, 4}, XA_CARDINAL);
    setAtoms(root, "_NET_CLIENT_LIST_STACKING",
             {long(desktopWin), long(hidden), long(normal), long(dock)}, XA_WINDOW);
    setAtoms(root, "_NET_SUPPORTING_WM_CHECK", {long(desktopWin)}, XA_WINDOW);
    XSync(input, False);

    const auto windows = DesktopWindows::onScreenFrontToBack();
    std::vector<DesktopWindow> first;
    const unsigned long firstRoot = windows.empty() ? 0 : windows.front().root;
    for (const auto& w : windows)
        if (w.root == firstRoot)
            first.push_back(w);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].layer, 1);
    EXPECT_EQ(first[0].bounds, QRectF(0, 570, 800, 30));
    EXPECT_EQ(first[1].layer, 0);
    EXPECT_EQ(first[1].bounds, QRectF(46, 36, 208, 128));
    EXPECT_EQ(first[2].layer, -1);

    XDeleteProperty(input, root, atom("_NET_CLIENT_LIST_STACKING"));
    XDeleteProperty(input, root, atom("_NET_SUPPORTING_WM_CHECK"));
    for (Window w : {desktopWin, normal, dock, hidden})
        XDestroyWindow(input, w);
    XSync(input, False);
}

}  // namespace
}  // namespace quenda::app
