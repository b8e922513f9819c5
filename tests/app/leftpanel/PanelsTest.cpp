/*
 * Drives the left panel's controllers and the chat table as real Qt widgets, with no core behind
 * them, and reads the outcome back from their state. The contacts test sends staff-list events to
 * one panel while changing a user object that it shares with that panel. The header and drop tests
 * need no fixture: they set text or send hand-made drag events and watch what gets through. The
 * chat tests share a fixture that starts three chats in a manager, builds the list over it and
 * records the selection callbacks, so travel, removal and menu checks start from the same state.
 */
#include <gtest/gtest.h>

#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "app/chat/ChatManager.h"
#include "app/leftpanel/FriendListViewController.h"
#include "app/leftpanel/StaffListViewController.h"
#include "app/leftpanel/V2ChatListViewController.h"
#include "app/leftpanel/V2FriendListViewController.h"
#include "app/lists/MemberListViewController.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMUser.h"
#include "tests/app/lists/ListFixtures.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::makeGroup;
using test::makePerson;

// The contacts panel without a core: the staff tab comes with the first staff-list event that
// finds an authorised organisation user, and the bar switches, retitles and says who is in
// front.
TEST(ContactsPanel, TheStaffTabAndItsSwitchBar) {
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    auto user = std::make_shared<ZuBMUser>();
    LeftPanelServices services;
    // The panel is handed the same object the test keeps, so setAuthed and setCorp_id below change
    // what it finds at the next staff-list event.
    services.currentUser = [user] { return user; };
    FriendListViewController panel(services, nullptr, nullptr);
    panel.resize(280, 500);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.headView()->maximumHeight(), 0);
    panel.setIsVisibleView(true);
    EXPECT_TRUE(panel.isVisibleView(panel.contactListController()));

    // The rows share one panel and must run in this order. The first two each lack one half of the
    // condition, the third meets both and opens the header to 27, and the fourth withdraws the
    // authorisation: the header folds back to 0 while the staff controller stays.
    const struct {
        bool authed;
        int64_t corp;
        bool staffTab;
        int header;
    } cases[] = {{false, 5, false, 0}, {true, 0, false, 0}, {true, 5, true, 27}, {false, 5, true, 0}};
    for (const auto& c : cases) {
        user->setAuthed(c.authed);
        user->setCorp_id(c.corp);
        panel.onStaffListLoaded();
        EXPECT_EQ(panel.staffListViewController() != nullptr, c.staffTab) << c.authed << c.corp;
        EXPECT_EQ(panel.headView()->maximumHeight(), c.header) << c.authed << c.corp;
    }
    // With the bar, the list in front is the visible one whatever the panel's own mark.
    StaffHeaderViewController* bar = panel.staffHeader();
    ASSERT_NE(bar, nullptr);
    panel.setIsVisibleView(false);
    EXPECT_TRUE(panel.isVisibleView(panel.contactListController()));
    EXPECT_FALSE(panel.isVisibleView(panel.staffListViewController()));
    // switchMode brings the staff list to the front and the mouse click below goes back to the
    // contacts, so both routes turn the same switch.
    bar->switchMode();
    EXPECT_EQ(bar->currentView(), panel.staffListViewController());
    EXPECT_EQ(bar->modeTitle()->text(), "Organisation");
    EXPECT_TRUE(panel.isVisibleView(panel.staffListViewController()));
    QTest::mouseClick(bar, Qt::LeftButton);
    EXPECT_EQ(bar->currentView(), panel.contactListController());
    EXPECT_EQ(bar->modeTitle()->text(), "Contacts");
    // The table's last row left the user with corp 5 but unauthorised, so this flag alone
    // completes the condition again and the header goes from 0 back to 27.
    user->setAuthed(true);
    panel.onStaffListLoaded();  // a second event: nothing new
    EXPECT_EQ(panel.headView()->maximumHeight(), 27);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(&panel, QStringLiteral("leftpanel_contacts_staff_bar"));
}

// A member panel's header: search mode empties the field and drops its handler until the
// panel connects one again; normal mode shows the title and buttons.
TEST(MemberListHeader, SearchAndNormalModes) {
    MemberListViewController panel;
    int changes = 0;
    QObject::connect(panel.searchField(), &QLineEdit::textChanged, [&] { ++changes; });
    panel.searchField()->setText("old");
    ASSERT_EQ(changes, 1);
    panel.setHeadViewType(1);
    EXPECT_TRUE(panel.searchField()->text().isEmpty());
    EXPECT_FALSE(panel.searchField()->isHidden());
    EXPECT_TRUE(panel.headerTitleLabel()->isHidden());
    EXPECT_TRUE(panel.headerButtonContainerView()->isHidden());
    // The count must stay at 1 through both the clearing above and this new text, so the handler
    // has to be cut off before the field is emptied.
    panel.searchField()->setText("new");
    EXPECT_EQ(changes, 1);  // no handler any more
    panel.setHeadViewType(0);
    EXPECT_TRUE(panel.searchField()->isHidden());
    EXPECT_FALSE(panel.headerTitleLabel()->isHidden());
}

// The recent-chat table refuses dropped files while no handler is set; with one it takes them
// as a copy, never a move, so the file manager keeps the source.
TEST(ChatListDrops, RefusedWithoutAHandlerAndNeverAMove) {
    ZuChatListView table;
    table.resize(200, 200);
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls({QUrl::fromLocalFile("/tmp/report.pdf")});
    // Each call builds a fresh event, because acceptance and drop action are stored in the event
    // itself. It is sent to the viewport, which is where a scroll area receives its drag events.
    const auto enter = [&] {
        QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, mime.get(),
                              Qt::LeftButton, Qt::NoModifier);
        // Move is proposed although copy is allowed too, so a copy action read back must have been
        // chosen while the event was handled.
        event.setDropAction(Qt::MoveAction);
        QCoreApplication::sendEvent(table.viewport(), &event);
        return std::make_pair(event.isAccepted(), event.dropAction());
    };
    EXPECT_FALSE(enter().first);
    QStringList dropped;
    table.dragDropDelegate = [&](const QStringList& paths, QPoint) { dropped = paths; };
    const auto [accepted, action] = enter();
    EXPECT_TRUE(accepted);
    EXPECT_EQ(action, Qt::CopyAction);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                    Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(table.viewport(), &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    // The file URL reaches the handler as a plain local path.
    EXPECT_EQ(dropped, QStringList{"/tmp/report.pdf"});
    auto text = std::make_unique<QMimeData>();
    text->setText("not a file");
    // This handler fails the test when called: a drop without file URLs has to be turned down
    // before the handler, even though one is set.
    table.dragDropDelegate = [&](const QStringList&, QPoint) { ADD_FAILURE(); };
    QDropEvent textDrop(QPointF(10, 10), Qt::CopyAction, text.get(), Qt::LeftButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(table.viewport(), &textDrop);
    EXPECT_FALSE(textDrop.isAccepted());
}

// The recent-chat list over a chat manager without a core: keyboard travel stops at both ends,
// removal of the selected chat clears the selection first.
class ChatListTravel : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        manager = ChatManager::create();
        for (int i = 0; i < 3; ++i) {
            auto context = std::make_shared<ChatUIContext>(makePerson(100 + i, "P" + std::to_string(i)));
            manager->session()->startChat(context, false);
        }
        list = std::make_unique<V2ChatListViewController>(manager, LeftPanelServices{},
                                                          ContactMenuActions{});
        // Installed before the list is shown, so selection changes during set-up are recorded as
        // well. A test that looks at the first entry has to clear the vector beforehand.
        list->setChatSelectionChangeBlock([this](ChatUIContextPtr chat) { selected.push_back(chat); });
        list->resize(280, 400);
        list->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
        // The rows have to be in place before a test body selects anything, hence the refresh and
        // the pass over pending events.
        list->refreshChatList();
        QCoreApplication::processEvents();
    }
    // -1 stands for no selection and cannot be mistaken for a chat here, as the fixture's uids run
    // from 100 to 102.
    int64_t selectedUid() const {
        return list->selectedItem() ? list->selectedItem()->uid() : -1;
    }

    std::shared_ptr<ChatManager> manager;
    std::unique_ptr<V2ChatListViewController> list;
    std::vector<ChatUIContextPtr> selected;
};

TEST_F(ChatListTravel, TravelWithoutWrapAround) {
    // The order is taken from the session, not assumed from the order of creation, so the expected
    // uids follow however the session sorts its chats.
    const auto chats = manager->session()->chatList();
    ASSERT_EQ(chats.size(), 3u);
    const int64_t first = chats.front()->uid();
    const int64_t last = chats.back()->uid();
    // The selection carries over from row to row. With nothing selected, a null chat picks the
    // first one; repeated, it changes nothing. Going up from index 0 stays on the first, going
    // down from 0 reaches index 1. Going down from index 2 has no target, so the selection stays
    // on index 1 and does not jump to the end; going down from 1 then reaches the last.
    const struct {
        int from;  // -1: no chat given
        int32_t direction;
        int64_t expected;
    } steps[] = {{-1, 1, first}, {-1, 1, first} /* something selected: nothing */,
                 {0, -1, first}, {0, 1, chats[1]->uid()}, {2, 1, chats[1]->uid()},
                 {1, 1, last}};
    for (const auto& s : steps) {
        list->selectNextChat(s.from < 0 ? nullptr : chats[static_cast<size_t>(s.from)], s.direction);
        EXPECT_EQ(selectedUid(), s.expected) << s.from << "/" << s.direction;
    }
    // Removing the selected chat tells the window "nothing selected" first.
    selected.clear();
    // The callback is awaited, not expected at once. Its first entry must be null, and the session
    // goes from three chats to two.
    list->removeChat(list->selectedItem());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selected.empty(); }, 5000));
    EXPECT_EQ(selected.front(), nullptr);
    EXPECT_EQ(manager->session()->chatList().size(), 2u);
}

TEST_F(ChatListTravel, TheMenuPinsPersonsAndHidesWhatTheListDoesNotOffer) {
    const auto chats = manager->session()->chatList();
    // This group is never started in the session; the menu is updated straight from the item built
    // around it.
    auto group = std::make_shared<ChatUIContext>(makeGroup(900, "G", 1));
    const struct {
        ChatUIContextPtr chat;
        bool pinShown;
    } cases[] = {{chats[0], true}, {group, false}};
    // One menu serves both items, so the pin entry shown for the person has to be hidden again for
    // the group.
    for (const auto& c : cases) {
        list->menuController().updateContextMenuForItem(chatItem(c.chat));
        EXPECT_EQ(list->menuController().itemWithTag(ContactListMenuController::SessionStick)->isVisible(),
                  c.pinShown);
        EXPECT_TRUE(list->menuController().itemWithTag(ContactListMenuController::ConversationRemove)->isVisible());
        EXPECT_FALSE(list->menuController().itemWithTag(ContactListMenuController::TopicQuit)->isVisible());
        EXPECT_FALSE(list->menuController().itemWithTag(ContactListMenuController::SendMail)->isVisible());
    }
    EXPECT_EQ(list->menuController().itemWithTag(ContactListMenuController::SessionStick)->text(),
              "Pin chat");
}

}  // namespace
}  // namespace quenda::app
