#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTextCharFormat>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/kernel/AppDefaults.h"
#include "app/leftpanel/FriendListViewController.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/leftpanel/SearchContainerViewController.h"
#include "app/leftpanel/StaffListViewController.h"
#include "app/leftpanel/V2ChatListViewController.h"
#include "app/leftpanel/V2FriendListViewController.h"
#include "app/leftpanel/V2TopicGroupListViewController.h"
#include "app/lists/ContactListRowView.h"
#include "app/lists/ListItems.h"
#include "app/lists/TeamTopicGroupContext.h"
#include "app/lists/TeamUIContext.h"
#include "app/sheets/LoginAuth2Controller.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/kernel/WindowSlots.h"
#include "app/toolkit/AnimationAdapter.h"
#include "app/toolkit/TableRowViews.h"
#include "model/entity/ZuBMConversation.h"
#include "app/services/ChatService.h"
#include "model/message/ZuBMMessage.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/media/MediaManager.h"
#include "model/messaging/ConversationManager.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/PublicAccountProvider.h"
#include "runtime/execution/ExecutionHelper.h"
#include "model/session/BizFacade.h"
#include "peer/MessageAnswers.h"
#include "peer/MsgSchemeAnswers.h"
#include "peer/ProtocolAnswers.h"
#include "peer/SeedAnswers.h"
#include "peer/SeedConversations.h"
#include "peer/SocialAnswers.h"
#include "peer/StaffMailAnswers.h"
#include "peer/ComposeAnswers.h"
#include "peer/WindowActionAnswers.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/chat/OrganisationFixture.h"
#include "tests/app/chat/ServiceAccountsFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

// The account authorisation window is a web page, here as root and without a GPU.
const bool kLeftPanelWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// The left panel as the chat window makes it, on the real core signed in against the test
// peer with a seeded directory (friends in teams, groups, discussion groups).
class LeftPanelPeerTest : public test::ChatPeerFixture {
  protected:
    void seed(std::vector<int64_t> alsoFriends = {}) {
        peer::SeedPlan plan;
        plan.owner = kDemoUid;
        plan.friends = 24;
        plan.teams = 3;
        plan.groups = 2;
        plan.topics = 2;
        plan.alsoFriends = std::move(alsoFriends);
        seeded = peer::seedDirectory(wire, plan);
    }
    // The row of the table whose description holds the text, or -1.
    static int rowWithLine(QTableView* table, const QString& text) {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            auto* view = rowView(table, row);
            if (view != nullptr && view->descLabel()->text().contains(text))
                return row;
        }
        return -1;
    }
    LeftPanelViewController* makePanel(const std::shared_ptr<ChatManager>& manager) {
        installLeftPanel();
        ChatSlotDeps deps{manager, facade.sessionServices(), nullptr, nullptr};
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
    // Holds the group list's load back until releaseGroupListLoad() (as on a busy machine, where
    // its batches come late): a group's first line then arrives before the group is known.
    void holdGroupListLoad() {
        auto groups = CoreAccess::current().groups;
        ASSERT_NE(groups, nullptr);
        groups->setScheduler(
            [held = heldGroupBatches](std::chrono::milliseconds, UniqueFunction<void()> work) {
                std::lock_guard lock(held->mutex);
                held->work.push_back(std::move(work));
            });
    }
    // Lets the held load go on as it would have: its waiting batches run on the manager's queue,
    // later ones after the usual delay.
    void releaseGroupListLoad() {
        auto groups = CoreAccess::current().groups;
        if (!groups)
            return;
        groups->setScheduler(nullptr);
        std::vector<UniqueFunction<void()>> waiting;
        {
            std::lock_guard lock(heldGroupBatches->mutex);
            waiting.swap(heldGroupBatches->work);
        }
        for (auto& work : waiting)
            ExecutionHelper::invokeQueue(groups->managerQueue(), std::move(work));
    }
    void TearDown() override {
        if (auto groups = CoreAccess::current().groups)
            groups->setScheduler(nullptr);
        made.reset();
        // The fixture gives the next test an empty store of its own (a chat written in one test
        // came back, with its unread lines and mention mark, in the next).
        test::ChatPeerFixture::TearDown();
    }

    peer::SeedResult seeded;
    std::unique_ptr<ILeftPanel> made;
    struct HeldBatches {
        std::mutex mutex;
        std::vector<UniqueFunction<void()>> work;
    };
    std::shared_ptr<HeldBatches> heldGroupBatches = std::make_shared<HeldBatches>();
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

    // Unpin from the menu: the server hears the pin taken off, the row loses the mark.
    const auto unpinSent = [&] {
        return wire.withFamily<peer::PeerProtocolState>([](auto& state) {
            return std::any_of(state.requests.begin(), state.requests.end(),
                               [](const std::string& r) {
                                   return r.find("set_vip") != std::string::npos &&
                                          r.find("is_set=\"0\"") != std::string::npos &&
                                          r.find(std::to_string(kFriendUid)) != std::string::npos;
                               });
        });
    };
    ASSERT_FALSE(unpinSent());
    list->menuController().currentData = chatItem(bee);
    list->menuController().menuItemOnClick(pin);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            list->refreshChatList();
            auto* view = rowView(chats, 0);
            return unpinSent() && view != nullptr && view->stickImageName() != "chatTop" &&
                   !bee->isSticked();
        },
        kWait))
        << "the unpin never reached the server and the row";
    list->menuController().updateContextMenuForItem(chatItem(bee));
    EXPECT_EQ(pin->text(), "Pin chat");

    // The close button shows while the mouse is over the row, hides when it leaves, and a click
    // on it removes the chat.
    auto* row = dynamic_cast<ChatListRowView*>(rowView(chats, 0));
    ASSERT_NE(row, nullptr);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row->mouseTrackingView(), &leave);
    EXPECT_TRUE(row->closeChatButton()->isHidden());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(row->mouseTrackingView(), &enter);
    ASSERT_FALSE(row->closeChatButton()->isHidden()) << "no close button under the mouse";
    QTest::mouseClick(row->closeChatButton(), Qt::LeftButton);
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
            (void)quenda::test::waitForQueuedWork();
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
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_contacts"));

    // Groups: discussion groups first, then groups; collapse states survive a switch.
    panel->switchToGroupList();
    V2TopicGroupListViewController* groups = panel->groupList();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->groupList()->refreshTopicGroupList();
            (void)quenda::test::waitForQueuedWork();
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return groups->menuController().menu()->isVisible(); }, kWait));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_TRUE(groups->menuController().currentData != nullptr);
    quenda::test::saveScreenshot(groups->menuController().menu(), QStringLiteral("leftpanel_group_menu"));
    groups->menuController().menu()->close();

    // The search field: a keyword shows the search page, blanks the list again.
    QLineEdit* field = panel->searchContainerViewController()->searchField();
    field->setText(QStringLiteral("王"));
    EXPECT_NE(panel->searchContainerViewController()->selectedView(), groups);
    field->setText(QStringLiteral("  "));
    EXPECT_EQ(panel->searchContainerViewController()->selectedView(), groups);

    // A pasted 40-character text keeps its first 30; one undo gives back the text before it.
    field->clear();
    panel->activateWindow();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("ab"));
    ASSERT_EQ(field->text(), QStringLiteral("ab"));
    const QString pasted = QStringLiteral("一二三四五六七八九十").repeated(4);
    ASSERT_EQ(pasted.size(), 40);
    QApplication::clipboard()->setText(pasted);
    QTest::keySequence(field, QKeySequence::Paste);
    EXPECT_EQ(field->text(), QStringLiteral("ab") + pasted.left(28));
    EXPECT_NE(panel->searchContainerViewController()->selectedView(), groups);
    QTest::keySequence(field, QKeySequence::Undo);
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    QTest::keySequence(field, QKeySequence::SelectAll);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(panel->searchContainerViewController()->selectedView(), groups);
}

// demo2, in its own process, writes to demo, who has pinned chats waiting: demo2's chat comes
// in just below the pinned ones with the text and one unread; demo2's lines in a shared group
// read "card name: text", a mention puts the tag in front; a click on demo2's row clears its
// count and the server hears the read.
TEST_F(LeftPanelPeerTest, TheOtherUsersProcessWritesBelowThePinnedChatsAndIntoTheGroup) {
    peer::PeerLoginScript accounts;
    accounts.accounts = {{"demo", std::to_string(kDemoUid)}, {"demo2", std::to_string(kFriendUid)}};
    wire.setLoginScript(accounts);
    seed({kFriendUid});
    // The friend's group, demo2 a member with a card name.
    const int64_t gid = seeded.groups[1];
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.groups[gid].cards = {{kFriendUid, R"(<card name="二号的群名片"/>)"}};
        return 0;
    });
    const peer::SeededChats waiting =
        peer::seedConversations(wire, kDemoUid, seeded, 6, 2, /*groupChats=*/0);
    QElapsedTimer sinceSeeded;
    sinceSeeded.start();
    const size_t pinned = waiting.pinned.size();
    ASSERT_EQ(pinned, 2u);
    const QString groupName = QString::fromStdString(wire.withFamily<peer::SocialState>(
        [&](peer::SocialState& s) { return s.groups[gid].name; }));
    ASSERT_FALSE(groupName.isEmpty());
    holdGroupListLoad();
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    LeftPanelViewController* panel = makePanel(manager);
    panel->switchToChatList();
    QTableView* chats = panel->chatList()->tableView();
    auto pinnedOnTop = [&] {
        for (size_t row = 0; row < pinned; ++row) {
            auto* view = rowView(chats, static_cast<int>(row));
            if (view == nullptr || view->stickImageName() != "chatTop")
                return false;
        }
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->chatList()->refreshChatList();
            return chats->model()->rowCount() >= static_cast<int>(waiting.persons.size()) &&
                   pinnedOnTop();
        },
        kWait))
        << "the waiting chats never showed with the pinned ones on top";

    // A client stamps its lines with the server's time as the sign-in answer gave it, in whole
    // seconds, so it may run up to a second behind the peer's clock that stamped the waiting
    // lines: demo2 writes once more than a second has passed since they were stamped.
    auto demo2 = startChatProcess();
    // The stamps count whole seconds: the clock itself has to move on, no event stands for it.
    QTest::qWait(std::max<qint64>(0, 1200 - sinceSeeded.elapsed()));
    demo2->send("send " + std::to_string(kDemoUid) + " 从另一个进程发来");
    ASSERT_TRUE(demo2->waitLine("sent"));
    int row = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            row = rowWithLine(chats, QStringLiteral("从另一个进程发来"));
            return row >= 0 && rowView(chats, row)->messageCountLabel()->text() == "1";
        },
        kWait))
        << "demo2's line never reached the list";
    const auto listed = [&] {
        std::string text;
        for (const auto& chat : manager->session()->chatList())
            text += std::to_string(chat->uid()) + (chat->isSticked() ? "* " : " ");
        return text;
    };
    EXPECT_TRUE(pinnedOnTop()) << listed();
    EXPECT_EQ(row, static_cast<int>(pinned)) << "not right below the pinned chats: " << listed();

    // The group, its members and their cards loaded (as opening the group does): demo2's card
    // name before the text; a mention of demo puts the tag first.
    std::atomic<bool> loaded{false};
    std::thread loader([&] {
        loaded = test::coreOf(*manager)->groups->loadGroupMemberList(GroupId(gid), false).ok();
    });
    const bool membersLoaded = QTest::qWaitFor([&] { return loaded.load(); }, kWait);
    loader.join();
    ASSERT_TRUE(membersLoaded);
    demo2->send("group " + std::to_string(gid) + " 0 群里的一句");
    ASSERT_TRUE(demo2->waitLine("sent"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rowWithLine(chats, QStringLiteral("群里的一句")) >= 0; }, kWait))
        << "the group's line never reached the list";
    EXPECT_EQ(rowView(chats, rowWithLine(chats, QStringLiteral("群里的一句")))->descLabel()->text(),
              QStringLiteral("二号的群名片: 群里的一句"));
    demo2->send("group " + std::to_string(gid) + " " + std::to_string(kDemoUid) + " 请看这里");
    ASSERT_TRUE(demo2->waitLine("sent"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rowWithLine(chats, QStringLiteral("请看这里")) >= 0; }, kWait));
    const QString mentioned =
        rowView(chats, rowWithLine(chats, QStringLiteral("请看这里")))->descLabel()->text();
    EXPECT_TRUE(mentioned.startsWith(QStringLiteral("[@me]"))) << mentioned.toStdString();
    // (demo2's program writes the mention as the bare id.)
    EXPECT_TRUE(mentioned.endsWith(QStringLiteral("二号的群名片: %1请看这里").arg(kDemoUid)))
        << mentioned.toStdString();
    // The group's row named once the group is known, though its first line came before the
    // group list's load reached the group (still held back here), and nothing else redraws it.
    const auto groupRowName = [&] {
        const int at = rowWithLine(chats, QStringLiteral("请看这里"));
        return at >= 0 ? rowView(chats, at)->nameLabel()->text() : QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return groupRowName() == groupName; }, kWait))
        << "the group's row shows " << groupRowName().toStdString();
    releaseGroupListLoad();
    ASSERT_TRUE(peerRoundTrip());  // the held group list has come and been taken
    EXPECT_EQ(groupRowName(), groupName);
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_recent_chats_live"));

    // A click on demo2's chat: the count goes, the server hears the read.
    row = rowWithLine(chats, QStringLiteral("从另一个进程发来"));
    ASSERT_GE(row, 0);
    QTest::mouseClick(chats->viewport(), Qt::LeftButton, {},
                      chats->visualRect(chats->model()->index(row, 0)).center());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const int at = rowWithLine(chats, QStringLiteral("从另一个进程发来"));
            auto* view = at >= 0 ? rowView(chats, at) : nullptr;
            return view != nullptr && !view->messageCountLabel()->isVisibleTo(view);
        },
        kWait))
        << "the count stayed";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return peer::peerReadPosition(wire, kDemoUid, 1, kFriendUid) > 0; }, kWait))
        << "the server never heard the read";

    // The row's menu removes the chat from the list.
    V2ChatListViewController* list = panel->chatList();
    auto demo2Chat = manager->session()->chatList();
    auto it = std::find_if(demo2Chat.begin(), demo2Chat.end(),
                           [](const ChatUIContextPtr& c) { return c->uid() == kFriendUid; });
    ASSERT_NE(it, demo2Chat.end());
    list->menuController().currentData = chatItem(*it);
    list->menuController().updateContextMenuForItem(list->menuController().currentData);
    QAction* remove = list->menuController().itemWithTag(ContactListMenuController::ConversationRemove);
    ASSERT_TRUE(remove->isVisible());
    list->menuController().menuItemOnClick(remove);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return rowWithLine(chats, QStringLiteral("从另一个进程发来")) < 0; }, kWait))
        << "the removed chat stayed in the list";
    demo2->send("quit");
    EXPECT_TRUE(demo2->waitLine("bye"));
}

// The group rows' menu against the peer: the owner of a group is offered disband, a member
// quit; the scheme items tick the group's scheme; "show count" reaches the server and the row
// then shows the do-not-disturb mark, and the menu ticks the new scheme.
TEST_F(LeftPanelPeerTest, TheGroupMenuOffersDisbandOrQuitAndSetsTheSchemeAtThePeer) {
    seed();  // the first seeded group is demo's own, the second a friend's; both scheme 1
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    LeftPanelViewController* panel = makePanel(manager);
    panel->switchToGroupList();
    V2TopicGroupListViewController* groups = panel->groupList();
    std::shared_ptr<ZuBMGroup> own, theirs;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto& cache = *test::coreOf(*manager)->groups;
            own = cache.getCachedGroupById(GroupId(seeded.groups[0]));
            theirs = cache.getCachedGroupById(GroupId(seeded.groups[1]));
            // The menu offers a group's items once the user's group list holds it.
            return own != nullptr && theirs != nullptr && cache.isMyGroup(GroupId(own->uid())) &&
                   cache.isMyGroup(GroupId(theirs->uid()));
        },
        kWait))
        << "the seeded groups never reached the user's group list";
    ContactListMenuController& menu = groups->menuController();
    using Tag = ContactListMenuController::Tag;
    const struct {
        const char* name;
        std::shared_ptr<ZuBMGroup> group;
        bool disband;
        bool quit;
    } owners[] = {{"own group", own, true, false}, {"a friend's group", theirs, false, true}};
    for (const auto& c : owners) {
        SCOPED_TRACE(c.name);
        menu.currentData = characterItem(c.group);
        menu.updateContextMenuForItem(menu.currentData);
        EXPECT_EQ(menu.itemWithTag(Tag::DisbandGroup)->isVisible(), c.disband);
        EXPECT_EQ(menu.itemWithTag(Tag::QuitGroup)->isVisible(), c.quit);
        EXPECT_TRUE(menu.itemWithTag(Tag::MsgSettingNotify)->isChecked());
        EXPECT_FALSE(menu.itemWithTag(Tag::MsgSettingShowNum)->isChecked());
    }

    // Quit on the friend's group asks first; closing the question (Escape, or the application
    // quitting) leaves the group alone.
    QString asked;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->informativeText().isEmpty() ? box->text() : box->informativeText();
            box->reject();
        }
    });
    answer.start();
    menu.currentData = characterItem(theirs);
    menu.updateContextMenuForItem(menu.currentData);
    menu.menuItemOnClick(menu.itemWithTag(Tag::QuitGroup));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, kWait)) << "quit asked nothing";
    answer.stop();
    EXPECT_TRUE(asked.contains(QString::number(theirs->uid()))) << asked.toStdString();
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(test::coreOf(*manager)->groups->isMyGroup(GroupId(theirs->uid())));

    // "Show count" on demo's group: the server keeps scheme 4, the row shows the mark.
    menu.currentData = characterItem(own);
    menu.updateContextMenuForItem(menu.currentData);
    menu.menuItemOnClick(menu.itemWithTag(Tag::MsgSettingShowNum));
    // Whether the server recorded scheme 4 ("show count") for the family's chat.
    const auto showCountReached = [&](const char* family, int64_t id) {
        return QTest::qWaitFor(
            [&] {
                const auto changes = peer::msgSchemeChanges(wire);
                return std::any_of(changes.begin(), changes.end(),
                                   [&](const peer::MsgSchemeChange& c) {
                                       return c.family == family && c.id == id && c.scheme == 4;
                                   });
            },
            kWait);
    };
    ASSERT_TRUE(showCountReached("group", own->uid())) << "the scheme never reached the server";
    QTableView* table = groups->tableView();
    const QString name = QString::fromStdString(own->displayName().value_or(""));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!groups->isSectionExpanded(1))
                groups->tableAdapter().sectionHeaderOnClick(table, 1);
            for (int row = 0; row < table->model()->rowCount(); ++row) {
                auto* view = rowView(table, row);
                if (view != nullptr && view->nameLabel()->text() == name)
                    return view->statusImageName() == "status_notdisturb";
            }
            return false;
        },
        kWait))
        << "the group's row never showed the mark";
    // The menu opened again on the group as the list now holds it.
    menu.updateContextMenuForItem(
        characterItem(test::coreOf(*manager)->groups->getCachedGroupById(GroupId(own->uid()))));
    EXPECT_TRUE(menu.itemWithTag(Tag::MsgSettingShowNum)->isChecked());
    EXPECT_FALSE(menu.itemWithTag(Tag::MsgSettingNotify)->isChecked());
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_groups_show_count"));

    // "Show count" on a discussion group: the server keeps the topic's scheme 4.
    std::shared_ptr<ZuBMTopic> topic;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            topic = test::coreOf(*manager)->topics->getCachedTopicById(TopicId(seeded.topics[0]));
            return topic != nullptr;
        },
        kWait))
        << "the seeded discussion group never reached the cache";
    menu.currentData = characterItem(topic);
    menu.updateContextMenuForItem(menu.currentData);
    ASSERT_TRUE(menu.itemWithTag(Tag::MsgSettingShowNum)->isVisible());
    menu.menuItemOnClick(menu.itemWithTag(Tag::MsgSettingShowNum));
    EXPECT_TRUE(showCountReached("topic", topic->uid()))
        << "the discussion group's scheme never reached the server";

    // Disband on demo's own group, confirmed: the server disbands it.
    QTimer confirm;
    confirm.setInterval(20);
    QObject::connect(&confirm, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == ui::localized(QStringLiteral("global_OK"))) {
                    button->click();
                    return;
                }
            }
        }
    });
    confirm.start();
    menu.currentData = characterItem(own);
    menu.updateContextMenuForItem(menu.currentData);
    ASSERT_TRUE(menu.itemWithTag(Tag::DisbandGroup)->isVisible());
    menu.menuItemOnClick(menu.itemWithTag(Tag::DisbandGroup));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto gone = peer::disbandedGroups(wire);
            return std::find(gone.begin(), gone.end(), own->uid()) != gone.end();
        },
        kWait))
        << "the disband never reached the server";
    confirm.stop();
    // Long after the quit alert was closed without a button, the user is still in that group.
    EXPECT_TRUE(peer::windowActionState(wire).quits.empty()) << "closing the alert left the group";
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
    // Every height the banner takes on the way: it slides in 0.2 s through the tenths of 34,
    // each tenth as the slide passes it. The heights are taken as the banner takes them, not at
    // the slide's frames: a busy machine may hold the GUI thread for the whole 0.2 s, and the
    // one frame after it then passes every tenth at once.
    AnimationAdapter& slide = search->unconnectedAnimation();
    EXPECT_EQ(slide.animation().duration(), 200);
    auto heights = std::make_shared<std::vector<int>>();
    slide.didReachProgressMarkBlock = [heights, view = QPointer<QWidget>(search->unconnectedView()),
                                       mark = slide.didReachProgressMarkBlock](float reached) {
        mark(reached);
        if (view)
            heights->push_back(view->maximumHeight());
    };
    const auto describe = [&] {
        std::string text;
        for (int h : *heights)
            text += std::to_string(h) + " ";
        return text;
    };
    const std::vector<int> opening = {3, 6, 10, 13, 17, 20, 23, 27, 30, 34};
    const uint16_t port = wire.port();
    wire.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->unconnectedView()->maximumHeight() == 34; },
                                kWait))
        << "the banner never opened";
    EXPECT_EQ(*heights, opening) << describe();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_banner_disconnected"));

    // The peer back on the same port: once the core is signed in again the banner slides shut.
    heights->clear();
    ASSERT_TRUE(wire.start(port));
    EXPECT_TRUE(QTest::qWaitFor([&] { return search->unconnectedView()->maximumHeight() == 0; },
                                60000))
        << "the banner never closed";
    EXPECT_EQ(*heights, (std::vector<int>{30, 27, 23, 20, 17, 13, 10, 6, 3, 0})) << describe();
}

// A staff user whose computer is not authorised for the enterprise, as the server says after the
// sign-in: the panel's banner names the enterprise, and a click on it opens the account
// authorisation window through the UI manager (the window loads its page from the test's own
// HTTP server).
TEST_F(LeftPanelPeerTest, TheDeviceBindingBannerOpensTheAuthorisationWindow) {
    peer::scriptProtocol(wire, [](peer::PeerProtocolScript& script) {
        script.statusPages = {
            "<status has_next=\"0\"><corporation corp_id=\"35\" "
            "short_name=\"Acme\"/><ee authed=\"0\"/></status>"};
    });
    const QString serviceBefore = LoginAuth2Controller::authServiceBase();
    LoginAuth2Controller::setAuthServiceBase(QString::fromStdString(http.url("/")));
    const auto restore =
        qScopeGuard([&] { LoginAuth2Controller::setAuthServiceBase(serviceBefore); });
    // The window runs modally: it is closed from the loop as soon as it shows (also the one the
    // start-up check opens a few seconds after the sign-in), and the one the click opens is
    // taken note of.
    bool clicked = false;
    QUrl requested;
    QTimer close;
    QObject::connect(&close, &QTimer::timeout, [&] {
        if (auto* window = dynamic_cast<LoginAuth2Controller*>(QApplication::activeModalWidget())) {
            if (clicked)
                requested = window->lastRequestURL();
            window->close();
        }
    });
    close.start(20);

    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            auto user = CoreAccess::current().currentUser();
            return user && user->corp_id() == 35 && !user->authed();
        },
        kWait))
        << "the server's word on the enterprise never reached the user";
    LeftPanelViewController* panel = makePanel(manager);
    SearchContainerViewController* search = panel->searchContainerViewController();
    ASSERT_EQ(search->unBindDevice()->maximumHeight(),
              SearchContainerViewController::kUnbindDeviceHeight);
    auto* link = search->unBindDevice()->findChild<QPushButton*>();
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->text().contains(QStringLiteral("Acme"))) << link->text().toStdString();

    clicked = true;
    QTest::mouseClick(link, Qt::LeftButton);
    close.stop();
    EXPECT_TRUE(requested.toString().startsWith(QString::fromStdString(http.url("/eeauth/"))))
        << "no authorisation window opened: " << requested.toString().toStdString();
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
    // Every team shown with all its people, not only the two the checks look at, and no sort
    // out or asked for: the sign-in loads the people one team after another and each team's
    // load rebuilds the whole list, and so does a refresh asked for here while a sort is out;
    // such a rebuild still to come would later put new section objects in place of those held
    // below.
    const auto persons = test::coreOf(*manager)->persons;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            (void)quenda::test::waitForQueuedWork();
            if (friends->isSorting()) {
                return false;
            }
            auto team = teamSection(*friends, 1);
            auto second = teamSection(*friends, 2);
            const auto teams = persons->cachedTeamList();
            const bool shown =
                team && second && team->members().size() == 9 && second->members().size() == 8 &&
                teams.size() >= 3 && std::all_of(teams.begin(), teams.end(), [&](const auto& t) {
                    auto section = teamSection(*friends, t->teamId());
                    return section && section->members().size() == t->memberIdList().size();
                });
            if (!shown) {
                panel->friendList()->refreshFriendList();
            }
            return shown;
        },
        kWait))
        << "the teams never showed all their people";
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
    // The lower count may first come with a whole-list sort that read demo2 offline while
    // another was asked for meanwhile: the list has settled once no sort is left.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto team = teamSection(*friends, 1);
            return team && team->onlineCount + 1 == onlineBefore && !friends->isSorting();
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
            auto person = test::coreOf(*manager)->persons->getCachedPersonById(UserId(busyFriend));
            return person && person->statusType() == 3;
        },
        kWait));
    ASSERT_TRUE(peerRoundTrip());  // the presence has reached the list
    EXPECT_EQ(teamSection(*friends, 2), teamTwo);
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_contacts_presence"));
}

// A whole friend list comes to the GUI thread with the index of its rows by person already
// made: showing it reads no person's key there (with 100,000 friends that index took a third of
// a second of the GUI thread's time). A single row's redraw still finds its row by key.
TEST_F(LeftPanelPeerTest, AWholeFriendListIsIndexedOffTheGuiThread) {
    seed();
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    LeftPanelViewController* panel = makePanel(manager);
    panel->switchToFriendList();
    V2FriendListViewController* friends = panel->friendList()->contactListController();
    SectionTableAdapter& adapter = friends->tableAdapter();
    auto keysOnGui = std::make_shared<std::atomic<int>>(0);
    adapter.itemKeyBlock = [keysOnGui, key = adapter.itemKeyBlock](const TableItem& item) {
        if (MainQueue::isMainThread())
            ++*keysOnGui;
        return key(item);
    };
    const auto listed = [&] {
        size_t count = 0;
        for (const auto& section : *adapter.sectionList()) {
            auto team = std::dynamic_pointer_cast<TeamUIContext>(section);
            count += team && team->type == 0 ? team->members().size() : 0;
        }
        return count;
    };
    const auto before = adapter.sectionList();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->friendList()->refreshFriendList();
            (void)quenda::test::waitForQueuedWork();
            return adapter.sectionList() != before && listed() >= seeded.friends.size();
        },
        kWait))
        << "the friend list never showed every friend again: " << listed() << " of "
        << seeded.friends.size();
    EXPECT_LT(keysOnGui->load(), static_cast<int>(seeded.friends.size()))
        << "the GUI thread indexed the friend list";

    // The index it came with finds a friend's row: the redraw puts the new object in its place.
    const auto persons = test::coreOf(*manager)->persons;
    const auto person = persons->getCachedPersonById(UserId(seeded.friends.front()));
    ASSERT_NE(person, nullptr);
    const auto copy = std::make_shared<ZuBMPerson>();
    copy->setUid(person->uid());
    adapter.updateItem(characterItem(copy));
    bool replaced = false;
    for (const auto& section : *adapter.sectionList()) {
        for (const auto& item : section->members())
            replaced = replaced || item == characterItem(copy);
    }
    EXPECT_TRUE(replaced) << "the friend's row was not found by its key";
}

// Two followed service accounts, the first marked by the server as one that cannot be removed
// (bit 0 of its function flags): in the contacts its row's menu offers no removal, the other's
// does.
class LeftPanelServiceAccountsTest : public test::WithServiceAccounts<LeftPanelPeerTest> {};

TEST_F(LeftPanelServiceAccountsTest, AServiceAccountThatCannotBeRemovedOffersNoRemoval) {
    const auto ids = peer::seedServiceAccounts(publicService.publicAccounts());
    ASSERT_EQ(ids.size(), 2u);
    publicService.publicAccounts().putAccount(
        {.puid = ids[0], .name = "公司通知", .followed = true, .lm = 2, .order = 1, .func = 1});
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    LeftPanelViewController* panel = makePanel(manager);
    panel->switchToFriendList();
    V2FriendListViewController* friends = panel->friendList()->contactListController();
    std::shared_ptr<TeamUIContext> accounts;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->friendList()->refreshFriendList();
            (void)quenda::test::waitForQueuedWork();
            accounts = teamSection(*friends, V2FriendListViewController::kServiceAccountTeamId);
            return accounts && accounts->members().size() == 2;
        },
        kWait))
        << "the followed service accounts never showed";
    ContactListMenuController& menu = friends->menuController();
    std::set<int64_t> seen;
    for (const auto& item : accounts->members()) {
        auto account = std::dynamic_pointer_cast<ZuBMPublicAccount>(itemCharacter(item));
        ASSERT_NE(account, nullptr);
        seen.insert(account->uid());
        menu.currentData = item;
        menu.updateContextMenuForItem(item);
        const bool removable = account->uid() != ids[0];
        EXPECT_EQ(account->funcValue() & 1, removable ? 0 : 1) << account->uid();
        EXPECT_EQ(menu.itemWithTag(ContactListMenuController::DeletePubNo)->isVisible(), removable)
            << account->uid();
        EXPECT_TRUE(menu.itemWithTag(ContactListMenuController::MsgSchemeBlock)->isVisible())
            << account->uid();
    }
    EXPECT_EQ(seen, (std::set<int64_t>(ids.begin(), ids.end())));

    // The scheme item of the other account blocks it at the service.
    const auto blocked = [&] {
        for (const auto& request : publicService.publicAccounts().requestsTo(
                 "/client_service/block_public_account_set")) {
            if (request.body.find(std::to_string(ids[1])) != std::string::npos)
                return true;
        }
        return false;
    };
    ASSERT_FALSE(blocked());
    for (const auto& item : accounts->members()) {
        if (itemCharacter(item)->uid() != ids[1])
            continue;
        menu.currentData = item;
        menu.updateContextMenuForItem(item);
        menu.menuItemOnClick(menu.itemWithTag(ContactListMenuController::MsgSchemeBlock));
    }
    EXPECT_TRUE(QTest::qWaitFor(blocked, kWait)) << "the block never reached the service";
}

// The contacts' refresh reads the service accounts (ordered by the pinyin of their names) off
// the GUI thread: while another thread holds their cache the refresh returns at once, and the
// accounts show again once the cache is let go.
TEST_F(LeftPanelServiceAccountsTest, TheContactsRefreshNeverWaitsForTheServiceAccounts) {
    const auto ids = peer::seedServiceAccounts(publicService.publicAccounts());
    ASSERT_EQ(ids.size(), 2u);
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    LeftPanelViewController* panel = makePanel(manager);
    panel->switchToFriendList();
    V2FriendListViewController* friends = panel->friendList()->contactListController();
    const auto accountsShown = [&] {
        const auto accounts =
            teamSection(*friends, V2FriendListViewController::kServiceAccountTeamId);
        return accounts && accounts->members().size() == 2;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->friendList()->refreshFriendList();
            (void)quenda::test::waitForQueuedWork();
            return accountsShown();
        },
        kWait))
        << "the followed service accounts never showed";
    const auto provider = CoreAccess::current().publicAccounts
                              ? CoreAccess::current().publicAccounts->dataProvider()
                              : nullptr;
    ASSERT_NE(provider, nullptr);

    // Another thread holds the accounts' cache until the refresh has returned (or, should the
    // refresh wait for the cache, until a bound long past any sort of two accounts).
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool letGo = false;
    bool heldToTheBound = false;
    std::thread holder([&] {
        provider->pubAccountCache().enumerateKeysAndObjectsUsingBlock(
            [&](const auto&, const auto&, bool& stop) {
                std::unique_lock lock(mutex);
                holding = true;
                changed.notify_all();
                heldToTheBound =
                    !changed.wait_for(lock, std::chrono::seconds(20), [&] { return letGo; });
                stop = true;
            });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    // The GUI thread asks for a whole-list sort and goes on turning its event loop until one
    // has started (a sort already out starts it when its sections arrive).
    const int refreshes = V2FriendListViewController::refreshCount();
    friends->refreshTeamList();
    (void)QTest::qWaitFor(
        [&] { return V2FriendListViewController::refreshCount() > refreshes; }, 5000);
    {
        std::lock_guard lock(mutex);
        letGo = true;
    }
    changed.notify_all();
    holder.join();
    EXPECT_FALSE(heldToTheBound) << "the refresh waited on the GUI thread for the accounts' cache";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            (void)quenda::test::waitForQueuedWork();
            return accountsShown();
        },
        kWait))
        << "the service accounts did not show after the refresh";
}

// The application's wiring: the left panel fills the main chat window's left-panel slot.
class LeftPanelInChatWindowTest : public LeftPanelPeerTest {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override {
        installLeftPanel();
        installChatWindows(hooks.ui);
    }
    // The main chat window once the shell showed it after the sign-in, 980 x 660.
    std::shared_ptr<V2ChatWindowController> mainWindow() {
        auto window = LeftPanelPeerTest::mainWindow();
        if (window)
            window->window()->resize(980, 660);
        return window;
    }
    // Signed in: the manager, the main window and the recent-chat table of the left panel the
    // window hosts.
    struct SignedIn {
        std::shared_ptr<ChatManager> manager;
        std::shared_ptr<V2ChatWindowController> window;
        QTableView* chats = nullptr;
    };
    // Signs demo in; each part is asserted present.
    void signInToTheChatList(SignedIn& in) {
        in.manager = signedIn();
        ASSERT_NE(in.manager, nullptr);
        in.window = mainWindow();
        ASSERT_NE(in.window, nullptr);
        auto* panel = dynamic_cast<LeftPanelViewController*>(&in.window->leftPanelViewController());
        ASSERT_NE(panel, nullptr);
        in.chats = panel->chatList()->tableView();
    }
};

// Signed in, the main window shows the real left panel (not a stand-in) in its left column; a
// message from demo2 lists its chat there, and a click on the row opens the chat on the right.
TEST_F(LeftPanelInChatWindowTest, TheMainWindowHostsTheLeftPanel) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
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
    // demo2's row.
    const int demo2Row = rowWithLine(chats, QStringLiteral("left panel hello"));
    ASSERT_GE(demo2Row, 0);
    QTest::mouseClick(chats->viewport(), Qt::LeftButton, {},
                      chats->visualRect(chats->model()->index(demo2Row, 0)).center());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == kFriendUid; }, kWait));
    EXPECT_EQ(window->currentRightPane(), V2ChatWindowController::kChatPane);
    ASSERT_TRUE(peerRoundTrip());  // the chat's opening answers are on the page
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

// demo2's HD voice clip: its row in the main window reads the voice tag in the accent colour until
// the clip is played; played as the chat page plays it (the store's record of the clip marked
// played, the chat's last line redrawn), the tag is plain.
TEST_F(LeftPanelInChatWindowTest, AReceivedVoiceClipIsColouredUntilItIsPlayed) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
    ASSERT_NE(panel, nullptr);
    panel->switchToChatList();
    auto clip = std::make_shared<ZuBMMessageContentHdVoice>();
    clip->fileID = "5e1f0c2a9b7d4e3f8a6c1b2d3e4f5a6b";
    clip->fid = "4242";
    clip->type = "amr";
    clip->duration = 3000;
    peer::injectPeerMessage(wire, kFriendUid, kDemoUid, MessageBodyXml::write({clip}));
    QTableView* chats = panel->chatList()->tableView();
    const QString voiceTag = ui::localized(QStringLiteral("chatListCellViewRefreshLogic_Voice"));
    // The tag's colour, null when plain; nothing while demo2's row shows no tag.
    const auto tagColour = [&]() -> std::optional<std::optional<QRgb>> {
        const int row = rowWithLine(chats, voiceTag);
        if (row < 0)
            return std::nullopt;
        const QTextCharFormat format = rowView(chats, row)->descLabel()->styledText().formatAt(1);
        if (!format.hasProperty(QTextFormat::ForegroundBrush))
            return std::optional<QRgb>();
        return std::optional<QRgb>(format.foreground().color().rgb() & 0xFFFFFF);
    };
    const std::optional<std::optional<QRgb>> accent = std::optional<QRgb>(0xF96E75);
    const std::optional<std::optional<QRgb>> plain = std::optional<QRgb>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tagColour() == accent; }, kWait))
        << "the unplayed clip never showed the coloured tag";
    EXPECT_EQ(rowView(chats, rowWithLine(chats, voiceTag))->descLabel()->text(), voiceTag);
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(tagColour(), accent) << "the tag lost its colour before the clip was played";
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_voice_unplayed"));

    const auto listed = manager->session()->chatList();
    const auto demo2 = std::find_if(listed.begin(), listed.end(), [](const ChatUIContextPtr& c) {
        return c->uid() == kFriendUid;
    });
    ASSERT_NE(demo2, listed.end());
    auto media =
        std::dynamic_pointer_cast<MediaManager>(BizFacade::sharedInstance().mediaManager());
    ASSERT_NE(media, nullptr);
    EXPECT_TRUE(media->isVoiceUnread(clip->fileID));
    media->setVoiceUnread(clip->fileID, false);
    manager->updateLastMessage(*demo2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tagColour() == plain; }, kWait))
        << "the played clip kept the coloured tag";
}

// A team the user opened stays open through rebuilds of the friend list (a switch of tabs
// rebuilds every team, a presence change that changes a team's online count rebuilds that team),
// but once the core signs in again (after the connection was lost) every team starts closed.
TEST_F(LeftPanelInChatWindowTest, AnOpenTeamStaysOpenThroughRebuildsButNotThroughASignIn) {
    seed();
    const auto friendsOf = [&](std::shared_ptr<V2ChatWindowController> window) {
        auto* panel = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
        EXPECT_NE(panel, nullptr);
        if (panel == nullptr)
            return std::pair<LeftPanelViewController*, V2FriendListViewController*>();
        panel->switchToFriendList();
        auto* friends = panel->friendList()->contactListController();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto first = teamSection(*friends, 1);
                auto second = teamSection(*friends, 2);
                return first && second && first->members().size() == 9 &&
                       second->members().size() == 8;
            },
            kWait))
            << "the seeded teams never showed";
        return std::make_pair(panel, friends);
    };
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    LeftPanelViewController* panel = nullptr;
    V2FriendListViewController* friends = nullptr;
    std::tie(panel, friends) = friendsOf(mainWindow());
    ASSERT_NE(friends, nullptr);
    ASSERT_TRUE(teamSection(*friends, 2)->isCollapsed());
    const auto sections = friends->tableAdapter().sectionList();
    for (size_t i = 0; i < sections->size(); ++i) {
        if ((*sections)[i] == teamSection(*friends, 2))
            friends->tableAdapter().sectionHeaderOnClick(friends->tableView(),
                                                         static_cast<int64_t>(i));
    }
    auto opened = teamSection(*friends, 2);
    ASSERT_FALSE(opened->isCollapsed());

    // Every team rebuilt by a switch of tabs: team 2 is a new section, still open.
    panel->switchToChatList();
    panel->switchToFriendList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return teamSection(*friends, 2) != opened; }, kWait))
        << "the switch rebuilt nothing";
    EXPECT_FALSE(teamSection(*friends, 2)->isCollapsed());
    EXPECT_TRUE(teamSection(*friends, 1)->isCollapsed());

    // A friend of team 2 goes offline: the team is rebuilt with one online less, still open.
    const auto rebuilt = teamSection(*friends, 2);
    const uint64_t online = rebuilt->onlineCount;
    peer::notifyPresence(wire, seeded.friends[1], 5);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto team = teamSection(*friends, 2);
            return team && team->onlineCount + 1 == online;
        },
        kWait))
        << "team 2 was never rebuilt";
    EXPECT_FALSE(teamSection(*friends, 2)->isCollapsed());
    friends->tableAdapter().reloadData();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(panel, QStringLiteral("leftpanel_contacts_team_open"));

    // The connection lost and the core signed in again: the list starts over, team 2 closed.
    SearchContainerViewController* search = panel->searchContainerViewController();
    const uint16_t port = wire.port();
    wire.stop();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return search->unconnectedView()->maximumHeight() == 34; }, kWait))
        << "the connection never went";
    ASSERT_TRUE(wire.start(port));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return search->unconnectedView()->maximumHeight() == 0; }, 60000))
        << "the core never signed in again";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto team = teamSection(*friends, 2);
            return team && team->members().size() == 8 && team->isCollapsed();
        },
        kWait))
        << "team 2 stayed open after the sign-in";
    ASSERT_TRUE(peerRoundTrip());
    ASSERT_NE(teamSection(*friends, 2), nullptr);
    EXPECT_TRUE(teamSection(*friends, 2)->isCollapsed());
    EXPECT_TRUE(teamSection(*friends, 1)->isCollapsed());
}

// The flat row of the friend list that shows the person, its team opened first; -1 when none.
int friendRowOf(V2FriendListViewController& friends, int64_t teamId, int64_t uid) {
    auto team = teamSection(friends, teamId);
    if (!team)
        return -1;
    team->setIsCollapsed(false);
    friends.tableAdapter().reloadData();
    QTableView* table = friends.tableView();
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        auto character = itemCharacter(friends.tableAdapter().getItemAtRow(row));
        if (character && character->uid() == uid)
            return row;
    }
    return -1;
}

// demo2's chat is listed; opening a group that is not in the list adds its row on top and keeps
// demo2's below it.
TEST_F(LeftPanelInChatWindowTest, OpeningAChatNotListedAddsItsRowAndRemovesNone) {
    seed();
    SignedIn in;
    ASSERT_NO_FATAL_FAILURE(signInToTheChatList(in));
    auto manager = in.manager;
    auto window = in.window;
    QTableView* chats = in.chats;
    peer::injectPeerMessage(wire, kFriendUid, kDemoUid, "<msg><text c=\"still listed\"/></msg>");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rowWithLine(chats, QStringLiteral("still listed")) == 0; }, kWait));
    const int before = chats->model()->rowCount();
    const int64_t gid = seeded.groups[0];
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return test::coreOf(*manager)->groups->getCachedGroupById(GroupId(gid)) != nullptr; },
        kWait));
    manager->startChatWithTargetUid(gid, ZuBMCharacterType::Group);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == gid; }, kWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return chats->model()->rowCount() == before + 1 &&
                   rowWithLine(chats, QStringLiteral("still listed")) == 1;
        },
        kWait))
        << chats->model()->rowCount() << " rows, demo2's at "
        << rowWithLine(chats, QStringLiteral("still listed"));
    auto* top = rowView(chats, 0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->nameLabel()->text().toStdString(),
              test::coreOf(*manager)
                  ->groups->getCachedGroupById(GroupId(gid))
                  ->displayName()
                  .value_or(""));
}

// A recalled line reads as recalled in the recent-chat rows of both sides at once: demo2 takes
// back its unread line (demo's row reads the recall and counts one unread line less), and demo
// takes back a line of its own in its open chat (demo's row and demo2's read the recall, and the
// line demo2 never read no longer counts as unread).
TEST_F(LeftPanelInChatWindowTest, ARecalledLineReadsAsRecalledInBothSidesRows) {
    peer::PeerLoginScript accounts;
    accounts.accounts = {{"demo", std::to_string(kDemoUid)}, {"demo2", std::to_string(kFriendUid)}};
    wire.setLoginScript(accounts);
    AppDefaults::setString("cancelTip", std::string("YES"));  // no first-recall tip
    SignedIn in;
    ASSERT_NO_FATAL_FAILURE(signInToTheChatList(in));
    auto manager = in.manager;
    auto window = in.window;
    QTableView* chats = in.chats;
    auto demo2 = startChatProcess();
    const auto rowOfDemo2 = [&]() -> ContactListRowView* {
        for (int row = 0; row < chats->model()->rowCount(); ++row) {
            auto* view = rowView(chats, row);
            if (view != nullptr && manager->session()->chatList().size() > static_cast<size_t>(row) &&
                manager->session()->chatList()[static_cast<size_t>(row)]->uid() == kFriendUid)
                return view;
        }
        return nullptr;
    };
    const auto demo2Line = [&] {
        auto* view = rowOfDemo2();
        return view != nullptr ? view->descLabel()->text() : QString();
    };
    const auto demo2Count = [&] {
        auto* view = rowOfDemo2();
        return view != nullptr && view->messageCountLabel()->isVisibleTo(view)
                   ? view->messageCountLabel()->text()
                   : QString();
    };
    struct Sent {
        uint64_t base = 0;
        uint64_t id2 = 0;
    };
    const auto send = [&](const std::string& text) {
        demo2->send("send " + std::to_string(kDemoUid) + " " + text);
        const auto line = demo2->waitLine("sent ");
        Sent sent;
        if (line)
            std::sscanf(line->c_str(), "sent %lu %lu", &sent.base, &sent.id2);
        return sent;
    };
    // A chat's last line is the latest by its time, stamped in whole seconds: each line here
    // goes once the clock has moved on from the one before.
    const auto nextSecond = [] {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > now; }, kWait);
    };
    ASSERT_NE(send("keep this line").base, 0u);
    ASSERT_TRUE(nextSecond());
    const Sent secret = send("secret plan: meet at 4pm");
    ASSERT_NE(secret.base, 0u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return demo2Line().contains("secret plan") && demo2Count() == "2"; }, kWait))
        << demo2Line().toStdString() << " / " << demo2Count().toStdString();

    // demo2 recalls its unread line: demo's row reads the recall, one line is left unread.
    demo2->send("recall " + std::to_string(kDemoUid) + " " + std::to_string(secret.base) + " " +
                std::to_string(secret.id2));
    ASSERT_TRUE(demo2->waitLine("recalled 0"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return demo2Line().endsWith(QStringLiteral("recalled a message")) && demo2Count() == "1";
        },
        kWait))
        << demo2Line().toStdString() << " / " << demo2Count().toStdString();
    EXPECT_FALSE(demo2Line().contains("secret plan"));
    demo2->send("last " + std::to_string(kDemoUid));
    EXPECT_EQ(demo2->waitLine("last ").value_or(""), "last " + std::to_string(kDemoUid) + " recalled 0");

    // demo opens the chat, writes a line and takes it back from its portrait's menu.
    auto* view = rowOfDemo2();
    ASSERT_NE(view, nullptr);
    const int at = chats->indexAt(view->geometry().center()).row();
    QTest::mouseClick(chats->viewport(), Qt::LeftButton, {},
                      chats->visualRect(chats->model()->index(at, 0)).center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == kFriendUid; }, kWait));
    // The line goes as the compose area sends it, and comes back as the portrait's menu recalls
    // it (the page's Recall asks the open chat to recall the line by its ids).
    ASSERT_TRUE(nextSecond());
    auto content = std::make_shared<ZuBMMessageContentText>();
    content->text = "my own secret";
    manager->sendMessages({content}, window->context(), [](ErrorPtr) {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !demo2->linesWith("received " + std::to_string(kDemoUid)).empty(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return demo2Line().contains("my own secret"); }, kWait))
        << demo2Line().toStdString();
    auto conversation = test::coreOf(*manager)->conversations->conversationOf(
        ChatKey{ZUBMChatType::Person, kFriendUid});
    ASSERT_NE(conversation, nullptr);
    std::shared_ptr<IConversationMessage> mine;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            mine = conversation->lastMessage();
            return mine && mine->s_basemsgid() != 0 && mine->s_msgid2() != 0;
        },
        kWait));
    auto recalled = std::make_shared<ZuBMMessage>();
    recalled->setS_basemsgid(mine->s_basemsgid());
    recalled->setS_msgid2(mine->s_msgid2());
    std::atomic<bool> answered{false};
    ErrorPtr recallError;
    window->context()->rawContext()->recall(recalled, Completion<void>([&](ErrorPtr e) {
                                                recallError = e;
                                                answered = true;
                                            }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, kWait));
    ASSERT_EQ(recallError, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return demo2Line() == QStringLiteral("You recalled a message"); }, kWait))
        << demo2Line().toStdString();
    // demo2 heard of this recall: its own recall before printed a "recall" line of the same chat,
    // so the line is told apart by the recalled line's id.
    ASSERT_TRUE(demo2->waitLine("recall " + std::to_string(kDemoUid) + " " +
                                std::to_string(mine->s_basemsgid())));
    // demo2's row reads the recall, and the line it never read is no longer unread.
    demo2->send("last " + std::to_string(kDemoUid));
    EXPECT_EQ(demo2->waitLine("last ").value_or(""), "last " + std::to_string(kDemoUid) + " recalled 0");
    quenda::test::saveScreenshot(window->window(), QStringLiteral("main-window-recalled-row"));
    demo2->send("quit");
    EXPECT_TRUE(demo2->waitLine("bye"));
}

// Friends wrote before: their chats are listed. demo2's chat, opened with a double click in the
// Contacts tab, comes into the recent chats at once, on top, and stays on top through a rebuild
// of the list and a new sign-in, with no line written in it.
TEST_F(LeftPanelInChatWindowTest, AChatOpenedFromTheContactsTabJoinsTheRecentChatsOnTop) {
    seed({kFriendUid});
    const peer::SeededChats waiting = peer::seedConversations(wire, kDemoUid, seeded, 3, 0, 0);
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
    ASSERT_NE(panel, nullptr);
    const auto listed = [&] {
        std::vector<int64_t> uids;
        for (const auto& chat : manager->session()->chatList())
            uids.push_back(chat->uid());
        return uids;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed().size() == waiting.persons.size(); }, kWait))
        << "the waiting chats never showed";

    panel->switchToFriendList();
    auto* friends = panel->friendList()->contactListController();
    int row = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = friendRowOf(*friends, 1, kFriendUid)) >= 0; },
                                kWait))
        << "demo2 never showed in the Contacts tab";
    QTableView* table = friends->tableView();
    const QPoint at = table->visualRect(table->model()->index(row, 0)).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == kFriendUid; }, kWait))
        << "the double click opened no chat with demo2";
    ASSERT_FALSE(listed().empty());
    EXPECT_EQ(listed().front(), kFriendUid);
    EXPECT_EQ(listed().size(), waiting.persons.size() + 1);

    // The list rebuilt from the recent conversations keeps it on top.
    manager->refreshRecentChats();
    QTableView* chats = panel->chatList()->tableView();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QApplication::processEvents();
            const auto now = listed();
            return chats->model()->rowCount() == static_cast<int>(waiting.persons.size() + 1) &&
                   !now.empty() && now.front() == kFriendUid;
        },
        kWait))
        << "the rebuilt list lost demo2's chat from the top: " << chats->model()->rowCount()
        << " rows, " << ::testing::PrintToString(listed());
    quenda::test::saveScreenshot(window->window(), QStringLiteral("main-window-contact-chat-opened"));

    // Signed in again (the conversation manager reads its stored list anew): still on top.
    auto core = test::coreOf(*manager);
    ASSERT_TRUE(core && core->conversations);
    core->conversations->clearSession();
    core->conversations->loadSession();
    manager->refreshRecentChats();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = core->conversations->getRecentConversation(100);
            return !now.empty() && now.front()->opposite() &&
                   now.front()->opposite()->uid() == kFriendUid;
        },
        kWait))
        << "the stored list lost demo2's chat";
}

// demo's chats of an earlier run that this client has no record of (its store lost them, as in
// a crash, and nothing waits offline): at sign-in the list asks the server for the recent chats
// and shows them with their last lines.
TEST_F(LeftPanelInChatWindowTest, TheRecentChatsComeFromTheServerWhenTheStoreHasNone) {
    peer::PeerLoginScript accounts;
    accounts.accounts = {{"demo", std::to_string(kDemoUid)}, {"demo2", std::to_string(kFriendUid)}};
    wire.setLoginScript(accounts);
    {
        // demo2 writes; demo, as a headless client of its own store, takes the line in and reads it.
        auto demo2 = startChatProcess("demo2");
        demo2->send("send " + std::to_string(kDemoUid) + " earlier line");
        ASSERT_TRUE(demo2->waitLine("sent"));
        auto earlier = startChatProcess("demo");
        ASSERT_TRUE(earlier->waitLine("received " + std::to_string(kFriendUid)));
        earlier->send("read " + std::to_string(kFriendUid));
        ASSERT_TRUE(earlier->waitLine("read 0"));
        for (auto* process : {earlier.get(), demo2.get()}) {
            process->send("quit");
            process->waitLine("bye");
        }
    }
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
    ASSERT_NE(panel, nullptr);
    QTableView* chats = panel->chatList()->tableView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowWithLine(chats, QStringLiteral("earlier line")) >= 0; },
                                kWait))
        << "the server's recent chat never showed";
    const int row = rowWithLine(chats, QStringLiteral("earlier line"));
    EXPECT_TRUE(rowView(chats, row)->messageCountLabel()->isHidden() ||
                rowView(chats, row)->messageCountLabel()->text().isEmpty())
        << "a read line counted as unread: " << rowView(chats, row)->messageCountLabel()->text().toStdString();
    quenda::test::saveScreenshot(window->window(), QStringLiteral("main-window-recent-from-server"));
}

// demo, an authenticated member of enterprise 35, with two groups of three: one of the
// enterprise's own, one of another enterprise's. The Groups tab of the main window's left panel
// offers "Send mail" on the first only; its click asks the staff directory for the members'
// addresses, opens one mailto link with them and records the menu's usage.
class LeftPanelStaffMailTest : public test::WithOrganisation<LeftPanelInChatWindowTest> {
  protected:
    static constexpr int64_t kCorp = 35;
    void SetUp() override {
        test::WithOrganisation<LeftPanelInChatWindowTest>::SetUp();
        ASSERT_TRUE(directoryStarted);
        peer::scriptProtocol(wire, [](peer::PeerProtocolScript& script) {
            script.statusPages = {"<status has_next=\"0\"><corporation corp_id=\"35\"/>"
                                  "<ee authed=\"1\"/></status>"};
        });
    }
    // A group of demo's with two members besides demo, from `first` on, of `innerGroup`.
    int64_t group(int64_t first, int64_t innerGroup) {
        const int64_t gid = peer::addLargeGroup(wire, kDemoUid, 2, {}, first);
        wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            s.groups[gid].innerGroup = innerGroup;
            return 0;
        });
        return gid;
    }
    size_t menuRecords() {
        const std::string line = "group_menuitem=click currentUid=" + std::to_string(kDemoUid);
        size_t n = 0;
        for (const auto& record : peer::protocolRequests(wire, "log", "LocalLog"))
            n += record.find("sendMail") != std::string::npos &&
                         record.find(line) != std::string::npos
                     ? 1
                     : 0;
        return n;
    }
};

TEST_F(LeftPanelStaffMailTest, TheGroupMenuMailsTheEnterpriseGroupsStaff) {
    const int64_t own = group(62001, kCorp);
    const int64_t foreign = group(64001, 99);
    peer::installStaffMailRecords(directory);
    SignedIn in;
    signInToTheChatList(in);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto user = CoreAccess::current().currentUser();
            return user && user->authed() && user->corp_id() == kCorp;
        },
        kWait))
        << "demo never became an authenticated member of the enterprise";
    auto groups = CoreAccess::current().groups;
    std::shared_ptr<ZuBMGroup> ownGroup, foreignGroup;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            ownGroup = groups->getCachedGroupById(GroupId(own));
            foreignGroup = groups->getCachedGroupById(GroupId(foreign));
            return ownGroup && foreignGroup && groups->isMyGroup(GroupId(own)) &&
                   groups->isMyGroup(GroupId(foreign));
        },
        kWait))
        << "the groups never reached the user's group list";
    // The members loaded, as opening the group loads them: the mail goes to those the cache holds.
    std::atomic<bool> loaded{false};
    std::thread loader([&] { loaded = groups->loadGroupMemberList(GroupId(own), false).ok(); });
    const bool membersLoaded = QTest::qWaitFor([&] { return loaded.load(); }, kWait);
    loader.join();
    ASSERT_TRUE(membersLoaded);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return groups->getCachedGroupMemberList(GroupId(own)).size() == 3; }, kWait));
    auto* panel = dynamic_cast<LeftPanelViewController*>(&in.window->leftPanelViewController());
    ASSERT_NE(panel, nullptr);
    panel->switchToGroupList();
    ContactListMenuController& menu = panel->groupList()->menuController();
    QAction* mail = menu.itemWithTag(ContactListMenuController::SendMail);
    ASSERT_NE(mail, nullptr);
    const struct {
        const char* what;
        std::shared_ptr<ZuBMGroup> group;
        bool offered;
    } cases[] = {{"the enterprise's own group", ownGroup, true},
                 {"another enterprise's group", foreignGroup, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        menu.currentData = characterItem(c.group);
        menu.updateContextMenuForItem(menu.currentData);
        EXPECT_EQ(mail->isVisible(), c.offered);
    }

    menu.currentData = characterItem(ownGroup);
    menu.updateContextMenuForItem(menu.currentData);
    ASSERT_TRUE(mail->isVisible());
    EXPECT_EQ(mail->text(), ui::localized(QStringLiteral("v2ChatEditorViewController_GroupSendMailTip")));
    const size_t lookUps = directory.requests("/gecs/employee/get").size();
    menu.menuItemOnClick(mail);
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->openedURLs().size() == 1; }, kWait))
        << "no mail link opened";
    EXPECT_GT(directory.requests("/gecs/employee/get").size(), lookUps);
    const QUrl link = workspace->openedURLs().front();
    EXPECT_EQ(link.scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(link.path().count(QLatin1Char('@')), 2) << link.toString().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return menuRecords() == 1; }, kWait))
        << "the menu's usage never reached the server";
}

// demo in an organisation: the directory lists demo2 and twelve of the seeded friends in three
// departments; the other friends are no staff. Two service accounts are followed; six friends
// wrote while demo was away, two of those chats pinned, and a friend wrote in a group.
class LeftPanelOrganisationTest
    : public test::WithServiceAccounts<test::WithOrganisation<LeftPanelInChatWindowTest>> {};

// The seeded account through a real sign-in: the recent chats with the pinned ones on top; the
// staff tab of the main window: a switch header over the contacts, the service-account section
// first, then the departments in the staff manager's order (more staff first, then by name),
// each with its staff sorted by presence, the friends outside the directory last; the header
// switches back and retitles.
TEST_F(LeftPanelOrganisationTest, ASeededColleagueSeesPinnedChatsAndTheStaffTab) {
    seed();
    const std::vector<int64_t> colleagues(seeded.friends.begin(), seeded.friends.begin() + 12);
    joinOrganisation(peer::demoOrganisation(kDemoUid, kFriendUid, colleagues));
    const auto accounts = peer::seedServiceAccounts(publicService.publicAccounts());
    ASSERT_EQ(accounts.size(), 2u);
    const peer::SeededChats chats = peer::seedConversations(wire, kDemoUid, seeded);
    ASSERT_EQ(chats.pinned.size(), 2u);
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
    ASSERT_NE(panel, nullptr);

    // Recent chats: every chat that came while away (the group's too), the two pinned ones on
    // top.
    panel->switchToChatList();
    QTableView* table = panel->chatList()->tableView();
    auto shownChats = [&] {
        std::vector<std::pair<int64_t, bool>> rows;  // uid, pinned
        const auto list = manager->session()->chatList();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            auto* view = rowView(table, row);
            if (view != nullptr && static_cast<size_t>(row) < list.size())
                rows.emplace_back(list[static_cast<size_t>(row)]->uid(),
                                  view->stickImageName() == "chatTop");
        }
        return rows;
    };
    ASSERT_EQ(chats.groups.size(), 1u);
    const size_t expectedChats = chats.persons.size() + chats.groups.size();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel->chatList()->refreshChatList();
            const auto rows = shownChats();
            // Every seeded chat by its id, not only as many rows.
            std::set<int64_t> shown;
            for (const auto& [uid, pinned] : rows)
                shown.insert(uid);
            const auto seededShown = [&](int64_t uid) { return shown.contains(uid); };
            return rows.size() >= expectedChats && rows[0].second && rows[1].second &&
                   std::all_of(chats.persons.begin(), chats.persons.end(), seededShown) &&
                   std::all_of(chats.groups.begin(), chats.groups.end(), seededShown);
        },
        kWait))
        << "the seeded chats with their pins never showed: " << [&] {
               std::string text;
               for (const auto& [uid, pinned] : shownChats())
                   text += std::to_string(uid) + (pinned ? "* " : " ");
               return text;
           }();
    const auto rows = shownChats();
    EXPECT_EQ((std::set<int64_t>{rows[0].first, rows[1].first}),
              (std::set<int64_t>(chats.pinned.begin(), chats.pinned.end())));
    for (size_t i = 2; i < rows.size(); ++i)
        EXPECT_FALSE(rows[i].second) << "row " << i << " pinned";
    std::set<int64_t> listed;
    for (const auto& [uid, pinned] : rows)
        listed.insert(uid);
    for (int64_t uid : chats.persons)
        EXPECT_TRUE(listed.contains(uid)) << uid;
    // The group's row shows its name and the member's line after the member's name, with one
    // unread (the line came before the member was known: it is named once the member is).
    const QString line = QStringLiteral("周会改到周四上午");
    ASSERT_TRUE(listed.contains(chats.groups[0])) << "the group that was written in is missing";
    auto groupRow = [&]() -> ContactListRowView* {
        const auto list = manager->session()->chatList();
        for (size_t row = 0; row < list.size(); ++row) {
            if (list[row]->uid() == chats.groups[0])
                return rowView(table, static_cast<int>(row));
        }
        return nullptr;
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            panel->chatList()->refreshChatList();
            auto* view = groupRow();
            return view != nullptr && view->nameLabel()->text() == QStringLiteral("项目群 A") &&
                   view->descLabel()->text().endsWith(QStringLiteral(": ") + line) &&
                   view->descLabel()->text().size() > line.size() + 2 &&
                   view->messageCountLabel()->text() == QStringLiteral("1");
        },
        kWait))
        << [&] {
               auto* view = groupRow();
               return view == nullptr ? std::string("no row")
                                      : (view->nameLabel()->text() + " | " +
                                         view->descLabel()->text() + " | " +
                                         view->messageCountLabel()->text())
                                            .toStdString();
           }();
    quenda::test::saveScreenshot(window->window(), QStringLiteral("leftpanel_seeded_chats"));

    panel->switchToFriendList();
    FriendListViewController* contacts = panel->friendList();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return contacts->staffHeader() != nullptr && contacts->staffHeader()->isVisible(); },
        kWait))
        << "the organisation's staff header never showed";
    StaffHeaderViewController* header = contacts->staffHeader();
    EXPECT_EQ(header->height(), 27);

    // The header switches to the staff list and retitles.
    if (header->currentView() != contacts->staffListViewController())
        QTest::mouseClick(header, Qt::LeftButton);
    StaffListViewController* staff = contacts->staffListViewController();
    ASSERT_EQ(header->currentView(), staff);
    EXPECT_EQ(header->modeTitle()->text(), ui::localized(QStringLiteral("friendListViewController_Staff")));

    const std::vector<std::string> expected = {"研发部", "财务部", "市场部", "非同事"};
    auto sectionNames = [&] {
        std::vector<std::string> names;
        for (const auto& section : *staff->tableAdapter().sectionList()) {
            auto team = std::dynamic_pointer_cast<TeamUIContext>(section);
            if (team && team->type == 2 && team->team)
                names.push_back(team->team->teamName().value_or(""));
        }
        return names;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            staff->refreshTeamList();
            (void)quenda::test::waitForQueuedWork();
            const auto sections = staff->tableAdapter().sectionList();
            auto first = sections->empty()
                             ? nullptr
                             : std::dynamic_pointer_cast<TeamUIContext>(sections->front());
            return first && first->type == 1 && first->members().size() == 2 &&
                   sectionNames() == expected;
        },
        kWait))
        << "the staff list never showed the service accounts and the departments: " << [&] {
               std::string text;
               for (const auto& section : *staff->tableAdapter().sectionList()) {
                   auto team = std::dynamic_pointer_cast<TeamUIContext>(section);
                   if (team)
                       text += std::to_string(team->type) + ":" +
                               (team->team ? team->team->teamName().value_or("") : "") + ":" +
                               std::to_string(team->members().size()) + " ";
               }
               return text;
           }();

    // Each department holds its directory members, online staff before offline ones.
    std::map<std::string, std::set<int64_t>> departments = {
        {"研发部", {kFriendUid, colleagues[0], colleagues[3], colleagues[6], colleagues[9]}},
        {"财务部", {colleagues[2], colleagues[5], colleagues[8], colleagues[11]}},
        {"市场部", {colleagues[1], colleagues[4], colleagues[7], colleagues[10]}},
        {"非同事", std::set<int64_t>(seeded.friends.begin() + 12, seeded.friends.end())}};
    for (const auto& section : *staff->tableAdapter().sectionList()) {
        auto team = std::dynamic_pointer_cast<TeamUIContext>(section);
        if (!team || team->type != 2)
            continue;
        const std::string name = team->team->teamName().value_or("");
        std::set<int64_t> shown;
        bool offlineSeen = false;
        for (const auto& item : team->members()) {
            auto person = std::dynamic_pointer_cast<ZuBMPerson>(itemCharacter(item));
            ASSERT_NE(person, nullptr) << name;
            shown.insert(person->uid());
            const int status = person->statusType();
            if (status == 5) {
                offlineSeen = true;
            } else if (status == 1) {
                EXPECT_FALSE(offlineSeen) << name << ": an online member after an offline one";
            }
        }
        EXPECT_EQ(shown, departments[name]) << name;
        section->setIsCollapsed(false);
    }
    staff->tableAdapter().reloadData();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window->window(), QStringLiteral("leftpanel_staff"));

    // Back to the friend list: retitled, the friend teams rebuilt.
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_EQ(header->currentView(), contacts->contactListController());
    EXPECT_EQ(header->modeTitle()->text(),
              ui::localized(QStringLiteral("friendListViewController_Contacts")));
    EXPECT_FALSE(contacts->contactListController()->tableAdapter().sectionList()->empty());
}

}  // namespace
}  // namespace quenda::app
