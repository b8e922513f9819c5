#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/leftpanel/FriendListViewController.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/leftpanel/SearchContainerViewController.h"
#include "app/leftpanel/V2ChatListViewController.h"
#include "app/leftpanel/V2FriendListViewController.h"
#include "app/leftpanel/V2TopicGroupListViewController.h"
#include "app/lists/ContactListRowView.h"
#include "app/lists/ListItems.h"
#include "app/lists/TeamTopicGroupContext.h"
#include "app/lists/TeamUIContext.h"
#include "app/toolkit/TableRowViews.h"
#include "model/entity/ZuBMConversation.h"
#include "model/persons/PersonManager.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/shell/WindowSlots.h"
#include "peer/MessageAnswers.h"
#include "peer/ProtocolAnswers.h"
#include "peer/SeedAnswers.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

// The left panel as the chat window makes it, on the real core signed in against the test
// peer with a seeded directory (friends in teams, groups, discussion groups).
class LeftPanelPeerTest : public test::ChatPeerFixture {
  protected:
    void seed() {
        peer::SeedPlan plan;
        plan.owner = kDemoUid;
        plan.friends = 24;
        plan.teams = 3;
        plan.groups = 2;
        plan.topics = 2;
        seeded = peer::seedDirectory(wire, plan);
    }
    LeftPanelViewController* makePanel(const std::shared_ptr<ChatManager>& manager) {
        installLeftPanel();
        ChatSlotDeps deps{manager, facade.sessionServices(), nullptr};
        made = ChatWindowSlots::shared().leftPanel(deps);
        auto* panel = static_cast<LeftPanelViewController*>(made.get());
        panel->resize(280, 640);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
        return panel;
    }
    static ContactListRowView* rowView(QTableView* table, int row) {
        auto* views = TableRowViews::of(table);
        return views != nullptr ? dynamic_cast<ContactListRowView*>(views->viewAtRow(row))
                                : nullptr;
    }
    void TearDown() override {
        made.reset();
        test::ChatPeerFixture::TearDown();
    }

    peer::SeedResult seeded;
    std::unique_ptr<ILeftPanel> made;
};

TEST_F(LeftPanelPeerTest, RecentChatsFriendsAndGroupsFromTheCore) {
    seed();
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    LeftPanelViewController* panel = makePanel(manager);

    // Recent chats: a message from demo2 lists its chat with the text and one unread.
    panel->switchToChatList();
    EXPECT_TRUE(panel->chatList()->isVisibleView());
    peer::injectPeerMessage(wire, kFriendUid, kDemoUid, "<msg><text c=\"明天上午十点开会\"/></msg>");
    QTableView* chats = panel->chatList()->tableView();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->chatList()->refreshChatList();
            for (int row = 0; row < chats->model()->rowCount(); ++row) {
                auto* view = rowView(chats, row);
                if (view != nullptr && view->descLabel()->text().contains("明天上午十点开会") &&
                    view->messageCountLabel()->text() == "1") {
                    return true;
                }
            }
            return false;
        },
        kWait))
        << "demo2's chat never showed its message";
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_recent_chats"));

    // A click opens it and reports it read to the server.
    std::vector<ChatUIContextPtr> opened;
    panel->chatlistViewController().setChatSelectionChangeBlock(
        [&](ChatUIContextPtr chat) { opened.push_back(chat); });
    QTest::mouseClick(chats->viewport(), Qt::LeftButton, {},
                      chats->visualRect(chats->model()->index(0, 0)).center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->uid(), kFriendUid);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return peer::peerReadPosition(wire, kDemoUid, 1, kFriendUid) > 0 ||
                     peer::peerRequestCount(wire, "msg_read") > 0 ||
                     peer::peerRequestCount(wire, "read_ack") > 0; },
        kWait));

    // Pin from the menu: the server hears "set_vip" and the row shows the pin mark.
    V2ChatListViewController* list = panel->chatList();
    ChatUIContextPtr bee = opened[0];
    list->menuController().currentData = chatItem(bee);
    list->menuController().updateContextMenuForItem(list->menuController().currentData);
    QAction* pin = list->menuController().itemWithTag(ContactListMenuController::SessionStick);
    ASSERT_TRUE(pin->isVisible());
    EXPECT_EQ(pin->text(), "Pin chat");
    list->menuController().menuItemOnClick(pin);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const bool told = wire.withFamily<peer::PeerProtocolState>([](auto& state) {
                return std::any_of(state.requests.begin(), state.requests.end(),
                                   [](const std::string& r) {
                                       return r.find("set_vip") != std::string::npos;
                                   });
            });
            list->refreshChatList();
            auto* view = rowView(chats, 0);
            return told && view != nullptr && view->stickImageName() == "chatTop";
        },
        kWait))
        << "the pin never reached the server and the row";
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_recent_chats_pinned"));
    list->menuController().updateContextMenuForItem(chatItem(bee));
    EXPECT_EQ(pin->text(), "Unpin chat");

    // The hover close button removes the chat.
    auto* row = dynamic_cast<ChatListRowView*>(rowView(chats, 0));
    ASSERT_NE(row, nullptr);
    list->tableAdapter().itemOperationForView(row->closeChatButton(), ChatTableAdapter::kCloseOperation);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto remaining = manager->session()->chatList();
            return std::none_of(remaining.begin(), remaining.end(),
                                [](const ChatUIContextPtr& c) { return c->uid() == kFriendUid; });
        },
        kWait));

    // Contacts: the seeded teams, each with its online and total counts.
    panel->switchToFriendList();
    EXPECT_FALSE(panel->chatList()->isVisibleView());
    EXPECT_TRUE(panel->friendList()->isVisibleView());
    V2FriendListViewController* friends = panel->friendList()->contactListController();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->friendList()->refreshFriendList();
            QTest::qWait(50);
            size_t members = 0;
            for (const auto& section : *friends->tableAdapter().sectionList()) {
                members += section->members().size();
            }
            return members >= seeded.friends.size() + 1;
        },
        kWait))
        << "the seeded friends never showed";
    for (const auto& section : *friends->tableAdapter().sectionList()) {
        section->setIsCollapsed(false);
    }
    friends->tableAdapter().reloadData();
    QTest::qWait(50);
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_contacts"));

    // Groups: discussion groups first, then groups; collapse states survive a switch.
    panel->switchToGroupList();
    V2TopicGroupListViewController* groups = panel->groupList();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->groupList()->refreshTopicGroupList();
            QTest::qWait(50);
            const auto sections = groups->tableAdapter().sectionList();
            return sections->size() == 2 && (*sections)[1]->members().size() >= 2;
        },
        kWait));
    groups->tableAdapter().sectionHeaderOnClick(groups->tableView(), 1);
    panel->switchToChatList();
    panel->switchToGroupList();
    EXPECT_TRUE(groups->isSectionExpanded(1));
    EXPECT_FALSE(groups->isSectionExpanded(0));
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_groups"));

    // The menu of a group row.
    QTableView* table = groups->tableView();
    const QPoint groupRow = table->visualRect(table->model()->index(2, 0)).center();
    QTest::mousePress(table->viewport(), Qt::RightButton, {}, groupRow);
    QTest::mouseRelease(table->viewport(), Qt::RightButton, {}, groupRow);
    groups->menuController().menu()->popup(table->viewport()->mapToGlobal(groupRow));
    QTest::qWait(100);
    EXPECT_TRUE(groups->menuController().currentData != nullptr);
    quenda::test::saveScreenshot(groups->menuController().menu(), QStringLiteral("leftpanel_group_menu"));
    groups->menuController().menu()->close();

    // The search field: a keyword shows the search page, blanks the list again.
    panel->searchContainerViewController()->searchField()->setText(QStringLiteral("王"));
    EXPECT_NE(panel->searchContainerViewController()->selectedView(), groups);
    panel->searchContainerViewController()->searchField()->setText(QStringLiteral("  "));
    EXPECT_EQ(panel->searchContainerViewController()->selectedView(), groups);
}

// Stopping the peer opens the disconnected banner (34 high) with the relogin link; a peer on
// the same port again closes it once the core is back.
TEST_F(LeftPanelPeerTest, TheBannerFollowsTheConnection) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    LeftPanelViewController* panel = makePanel(manager);
    panel->switchToChatList();
    SearchContainerViewController* search = panel->searchContainerViewController();
    EXPECT_EQ(search->unconnectedView()->maximumHeight(), 0);
    const uint16_t port = wire.port();
    wire.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->unconnectedView()->maximumHeight() == 34; },
                                kWait))
        << "the banner never opened";
    QTest::qWait(50);
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_banner_disconnected"));
    ASSERT_TRUE(wire.start(port));
    EXPECT_TRUE(QTest::qWaitFor([&] { return search->unconnectedView()->maximumHeight() == 0; },
                                60000))
        << "the banner never closed";
}

// The team section of a friend list by team id, or null.
std::shared_ptr<TeamUIContext> teamSection(V2FriendListViewController& list, int64_t teamId) {
    return list.getTeamContextByTeamId(teamId);
}

TEST_F(LeftPanelPeerTest, PresenceNoticesRebuildATeamOrRedrawOneRow) {
    peer::PeerLoginScript accounts;
    accounts.accounts = {{"demo", std::to_string(kDemoUid)}, {"demo2", std::to_string(kFriendUid)}};
    wire.setLoginScript(accounts);
    seed();
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    LeftPanelViewController* panel = makePanel(manager);
    panel->switchToFriendList();
    V2FriendListViewController* friends = panel->friendList()->contactListController();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->friendList()->refreshFriendList();
            QTest::qWait(50);
            auto team = teamSection(*friends, 1);
            auto second = teamSection(*friends, 2);
            return team && second && team->members().size() == 9 && second->members().size() == 8;
        },
        kWait));
    // The user opens team 2 and closes nothing else.
    const auto sections = friends->tableAdapter().sectionList();
    for (size_t i = 0; i < sections->size(); ++i) {
        if ((*sections)[i] == teamSection(*friends, 2)) {
            friends->tableAdapter().sectionHeaderOnClick(friends->tableView(),
                                                         static_cast<int64_t>(i));
        }
    }
    ASSERT_FALSE(teamSection(*friends, 2)->isCollapsed());
    auto before = teamSection(*friends, 1);
    const uint64_t onlineBefore = before->onlineCount;

    // demo2 (team 1, online) quits its program and so goes offline: team 1 is rebuilt with
    // one online less and demo2 sorted after the present ones; team 2 stays open.
    auto demo2 = startChatProcess();
    demo2->send("quit");
    EXPECT_TRUE(demo2->waitLine("bye"));
    demo2.reset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto team = teamSection(*friends, 1);
            return team && team->onlineCount + 1 == onlineBefore;
        },
        kWait))
        << "the online count never changed";
    auto rebuilt = teamSection(*friends, 1);
    EXPECT_NE(itemCharacter(rebuilt->members().front())->uid(), kFriendUid);
    EXPECT_FALSE(teamSection(*friends, 2)->isCollapsed());

    // A busy friend becomes away: the count stays, only the row is redrawn, the section is the
    // same object.
    const int64_t busyFriend = seeded.friends[1];  // team 2, busy
    auto teamTwo = teamSection(*friends, 2);
    peer::notifyPresence(wire, busyFriend, 3);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto person = manager->core()->persons->getCachedPersonById(busyFriend);
            return person && person->statusType() == 3;
        },
        kWait));
    QTest::qWait(100);
    EXPECT_EQ(teamSection(*friends, 2), teamTwo);
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_contacts_presence"));
}

// The application's wiring: the left panel fills the main chat window's left-panel slot.
class LeftPanelInChatWindowTest : public LeftPanelPeerTest {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override {
        installLeftPanel();
        installChatWindows(hooks.ui);
    }
};

// Signed in, the main window shows the real left panel (not a stand-in) in its left column; a
// message from demo2 lists its chat there, and a click on the row opens the chat on the right.
TEST_F(LeftPanelInChatWindowTest, TheMainWindowHostsTheLeftPanel) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    std::shared_ptr<V2ChatWindowController> window;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto ui = facade.uiManager();
            window = ui ? mainChatWindowController(ui->windows().find(WindowKinds::kMainChat))
                        : nullptr;
            return window && window->window() && window->window()->isVisible();
        },
        kWait));
    window->window()->resize(980, 660);
    auto* panel = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
    ASSERT_NE(panel, nullptr) << "the main window holds a stand-in left panel";
    EXPECT_TRUE(window->window()->isAncestorOf(panel));

    peer::injectPeerMessage(wire, kFriendUid, kDemoUid, "<msg><text c=\"left panel hello\"/></msg>");
    QTableView* chats = panel->chatList()->tableView();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int row = 0; row < chats->model()->rowCount(); ++row) {
                auto* view = rowView(chats, row);
                if (view != nullptr && view->descLabel()->text().contains("left panel hello"))
                    return true;
            }
            return false;
        },
        kWait))
        << "demo2's chat never reached the main window's chat list";
    QTest::mouseClick(chats->viewport(), Qt::LeftButton, {},
                      chats->visualRect(chats->model()->index(0, 0)).center());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == kFriendUid; }, kWait));
    EXPECT_EQ(window->currentRightPane(), V2ChatWindowController::kChatPane);
    QTest::qWait(200);
    quenda::test::saveScreenshot(window->window(), QStringLiteral("main-window-left-panel"));

    // The window's keys: Ctrl+F puts the keyboard into the search field; while a search shows,
    // Ctrl+Tab and Ctrl+W leave the chats alone; on the chat list Ctrl+W removes the chat.
    window->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    QLineEdit* field = panel->searchContainerViewController()->searchField();
    ASSERT_NE(field, nullptr);
    QTest::keyClick(window->window(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, kWait));
    EXPECT_TRUE(panel->isChatListSelected());
    QTest::keyClicks(field, QStringLiteral("demo"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isChatListSelected(); }, kWait));
    const int rows = chats->model()->rowCount();
    QTest::keyClick(field, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(window->context() ? window->context()->uid() : 0, kFriendUid);
    EXPECT_EQ(chats->model()->rowCount(), rows);
    field->clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isChatListSelected(); }, kWait));
    QTest::keyClick(window->window(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return chats->model()->rowCount() == rows - 1; }, kWait))
        << "Ctrl+W left demo2's chat in the list";
}

}  // namespace
}  // namespace quenda::app
