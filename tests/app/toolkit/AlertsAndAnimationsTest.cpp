/*
 * Drives small toolkit pieces through the event loop: a modal alert, a tip view, an open panel's
 * size limit and two kinds of animation. The alert blocks its caller, so its input is queued
 * beforehand and runs inside the modal loop. The animations report through callbacks that write to
 * local variables, and the tests wait on those variables before comparing them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/toolkit/AlertWindow.h"
#include "app/toolkit/AnimationAdapter.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// Runs the alert modal while `press` acts on it from the event loop, and answers the code.
int runAlert(ZuAlertWindowController& alert, QWidget& parent,
             const std::function<void(ZuAlertWindowController&)>& press) {
    // Queued before runModal, since that call does not return until the alert is closed. The
    // references captured here stay valid because this function is still inside runModal when the
    // timer fires.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert));
        press(alert);
    });
    return alert.runModal(&parent);
}

TEST(ZuAlertWindowController, AnswersOneForTheDefaultTwoForTheOtherAndZeroWhenClosed) {
    QWidget parent;
    parent.show();
    struct Case {
        const char* name;
        std::function<void(ZuAlertWindowController&)> press;
        int code;
    };
    const Case cases[] = {
        {"default", [](auto& a) { QTest::mouseClick(a.okBtn, Qt::LeftButton); }, 1},
        {"other", [](auto& a) { QTest::mouseClick(a.cancelBtn, Qt::LeftButton); }, 2},
        {"return", [](auto& a) { QTest::keyClick(&a, Qt::Key_Return); }, 1},
        {"closed", [](auto& a) { a.close(); }, 0},
        {"button then close",
         [](auto& a) {
             // The first answer stands: closing after the click must not turn the 2 into the 0 of
             // a plain close.
             QTest::mouseClick(a.cancelBtn, Qt::LeftButton);
             a.close();
         },
         2},
    };
    for (const Case& c : cases) {
        // A new alert for each case, so the answer of one cannot leak into the next.
        ZuAlertWindowController alert;
        alert.alertWithMessageText("Members outside the organisation?", "Invite", "Skip");
        EXPECT_EQ(runAlert(alert, parent, c.press), c.code) << c.name;
        EXPECT_EQ(alert.clickedButtonState(), c.code) << c.name;
    }
}

TEST(ZuAlertWindowController, MissingTitlesHideTheirButtons) {
    QWidget parent;
    parent.show();
    ZuAlertWindowController none;
    // Text put in the label beforehand has to survive an empty message.
    none.detailLabel->setText("from the layout");
    none.alertWithMessageText("", "", "");
    EXPECT_EQ(runAlert(none, parent,
                       [](auto& a) {
                           // Visibility is checked while the alert is open; once it has closed,
                           // isVisible is false for its children whatever their own setting.
                           EXPECT_FALSE(a.okBtn->isVisible());
                           EXPECT_FALSE(a.cancelBtn->isVisible());
                           a.close();
                       }),
              0);
    EXPECT_EQ(none.detailLabel->text(), "from the layout");

    ZuAlertWindowController single;
    // With the plain text format expected below, the tags appear as typed instead of making the
    // text bold.
    single.alertWithMessageText("<b>Saved</b>", "OK", "");
    EXPECT_EQ(runAlert(single, parent,
                       [](auto& a) {
                           EXPECT_TRUE(a.okBtn->isVisible());
                           EXPECT_FALSE(a.cancelBtn->isVisible());
                           QTest::keyClick(&a, Qt::Key_Return);
                       }),
              1);
    EXPECT_EQ(single.detailLabel->text(), "<b>Saved</b>");
    EXPECT_EQ(single.detailLabel->textFormat(), Qt::PlainText);
}

TEST(ZUTipView, IsCentredOnItsPointWithItsLowerEdgeThere) {
    // A text of 100 by 14 gets a frame of 130 by 34, so 30 is added to the width and 20 to the
    // height. The left edge is 200 - 130 / 2 = 135, and y is the given 50 unchanged.
    EXPECT_EQ(ZUTipView::frameForText({100, 14}, 200, 50), QRectF(135, 50, 130, 34));
    QWidget parent;
    parent.resize(400, 300);
    ZUTipView tip(&parent);
    EXPECT_EQ(tip.centerX(), -1.0f);
    tip.setGeometry(1, 2, 3, 4);
    tip.setCenterXAndY(200, 50);  // no text: the frame stays
    EXPECT_EQ(tip.geometry(), QRect(1, 2, 3, 4));
    tip.setText("Only group members can be added");
    tip.setBackground(Qt::black);
    tip.setCenterXAndY(200, 50);
    const QRectF frame = tip.layoutFrame();
    EXPECT_DOUBLE_EQ(frame.x() + frame.width() / 2, 200);
    EXPECT_EQ(frame.y(), 50);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the + 1. The layout frame counts y up from the parent's bottom, the widget geometry down
    // from its top.
    EXPECT_EQ(tip.geometry().bottom() + 1, 300 - 50);  // lower edge 50 above the parent's bottom
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    test::saveScreenshot(&parent, "tip-view");
}

TEST(ZuOpenPanel, IsCutToTheScreensFreeHeight) {
    const QRect visible(0, 0, 1280, 800);
    // Starting at 20, a height of 900 would reach 920. The result 779 is 799 - 20, where 799 is
    // the bottom() of a screen 800 high; the position is kept.
    EXPECT_EQ(ZuOpenPanel::limitedFrame({10, 20, 600, 900}, visible), QRect(10, 20, 600, 779));
    // 20 + 700 = 720 still fits, so nothing is cut.
    EXPECT_EQ(ZuOpenPanel::limitedFrame({10, 20, 600, 700}, visible), QRect(10, 20, 600, 700));
}

TEST(AnimationAdapter, ReportsMarksAndTheEndAndHoldsZeroWithoutAValueBlock) {
    AnimationAdapter adapter(0.1, 3);
    adapter.setProgressMarks({0.25f, 0.5f, 1.0f});
    std::vector<float> marks;
    bool ended = false;
    bool stopped = false;
    adapter.didReachProgressMarkBlock = [&](float mark) { marks.push_back(mark); };
    adapter.animationDidEndBlock = [&] { ended = true; };
    adapter.animationDidStopBlock = [&] { stopped = true; };
    adapter.startAnimation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 3000));
    // The marks are compared exactly and in order, so the callback has to pass the mark itself,
    // not the progress of the step that went past it. The mark at 1.0 has to be reported too.
    EXPECT_EQ(marks, (std::vector<float>{0.25f, 0.5f, 1.0f}));
    EXPECT_EQ(adapter.currentValue(), 0.0f);
    EXPECT_FALSE(stopped);

    adapter.valueForProgressBlock = [](float p) { return p * 10; };
    // Cleared before the restart; left true from the first run, it would end the wait below at
    // once.
    ended = false;
    adapter.startAnimation();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 3000));
    // The value is read at the end, where progress is 1, so the block gives 1 * 10.
    EXPECT_FLOAT_EQ(adapter.currentValue(), 10.0f);
}

TEST(AnimationAdapter, AStartRefusedOrAStopEarlyReportsAccordingly) {
    // Long enough that the animation is still running when it is stopped below.
    AnimationAdapter adapter(5.0, 0);
    int calls = 0;
    adapter.animationShouldStartBlock = [] { return false; };
    adapter.animationDidEndBlock = [&] { calls += 100; };
    adapter.animationDidStopBlock = [&] { calls += 1; };
    adapter.startAnimation();
    EXPECT_FALSE(adapter.isAnimating());
    adapter.animationShouldStartBlock = nullptr;
    adapter.startAnimation();
    EXPECT_TRUE(adapter.isAnimating());
    adapter.stopAnimation();
    // An end adds 100 and a stop adds 1, so a total of 1 proves one stop and no end, and that the
    // refused start reported neither.
    EXPECT_EQ(calls, 1);
}

TEST(ZuCABasicAnimation, ReportsFinishedOrReplaced) {
    QWidget target;
    std::vector<bool> reports;
    auto* first = new ZuCABasicAnimation(&target, "windowOpacity", &target);
    // Longer than the 3000 ms wait below, so this animation cannot finish by itself in time; its
    // report has to come from being replaced.
    first->setDuration(5000);
    first->setEndValue(0.5);
    first->onAnimationStop = [&](bool finished) { reports.push_back(finished); };
    ZuCABasicAnimation::add(first, &target, "fade");
    auto* second = new ZuCABasicAnimation(&target, "windowOpacity", &target);
    second->setDuration(30);
    second->setEndValue(1.0);
    second->onAnimationStop = [&](bool finished) { reports.push_back(finished); };
    // The same target and key as the first animation, so adding this one ends the first with
    // false. It then runs its 30 ms and reports true, which gives the order expected below.
    ZuCABasicAnimation::add(second, &target, "fade");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() == 2; }, 3000));
    EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace quenda::app
