/*
 * Checks the arrow popover in two layers: the frame's pure geometry, then the window that shows
 * it. Frame rectangles have y growing upwards and widget geometry has it growing downwards, so the
 * same content has different y values in each. The window tests go on to cover the anchor staying
 * put, the timed close, the fade and the loss of activation. Popovers are held by shared pointers,
 * and a pending close timer counts as one more owner.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPolygonF>
#include <QTest>

#include "app/toolkit/ArrowPopover.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using Frame = ArrowPopoverWindowFrame;

// Skips the first control point of a curve only. QPainterPath stores the second control point and
// the end point as data elements, for which isCurveTo() is false, so the end of a rounded corner
// is found. The small tolerance absorbs rounding in computed points.
bool hasVertex(const QPainterPath& path, QPointF p) {
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        if (!e.isCurveTo() && std::abs(e.x - p.x()) < 1e-9 && std::abs(e.y - p.y()) < 1e-9) {
            return true;
        }
    }
    return false;
}

TEST(ArrowPopoverFrame, ContentAndFrameRectanglesOfTheWorkedExample) {
    Frame frame;
    ASSERT_EQ(frame.popoverPosition, Frame::BelowCentre);
    // The border adds 2 on each side and the arrow band 16 at the top: 100 + 4 = 104 and 40 + 4 +
    // 16 = 60. The arrow tip is the middle of the top edge, 104 / 2 = 52.
    EXPECT_EQ(frame.frameRectForContentRect({2, 2, 100, 40}), QRectF(0, 0, 104, 60));
    EXPECT_EQ(frame.contentRectForFrameRect({0, 0, 104, 60}), QRectF(2, 2, 100, 40));
    EXPECT_EQ(frame.attachmentPointForRect({0, 0, 104, 60}), QPointF(52, 60));

    const QPainterPath path = frame.popoverFramePathForContentRect({2, 2, 100, 40});
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 104, 60));
    // The panel's top edge is at 60 - 16 = 44. Corners of radius 8 put the straight edges between
    // 8 and 96 across and between 8 and 36 up. The arrow's base runs from 42 to 62, 10 to each
    // side of the tip at 52.
    for (QPointF p : {QPointF(8, 44), QPointF(42, 44), QPointF(52, 60), QPointF(62, 44),
                      QPointF(96, 44), QPointF(104, 36), QPointF(104, 8), QPointF(96, 0),
                      QPointF(8, 0), QPointF(0, 8), QPointF(0, 36)}) {
        EXPECT_TRUE(hasVertex(path, p)) << p.x() << "," << p.y();
    }
    // The corners are rounded: the corner points themselves are outside the panel.
    EXPECT_FALSE(path.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(path.contains(QPointF(52, 55)));
}

TEST(ArrowPopoverFrame, AttachmentPointsOfEveryPosition) {
    Frame frame;  // l = 16 / 2 + 0 + 8 = 16
    const QRectF r(10, 20, 100, 50);
    // The rectangle spans 10 to 110 and 20 to 70. Positions 0 to 3 are the middles of its sides; 4
    // to 11 lie 16 in from a corner, such as 110 - 16 = 94 for position 8 and 20 + 16 = 36 for
    // position 4. Position 12 matches no side and gives the origin.
    const std::pair<unsigned, QPointF> table[] = {
        {0, {110, 45}}, {1, {60, 70}},  {2, {10, 45}}, {3, {60, 20}}, {4, {110, 36}},
        {5, {110, 54}}, {6, {10, 36}},  {7, {10, 54}}, {8, {94, 20}}, {9, {26, 20}},
        {10, {94, 70}}, {11, {26, 70}}, {12, {0, 0}},
    };
    for (const auto& [position, point] : table) {
        frame.popoverPosition = position;
        EXPECT_EQ(frame.attachmentPointForRect(r), point) << position;
    }
    frame.popoverPosition = 12;  // no arrow side: nothing is added
    EXPECT_EQ(frame.frameRectForContentRect({2, 2, 10, 10}), QRectF(0, 0, 14, 14));
}

TEST(ArrowPopoverFrame, PositionElevenStartsItsArrowAfterTheRoundedCorner) {
    Frame frame;
    frame.popoverPosition = Frame::BelowRight;
    const QRectF bounds(0, 0, 104, 60);
    EXPECT_EQ(frame.attachmentPointForRect(bounds).x(), 16);
    const QPainterPath path =
        frame.popoverFramePathForContentRect(frame.contentRectForFrameRect(bounds));
    // The radius of 8 plus half of the 20 wide arrow gives 18.
    EXPECT_TRUE(hasVertex(path, {18, 60}));  // the tip: after the corner radius of 8
}

TEST(ArrowPopoverFrame, WithoutArrowTheBandStaysAndTheEdgeRunsStraight) {
    Frame frame;
    frame.drawsArrow = false;
    // The frame still reserves the 16 of the arrow band, while the path below covers just the
    // panel, 40 + 4 = 44 high.
    EXPECT_EQ(frame.frameRectForContentRect({2, 2, 100, 40}), QRectF(0, 0, 104, 60));
    const QPainterPath path = frame.popoverFramePathForContentRect({2, 2, 100, 40});
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 104, 44));
}

QWidget* contentOf(int w, int h) {
    auto* view = new QWidget;
    view->resize(w, h);
    return view;
}

TEST(ArrowPopover, AToastOfThePartsSecondExampleGets276By48) {
    auto popover = ArrowPopover::initWithContentView(contentOf(272, 30));
    popover->setPosition(Frame::AboveCentre);
    popover->setArrowWidth(10);
    popover->setArrowHeight(4);
    popover->setDistance(10);
    ArrowPopoverWindow* window = popover->popoverWindow();
    // Width 272 + 4 = 276. Height 30 + 4 for the borders + 4 for the arrow + 10 for the distance =
    // 48.
    EXPECT_EQ(window->size(), QSize(276, 48));
    const QRectF content =
        window->popoverWindowFrame()->contentRectForFrameRect(QRectF(0, 0, 276, 48));
    // Measured from the bottom, the content starts above the border, arrow and distance: 2 + 4 +
    // 10 = 16.
    EXPECT_EQ(content, QRectF(2, 16, 272, 30));
    // In the widget, y grows downwards: the content sits at the top, the arrow band below.
    EXPECT_EQ(window->contentView()->geometry(), QRect(2, 2, 272, 30));
    EXPECT_TRUE(popover->animates);
    EXPECT_TRUE(popover->closesWhenPopoverResignsKey);
    EXPECT_TRUE(popover->closesWhenApplicationBecomesInactive);
}

TEST(ArrowPopover, ChangesOfPositionAndDistanceKeepTheAnchorOnScreen) {
    auto popover = ArrowPopover::initWithContentView(contentOf(100, 40));
    ArrowPopoverWindow* window = popover->popoverWindow();
    popover->animates = false;
    window->move(200, 150);
    popover->setValueOfString("Saved");
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Taken once and compared after every change below: the window may move and resize, but this
    // point must not.
    const QPoint anchor = window->anchorOnScreen();
    EXPECT_EQ(anchor, QPoint(252, 150));  // the tip at the top centre

    popover->setPosition(Frame::BelowCentre);  // the same: nothing changes
    EXPECT_EQ(window->geometry(), QRect(200, 150, 104, 60));
    popover->setPosition(Frame::AboveCentre);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(104, 60));
    EXPECT_EQ(window->anchorOnScreen(), anchor);
    popover->setPosition(Frame::LeftCentre);
    // The arrow band moves from the height to the width: 104 + 16 = 120 and 60 - 16 = 44.
    EXPECT_EQ(window->size(), QSize(120, 44));
    EXPECT_EQ(window->anchorOnScreen(), anchor);
    popover->setDistance(6);
    EXPECT_EQ(window->size(), QSize(126, 44));
    EXPECT_EQ(window->anchorOnScreen(), anchor);
    popover->setArrowHeight(10);
    // The band is now 10 + 6 instead of 16 + 6, so the width drops from 126 to 120.
    EXPECT_EQ(window->size(), QSize(120, 44));
    EXPECT_EQ(window->anchorOnScreen(), anchor);
    test::saveScreenshot(window, "toast-left");
}

// Replaces the popover's scheduler with a queue, so a test decides when a close timer fires
// instead of waiting the second. The scheduler is static and captures this object, so the
// destructor has to remove it.
class ManualTimers {
  public:
    ManualTimers() {
        ArrowPopover::setScheduler([this](int ms, std::function<void()> work) {
            EXPECT_EQ(ms, 1000);
            pending.push_back(std::move(work));
        });
    }
    ~ManualTimers() { ArrowPopover::setScheduler(nullptr); }
    void fireFirst() {
        // The queue must not be empty. The work is taken out before it runs, and it is destroyed
        // when this method returns, which releases the popover it holds.
        auto work = std::move(pending.front());
        pending.erase(pending.begin());
        work();
    }
    std::vector<std::function<void()>> pending;
};

TEST(ArrowPopover, TheCloseTimerClosesEvenAToastShownAgain) {
    ManualTimers timers;
    std::weak_ptr<ArrowPopover> weak;
    {
        auto popover = ArrowPopover::initWithContentView(contentOf(80, 20));
        popover->animates = false;
        weak = popover;
        popover->popoverWindow()->show();
        popover->startCloseTimer();
        popover->forceClosePopover();
        EXPECT_FALSE(popover->isVisible());
        popover->popoverWindow()->show();
        popover->startCloseTimer();
        // Closing by hand did not cancel the first timer, so both are pending.
        EXPECT_EQ(timers.pending.size(), 2u);
    }
    // The owner let go: the timers keep the popover alive.
    ASSERT_FALSE(weak.expired());
    timers.fireFirst();  // the earlier timer closes the toast shown again
    // The second timer's work still holds the popover, so lock() gives a valid pointer here.
    EXPECT_FALSE(weak.lock()->isVisible());
    timers.fireFirst();  // closing a hidden toast does nothing
    EXPECT_TRUE(weak.expired());
}

TEST(ArrowPopover, ClosingFadesOutAndResetsTheOpacity) {
    auto popover = ArrowPopover::initWithContentView(contentOf(80, 20));
    ArrowPopoverWindow* window = popover->popoverWindow();
    popover->closePopover();  // not visible: nothing
    EXPECT_FALSE(window->isVisible());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    popover->closePopover();
    EXPECT_TRUE(window->isVisible());  // fading
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 3000));
    // Without the reset, the next show would bring up a window that is still faded out.
    EXPECT_EQ(window->windowOpacity(), 1.0);

    // Forced close during a fade: out at once, and out again with the opacity back at the end.
    window->show();
    popover->closePopover();
    popover->forceClosePopover();
    EXPECT_FALSE(window->isVisible());
    // The window is already hidden, so its visibility cannot tell when the fade is over; the
    // restored opacity does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 3000));
    EXPECT_FALSE(window->isVisible());
}

TEST(ArrowPopover, AToastThatStopsBeingActiveCloses) {
    auto popover = ArrowPopover::initWithContentView(contentOf(80, 20));
    popover->animates = false;
    ArrowPopoverWindow* window = popover->popoverWindow();
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    window->show();
    window->activateWindow();
    // The toast has to be active first, or there would be no activation to lose when the other
    // window takes it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));

    popover->closesWhenPopoverResignsKey = false;
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    other.activateWindow();
    // Waits until the activation has really moved; checked earlier, the toast would be visible
    // whether or not it was about to close.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace quenda::app
