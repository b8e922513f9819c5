// The notify box on real widgets (offscreen): the box over a store in memory, its cards with
// their layout, clicks and enabled state, and the split button; screenshots of both boxes and of
// the open split menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QPainter>
#include <QTextBrowser>

#include "app/notifybox/ComposeButton.h"
#include "app/notifybox/NotifyBoxTableCellView.h"
#include "app/notifybox/NotifyBoxViewController.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/FlatView.h"
#include "runtime/events/EventPort.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/StringTable.h"
#include "tests/app/notifybox/NotifyBoxFixture.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app::test {
namespace {

// The group the box rows refer to; SetUp stores it and also makes the signed-in account a member
// of it.
constexpr int64_t kViewGroup = 300001;

// Looks the text up at the moment of the call, so it must run after the strings are installed.
// Expected texts then follow the string table instead of repeating its wording.
QString viewTr(const char* key) {
    return ui::localized(QString::fromLatin1(key));
}

// Fixture with a real notify box over a store in memory. SetUp fills the store but loads no box:
// each test first calls `updateType` to choose the friend or the group box.
class BoxViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        service = std::make_shared<MemoryNotifyBoxService>();
        actions = std::make_shared<NotifyBoxActions>();
        // The actions only record that they were asked for, so a test can tell that the box
        // reached outside itself without opening any other window.
        actions->refreshRecentChats = [this] { ++chatListRefreshes; };
        actions->showPersonInfoWindow = [this](std::shared_ptr<ZuBMPerson> p) {
            opened.push_back(p->uid());
        };
        service->persons[20002] = makePerson(20002, "Ann", 2);
        service->groups[kViewGroup] = makeGroup(kViewGroup, "Cats");
        service->myGroups.insert(kViewGroup);
        // All rows are dated from this one reading, which fixes their order: f1 is a minute old,
        // f2 an hour, f3 three days.
        const double now = Date::now().timeIntervalSince1970;
        service->addRow(boxRow("f1", 100, 20001, {{"nameDict", {{"20001", "Stray"}}}}, 0,
                               std::string("<a href='file:///etc'>x</a>"), now - 60));
        service->addRow(boxRow("f2", 101, 20002, {}, 1, std::nullopt, now - 3600));
        service->addRow(boxRow("f3", 100, 20004, {}, 2, std::nullopt, now - 86400 * 3));
        // Status 500 marks an ignored entry. It is the newest of the friend rows, so it would come
        // first if the box failed to leave it out.
        service->addRow(boxRow("f4", 100, 20005, {}, 500, std::nullopt, now));
        service->addRow(boxRow(
            "g1", 200, 101,
            {{"groupId", kViewGroup}, {"applicantId", 20001}, {"applicantDisplayName", "Stray"}}, 0,
            std::string("Cat lover"), now - 30));
        service->addRow(boxRow("g2", 225, 101, {{"groupId", kViewGroup}, {"memberIdList", {20002}}},
                               0, std::nullopt, now - 7200));
        // Status 3 on a transfer request is shown as expired. At 9000 seconds this is the oldest
        // group row and so the third card.
        service->addRow(boxRow("g3", 230, 101, {{"groupId", kViewGroup}, {"ownerId", 20002}}, 3,
                               std::nullopt, now - 9000));
        box = std::make_unique<NotifyBoxViewController>(NotifyBoxContext{service, actions});
        box->resize(520, 640);
        box->show();
        // Clicks and geometry are meaningful only once the window is exposed, so the tests must
        // not start earlier.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    }
    // Handles pending events first, so that queued reloads and layouts are done before the card is
    // looked up. The result may be null, and callers check it before use.
    NotifyBoxTableCellView* cell(int row) {
        QApplication::processEvents();
        return box->cellAt(row);
    }

    std::shared_ptr<MemoryNotifyBoxService> service;
    std::shared_ptr<NotifyBoxActions> actions;
    std::unique_ptr<NotifyBoxViewController> box;
    int chatListRefreshes = 0;
    std::vector<int64_t> opened;
};

TEST_F(BoxViewTest, TheFriendBoxListsItsCardsNewestFirst) {
    box->updateType(ZUBMChatType::FriendNotifyBox);
    EXPECT_EQ(box->titleLabel()->text(),
              viewTr("chatListNotifyCellViewRefreshLogic_ContactsVerifyMsg"));
    const auto rows = box->dataSource()->data();
    ASSERT_EQ(rows.size(), 3u);  // the ignored one is not listed
    EXPECT_EQ(rows[0]->uuid, QStringLiteral("f1"));
    EXPECT_EQ(rows[2]->uuid, QStringLiteral("f3"));
    // Row 0 has a note below its sentence and needs 140 points; row 1 has none and takes 110.
    EXPECT_EQ(box->dataSource()->heightOfRow(0), 140);
    EXPECT_EQ(box->dataSource()->heightOfRow(1), 110);
    EXPECT_TRUE(box->deleteButton()->isEnabled());

    auto* first = cell(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->height(), 140);
    // Status 0 means the request is still open, so the card offers the split button. `isVisibleTo`
    // asks about the card itself and does not depend on whether the card is scrolled into view.
    EXPECT_TRUE(first->dropdownButton()->isVisibleTo(first));
    EXPECT_TRUE(first->bottomTextField()->isVisibleTo(first));
    // The note shows as typed, never as a link.
    EXPECT_EQ(first->bottomTextField()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(first->bottomTextField()->text().contains(QStringLiteral("<a href='file:///etc'>x</a>")));
    // Person 20001 is not in the store, so the name Stray can only come from the row's own
    // `nameDict`.
    EXPECT_EQ(first->linkTextField()->toPlainText(),
              viewTr("boxConverForFriendAdd_FriendWillAdd").arg(QStringLiteral("Stray")));
    EXPECT_EQ(first->dropdownButton()->menu()->actions().size(), 3);
    // A click on the name opens the person's card, not the desktop.
    ASSERT_TRUE(clickLink(first->linkTextField(), QStringLiteral("Stray")));
    EXPECT_EQ(opened, std::vector<int64_t>{20001});

    // The answered request, status 1: a chat button takes the place of the split button.
    auto* second = cell(1);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->button1()->isVisibleTo(second));
    EXPECT_EQ(second->button1()->text(), viewTr("ConvertHelper_Conversation"));
    // The sentence ends 3 points before the chat button.
    EXPECT_EQ(second->linkTextField()->geometry().right() + 1, second->button1()->x() - 3);
    // Status 2 leaves nothing to press; a text on the right shows the outcome, and the sentence
    // ends at the same distance from it. The + 1 is there because `QRect::right` is the last
    // column inside the rectangle, not the edge after it.
    auto* third = cell(2);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(third->rightTextField()->isVisibleTo(third));
    EXPECT_EQ(third->linkTextField()->geometry().right() + 1, third->rightTextField()->x() - 3);
    quenda::test::saveScreenshot(box.get(), QStringLiteral("notifybox_friends"));
}

TEST_F(BoxViewTest, TheGroupBoxAndItsSplitMenu) {
    box->updateType(ZUBMChatType::GroupNotifyBox);
    EXPECT_EQ(box->titleLabel()->text(),
              viewTr("chatListNotifyCellViewRefreshLogic_GroupVerifyMsg"));
    ASSERT_EQ(box->dataSource()->data().size(), 3u);
    auto* join = cell(0);
    ASSERT_NE(join, nullptr);
    EXPECT_TRUE(join->dropdownButton()->isVisibleTo(join));
    auto* expired = cell(2);
    ASSERT_NE(expired, nullptr);
    EXPECT_EQ(expired->rightTextField()->text(), viewTr("boxConverterForGroupTransfer_Expired"));
    quenda::test::saveScreenshot(box.get(), QStringLiteral("notifybox_groups"));

    // The split menu opens 5 points below the button's bottom-left corner.
    ComposeButton* split = join->dropdownButton();
    // The right part of the split button opens the menu, while the left part answers at once, so
    // the click must go to the right part.
    QTest::mouseClick(split->buttonRight(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return split->menu()->isVisible(); }, 3000));
    EXPECT_EQ(split->menu()->pos(), split->mapToGlobal(QPoint(0, split->height() + 5)));
    // One picture of the box with the menu over it.
    QImage shot = box->grab().toImage();
    {
        // The inner block ends the painter before the image is used again; an image should not be
        // read while a painter is still active on it.
        QPainter p(&shot);
        // The menu is a window of its own, so its position is in screen coordinates and has to be
        // mapped into the box before it is drawn there.
        const QPoint at = box->mapFromGlobal(split->menu()->pos());
        p.drawPixmap(at, split->menu()->grab());
    }
    QLabel picture;
    picture.setPixmap(QPixmap::fromImage(shot));
    // The grabbed image is measured in device pixels. Dividing by the ratio keeps the picture at
    // the box's size on a scaled display.
    picture.resize(shot.size() / shot.devicePixelRatio());
    quenda::test::saveScreenshot(&picture, QStringLiteral("notifybox_split_menu"));
    split->menu()->close();

    // Ignore from the menu: stored 500, the box reloads without it and the chat list is told.
    split->menu()->actions().at(2)->trigger();
    // The reload happens after the trigger returns, hence the wait: three group rows become two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->dataSource()->data().size() == 2; }, 3000));
    EXPECT_EQ(service->row("g1")->boxStatus, 500);
    EXPECT_EQ(chatListRefreshes, 1);
    // Ignoring changes the stored status but sends no answer to the request.
    EXPECT_TRUE(service->answers().empty());
}

TEST_F(BoxViewTest, OfflineTheBoxIgnoresClicksAndOnlineItWorksAgain) {
    // Signed out before the box is loaded, so the first load already has to come up disabled; no
    // status event is involved yet.
    service->login = false;
    box->updateType(ZUBMChatType::FriendNotifyBox);
    EXPECT_FALSE(box->boxTableView()->isEnabled());
    EXPECT_FALSE(box->deleteButton()->isEnabled());
    auto* first = cell(0);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->enabledState());
    EXPECT_TRUE(first->onLinkClicked(QStringLiteral("zu://cid=20001")));  // consumed
    EXPECT_TRUE(opened.empty());
    // The click is followed by a wait for background work, so that an answer sent late would still
    // be caught by the check after it.
    QTest::mouseClick(first->dropdownButton()->buttonLeft(), Qt::LeftButton);
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_TRUE(service->answers().empty());

    // Any status but 5 enables the box again.
    service->login = true;
    service->fireStatus(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->boxTableView()->isEnabled(); }, 3000));
    EXPECT_TRUE(box->deleteButton()->isEnabled());
    EXPECT_TRUE(cell(0)->enabledState());
    // The sign-in flag stays true here, so it is the status value 5 alone that turns the box off.
    service->fireStatus(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box->boxTableView()->isEnabled(); }, 3000));
}

// The status reaches the box whatever integer type the core stored it as: offline (5) turns the
// box off, any other status on again.
TEST_F(BoxViewTest, TheStatusReachesTheBoxWhateverItsIntegerType) {
    box->updateType(ZUBMChatType::FriendNotifyBox);
    ASSERT_TRUE(box->boxTableView()->isEnabled());
    // A `std::any` is read back only under the exact type it was stored as, so code that tries a
    // single integer type would miss the other rows.
    const struct {
        const char* type;
        std::any offline;
        std::any online;
    } cases[] = {
        {"int64_t", int64_t{5}, int64_t{1}},
        {"int32_t", int32_t{5}, int32_t{1}},
        {"uint32_t", uint32_t{5}, uint32_t{1}},
        {"int16_t", int16_t{5}, int16_t{1}},
        {"uint64_t", uint64_t{5}, uint64_t{1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // The box starts enabled and each round ends enabled, so both waits see a real change and
        // no round passes on the state left by the one before.
        service->fireStatusAs(c.offline);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box->boxTableView()->isEnabled(); }, 3000));
        service->fireStatusAs(c.online);
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->boxTableView()->isEnabled(); }, 3000));
    }
}

TEST_F(BoxViewTest, DeleteAllAsksFirst) {
    box->updateType(ZUBMChatType::FriendNotifyBox);
    // `updateType` with another kind keeps the kind and reloads it.
    box->updateType(static_cast<ZUBMChatType>(7));
    EXPECT_EQ(box->boxType(), ZUBMChatType::FriendNotifyBox);
    EXPECT_EQ(box->dataSource()->data().size(), 3u);

    // Cancel comes first, because after OK there would be nothing left to refuse: the first round
    // must keep the 3 rows, the second must leave none.
    for (bool confirm : {false, true}) {
        box->onDeleteClick();
        QMessageBox* alert = box->confirmation();
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alert->isVisible(); }, 3000));
        EXPECT_EQ(alert->text(), viewTr("notifyBoxViewController_DeleteAllTip"));
        // The button is found by its text in the interface's language, so the labels are checked
        // along with what they do.
        QAbstractButton* button = nullptr;
        for (QAbstractButton* b : alert->buttons()) {
            if (b->text() == viewTr(confirm ? "global_OK" : "global_Cancel"))
                button = b;
        }
        ASSERT_NE(button, nullptr);
        button->click();
        ASSERT_TRUE(quenda::test::waitForBackgroundWork());
        EXPECT_EQ(box->dataSource()->data().size(), confirm ? 0u : 3u);
    }
    // With the list empty there is nothing to delete, so the button turns itself off.
    EXPECT_FALSE(box->deleteButton()->isEnabled());
    // The group box keeps its messages.
    EXPECT_EQ(service->queryBoxMessages(ZUBMChatType::GroupNotifyBox).size(), 3u);
}

TEST_F(BoxViewTest, ANewMessageOfTheKindReloadsAndOneOfTheOtherDoesNot) {
    box->updateType(ZUBMChatType::FriendNotifyBox);
    // Dated five seconds ahead, so that it sorts above f1 once the box reads the store again.
    // Adding a row does not by itself tell the box anything.
    service->addRow(boxRow("f9", 100, 20009, {}, 0, std::nullopt, Date::now().timeIntervalSince1970 + 5));
    service->addRow(boxRow("g9", 210, 101, {{"groupId", kViewGroup}, {"memberId", 20002}}));
    NotificationCenter::defaultCenter().post(kNotifyBoxStoredNotification, nullptr,
                                             {{"box", int32_t{5}}});
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    // f9 is already in the store, so a reload would show 4 rows. Still seeing 3 proves that the
    // message for box 5 was ignored.
    EXPECT_EQ(box->dataSource()->data().size(), 3u);
    NotificationCenter::defaultCenter().post(kNotifyBoxStoredNotification, nullptr,
                                             {{"box", int32_t{6}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->dataSource()->data().size() == 4; }, 3000));
    EXPECT_EQ(box->dataSource()->data().front()->uuid, QStringLiteral("f9"));

    // The core's box-change event: a message of the kind reloads; a person whose card was read
    // reloads the box when an entry names that person, and only then.
    service->addRow(boxRow("f10", 100, 20010, {}, 0, std::nullopt, Date::now().timeIntervalSince1970 + 9));
    auto friendMessage = std::make_shared<ZuBMMessage>();
    friendMessage->setChatType(ZUBMChatType::FriendNotifyBox);
    service->fireBoxChange(ZuBMMessagePtr(friendMessage));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->dataSource()->data().size() == 5; }, 3000));
    // The person is renamed in the store, but the cards hold sentences already composed, so the
    // new name appears only after a reload.
    service->persons[20002]->setNickName(std::string("Ann Renamed"));
    service->fireBoxChange(std::shared_ptr<ZuBMBaseCharacter>(makePerson(30000, "nobody")));
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    // Reads the box's rows afresh at each call, so it serves both as a single check and as a
    // condition to wait for.
    const auto named = [&] {
        for (const auto& row : box->dataSource()->data())
            if (row->linkText.contains(QStringLiteral("Ann Renamed")))
                return true;
        return false;
    };
    EXPECT_FALSE(named());
    // Person 20002 is named by f2, so this event, unlike the one for 30000, has to reload the box.
    service->fireBoxChange(std::shared_ptr<ZuBMBaseCharacter>(service->persons[20002]));
    ASSERT_TRUE(QTest::qWaitFor(named, 3000));
}

TEST(NotifyBoxCell, ItsLayoutIsWorkedOutOnlyWhenTheEntryChangesKind) {
    NotifyBoxTableCellView cell;
    cell.resize(480, 110);
    // The sentence mixes a zu: link with typed markup: the link and its `&amp;` are resolved,
    // while the bold tags stay visible as text.
    auto plain = std::make_shared<NotifyCellData>();
    plain->linkText = QStringLiteral("<a href=\"zu://cid=1\">A&amp;B</a> said <b>hi</b>");
    plain->dateText = QStringLiteral("today");
    cell.setCellContextData(plain);
    EXPECT_EQ(cell.layoutCount(), 1);
    EXPECT_EQ(cell.linkTextField()->toPlainText(), QStringLiteral("A&B said <b>hi</b>"));
    // The sentence reaches 20 points inside the card.
    EXPECT_EQ(cell.linkTextField()->geometry().right() + 1, cell.box()->width() - 20);
    // A separate object with equal contents: the layout count must not depend on whether it is the
    // same pointer.
    auto same = std::make_shared<NotifyCellData>(*plain);
    cell.setCellContextData(same);
    EXPECT_EQ(cell.layoutCount(), 1);
    // Setting the two blocks makes both buttons appear, which is a different kind of card, so the
    // layout is worked out a second time. From the right the order is button 1, 5 points, button
    // 2, 3 points, sentence.
    auto buttons = std::make_shared<NotifyCellData>(*plain);
    buttons->button1Block = [] {};
    buttons->button2Block = [] {};
    cell.setCellContextData(buttons);
    EXPECT_EQ(cell.layoutCount(), 2);
    EXPECT_EQ(cell.button2()->geometry().right() + 1, cell.button1()->x() - 5);
    EXPECT_EQ(cell.linkTextField()->geometry().right() + 1, cell.button2()->x() - 3);
    // No data: every optional part hidden, the entry kept.
    cell.setCellContextData(nullptr);
    EXPECT_FALSE(cell.button1()->isVisibleTo(&cell));
    EXPECT_TRUE(cell.linkTextField()->toPlainText().isEmpty());
    EXPECT_EQ(cell.cellContextData(), buttons);
    // Without a link block a click is not consumed, and nothing opens it elsewhere.
    cell.setEnabledState(true);
    EXPECT_FALSE(cell.onLinkClicked(QStringLiteral("zu://cid=1")));
}

// The numbers in `chosen` are menu positions from 0; the left part stands for position 0.
TEST(ComposeButton, ReportsTheChosenIndexOnlyWhileEnabled) {
    ComposeButton button;
    button.resize(68, 25);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    std::vector<int32_t> chosen;
    EXPECT_EQ(button.buttonLeft()->text(), ui::localized(QStringLiteral("boxConverForFriendAdd_Agree")));
    button.setupMenu({}, [&](int32_t i) { chosen.push_back(i); });
    EXPECT_TRUE(button.menu()->actions().isEmpty());
    button.onButtonLeftClick();
    EXPECT_TRUE(chosen.empty());  // disabled after construction
    button.setButtonEnabled(true);
    button.onButtonLeftClick();
    // Setting the menu up again replaces the entries, and the first one becomes the label of the
    // left part.
    button.setupMenu({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                     [&](int32_t i) { chosen.push_back(i); });
    EXPECT_EQ(button.buttonLeft()->text(), QStringLiteral("A"));
    EXPECT_EQ(button.buttonRight()->width(), 18);
    button.menu()->actions().at(2)->trigger();
    button.onButtonLeftClick();
    button.setButtonEnabled(false);
    button.menu()->actions().at(1)->trigger();
    // The first 0 is the left click with an empty menu, 2 is the entry C, and the last 0 is the
    // left click on A. The click before enabling and the entry triggered after disabling report
    // nothing.
    EXPECT_EQ(chosen, (std::vector<int32_t>{0, 2, 0}));
}

}  // namespace
}  // namespace quenda::app::test
