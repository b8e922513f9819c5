/*
 * Exercises the borderless windows, their title buttons and the shared manager that asks
 * registered windows for a button's look and a title bar's height. FixedHookWindow supplies fixed
 * answers, so the manager's rules can be tested apart from real window frames. The other tests
 * work on real windows and check geometry, looks and actions, mostly with a simulated mouse.
 * Because the manager is one shared instance, a test must leave no window registered: the first
 * and the last test both expect a count of zero.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <limits>

#include "app/toolkit/BindTipWindow.h"
#include "app/toolkit/HookWindowManager.h"
#include "app/toolkit/LoginContentView.h"
#include "app/toolkit/LoginWindow.h"
#include "app/toolkit/TitleButton.h"
#include "app/toolkit/V1BorderlessWindow.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// A participating window with fixed answers.
class FixedHookWindow : public QWidget, public IHookWindow {
  public:
    // `look` is kept as a view, so its characters must outlive the window; the tests pass string
    // literals.
    FixedHookWindow(const QWidget* ownButton, std::string_view look, double height)
        : ownButton_(ownButton), look_(look), height_(height) {}
    std::optional<std::string_view> coreUIState(const QWidget* button) const override {
        if (button != ownButton_) {
            // No answer, as opposed to some default look, is what lets the manager go on to the
            // next window.
            return std::nullopt;
        }
        ++asked;
        return look_;
    }
    double titlebarHeight(const QWidget*, double) const override {
        ++asked;
        // The default height passed in is ignored, so a test decides whether the answer equals it.
        return height_;
    }
    bool isHover() const override { return false; }
    void setIsHover(bool) override {}
    QWidget* hookWidget() override { return this; }
    // Mutable because the counting happens inside const answers.
    mutable int asked = 0;

  private:
    const QWidget* ownButton_;
    std::string_view look_;
    double height_;
};

TEST(HookWindowManager, WithoutWindowsTheToolkitDecides) {
    auto& manager = HookWindowManager::shareInstance();
    // A window left over from another test could answer instead of the fallback, so nothing below
    // would be meaningful.
    ASSERT_EQ(manager.registeredCount(), 0u);
    QWidget frame;
    TitleButton button(TitleButton::Type::Close);
    EXPECT_EQ(manager.titlebarHeight(&frame, 22), 22);
    EXPECT_FALSE(manager.coreUIState(&button));
    EXPECT_EQ(button.look(), "normal");
}

TEST(HookWindowManager, FirstAnswerWinsWithItsOwnStoppingRule) {
    auto& manager = HookWindowManager::shareInstance();
    TitleButton a(TitleButton::Type::Close);
    TitleButton b(TitleButton::Type::Zoom);
    TitleButton stranger(TitleButton::Type::Minimize);
    FixedHookWindow first(&a, "pressed", 22);  // answers the default height
    FixedHookWindow second(&b, "rollover", 0);
    manager.registerWindow(&first);
    manager.registerWindow(&second);
    manager.registerWindow(&first);  // a second registration changes nothing
    EXPECT_EQ(manager.registeredCount(), 2u);

    EXPECT_EQ(manager.coreUIState(&a), "pressed");
    EXPECT_EQ(manager.coreUIState(&b), "rollover");  // the first window answered nothing
    EXPECT_FALSE(manager.coreUIState(&stranger));
    EXPECT_EQ(stranger.look(), "normal");
    EXPECT_EQ(b.look(), "rollover");

    QWidget frame;
    // For heights, an answer equal to the default counts as no decision: the first window's 22 is
    // passed over and the second's 0 wins. Looks differ, since there the first window that answers
    // at all decides.
    EXPECT_EQ(manager.titlebarHeight(&frame, 22), 0);  // the default answer did not stop
    {
        FixedHookWindow nan(&a, "normal", std::numeric_limits<double>::quiet_NaN());
        // Removed so that its 0 can't win before the new window is asked.
        manager.unregisterWindow(&second);
        manager.registerWindow(&nan);
        // NaN is unequal to 22, as to everything else, and so counts as a decision. It is also
        // unequal to itself, which is why isnan is used here.
        EXPECT_TRUE(std::isnan(manager.titlebarHeight(&frame, 22)));
        // `nan` goes away without unregistering.
    }
    // Destroying a registered window must take it out of the manager, or the next question would
    // reach a dead object.
    EXPECT_EQ(manager.registeredCount(), 1u);
    EXPECT_EQ(manager.titlebarHeight(&frame, 22), 22);
    // Leaves the shared manager empty for the tests that follow.
    manager.unregisterWindow(&first);
}

TEST(V1BorderlessWindow, TheButtonRowSits21PointsBelowTheTop) {
    // 300 - 21 = 279; 300.7 - 21 = 279.7 loses its fraction; 10 - 21 would be negative and is held
    // at 0.
    EXPECT_EQ(V1BorderlessWindow::rowY(300, 21), 279);
    EXPECT_EQ(V1BorderlessWindow::rowY(300.7, 21), 279);
    EXPECT_EQ(V1BorderlessWindow::rowY(10, 21), 0);

    V1BorderlessWindow window;
    window.setContentView(new QLabel("content"));
    window.resize(400, 300);
    window.awakeFromNib();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The tracking rectangle counts y from the bottom, while the buttons' positions count from the
    // top: 300 - 279 - 16 = 5, the buttons' y below.
    EXPECT_EQ(window.trackingRect(), QRect(6, 279, 54, 16));
    EXPECT_EQ(window.closeButton()->mapTo(&window, QPoint(0, 0)), QPoint(6, 5));
    EXPECT_EQ(window.minButton()->mapTo(&window, QPoint(0, 0)), QPoint(26, 5));
    EXPECT_EQ(window.zoomButton()->mapTo(&window, QPoint(0, 0)), QPoint(46, 5));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.titleBarHeight(), 0u);
    EXPECT_EQ(window.titlebarHeight(&window, 22), 0);
    QWidget other;
    // The window answers 0 only for itself; for another widget it hands back the default it was
    // given.
    EXPECT_EQ(window.titlebarHeight(&other, 22), 22);

    // The buttons keep the top-left corner and the tracking rectangle follows the resize.
    window.resize(500, 420);
    // 420 - 21 = 399, so the distance from the top stays the same.
    EXPECT_EQ(window.trackingRect(), QRect(6, 399, 54, 16));
    EXPECT_EQ(window.closeButton()->mapTo(&window, QPoint(0, 0)), QPoint(6, 5));
    // The content view is the container around the given view, docked to the window.
    EXPECT_EQ(window.contentView()->geometry(), window.rect());
}

TEST(V1BorderlessWindow, ButtonLooksFollowTheMouseAndPressWinsOverHover) {
    V1BorderlessWindow window;
    window.setContentView(new QLabel("content"));
    window.resize(360, 240);
    window.awakeFromNib();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    TitleButton* close = window.closeButton();
    // Parks the pointer away from the buttons, so that the next move really enters their area.
    QTest::mouseMove(&window, QPoint(200, 200));

    QTest::mouseMove(window.minButton(), QPoint(7, 8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isHover(); }, 1000));
    // Hovering over one button lights all three, because the hover state belongs to the window.
    for (TitleButton* b : {window.closeButton(), window.minButton(), window.zoomButton()}) {
        EXPECT_EQ(b->look(), "rollover");
    }
    const QString shot = test::saveScreenshot(&window, "borderless-window-hover");
    EXPECT_FALSE(QImage(shot).isNull()) << shot.toStdString();

    QTest::mousePress(close, Qt::LeftButton, {}, QPoint(7, 8));
    EXPECT_EQ(close->look(), "pressed");
    // Pressing changes only the pressed button; its neighbours keep the hover look.
    EXPECT_EQ(window.minButton()->look(), "rollover");
    // Released before the pointer leaves, since a pressed widget keeps receiving the mouse.
    QTest::mouseRelease(close, Qt::LeftButton, {}, QPoint(7, 8));

    QTest::mouseMove(&window, QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isHover(); }, 1000));
    EXPECT_EQ(window.zoomButton()->look(), "normal");
}

TEST(V1BorderlessWindow, TheThreeButtonsCloseMinimiseAndZoomTheWindow) {
    V1BorderlessWindow window;
    auto* content = new QLabel("Quenda");
    content->setAlignment(Qt::AlignCenter);
    window.setContentView(content);
    window.resize(360, 240);
    window.awakeFromNib();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString shot = test::saveScreenshot(&window, "borderless-window");
    // The screenshot is measured in device pixels, so the logical size is multiplied by the
    // screen's ratio.
    EXPECT_EQ(QImage(shot).size(), QSize(360, 240) * window.devicePixelRatio());

    QTest::mouseClick(window.zoomButton(), Qt::LeftButton);
    EXPECT_TRUE(window.isMaximized());
    QTest::mouseClick(window.zoomButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isMaximized());

    QTest::mouseClick(window.minButton(), Qt::LeftButton);
    EXPECT_TRUE(window.isMinimized());
    // Brings the window back from the minimised state before its close button is clicked.
    window.showNormal();

    QTest::mouseClick(window.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

class SheetDelegate : public IBorderlessWindowDelegate {
  public:
    std::optional<QRect> willPositionSheet(QWidget*, const QRect&) override {
        // A fixed rectangle that the window's own rule could not produce from the test's input, so
        // its source is clear.
        return QRect(1, 2, 3, 4);
    }
};

TEST(V1BorderlessWindow, SheetsHangFromTheTopUnlessTheDelegateDecides) {
    V1BorderlessWindow window;
    window.resize(300, 200);
    // The plain interface serves as a delegate that takes no decision, which leaves the window's
    // own rule in force.
    IBorderlessWindowDelegate silent;
    window.setDelegate(&silent);
    EXPECT_EQ(window.delegate(), &silent);
    // Only y changes, from 80 to 0; x, width and height are kept.
    EXPECT_EQ(window.sheetRect(QRect(50, 80, 200, 100)), QRect(50, 0, 200, 100));
    SheetDelegate deciding;
    window.setDelegate(&deciding);
    EXPECT_EQ(window.sheetRect(QRect(50, 80, 200, 100)), QRect(1, 2, 3, 4));
}

TEST(V1BorderlessWindow, AScreenChangeRecentresOnlyAHiddenWindow) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    V1BorderlessWindow hidden;
    hidden.setGeometry(0, 0, 200, 100);
    hidden.screenChanged();
    // The window was placed at the origin, so matching centres show that screenChanged moved it.
    EXPECT_EQ(hidden.geometry().center(), available.center());

    V1BorderlessWindow shown;
    shown.setGeometry(10, 10, 200, 100);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    // Read after exposure, as the window system may place the window somewhere other than
    // requested.
    const QPoint before = shown.pos();
    shown.screenChanged();
    EXPECT_EQ(shown.pos(), before);
}

TEST(BindTipWindow, HasOnlyACloseButton) {
    BindTipWindow tip;
    tip.resize(300, 120);
    tip.awakeFromNib();
    tip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tip));
    ASSERT_NE(tip.closeButton(), nullptr);
    EXPECT_EQ(tip.minButton(), nullptr);
    EXPECT_EQ(tip.zoomButton(), nullptr);
    // Here the row starts 19 below the top: 120 - 19 = 101, and 120 - 101 - 16 = 3 is the button's
    // y from the top.
    EXPECT_EQ(tip.trackingRect(), QRect(5, 101, TitleButton::kWidth + 5, 16));
    EXPECT_EQ(tip.closeButton()->mapTo(&tip, QPoint(0, 0)), QPoint(5, 3));
    // Sets a known state first, because the real pointer may already be over the window.
    tip.setIsHover(false);
    EXPECT_EQ(tip.coreUIState(tip.closeButton()), "normal");
    tip.mouseEntered();
    EXPECT_EQ(tip.coreUIState(tip.closeButton()), "rollover");
    TitleButton foreign(TitleButton::Type::Zoom);
    // A button that isn't the window's own gets no answer, even while the window is hovered.
    EXPECT_FALSE(tip.coreUIState(&foreign));
    QTest::mouseClick(tip.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(tip.isVisible());
}

TEST(LoginWindow, IsBorderlessAndTransparentWithAShadowedContent) {
    LoginWindow window;
    auto* content = new LoginContentView;
    window.setContentView(content);
    window.resize(300, 400);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    // The login window returns the given view itself, unlike V1BorderlessWindow, which wraps it in
    // a container.
    EXPECT_EQ(window.contentView(), content);
    EXPECT_NE(content->graphicsEffect(), nullptr);
    // Creating this window must not register it with the manager.
    EXPECT_EQ(HookWindowManager::shareInstance().registeredCount(), 0u);
}

}  // namespace
}  // namespace quenda::app
