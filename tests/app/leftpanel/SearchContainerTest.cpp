#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>

#include "app/leftpanel/SearchContainerViewController.h"
#include "app/signin/UnconnectedViewController.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "platform/ui/ViewHelper.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// A search page that records what the container asks of it.
class RecordingPage : public ISearchPage {
  public:
    RecordingPage() : view_(new QLabel(QStringLiteral("results"))) {}
    // The same label is returned each time, so tests can compare it by pointer with the
    // container's selected view.
    QWidget* view() override { return view_; }
    void performSearch(const QString& keyword) override { calls.push_back("search " + keyword); }
    void selectPrev() override { calls.push_back("prev"); }
    void selectNext() override { calls.push_back("next"); }
    // The call is recorded first and confirmed only if a test has set a selected character. Return
    // with nothing selected therefore leaves "start" in the record and starts no chat.
    void startSelectedChat() override {
        calls.push_back("start");
        if (selected && onChatConfirmedToStart) {
            onChatConfirmedToStart(selected);
        }
    }
    void setIsVisibleView(bool visible) override { visible_ = visible; }
    bool isVisibleView() const override { return visible_; }
    void reloadTable() override { calls.push_back("reload"); }

    // Calls are kept in order, with the keyword as part of the search entry. Tests clear the list
    // before a step so that they can compare it as a whole, which also catches surplus calls.
    QStringList calls;
    std::shared_ptr<ZuBMBaseCharacter> selected;

  private:
    QWidget* view_;
    bool visible_ = false;
};

// The container owns the page once SetUp has moved it in, so the raw page pointer is valid only as
// long as the container lives. The callbacks capture the fixture and write into its vectors.
class SearchContainer : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        user = std::make_shared<ZuBMUser>();
        SearchContainerParts parts;
        parts.currentUser = [this] { return user; };
        parts.unconnected = std::make_unique<UnconnectedViewController>(nullptr);
        parts.startChat = [this](std::shared_ptr<ZuBMBaseCharacter> c) { started.push_back(c); };
        auto recording = std::make_unique<RecordingPage>();
        // The pointer has to be taken before the move, which leaves the unique_ptr empty.
        page = recording.get();
        parts.searchPage = std::move(recording);
        container = std::make_unique<SearchContainerViewController>(std::move(parts));
        list = new QLabel(QStringLiteral("recent chats"));
        // Adding the list and switching to it makes it the view that the container returns to when
        // the keyword is blank.
        container->addSubview(list);
        container->switchToView(list);
        // Set after the first switch, so a refresh caused by that switch would not show up in the
        // vector.
        container->setRefreshViewBlock([this](QWidget* view) { refreshed.push_back(view); });
        container->resize(260, 500);
        container->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));
    }
    QLineEdit* field() { return container->searchField(); }

    std::shared_ptr<ZuBMUser> user;
    std::unique_ptr<SearchContainerViewController> container;
    RecordingPage* page = nullptr;
    QWidget* list = nullptr;
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> started;
    std::vector<QWidget*> refreshed;
};

TEST_F(SearchContainer, KeywordsShowThePageAndBlanksTheList) {
    // The search keyword is trimmed while the field keeps its blanks, and the text is cut to 30
    // UTF-16 units. In the last row 29 letters, an emoji of two units and a "z" make 32 units; a
    // cut at 30 would split the emoji's surrogate pair, so the text ends at 29.
    const struct {
        QString typed;
        QString field;
        bool listShown;
        const char* search;
    } cases[] = {
        {"  ab\t", "  ab\t", false, "search ab"},
        {QString(40, 'x'), QString(30, 'x'), false, "search xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {" \t  ", " \t  ", true, nullptr},
        {QString(29, 'y') + QString::fromUtf8("\xF0\x9F\x98\x80") + "z", QString(29, 'y'), false,
         "search yyyyyyyyyyyyyyyyyyyyyyyyyyyyy"},
    };
    for (const auto& c : cases) {
        page->calls.clear();
        field()->setText(c.typed);
        EXPECT_EQ(field()->text(), c.field) << c.typed.toStdString();
        QWidget* expected = c.listShown ? list : page->view();
        EXPECT_EQ(container->selectedView(), expected) << c.typed.toStdString();
        EXPECT_EQ(page->isVisibleView(), !c.listShown);
        // Exactly one search is allowed per change, even when the text was cut, and none at all
        // for blanks.
        EXPECT_EQ(page->calls, c.search != nullptr ? QStringList{c.search} : QStringList{});
    }
    EXPECT_EQ(container->lastView(), list);
}

TEST_F(SearchContainer, OneUndoStepPerChange) {
    field()->setText("abc");
    field()->setText(QString(40, 'p'));  // a paste: cut to 30
    ASSERT_EQ(field()->text(), QString(30, 'p'));
    page->calls.clear();
    field()->setFocus();
    // Had the cut been a step of its own, this undo would bring back the 40 letters instead of
    // "abc".
    QTest::keySequence(field(), QKeySequence::Undo);
    EXPECT_EQ(field()->text(), "abc");
    EXPECT_EQ(page->calls, QStringList{"search abc"});  // undo searches again
    // The second undo empties the field, which must bring the list back just as deleting the text
    // would.
    QTest::keySequence(field(), QKeySequence::Undo);
    EXPECT_EQ(field()->text(), "");
    EXPECT_EQ(container->selectedView(), list);
    QTest::keySequence(field(), QKeySequence::Redo);
    EXPECT_EQ(field()->text(), "abc");
}

TEST_F(SearchContainer, KeysClicksAndConfirmedResults) {
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_Down);  // a list is shown: not taken
    EXPECT_TRUE(page->calls.isEmpty());
    field()->setText("ann");
    // Setting the text has already recorded a search, which would otherwise stand in front of the
    // three key calls.
    page->calls.clear();
    QTest::keyClick(field(), Qt::Key_Down);
    QTest::keyClick(field(), Qt::Key_Up);
    QTest::keyClick(field(), Qt::Key_Return);  // nothing selected: nothing opens
    EXPECT_EQ(page->calls, (QStringList{"next", "prev", "start"}));
    // Return clears the undo history even when nothing opens, while the keyword stays in the
    // field.
    EXPECT_EQ(container->undoStack().count(), 0);
    EXPECT_TRUE(started.empty());

    container->switchToView(list);  // the chat tab comes back with the keyword still there
    page->calls.clear();
    // With the list in front, Return does not ask the page to start a chat: it brings the page
    // back and repeats the search for the keyword that is still there.
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(container->selectedView(), page->view());
    EXPECT_EQ(page->calls, QStringList{"search ann"});

    // The selection is dropped first, so the selected text checked below must come from
    // handleMouseDown.
    field()->deselect();
    container->handleMouseDown();
    EXPECT_EQ(field()->selectedText(), "ann");

    auto person = std::make_shared<ZuBMPerson>();
    page->selected = person;
    // Now the whole path runs: the key makes the page start its selection, the page confirms it to
    // the container, and the container passes the person to startChat, empties the field and drops
    // the undo history.
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], person);
    EXPECT_EQ(field()->text(), "");
    EXPECT_EQ(container->undoStack().count(), 0);

    field()->setText("bo");
    container->onChatConfirmedToStart(nullptr);  // the page opened something itself
    EXPECT_EQ(field()->text(), "");
    EXPECT_EQ(container->selectedView(), list);
    EXPECT_FALSE(page->isVisibleView());
}

// The field's clear button shows while the field holds text and goes once it is emptied, by
// whatever road it was emptied.
TEST_F(SearchContainer, TheClearButtonGoesWithTheText) {
    // Each row finds "ann" in the field and must leave it empty, as the next row types into the
    // same field.
    const struct {
        const char* name;
        std::function<void()> empty;
    } cases[] = {
        {"backspace", [this] {
             field()->setFocus();
             // The cursor goes to the end without selecting, so three backspaces remove the three
             // letters one by one.
             field()->end(false);
             for (int i = 0; i < 3; ++i)
                 QTest::keyClick(field(), Qt::Key_Backspace);
         }},
        {"clear button", [this] {
             auto* button = field()->findChild<QToolButton*>();
             // A failed fatal assertion leaves only this lambda; the check for empty text in the
             // loop then stops the test.
             ASSERT_NE(button, nullptr);
             QTest::mouseClick(button, Qt::LeftButton);
         }},
        {"result confirmed", [this] {
             page->selected = std::make_shared<ZuBMPerson>();
             field()->setFocus();
             QTest::keyClick(field(), Qt::Key_Return);
             // Reset so that no later row has a selected character left to confirm.
             page->selected.reset();
         }},
        {"page opened something", [this] { container->onChatConfirmedToStart(nullptr); }},
        {"text set", [this] { container->setSearchFieldText(QString()); }},
    };
    // The button fades, so being visible is not enough. The two conditions are not opposites: at
    // opacity 0.5 neither holds, and each wait lasts until its fade has ended.
    auto shown = [this] {
        auto* button = field()->findChild<QToolButton*>();
        return button != nullptr && button->isVisible() &&
               button->property("opacity").toReal() > 0.99;
    };
    auto gone = [this] {
        auto* button = field()->findChild<QToolButton*>();
        return button == nullptr || !button->isVisible() ||
               button->property("opacity").toReal() < 0.01;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field()->setFocus();
        QTest::keyClicks(field(), QStringLiteral("ann"));
        ASSERT_TRUE(QTest::qWaitFor(shown, 2000));
        c.empty();
        ASSERT_EQ(field()->text(), QString());
        EXPECT_TRUE(QTest::qWaitFor(gone, 2000));
    }
}

// The heights the disconnected banner passes through.
std::vector<int> bannerHeights(SearchContainerViewController& container, int64_t status) {
    std::vector<int> heights;
    // The lambda writes to a local vector, so the connection has to be cut before this function
    // returns. Passing the container as context object is what lets the disconnect below find it.
    // Equal heights in a row are stored once.
    QObject::connect(&container.unconnectedAnimation().animation(),
                     &QVariantAnimation::valueChanged, &container, [&] {
                         const int h = container.unconnectedView()->maximumHeight();
                         if (heights.empty() || heights.back() != h) {
                             heights.push_back(h);
                         }
                     });
    container.onUserCurrentConnectStatusChange(status);
    // The change reaches the banner through the main queue; then its slide runs to its end.
    EXPECT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return container.unconnectedAnimation().animation().state() ==
                   QAbstractAnimation::Stopped;
        },
        2000));
    QObject::disconnect(&container.unconnectedAnimation().animation(), nullptr, &container,
                        nullptr);
    // The final height is added if the signal did not deliver it. The result therefore has at
    // least one entry, even when a status starts no slide, and callers can use back().
    const int last = container.unconnectedView()->maximumHeight();
    if (heights.empty() || heights.back() != last) {
        heights.push_back(last);
    }
    return heights;
}

TEST_F(SearchContainer, TheDisconnectedBannerSlidesOpenAndShut) {
    EXPECT_EQ(container->unconnectedView()->maximumHeight(), 0);
    const auto opening = bannerHeights(*container, 0);
    EXPECT_EQ(opening.back(), 34);
    for (int h : opening) {
        // These are tenths of 34 with the fraction dropped: 3.4 gives 3, 6.8 gives 6, 23.8 gives
        // 23. A late timer may skip some steps, so each height is checked against the set and no
        // full sequence is demanded.
        EXPECT_TRUE(h == 0 || h == 3 || h == 6 || h == 10 || h == 13 || h == 17 || h == 20 ||
                    h == 23 || h == 27 || h == 30 || h == 34)
            << h;
    }
    EXPECT_EQ(container->unconnectedViewController()->descTextField()->text(), "Connection lost.");
    // One refresh is reported, carrying the view in front, which is the list because no keyword
    // was typed.
    EXPECT_EQ(refreshed, std::vector<QWidget*>{list});
    // Status 2 changes the message of the open banner and leaves its height alone; status 3 below
    // shuts it.
    bannerHeights(*container, 2);
    EXPECT_EQ(container->unconnectedView()->maximumHeight(), 34);
    EXPECT_EQ(container->unconnectedViewController()->descTextField()->text(), "Reconnecting…");
    quenda::test::saveScreenshot(container.get(), QStringLiteral("leftpanel_banner_reconnecting"));
    const auto closing = bannerHeights(*container, 3);
    EXPECT_EQ(closing.back(), 0);
    bannerHeights(*container, 7);  // unknown: nothing
    EXPECT_EQ(container->unconnectedView()->maximumHeight(), 0);
}

// The columns of the bar's picture holding the message's orange ink and the link's blue ink.
struct BannerInkColumns {
    // -1 means that no such ink was found, since real columns start at 0.
    int messageFirst = -1, messageLast = -1, linkFirst = -1, linkLast = -1;
};

// Renders the bar and sorts its pixels by the difference between red and blue. Greys, black and
// white have nearly equal channels and count as neither, and a difference of 50 or less, as on
// faint smoothed edges, is ignored. Columns are counted in image pixels, which match widget
// coordinates at a device pixel ratio of 1.
BannerInkColumns bannerInkColumns(QWidget* bar) {
    const QImage image = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    BannerInkColumns ink;
    // The first hit replaces the -1, later ones only stretch the range: columns 12, 9 and 15 give
    // first 9 and last 15.
    const auto widen = [](int& first, int& last, int x) {
        first = first < 0 ? x : std::min(first, x);
        last = std::max(last, x);
    };
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() - c.blue() > 50) {
                widen(ink.messageFirst, ink.messageLast, x);
            } else if (c.blue() - c.red() > 50) {
                widen(ink.linkFirst, ink.linkLast, x);
            }
        }
    }
    return ink;
}

// The disconnected banner at the panel's widths, in both languages: the message and the link
// on one line a space apart, neither cut, the pair centred; a resize of the panel keeps them so.
TEST_F(SearchContainer, TheDisconnectedBannerKeepsMessageAndLinkApartAndWhole) {
    const struct {
        const char* language;
        int width;
        const char* screenshot;
    } cases[] = {
        {"en", 260, "leftpanel_banner_layout_en"},    {"en", 220, nullptr},    {"en", 400, nullptr},
        {"zh_CN", 260, "leftpanel_banner_layout_zh"}, {"zh_CN", 220, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.width));
        // The language has to be in place before the status change, which is when the message
        // checked below is due.
        ASSERT_TRUE(installAppStrings(QString::fromLatin1(c.language)));
        container->resize(c.width, 500);
        container->onUserCurrentConnectStatusChange(0);
        // Measuring waits for the full height and then for queued work, so that no geometry is
        // read in the middle of the slide.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return container->unconnectedView()->maximumHeight() == 34; }, 2000));
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        UnconnectedViewController* bar = container->unconnectedViewController();
        QLabel* message = bar->descTextField();
        QPushButton* link = bar->loginButton();
        ASSERT_NE(message, nullptr);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(message->text(),
                  appStringIn(QString::fromLatin1(c.language),
                              QStringLiteral("searchContainerViewController_DisConnect")));
        QWidget* view = message->parentWidget();
        const int viewWidth = view->width();
        EXPECT_GE(viewWidth, c.width - 2);
        // Each wide enough for its whole text, both inside the bar, on one line.
        EXPECT_GE(message->width(), message->fontMetrics().horizontalAdvance(message->text()));
        EXPECT_GE(link->width(), link->fontMetrics().horizontalAdvance(link->text()));
        EXPECT_GE(message->x(), 0);
        // QRect::right() is x + width - 1, so the last column inside the bar is viewWidth - 1.
        EXPECT_LE(link->geometry().right(), viewWidth - 1);
        EXPECT_EQ(message->y(), 8);
        EXPECT_EQ(link->y(), 8);
        // Labels that touch would differ by 1 here. A difference of 3, such as 100 to 103, leaves
        // two free columns.
        EXPECT_GE(link->x() - message->geometry().right(), 3) << "the link touches the message";
        // The margins are x on the left and viewWidth - 1 - right on the right, equal when x +
        // right is viewWidth - 1. In a bar 260 wide, x 40 and right 219 add up to 259.
        EXPECT_NEAR(message->x() + link->geometry().right(), viewWidth - 1, 2) << "not centred";
        // As drawn: the message's ink ends well before the link's starts.
        const BannerInkColumns ink = bannerInkColumns(view);
        ASSERT_GE(ink.messageFirst, 0) << "no message drawn";
        ASSERT_GE(ink.linkFirst, 0) << "no link drawn";
        EXPECT_GE(ink.linkFirst - ink.messageLast, 4)
            << "message ink to " << ink.messageLast << ", link ink from " << ink.linkFirst;
        EXPECT_GE(ink.messageFirst, message->x());
        EXPECT_LE(ink.linkLast, link->geometry().right());
        if (c.screenshot != nullptr) {
            quenda::test::saveScreenshot(container.get(), QString::fromLatin1(c.screenshot));
        }
        // The panel widened: the pair moves with the middle of the bar.
        container->resize(c.width + 60, 500);
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        // The width is read again because viewWidth dates from before the resize. With 60 more
        // pixels the pair has to move by about 30; left in place, its sum would fall 60 short.
        EXPECT_NEAR(message->x() + link->geometry().right(), view->width() - 1, 2)
            << "the pair stayed where it was";
        // Shut completely before the next row, or that row's wait for 34 would succeed at once on
        // the old banner.
        container->onUserCurrentConnectStatusChange(3);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return container->unconnectedView()->maximumHeight() == 0; }, 2000));
    }
    // The last row left the Chinese strings installed.
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
}

TEST_F(SearchContainer, TheBindDeviceBannerForUnboundOrganisationUsers) {
    // The banner needs both an organisation and a missing authorisation: corp 12 unauthorised
    // opens it to 27, and changing either value closes it.
    const struct {
        bool authed;
        int64_t corp;
        int height;
    } cases[] = {{false, 12, 27}, {true, 12, 0}, {false, 0, 0}};
    for (const auto& c : cases) {
        user->setAuthed(c.authed);
        user->setCorp_id(c.corp);
        container->onStaffInfoRefreshed();
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        EXPECT_EQ(container->unBindDevice()->maximumHeight(), c.height) << c.authed << c.corp;
    }
    // The last row left corp at 0, so the condition is set up again. The user stays unauthorised
    // afterwards, which means that the finish event alone has to close the banner, and it must win
    // over the refresh sent just before it.
    user->setAuthed(false);
    user->setCorp_id(12);
    container->onStaffInfoRefreshed();
    container->onAuth2Finish();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(container->unBindDevice()->maximumHeight(), 0);
}

}  // namespace
}  // namespace quenda::app
