/*
 * Exercises the toolkit's views and buttons as real Qt widgets: page switching, backgrounds, image
 * clipping, hover tracking, button images and drop-down menus. Painting is checked by rendering a
 * widget into a transparent image with `pixelOf` and reading one pixel, so alpha 0 means that
 * nothing was drawn there. Behaviour is checked by simulating mouse, key, focus and hover input
 * and watching the callbacks and widget state. Tests that depend on window state show the window
 * first and wait until it is exposed or active.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "app/toolkit/Buttons.h"
#include "app/toolkit/ClickableImageView.h"
#include "app/toolkit/ClipImageView.h"
#include "app/toolkit/FlatView.h"
#include "app/toolkit/HoverView.h"
#include "app/toolkit/SwitchViewManager.h"
#include "app/toolkit/V2ViewWithBackground.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// The widget's own drawing on a transparent ground (no window background).
QColor pixelOf(QWidget& widget, QPoint at) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without the fill, untouched pixels would have
    // random alpha.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // fromRgba keeps the alpha that the callers test; building a QColor directly from a QRgb would
    // make it opaque.
    return QColor::fromRgba(image.pixel(at));
}

TEST(SwitchViewManager, ShowsOnePageAtATime) {
    QWidget container;
    QWidget* pages[3];
    for (auto*& page : pages) {
        page = new QWidget(&container);
    }
    SwitchViewManager manager(&container);
    manager.switchToView(pages[2]);
    EXPECT_EQ(manager.indexCur, 2u);
    // isHidden reports the page's own state. isVisible would be false for each page here, because
    // the container is never shown.
    EXPECT_TRUE(pages[0]->isHidden() && pages[1]->isHidden() && !pages[2]->isHidden());

    QWidget* shown = nullptr;
    manager.showNext([&](QWidget* page) { shown = page; });  // wraps to the first
    EXPECT_EQ(shown, pages[0]);
    EXPECT_FALSE(pages[0]->isHidden());
    EXPECT_TRUE(pages[2]->isHidden());

    // The valid indexes are 0 to 2, so 3 yields no page and leaves the current index alone.
    EXPECT_EQ(manager.show(true, 3), nullptr);
    EXPECT_EQ(manager.indexCur, 0u);
    QWidget stranger;
    // A widget that isn't a page matches none of them: all pages get hidden while indexCur keeps
    // its old value.
    manager.switchToView(&stranger);
    EXPECT_TRUE(pages[0]->isHidden() && pages[1]->isHidden() && pages[2]->isHidden());
    EXPECT_EQ(manager.indexCur, 0u);

    manager.indexCur = 2;
    // Deleting a child also removes it from the container, so one page is left while indexCur
    // still says 2. currentView must then answer null and not a deleted page.
    delete pages[2];
    delete pages[1];
    EXPECT_EQ(manager.currentView(), nullptr);
    manager.showNext(nullptr);  // one page left, current index out of range: shows page 0
    EXPECT_FALSE(pages[0]->isHidden());
    manager.showNext([&](QWidget* page) { shown = page; });  // one page: stays visible
    EXPECT_FALSE(pages[0]->isHidden());
    EXPECT_EQ(shown, pages[0]);

    QWidget empty;
    SwitchViewManager none(&empty);
    bool called = false;
    // With no page to show there is nothing to hand over, so the callback must not run.
    none.showNext([&](QWidget*) { called = true; });
    EXPECT_FALSE(called);
}

TEST(Views, BackgroundsDrawOnlyWhatTheyHave) {
    V2ViewWithBackground view;
    view.resize(40, 40);
    // Mode 2 paints the gradient, 1 the image and 0 the plain colour. Each mode uses only its own
    // properties: the missing image below leaves the view empty although both gradient colours are
    // still set.
    view.mode = 2;
    view.startingColor = QColor(Qt::red);
    EXPECT_EQ(pixelOf(view, {20, 20}).alpha(), 0);  // one gradient colour only: nothing
    view.endingColor = QColor(Qt::blue);
    EXPECT_EQ(pixelOf(view, {20, 20}).alpha(), 255);
    view.mode = 1;
    view.backgroundImage = "no-such-image";
    EXPECT_EQ(pixelOf(view, {20, 20}).alpha(), 0);
    view.mode = 0;
    view.backgroundColor = QColor(Qt::green);
    view.cornerRadius = 10;
    EXPECT_EQ(pixelOf(view, {20, 20}), QColor(Qt::green));
    EXPECT_EQ(pixelOf(view, {0, 0}).alpha(), 0);  // outside the rounded corner
    EXPECT_FALSE(view.isDrag);
    view.awakeFromNib();
    EXPECT_TRUE(view.isDrag);
    int actions = 0;
    view.action = [&](QWidget*) { ++actions; };
    // Clicked after awakeFromNib has switched dragging on, which must not swallow the action.
    QTest::mouseClick(&view, Qt::LeftButton);
    EXPECT_EQ(actions, 1);

    FlatView* flat = FlatView::initWithColor(Qt::black);
    flat->resize(30, 30);
    flat->borderColor = QColor(Qt::red);
    EXPECT_EQ(pixelOf(*flat, {15, 15}), QColor(Qt::black));
    EXPECT_EQ(pixelOf(*flat, {0, 15}), QColor(Qt::red));
    // The view was made without a parent, so the test has to delete it.
    delete flat;
}

TEST(Views, ClipImageViewsClipOnlyAnImage) {
    ClipImageView view;
    view.resize(40, 40);
    view.isDark = true;
    // No image: not clipped, the veil covers the whole square.
    EXPECT_GT(pixelOf(view, {1, 1}).alpha(), 0);
    QImage black(10, 10, QImage::Format_ARGB32_Premultiplied);
    black.fill(Qt::black);
    view.setImage(black);
    // The circle has radius 20 around the middle, and this corner pixel lies about 26 away from
    // it.
    EXPECT_EQ(pixelOf(view, {1, 1}).alpha(), 0);  // outside the circle
    const QColor centre = pixelOf(view, {20, 20});
    // 0 * 0.4 + 255 * 0.6 = 153; the tolerance absorbs rounding in the blending.
    EXPECT_NEAR(centre.red(), 153, 2);  // black under a 0.6 white veil
    view.isRound = false;
    EXPECT_GT(pixelOf(view, {1, 1}).alpha(), 0);

    ClickableImageView clickable;
    int clicks = 0;
    clickable.action = [&](QWidget*) { ++clicks; };
    QTest::mouseClick(&clickable, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(Views, AHoverViewTracksTheRectangleItHadWhenTheAreaWasMade) {
    HoverView view;  // made before it has a size: it tracks an empty rectangle
    view.resize(50, 50);
    int entered = 0;
    int downs = 0;
    view.mouseEnteredBlock = [&](QEvent*) { ++entered; };
    view.mouseDownBlock = [&](QEvent*) { ++downs; };
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mouseMove(&view, {10, 10});
    QTest::mouseMove(&view, {20, 20});
    // Both moves were inside the 50 x 50 widget, but the resize did not renew the empty tracked
    // rectangle, so neither counts as entering.
    EXPECT_EQ(entered, 0);
    // Takes the present size as the tracked rectangle; after a resize this call is what makes
    // hovering work.
    view.createTrackingArea();
    EXPECT_EQ(view.trackingArea(), QRect(0, 0, 50, 50));
    QTest::mouseMove(&view, {25, 25});
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered == 1; }, 1000));
    QTest::mouseClick(&view, Qt::LeftButton, {}, {25, 25});
    EXPECT_EQ(downs, 1);
}

TEST(Buttons, HoverImagesFocusBlockAndPressedTints) {
    ZuBaseButton button;
    button.resize(40, 20);
    QPixmap red(8, 8);
    red.fill(Qt::red);
    QPixmap blue(8, 8);
    blue.fill(Qt::blue);
    // Icons are compared by cacheKey below, since QIcon has no equality operator; copies of one
    // icon share the key.
    const QIcon start(red);
    button.setIcon(start);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    // Without hover and normal images the image stays.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The enter event is sent directly, so the result doesn't depend on where the real pointer is.
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.icon().cacheKey(), start.cacheKey());
    const QIcon hover(blue);
    button.setHoverImage(hover);
    button.setNormalImage(start);
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.icon().cacheKey(), hover.cacheKey());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.icon().cacheKey(), start.cacheKey());

    std::vector<bool> focus;
    // Despite its name, this block is called here for a focus change, with true when the button
    // gains the focus.
    button.mouseDownBlock = [&](bool value) { focus.push_back(value); };
    button.setFocusPolicy(Qt::StrongFocus);
    button.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&button));
    // Dropping the focus first makes setFocus a real change even if the button already had it;
    // otherwise no event would follow.
    button.clearFocus();
    button.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !focus.empty(); }, 1000));
    EXPECT_TRUE(focus[0]);

    // The tint depends on the fill: white gets a translucent blue, while the default fill gets a
    // translucent white.
    EXPECT_EQ(ColorTextAndBgRoundButton::highlightTint(Qt::white),
              QColor::fromRgbF(99 / 255.0f, 162 / 255.0f, 239 / 255.0f, 0.2f));
    EXPECT_EQ(ColorTextAndBgRoundButton::highlightTint(ColorTextAndBgRoundButton::defaultFill()),
              QColor::fromRgbF(1, 1, 1, 0.2f));
    ColorTextAndBgRoundButton round("Sign in");
    EXPECT_EQ(round.titleRect({0, 0, 80, 30}), QRect(0, 0, 80, 30));
    // The offset moves the title's rectangle down without changing its size.
    round.offserTextInVertical = 3;
    EXPECT_EQ(round.titleRect({0, 0, 80, 30}), QRect(0, 3, 80, 30));
    round.resize(80, 30);
    EXPECT_EQ(pixelOf(round, {40, 2}), ColorTextAndBgRoundButton::defaultFill());
}

TEST(Buttons, ADropDownButtonPopsItsMenuOnlyWhenEnabledWithAMenu) {
    QWidget window;
    auto* plain = new DropDownButton("plain", &window);
    auto* dropping = new DropDownButton("drop", &window);
    dropping->move(0, 40);
    QMenu menu;
    menu.addAction("Mute");
    dropping->setDropMenu(&menu);
    int clicks = 0;
    // Counts ordinary clicks, to show that opening the menu is not reported as a click as well.
    QObject::connect(dropping, &QPushButton::clicked, [&] { ++clicks; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(plain->usesMenu());  // no menu when it entered its window
    EXPECT_TRUE(dropping->usesMenu());

    dropping->setEnabled(false);
    QTest::mouseClick(dropping, Qt::LeftButton);
    EXPECT_FALSE(menu.isVisible());
    dropping->setEnabled(true);
    QTest::mouseClick(dropping, Qt::LeftButton);
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(clicks, 0);
    // An open pop-up grabs the mouse and keyboard, so it is closed before the test ends.
    menu.hide();
}

TEST(Buttons, ADropDownMenuGetsOneHiddenEmptyTitleItemInFront) {
    QWidget window;
    auto* button = new DropDownButton("drop", &window);
    QMenu menu;
    QAction* mute = menu.addAction("Mute");
    menu.addAction("Notify");
    button->setDropMenu(&menu);
    QMenu empty;
    auto* bare = new DropDownButton("bare", &window);
    bare->move(0, 40);
    bare->setDropMenu(&empty);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (int run = 0; run < 2; ++run) {  // a second pop-up adds nothing more
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(menu.isVisible());
        const QList<QAction*> items = menu.actions();
        // Two choices plus the inserted title make three, on the second run as well.
        ASSERT_EQ(items.size(), 3);
        EXPECT_EQ(items[0]->text(), "");
        EXPECT_FALSE(items[0]->isVisible());  // the title is not offered as a choice
        EXPECT_EQ(items[1], mute);
        EXPECT_TRUE(mute->isVisible());
        QTest::keyClick(&menu, Qt::Key_Down);
        EXPECT_EQ(menu.activeAction(), mute);  // the first choice under the title
        menu.hide();
    }

    // A menu that already starts with an empty title keeps its items; an empty one pops up.
    QMenu titled;
    QAction* given = titled.addAction(QString());
    titled.addAction("Mute");
    // The menu is replaced after the button was shown, and the next click must use the new one.
    button->setDropMenu(&titled);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(titled.actions().size(), 2);
    EXPECT_EQ(titled.actions().first(), given);
    EXPECT_FALSE(given->isVisible());
    titled.hide();
    QTest::mouseClick(bare, Qt::LeftButton);
    EXPECT_TRUE(empty.isVisible());
    // A menu without entries gets no title item either.
    EXPECT_TRUE(empty.actions().isEmpty());
    empty.hide();
}

}  // namespace
}  // namespace quenda::app
