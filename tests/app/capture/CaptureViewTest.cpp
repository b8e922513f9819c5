// The capture's mechanics on real windows (Qt's offscreen platform, one 800 by 800 screen): the
// state machine driven through the controller's pointer operations, the hit test, resizing and
// moving, the toolbar and the size label, the shapes, and how a capture ends.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/capture/CaptureHotKeyHandler.h"
#include "app/capture/DrawPathView.h"
#include "app/capture/SnipManager.h"
#include "app/capture/SnipUtil.h"
#include "app/capture/SnipWindow.h"
#include "app/capture/SnipWindowController.h"
#include "app/capture/ToolContainer.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

constexpr int kWait = 5000;

class CaptureViewTest : public testing::Test {
  protected:
    void SetUp() override {
        NotificationCenter::defaultCenter().addObserver(
            this, kNotifyCaptureEnd, nullptr, [this](const NotificationCenter::Notification& n) {
                ++ends;
                auto it = n.userInfo.find("image");
                image = it == n.userInfo.end() ? std::nullopt
                                               : std::optional<QImage>(std::any_cast<QImage>(it->second));
            });
    }
    void TearDown() override {
        manager().endCapture(nullptr);
        NotificationCenter::defaultCenter().removeObserver(this);
        EXPECT_TRUE(quenda::test::waitForQueuedWork());
    }
    static SnipManager& manager() { return SnipManager::sharedInstance(); }
    SnipWindowController& start() {
        manager().startCapture();
        EXPECT_TRUE(manager().isWorking());
        EXPECT_FALSE(manager().windowControllerArray().empty());
        auto& c = *manager().windowControllerArray().front();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(c.window()));
        EXPECT_TRUE(quenda::test::waitForQueuedWork());
        return c;
    }
    // A selection made the way a user makes it: press, drag, release.
    SnipWindowController& select(const QRectF& r) {
        auto& c = start();
        c.mouseDown(r.topLeft(), 1);
        c.mouseDragged(r.topLeft() + QPointF(1, 1));
        c.mouseDragged(r.bottomRight() - QPointF(1, 1));
        c.mouseUp(r.bottomRight() - QPointF(1, 1));
        EXPECT_TRUE(quenda::test::waitForQueuedWork());
        return c;
    }
    int ends = 0;
    std::optional<QImage> image;
};

TEST_F(CaptureViewTest, APressAndDragMakeASelectionThatTheReleaseFixes) {
    auto& c = start();
    EXPECT_EQ(manager().captureState(), kCaptureHovering);
    // Without windows under the pointer the highlight is the whole screen.
    c.mouseMoved(QPointF(400, 400));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(c.captureWindowRect(), c.window()->frameRect());
    c.mouseDown(QPointF(100, 120), 1);
    EXPECT_EQ(manager().captureState(), kCapturePressed);
    ASSERT_NE(c.snipView()->toolContainer(), nullptr);
    EXPECT_TRUE(c.snipView()->toolContainer()->isHidden());
    EXPECT_TRUE(c.snipView()->tipView()->isHidden());
    c.mouseDragged(QPointF(300, 220));
    EXPECT_EQ(manager().captureState(), kCaptureSelecting);
    EXPECT_EQ(c.captureWindowRect(), QRectF(100, 120, 201, 101));
    // The size label stays hidden while a new selection is dragged out.
    EXPECT_TRUE(c.snipView()->tipView()->isHidden());
    // Dragging back to the press point leaves a 1 by 1 selection there.
    c.mouseDragged(QPointF(100, 120));
    EXPECT_EQ(c.captureWindowRect(), QRectF(100, 120, 1, 1));
    c.mouseDragged(QPointF(300, 220));
    c.mouseUp(QPointF(300, 220));
    EXPECT_EQ(manager().captureState(), kCaptureSelected);
    EXPECT_FALSE(c.snipView()->toolContainer()->isHidden());
    // Right-aligned with the selection, 2 below it.
    EXPECT_EQ(c.snipView()->toolContainer()->geometry(), QRect(301 - 188, 223, 188, 26));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_FALSE(c.snipView()->image().isNull());
    EXPECT_EQ(c.snipView()->drawingRect(), QRectF(100, 120, 201, 101));
}

TEST_F(CaptureViewTest, ThePressPicksAHandleTheMoveAreaOrNothing) {
    auto& c = select(QRectF(100, 100, 200, 100));
    ASSERT_EQ(c.captureWindowRect(), QRectF(100, 100, 200, 100));
    struct Case {
        QPointF p;
        int direction;
    } cases[] = {
        {{200, 150}, 8},   // inside, away from the edges
        {{108, 108}, 8},   // on the inner rectangle's corner
        {{101, 101}, 0},   // near the top-left handle
        {{200, 96}, 1},    // above the top middle handle
        {{304, 100}, 2},
        {{95, 150}, 3},
        {{300, 150}, 4},
        {{100, 200}, 5},
        {{200, 205}, 6},
        {{305, 205}, 7},
        {{150, 104}, -1},  // on an edge away from the handles
        {{309, 150}, -1},  // outside by more than 8
        {{500, 500}, -1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.dragDirectionFromPoint(k.p), k.direction) << k.p.x() << "," << k.p.y();
}

TEST_F(CaptureViewTest, ASmallSelectionMovesWhenPressedAnywhereInsideAndKeepsItsHandles) {
    auto& c = select(QRectF(100, 100, 12, 40));
    ASSERT_EQ(c.captureWindowRect(), QRectF(100, 100, 12, 40));
    EXPECT_EQ(c.dragDirectionFromPoint(QPointF(101, 101)), 8);
    EXPECT_EQ(c.dragDirectionFromPoint(QPointF(111, 139)), 8);
    EXPECT_EQ(c.dragDirectionFromPoint(QPointF(114, 142)), 7);
    EXPECT_EQ(c.dragDirectionFromPoint(QPointF(97, 97)), 0);
}

TEST_F(CaptureViewTest, EachHandleResizesItsEdgesAndTheLabelShowsTheSize) {
    const QRectF start(200, 200, 200, 100);
    struct Case {
        int handle;
        QRectF expected;  // after a drag by (+10, +20)
    } cases[] = {
        {0, {210, 220, 190, 80}}, {1, {200, 220, 200, 80}}, {2, {200, 220, 210, 80}},
        {3, {210, 200, 190, 100}}, {4, {200, 200, 210, 100}}, {5, {210, 200, 190, 120}},
        {6, {200, 200, 200, 120}}, {7, {200, 200, 210, 120}},
    };
    for (const Case& k : cases) {
        auto& c = select(start);
        ASSERT_EQ(c.captureWindowRect(), start);
        const QPointF handle = SnipUtil::handlePoint(k.handle, start);
        c.mouseDown(handle, 1);
        EXPECT_EQ(c.dragDirection(), k.handle);
        EXPECT_TRUE(c.snipView()->toolContainer()->isHidden());
        c.mouseDragged(handle + QPointF(4, 8));
        c.mouseDragged(handle + QPointF(10, 20));
        EXPECT_EQ(c.captureWindowRect(), k.expected) << "handle " << k.handle;
        EXPECT_FALSE(c.snipView()->tipView()->isHidden());
        EXPECT_EQ(c.snipView()->tipView()->text(), QStringLiteral("%1X%2")
                                                        .arg(int(k.expected.width()))
                                                        .arg(int(k.expected.height())));
        c.mouseUp(handle + QPointF(10, 20));
        EXPECT_TRUE(c.snipView()->tipView()->isHidden());
        EXPECT_FALSE(c.snipView()->toolContainer()->isHidden());
        manager().endCapture(nullptr);
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
    }
}

TEST_F(CaptureViewTest, AHandleDraggedAcrossTheOppositeEdgeTurnsTheSelectionOverAndZeroSizeIsOne) {
    auto& c = select(QRectF(200, 200, 100, 100));
    c.mouseDown(QPointF(300, 300), 1);  // bottom-right
    c.mouseDragged(QPointF(150, 250));
    EXPECT_EQ(c.captureWindowRect(), QRectF(150, 200, 50, 50));
    c.mouseDragged(QPointF(200, 200));
    EXPECT_EQ(c.captureWindowRect(), QRectF(200, 200, 1, 1));
    EXPECT_EQ(c.dragWindowRect(), QRectF(200, 200, 0, 0));
}

TEST_F(CaptureViewTest, AMovedSelectionStopsAtTheScreenEdgeUntilThePointerComesBack) {
    auto& c = select(QRectF(50, 300, 100, 100));
    c.mouseDown(QPointF(100, 350), 1);
    EXPECT_EQ(c.dragDirection(), 8);
    c.mouseDragged(QPointF(20, 350));  // 80 left: only 50 possible
    EXPECT_EQ(c.captureWindowRect(), QRectF(0, 300, 100, 100));
    c.mouseDragged(QPointF(40, 350));  // the pointer has not come back past where it held
    EXPECT_EQ(c.captureWindowRect(), QRectF(0, 300, 100, 100));
    c.mouseDragged(QPointF(70, 350));
    EXPECT_EQ(c.captureWindowRect(), QRectF(20, 300, 100, 100));
    c.mouseUp(QPointF(70, 350));
    // A press in the selected state away from everything hides the toolbar and changes nothing.
    c.mouseDown(QPointF(700, 700), 1);
    EXPECT_EQ(c.dragDirection(), -1);
    EXPECT_TRUE(c.snipView()->toolContainer()->isHidden());
    c.mouseDragged(QPointF(600, 600));
    EXPECT_EQ(c.captureWindowRect(), QRectF(20, 300, 100, 100));
}

TEST_F(CaptureViewTest, TheToolbarStaysOnTheScreen) {
    struct Case {
        QRectF selection;
        QRect toolbar;
    } cases[] = {
        {{300, 300, 200, 100}, {312, 402, 188, 26}},
        {{10, 300, 100, 100}, {0, 402, 188, 26}},     // right edge left of 188
        {{300, 700, 200, 90}, {312, 774, 188, 26}},   // bottom near the screen's bottom
    };
    for (const Case& k : cases) {
        auto& c = select(k.selection);
        ASSERT_EQ(c.captureWindowRect(), k.selection);
        EXPECT_EQ(c.snipView()->toolContainer()->geometry(), k.toolbar);
        manager().endCapture(nullptr);
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
    }
}

TEST_F(CaptureViewTest, TheSizeLabelSitsAtThePointerAndMovesInNearTheEdges) {
    auto& c = select(QRectF(100, 100, 320, 200));
    auto* view = c.snipView();
    struct Case {
        QPointF p;
        QRect label;
    } cases[] = {
        {{400, 400}, {400, 375, 100, 25}},
        {{750, 400}, {650, 375, 100, 25}},  // near the right edge: 100 left
        {{400, 10}, {400, 11, 100, 25}},    // near the top edge: under the pointer
    };
    for (const Case& k : cases) {
        view->showTip(k.p);
        EXPECT_EQ(view->tipView()->geometry(), k.label);
    }
    EXPECT_EQ(view->tipView()->text(), QStringLiteral("320X200"));
}

TEST_F(CaptureViewTest, ShapesTooSmallToSeeAreNotDrawn) {
    struct Case {
        int type;
        QPointF end;  // from (50, 50)
        bool drawn;
    } cases[] = {
        {0, {50.05, 150}, false}, {0, {150, 50}, true},  {0, {50, 50}, false},
        {1, {50.05, 150}, false}, {1, {150, 120}, true}, {2, {54, 54}, false},
        {2, {55, 50}, true},      {2, {50, 55}, true},   {7, {150, 150}, false},
    };
    for (const Case& k : cases) {
        QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            QPen pen(Qt::red);
            pen.setWidthF(4);
            painter.setPen(pen);
            DrawPathView::drawShape(painter, DrawPathInfo({50, 50}, k.end, k.type), {0, 0});
        }
        bool any = false;
        for (int y = 0; y < canvas.height() && !any; ++y)
            for (int x = 0; x < canvas.width() && !any; ++x)
                any = qAlpha(canvas.pixel(x, y)) != 0;
        EXPECT_EQ(any, k.drawn) << "type " << k.type << " to " << k.end.x() << "," << k.end.y();
    }
}

TEST_F(CaptureViewTest, ADrawingToolLightsItsButtonAndDrawsInsideTheSelection) {
    auto& c = select(QRectF(100, 100, 300, 200));
    auto* tools = c.snipView()->toolContainer();
    const auto named = [](const char* name) {
        return ToolContainer::toolbarImage(QString::fromLatin1(name)).toImage();
    };
    auto shown = [](ImageButton* b) { return b->grab().toImage(); };
    const QImage arrowBefore = shown(tools->arrowButton());
    tools->onToolClick(tools->arrowButton());
    EXPECT_EQ(manager().captureState(), kCaptureAnnotating);
    EXPECT_EQ(manager().drawType(), 2);
    EXPECT_NE(shown(tools->arrowButton()), arrowBefore);
    EXPECT_NE(named("ScreenCapture_toolbar_arrow_effect"),
              named("ScreenCapture_toolbar_arrow_ineffect"));
    tools->onToolClick(tools->rectButton());
    EXPECT_EQ(manager().drawType(), 0);
    EXPECT_EQ(shown(tools->arrowButton()), arrowBefore);
    ASSERT_NE(c.snipView()->pathView(), nullptr);
    EXPECT_EQ(c.snipView()->pathView()->geometry(), QRect(100, 100, 300, 200));
    // A press outside the selection begins no shape.
    c.mouseDown(QPointF(600, 600), 1);
    c.mouseDragged(QPointF(650, 650));
    c.mouseUp(QPointF(650, 650));
    EXPECT_TRUE(c.snipView()->pathView()->rectArray().empty());
    c.mouseDown(QPointF(150, 150), 1);
    c.mouseDragged(QPointF(200, 180));
    ASSERT_TRUE(c.snipView()->pathView()->currentInfo());
    c.mouseUp(QPointF(250, 200));
    ASSERT_EQ(c.snipView()->pathView()->rectArray().size(), 1u);
    EXPECT_EQ(c.snipView()->pathView()->rectArray()[0].endPoint, QPointF(250, 200));
    // A double press confirms: the picture is the selection with the shape in red.
    c.mouseDown(QPointF(300, 250), 1);
    c.mouseDown(QPointF(300, 250), 2);
    ASSERT_EQ(ends, 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(300, 200));
    EXPECT_EQ(QColor(image->pixel(50, 75)), QColor(Qt::red));   // the rectangle's left edge
    EXPECT_FALSE(manager().isWorking());
    // The state and the tool stay until the next start.
    EXPECT_EQ(manager().captureState(), kCaptureAnnotating);
    EXPECT_EQ(manager().drawType(), 0);
}

TEST_F(CaptureViewTest, CancellingEndsWithoutAPictureAndOnlyOnce) {
    auto& c = start();
    auto* first = &c;
    manager().startCapture();  // a second start leaves the running capture alone
    EXPECT_EQ(manager().windowControllerArray().front().get(), first);
    c.mouseDown(QPointF(10, 10), 1);
    c.mouseUp(QPointF(10, 10));
    c.snipView()->toolContainer()->onToolClick(c.snipView()->toolContainer()->cancelButton());
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(image);
    EXPECT_TRUE(manager().windowControllerArray().empty());
    manager().endCapture(nullptr);  // nothing runs: nothing is posted
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(CaptureHotKeyHandler::isRegistered(2));
}

TEST_F(CaptureViewTest, APressInTheHoveringStateSelectsTheHighlightedRectangle) {
    auto& c = start();
    c.mouseMoved(QPointF(400, 400));
    c.mouseDown(QPointF(400, 400), 1);
    c.mouseUp(QPointF(400, 400));
    EXPECT_EQ(manager().captureState(), kCaptureSelected);
    EXPECT_EQ(c.captureWindowRect(), c.window()->frameRect());
    // The toolbar stays on the screen: a whole-screen selection puts it on the bottom edge.
    EXPECT_EQ(c.snipView()->toolContainer()->geometry().bottom(), c.window()->height() - 1);
    c.snipView()->toolContainer()->onToolClick(c.snipView()->toolContainer()->okButton());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), c.window()->size());
}

// The screen's capture window is made once and kept, hidden, between captures; each capture
// gets a view of its own, so nothing of the last one (selection, toolbar, marks) shows again.
TEST_F(CaptureViewTest, TheScreensWindowIsKeptBetweenCapturesWithAFreshView) {
    auto& first = select(QRectF(100, 100, 300, 200));
    ASSERT_NE(first.snipView()->toolContainer(), nullptr);
    EXPECT_FALSE(first.snipView()->toolContainer()->isHidden());
    QPointer<SnipWindow> window = first.window();
    QPointer<SnipView> oldView = first.snipView();
    manager().endCapture(nullptr);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    ASSERT_TRUE(window) << "the window was destroyed at the end";
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(oldView.isNull()) << "the ended capture's view stays";
    EXPECT_EQ(window->mouseDelegate(), nullptr);

    auto& second = start();
    EXPECT_EQ(second.window(), window.data());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->mouseDelegate(), &second);
    ASSERT_NE(second.snipView(), nullptr);
    EXPECT_EQ(window->snipView(), second.snipView());
    EXPECT_EQ(window->findChildren<SnipView*>(Qt::FindDirectChildrenOnly).size(), 1);
    EXPECT_TRUE(second.snipView()->toolContainer() == nullptr ||
                second.snipView()->toolContainer()->isHidden());
    EXPECT_EQ(second.snipView()->pathView(), nullptr);
    EXPECT_EQ(manager().captureState(), kCaptureHovering);
    // The kept window still answers: a new selection, then Escape ends it.
    second.mouseDown(QPointF(50, 50), 1);
    second.mouseDragged(QPointF(51, 51));
    second.mouseDragged(QPointF(250, 150));
    second.mouseUp(QPointF(250, 150));
    EXPECT_EQ(manager().captureState(), kCaptureSelected);
    QTest::keyClick(window.data(), Qt::Key_Escape);
    EXPECT_EQ(ends, 2);
    EXPECT_FALSE(image);
    EXPECT_FALSE(window->isVisible());
}

// What the process writes to its standard error while it lives, read back at the end.
class StandardErrorCatch {
  public:
    StandardErrorCatch() {
        std::fflush(stderr);
        file_ = ::mkstemp(path_);
        saved_ = ::dup(2);
        if (file_ >= 0)
            ::dup2(file_, 2);
    }
    ~StandardErrorCatch() {
        restore();
        ::unlink(path_);
    }
    std::string text() {
        restore();
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

  private:
    void restore() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        if (file_ >= 0) {
            ::close(file_);
            file_ = -1;
        }
    }
    char path_[64] = "/tmp/quenda-capture-stderr-XXXXXX";
    int file_ = -1;
    int saved_ = -1;
};

// The capture's trace lines (pointer moves, keys, its windows' ends) go to the system log, not
// to the program's standard error.
TEST_F(CaptureViewTest, TheTraceStaysOffStandardError) {
    StandardErrorCatch caught;
    auto& c = select(QRectF(100, 100, 300, 200));
    QPointer<SnipWindow> window = c.window();
    ASSERT_TRUE(window);
    QTest::keyClick(window.data(), Qt::Key_Escape);
    EXPECT_EQ(ends, 1);
    const std::string text = caught.text();
    for (const char* line : {"[capture]", "mouse down", "mouse drag", "Escape has been pressed",
                             "post endcapture"})
        EXPECT_EQ(text.find(line), std::string::npos) << line << " in:\n" << text;
}

TEST(CaptureDimTest, TheDimmedPictureIsWhatThePaintersFillLeavesAndIsWrittenInPlace) {
    // Every value in every channel, at different places in the pixel.
    QImage picture(256, 4, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) {
        picture.setPixel(x, 0, qRgb(x, 255 - x, (x * 7) % 256));
        picture.setPixel(x, 1, qRgb((x * 13) % 256, x, 255 - x));
        picture.setPixel(x, 2, qRgb(255 - x, (x * 31) % 256, x));
        picture.setPixel(x, 3, qRgb(x, x, x));
    }
    QImage expected = picture.copy();
    {
        QPainter painter(&expected);
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(expected.rect(), QColor::fromRgbF(0, 0, 0, 0.33));
    }
    QImage dark;
    SnipUtil::dimPicture(picture, dark);
    EXPECT_EQ(dark.format(), QImage::Format_RGB32);
    EXPECT_EQ(dark, expected);

    // The next picture of the same size goes into the same memory; a picture still held
    // elsewhere keeps what it showed.
    const QImage held = dark;
    picture.fill(qRgb(200, 100, 50));
    SnipUtil::dimPicture(picture, dark);
    EXPECT_EQ(held, expected);
    EXPECT_EQ(dark.pixel(0, 0), qRgb(134, 67, 34));
    QImage alone = dark.copy();
    const uchar* aloneMemory = alone.constBits();
    SnipUtil::dimPicture(picture, alone);
    EXPECT_EQ(alone.constBits(), aloneMemory);
}

}  // namespace
}  // namespace quenda::app
