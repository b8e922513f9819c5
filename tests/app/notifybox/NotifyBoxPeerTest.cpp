// The notify box in the application against the test peer: demo signs in through the real core,
// a stranger (carol, no friend of demo) asks to be a friend, demo answers from the box; demo2 as
// a process of its own writes, and the desktop notification goes to a stand-in notification
// service on the test session bus, whose click opens the chat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>

#include "app/chat/ChatSession.h"
#include "app/chat/ChatWindowInstall.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/groups/GroupInfoWindowController.h"
#include "app/groups/GroupWindowsInstall.h"
#include "app/groups/ZUSysSelectTeamWindowController.h"
#include "app/kernel/SessionServices.h"
#include "app/leftpanel/FriendListViewController.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/leftpanel/V2ChatListViewController.h"
#include "app/leftpanel/V2FriendListViewController.h"
#include "app/leftpanel/V2TopicGroupListViewController.h"
#include "app/lists/ContactListRowView.h"
#include "app/lists/ListItems.h"
#include "app/lists/StyledLabel.h"
#include "app/lists/TeamUIContext.h"
#include "app/notifybox/BoxConverters.h"
#include "app/notifybox/ChatListNotifyCellViewRefreshLogic.h"
#include "app/notifybox/ComposeButton.h"
#include "app/notifybox/ConvertHelper.h"
#include "app/notifybox/NotifyBoxInstall.h"
#include "app/notifybox/NotifyBoxMessageConverter.h"
#include "app/notifybox/NotifyBoxTableCellView.h"
#include "app/notifybox/NotifyBoxViewController.h"
#include "app/profiles/AddPersonController.h"
#include "app/profiles/ProfileWindows.h"
#include "app/profiles/UserInfoController.h"
#include "app/profiles/V3FriendInfoViewController.h"
#include "app/profiles/V3FriendInfoWindowController.h"
#include "app/search/AddController.h"
#include "app/search/AddFinishController.h"
#include "app/search/AddGroupController.h"
#include "app/search/FindPages.h"
#include "app/search/SearchWindows.h"
#include "app/services/NotifyBoxService.h"
#include "app/shell/CoreSessionServices.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/TableRowViews.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/session/ZuServerManager.h"
#include "peer/ChatWindowAnswers.h"
#include "peer/GroupNoticePushes.h"
#include "peer/GroupWindowAnswers.h"
#include "peer/LoginAnswers.h"
#include "peer/MemberAnswers.h"
#include "peer/MessageAnswers.h"
#include "peer/NoticePushAnswers.h"
#include "peer/NotifyBoxAnswers.h"
#include "peer/SocialAnswers.h"
#include "platform/ui/StringTable.h"
#include "runtime/events/NotificationEvent.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/notifybox/NotifyBoxFixture.h"
#include "tests/model/messaging/ChildProcess.h"
#include "tests/model/messaging/WrittenRequests.h"
#include "tests/platform/ui/NotificationServiceStandIn.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kWait;

// The add window's service-account page runs in the web engine, here as root and without a GPU.
[[maybe_unused]] const bool kWebEngineFlags = [] {
    // The lambda is the constant's initialiser, so it runs during the program's start-up, before
    // any test body. The web engine reads its flags from the environment when it starts, which is
    // why they cannot wait for a SetUp. The constant itself is unread and exists to make the
    // lambda run, hence maybe_unused.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// These ids are also written out as text further down: "10003" and "10006" in the request pieces
// that requestsWith looks for, "Cats(300001)" in the expected tip sentences and in the link that
// is clicked. A change of a number here has to be carried into those literals.
constexpr int64_t kCarol = 10003;
constexpr int64_t kGroup = 300001;
constexpr int64_t kFrank = 10006;

// Joins three parties for the tests below: the application signed in as demo, the wire peer whose
// state a test seeds and inspects, and the notification service held by standIn. A typical test
// pushes something at the peer, polls the application's store through service(), acts on a card of
// box, and then checks both the store and what the peer received. Derived fixtures widen the set
// of installed windows by overriding installHooks.
class NotifyBoxPeerTest : public test::ChatPeerFixture {
  protected:
    // The order matters. The strings are loaded first because expected texts are looked up by key,
    // the login script and the notification service are in place before the base fixture sets up
    // the rest, and the directory is seeded last. A test that needs other peer data changes it
    // between this method and its own signedIn() call, so that the sign-in already sees it.
    void SetUp() override {
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        peer::PeerLoginScript script;
        script.accounts = {{"demo", "10001"}, {"demo2", "10002"}, {"carol", "10003"}};
        wire.setLoginScript(script);
        ASSERT_TRUE(standIn.start());
        test::ChatPeerFixture::SetUp();
        // withFamily hands back whatever the lambda returns, as requestsWith uses it for its
        // count. Seeding has nothing to report, so it returns 0. The nicknames given here reappear
        // in the expected sentences: 10004 as "dave", 10005 as "erin".
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            s.persons[kCarol] = {{"nickname", "carol"}, {"status", "1"}};
            s.persons[10004] = {{"nickname", "dave"}, {"status", "1"}};
            s.persons[10005] = {{"nickname", "erin"}, {"status", "1"}};
            s.persons[kFrank] = {{"nickname", "frank"}, {"status", "1"}};
            // demo2 owns Cats and demo is a plain member. Tests that need demo to decide about the
            // group raise him first, either with setGroupManagers or by making him the owner.
            peer::SocialGroup cats;
            cats.name = "Cats";
            cats.owner = test::kFriendUid;
            cats.members = {test::kDemoUid, test::kFriendUid};
            s.groups[kGroup] = cats;
            return 0;
        });
    }
    // The box goes first, while the session services it was built on still stand. The other client
    // is then told to quit and its "bye" awaited while the peer can still serve its leaving; after
    // that the base fixture takes down the rest.
    void TearDown() override {
        box.reset();
        if (other) {
            other->send("quit");
            other->waitLine("bye");
            other.reset();
        }
        test::ChatPeerFixture::TearDown();
    }
    // Subclasses that install more windows must still call this, or the session comes up without
    // the box.
    void installHooks(AppDelegate::Hooks& hooks) override { installNotifyBox(hooks); }

    // Asked anew at each use instead of being kept, since the session services are absent before
    // sign-in. Until then it answers null, which friendRows and groupRows turn into an empty list,
    // so a poll can start early and simply goes on waiting.
    std::shared_ptr<INotifyBoxService> service() {
        auto services = facade.sessionServices();
        return services ? services->notifyBox() : nullptr;
    }
    // Queries the store on each call and returns rows by value. A row kept by a test is therefore
    // a snapshot: to see a later status the test has to query again, as the waits below do.
    std::vector<BoxMessageRow> friendRows() {
        auto s = service();
        return s ? s->queryBoxMessages(ZUBMChatType::FriendNotifyBox) : std::vector<BoxMessageRow>{};
    }
    std::vector<BoxMessageRow> groupRows() {
        auto s = service();
        return s ? s->queryBoxMessages(ZUBMChatType::GroupNotifyBox) : std::vector<BoxMessageRow>{};
    }
    // Finds a group notice by its type together with the request's sequence number, because
    // several notices of one type are in the box at once. Rows without parameters are skipped. A
    // row whose parameters lack reqSeqID reads as 0, so 0 is no usable number to search for; the
    // cases below count from 1.
    std::optional<BoxMessageRow> groupRow(uint32_t type, int64_t seq) {
        for (const auto& row : groupRows())
            if (row.sysType == type && row.paramDict && row.paramDict->value("reqSeqID", int64_t{0}) == seq)
                return row;
        return std::nullopt;
    }
    // Gives the first row of that person in the store's order. Once a person has asked more than
    // once this is no longer a unique answer, and such a test has to count or match rows by status
    // instead, as AStrangersOwnBoxStoresEachAnswer does.
    std::optional<BoxMessageRow> rowFrom(int64_t uid) {
        for (const auto& row : friendRows())
            if (row.addresseeUid == uid)
                return row;
        return std::nullopt;
    }
    // The requests the peer received that hold every piece.
    size_t requestsWith(std::initializer_list<std::string> pieces) {
        // Each piece is searched as plain text in the whole request, and a request counts once
        // when all of them occur, in any order. Ids are passed with their closing quote, as in
        // imid="10003", so that a longer number beginning with the same digits does not match. A
        // short piece such as "friend" matches every request containing that word, which the
        // ignore test uses on purpose.
        return wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            size_t n = 0;
            for (const auto& r : s.requests) {
                // Starts true, so an empty list of pieces would count every request received.
                bool all = true;
                for (const auto& p : pieces)
                    all = all && r.find(p) != std::string::npos;
                n += all ? 1 : 0;
            }
            return n;
        });
    }
    // Builds the box as a window of its own with replaced actions, so the friend-group chooser
    // answers at once and no real sheet has to be driven. A second call replaces the earlier box.
    // The ASSERT inside leaves this helper alone, not the calling test; a caller notices a failed
    // opening by its next step on box.
    void openBox(ZUBMChatType type) {
        auto actions = std::make_shared<NotifyBoxActions>();
        // The friend-group chooser: OK with the team "1".
        actions->showSelectTeam = [this](std::function<void(int, QString)> done) {
            ++chooserOpened;
            done(1, QStringLiteral("1"));
        };
        // The action outlives this call inside the box, so it holds the chat manager weakly: the
        // box must not prolong the manager's life, and a refresh asked for after it has gone does
        // nothing.
        std::weak_ptr<ChatManager> chats = facade.chatManager();
        actions->refreshRecentChats = [chats] {
            if (auto m = chats.lock())
                m->refreshRecentChats();
        };
        box = std::make_unique<NotifyBoxViewController>(NotifyBoxContext{service(), actions});
        box->resize(520, 600);
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        // The type is set after the window is exposed, so the cards are laid out in a window that
        // already has its real size.
        box->updateType(type);
    }
    // Looks for the person's link in the data rows and returns the cell at the same index, which
    // relies on data rows and table rows running in step. Pending events are handled first, so a
    // reload already queued is taken into account. Null means no card links to that person yet;
    // waits use this as their condition. The pointer is best fetched again after the box has
    // reloaded.
    NotifyBoxTableCellView* cardOf(int64_t uid) {
        QApplication::processEvents();
        const auto rows = box->dataSource()->data();
        // The closing quote of the href belongs to the search text: without it a search for 10003
        // would also accept the link of 100031.
        const QString link = QStringLiteral("zu://cid=%1\"").arg(uid);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->linkText.contains(link))
                return box->cellAt(static_cast<int>(i));
        return nullptr;
    }
    // A chat client of another account (demo2 unless named), signed in to the peer.
    quenda::test::ChildProcess& startOther(const std::string& account = "demo2") {
        // The client checks the peer by its root key, handed over as base64 of the DER bytes
        // because it travels as a command-line argument. Every account gets a home folder named
        // after it below the test's home, so two clients do not share stored data.
        const auto der = wire.rootPublicKeyDer();
        const QByteArray key =
            QByteArray(reinterpret_cast<const char*>(der.data()), static_cast<int>(der.size()))
                .toBase64();
        other = std::make_unique<quenda::test::ChildProcess>(std::vector<std::string>{
            QUENDA_CHAT_BIN, "--port", std::to_string(wire.port()), "--key", key.toStdString(),
            "--account", account, "--home", (home.path() / account).string()});
        // EXPECT and not ASSERT, since the function has to return a reference. A caller that
        // depends on the sign-in can ask HasFailure() afterwards, as the join test with carol
        // does.
        EXPECT_TRUE(other->waitLine("ready"));
        return *other;
    }

    // The names are capabilities from the desktop notification specification. "actions" is what
    // lets a click be reported back. "body-markup" is not in the list, and the message test
    // expects the body `hello <b>there</b>` to arrive with its characters untouched.
    quenda::test::NotificationServiceStandIn standIn{{QStringLiteral("body"), QStringLiteral("actions")}};
    std::unique_ptr<NotifyBoxViewController> box;
    std::unique_ptr<quenda::test::ChildProcess> other;
    // Counts how often the box asked for a friend group. Agreeing to a stranger must raise it by
    // one, refusing must leave it at 0.
    int chooserOpened = 0;
};

// Follows one friend request through each place that shows it: the stored row, the chat list's
// conversation, the card, the two requests that agreeing sends, and the card after the answer.
TEST_F(NotifyBoxPeerTest, AStrangersRequestIsAgreedFromTheBox) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    // The note carries markup on purpose. It has to be stored and shown as the typed characters,
    // so both the row's comment and the card's text are compared with the tags still in them.
    peer::askAsFriend(wire, kCarol, test::kDemoUid, "hi <b>demo</b>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowFrom(kCarol).has_value(); }, kWait));
    const auto row = *rowFrom(kCarol);
    // Type 100 is the friend request as the person asked receives it; status 0 means unanswered.
    // Agreeing turns it into 1 and refusing into 2, as the later checks show.
    EXPECT_EQ(row.sysType, 100u);
    EXPECT_EQ(row.boxStatus, 0);
    EXPECT_EQ(row.comment, "hi <b>demo</b>");
    ASSERT_TRUE(row.paramDict && row.paramDict->contains("nameDict"));
    // The name dictionary is keyed by the uid written as a decimal string, so carol is looked up
    // under "10003".
    EXPECT_EQ(row.paramDict->at("nameDict").value(std::to_string(kCarol), ""), "carol");

    // The chat list's row: one unread, the sentence without its anchors.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waits for the unread count and the last sentence together. The sentence is
            // dereferenced right after this wait without another check, so it must be part of the
            // condition.
            auto conversation = service()->box(ZUBMChatType::FriendNotifyBox);
            return conversation && conversation->unReadCount() == 1 &&
                   conversation->lastNotifyMessage().has_value();
        },
        kWait));
    // The stored sentence holds anchors for the box. plainSentence strips them for the one-line
    // chat row, which leaves the localized template with "carol" filled in.
    const QString line = ChatListNotifyCellViewRefreshLogic::plainSentence(QString::fromStdString(
        *service()->box(ZUBMChatType::FriendNotifyBox)->lastNotifyMessage()));
    EXPECT_EQ(line, ui::localized(QStringLiteral("boxConverForFriendAdd_FriendWillAdd"))
                        .arg(QStringLiteral("carol")));

    openBox(ZUBMChatType::FriendNotifyBox);
    auto* card = cardOf(kCarol);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->height(), 140);
    // The three menu entries are agree, refuse and ignore in that order. The left half of the
    // split button performs the first one directly; the tests reach the other two by their index,
    // 1 and 2.
    EXPECT_EQ(card->dropdownButton()->menu()->actions().size(), 3);
    EXPECT_TRUE(card->bottomTextField()->text().contains(QStringLiteral("hi <b>demo</b>")));
    quenda::test::saveScreenshot(box.get(), QStringLiteral("notifybox_peer_request"));

    QTest::mouseClick(card->dropdownButton()->buttonLeft(), Qt::LeftButton);
    // rowFrom is checked for a value before its status is read, since each poll queries the store
    // again and an empty result must count as "not yet".
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowFrom(kCarol) && rowFrom(kCarol)->boxStatus == 1; },
                                kWait));
    EXPECT_EQ(chooserOpened, 1);
    // Agreeing to someone who is no friend yet sends two things: the answer to carol's request,
    // and demo's own request that adds carol to the team the chooser returned, here "1". Finding
    // exactly one of each rules out a repeated send.
    EXPECT_EQ(requestsWith({"add_ack", "imid=\"10003\"", "agree=\"1\""}), 1u);
    EXPECT_EQ(requestsWith({"<add_friend", "imid=\"10003\"", "team=\"1\""}), 1u);
    // An answered card shows button1 in place of the choices. The card is looked up again in every
    // poll, because the change of status may have given the row a different cell.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* shown = cardOf(kCarol);
            return shown && shown->button1()->isVisibleTo(shown);
        },
        kWait));
    EXPECT_TRUE(cardOf(kCarol)->linkTextField()->toPlainText().contains(QStringLiteral("carol")));
}

// Covers the answers that need no friend group, and the request of somebody who is a friend
// already. Three requests are put in the box together, so each action also has to leave the other
// two rows alone.
TEST_F(NotifyBoxPeerTest, RefuseReachesThePeerIgnoreDoesNotAndAFriendArrivesAnswered) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    peer::askAsFriend(wire, 10004, test::kDemoUid, "dave here");
    peer::askAsFriend(wire, 10005, test::kDemoUid, "erin here");
    peer::askAsFriend(wire, test::kFriendUid, test::kDemoUid, "again");
    ASSERT_TRUE(QTest::qWaitFor([&] { return friendRows().size() == 3; }, kWait));
    EXPECT_EQ(rowFrom(test::kFriendUid)->boxStatus, 1);  // already a friend: stored as answered

    openBox(ZUBMChatType::FriendNotifyBox);
    auto* dave = cardOf(10004);
    ASSERT_NE(dave, nullptr);
    // Entry 1 refuses. The peer must see the answer with agree="0", and the row ends at status 2.
    dave->dropdownButton()->menu()->actions().at(1)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowFrom(10004) && rowFrom(10004)->boxStatus == 2; },
                                kWait));
    EXPECT_EQ(requestsWith({"add_ack", "imid=\"10004\"", "agree=\"0\""}), 1u);
    // Refusing must not ask for a friend group, as nobody is added.
    EXPECT_EQ(chooserOpened, 0);

    // Taken after dave's refusal has arrived, so that his request is already in the count. Any
    // friend request caused by the ignore below would raise it.
    const size_t before = requestsWith({"friend"});
    auto* erin = cardOf(10005);
    ASSERT_NE(erin, nullptr);
    // Entry 2 ignores: the row is deleted from demo's own store and erin is told nothing. The wait
    // for the store and the wait for two remaining cards are separate, because the view follows
    // the store with its own reload.
    erin->dropdownButton()->menu()->actions().at(2)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rowFrom(10005).has_value(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->dataSource()->data().size() == 2; }, kWait));
    EXPECT_EQ(requestsWith({"friend"}), before);
    // Stronger than the comparison above: no request of any kind names erin, so nothing about her
    // reached the peer.
    EXPECT_EQ(requestsWith({"imid=\"10005\""}), 0u);
}

// Takes a message from another process to the desktop and back: the notification's fields, the
// click that opens the chat, and the withdrawal once the chat is read.
TEST_F(NotifyBoxPeerTest, AFriendsMessageRaisesADesktopNotificationThatOpensTheChat) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto& demo2 = startOther();
    // The system sender's message raises none; demo2's, sent after it, does.
    peer::injectPeerMessage(wire, 1298465589, test::kDemoUid, "<msg><text c=\"from the system\"/></msg>");
    demo2.send("send 10001 hello <b>there</b>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn.notified.empty(); }, kWait));
    // A notification for the system's message would have come to the service before this one.
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    // Exactly one proves the silence about the system sender: its message was injected before
    // demo2 wrote, so its notification would have been listed by now.
    ASSERT_EQ(standIn.notified.size(), 1u) << standIn.notified.back().body.toStdString();
    const auto n = standIn.notified.front();
    EXPECT_EQ(n.app, QStringLiteral("Quenda"));
    EXPECT_EQ(n.body, QStringLiteral("hello <b>there</b>"));
    EXPECT_EQ(n.summary, QStringLiteral("Bee"));  // demo2 under demo's remark
    // The click travels back over the bus to the application, which must open the sender's chat
    // and then close the clicked notification. The id compared below is the one the service
    // assigned to it.
    standIn.click(n.id);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto chat = manager->session()->activatedChat();
            return chat && chat->uid() == test::kFriendUid;
        },
        kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !standIn.closed.empty(); }, kWait));
    EXPECT_EQ(standIn.closed.front(), n.id);

    // Reading the chat closes its notifications.
    demo2.send("send 10001 second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return standIn.notified.size() == 2; }, kWait));
    // Kept for the last check. The chat is already the activated one, so no switching of chats can
    // close this notification; it has to be the marking as read.
    const uint second = standIn.notified.back().id;
    // The service's answer (the notification's id) reaches the application: an answer to a call
    // made after it on the same bus connection comes after it.
    QDBusPendingCall capabilities = QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("GetCapabilities")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return capabilities.isFinished(); }, kWait));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    bool marked = false;
    // The observer is registered under the test object and removed straight after the call,
    // because the lambda refers to a local variable. For `marked` to be true the event therefore
    // has to be posted within markMessagesAsReadForContext, not later from the event loop.
    manager->onMessageMarkedAsRead()->addEventObserver(
        this, [&](const NotificationCenter::Notification&) { marked = true; });
    manager->markMessagesAsReadForContext(manager->session()->activatedChat());
    manager->onMessageMarkedAsRead()->removeEventObserver(this);
    EXPECT_TRUE(marked);
    // The count must be exactly one: this id was closed, and closed once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::count(standIn.closed.begin(), standIn.closed.end(), second) == 1; },
        kWait)) << "reading the chat left its notification";
}

// demo2 takes back a line demo has not read: the desktop notification that shows it goes, the
// one of demo2's other line stays.
TEST_F(NotifyBoxPeerTest, ARecalledLinesNotificationIsWithdrawn) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto& demo2 = startOther();
    // The two numbers that identify a sent line, as demo2's process prints them after "sent". Both
    // are needed again for its recall command.
    struct Sent {
        uint64_t base = 0;
        uint64_t id2 = 0;
    };
    // Sends one line and waits until its notification is listed, so that the calls below leave the
    // notifications in sending order. Without the "sent" line both ids stay 0. The closing check
    // is an EXPECT because the lambda returns a value.
    const auto send = [&](const std::string& text) {
        const size_t before = standIn.notified.size();
        demo2.send("send 10001 " + text);
        const auto line = demo2.waitLine("sent ");
        Sent sent;
        if (line)
            std::sscanf(line->c_str(), "sent %lu %lu", &sent.base, &sent.id2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return standIn.notified.size() == before + 1; }, kWait))
            << "no notification for " << text;
        return sent;
    };
    // The order decides the ids below: the line that stays is sent first and is found at front(),
    // the one to be recalled is second and found at back().
    send("keep this line");
    const Sent secret = send("secret plan: meet at 4pm");
    ASSERT_EQ(standIn.notified.size(), 2u);
    const uint kept = standIn.notified.front().id;
    const uint recalled = standIn.notified.back().id;
    EXPECT_EQ(standIn.notified.back().body, QStringLiteral("secret plan: meet at 4pm"));
    // Names the line by both of its ids, for example "recall 10001 <base> <id2>". The notification
    // is withdrawn on the side of demo, who has done nothing in between.
    demo2.send("recall 10001 " + std::to_string(secret.base) + " " + std::to_string(secret.id2));
    ASSERT_TRUE(demo2.waitLine("recalled 0"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::count(standIn.closed.begin(), standIn.closed.end(), recalled) == 1; },
        kWait))
        << "the recalled line's notification stayed";
    // Whatever the application asked of the service before the question below has been heard.
    QDBusPendingCall capabilities = QDBusConnection::sessionBus().asyncCall(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("/org/freedesktop/Notifications"),
                                       QStringLiteral("org.freedesktop.Notifications"),
                                       QStringLiteral("GetCapabilities")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return capabilities.isFinished(); }, kWait));
    // That something did not happen can be checked only after a point by which it would have.
    // Messages on one bus connection keep their order, so a request to close the kept notification
    // would have reached the service before the question answered above.
    EXPECT_EQ(std::count(standIn.closed.begin(), standIn.closed.end(), kept), 0)
        << "the other line's notification went too";
}

// Join requests and ownership offers are answered from the group box by an administrator; the
// peer's forced codes end them ("group full", processed, expired), or show the error sheet and
// keep the choices. The agreed request lets its applicant in.
TEST_F(NotifyBoxPeerTest, GroupRequestsAreAnsweredAndTheirRefusalsEndThem) {
    // Set before sign-in, so demo is a manager of the group from the start and is one of those who
    // may answer join requests.
    peer::setGroupManagers(wire, kGroup, {test::kDemoUid});
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    // Receives the error codes the box hands to processCommonExceptionCode, in order. At the end
    // it must hold one entry, so it shows which refusals are put to the user and also which are
    // not.
    std::vector<int64_t> sheets;
    // One notice and what answering it must lead to. `status` is the stored box status after the
    // answer, and `choicesKept` tells whether the card may still be answered.
    struct Case {
        uint32_t type;
        int64_t seq;
        int forced;       // 0: the usual answer
        int32_t status;   // stored afterwards
        bool choicesKept;
    };
    // The same code can end one type and not the other. For the join request (200), 402 stores
    // status 4 and 481 stores 3, while 451 leaves status 0 and the choices. For the ownership
    // offer (230), 481 again stores 3, but 402 and 500 leave the offer open. Among these rows only
    // 451 reaches the error sheet.
    const Case cases[] = {{200, 1, 0, 1, false},   {200, 2, 402, 4, false}, {200, 3, 481, 3, false},
                          {200, 4, 451, 0, true},  {230, 5, 0, 1, false},   {230, 6, 481, 3, false},
                          {230, 7, 402, 0, true},  {230, 8, 500, 0, true}};
    // Newest first: the peer keeps carol's last request, which the first case answers as usual.
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
        // The time follows the sequence number and not the order of sending: number 1 gets now
        // minus 99 seconds and number 4 now minus 96. The requests are sent from the highest
        // number down, yet keep their proper places in time, and all of them lie in the past.
        if (c->type == 200)
            peer::applyToGroup(
                wire, kGroup, kCarol, c->seq, "let me in",
                static_cast<int64_t>(Date::now().timeIntervalSince1970) - 100 + c->seq);
        else
            peer::offerGroup(wire, kGroup, test::kDemoUid, c->seq);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return groupRows().size() == std::size(cases); }, kWait))
        << groupRows().size() << " group notices stored";
    openBox(ZUBMChatType::GroupNotifyBox);
    // The box from openBox answers errors with none of this test's actions, so it is hidden and
    // replaced by one whose actions record the error codes.
    box->hide();
    auto actions = std::make_shared<NotifyBoxActions>();
    actions->processCommonExceptionCode = [&](int64_t code) { sheets.push_back(code); };
    box = std::make_unique<NotifyBoxViewController>(NotifyBoxContext{service(), actions});
    box->resize(520, 600);
    box->show();
    box->updateType(ZUBMChatType::GroupNotifyBox);
    quenda::test::saveScreenshot(box.get(), QStringLiteral("notifybox_peer_groups"));
    for (const Case& c : cases) {
        // Both forced codes are erased before every case, because they stay in the peer's state
        // until removed. Otherwise the usual answer expected of number 5 would still meet the code
        // set for an earlier case. The key is the request's family and command, such as "group
        // join_ack".
        wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            s.codes.erase("group join_ack");
            s.codes.erase("group transfer_ack");
            if (c.forced)
                s.codes[c.type == 200 ? "group join_ack" : "group transfer_ack"] = c.forced;
            return 0;
        });
        // The card is found by way of the store: groupRow finds the notice by type and number, and
        // its uuid picks the matching data row. The text of the cards would not do, since all join
        // requests come from carol for the same group.
        const auto rows = box->dataSource()->data();
        const auto stored = groupRow(c.type, c.seq);
        ASSERT_TRUE(stored) << c.seq;
        NotifyCellDataPtr entry;
        for (const auto& r : rows)
            if (r->uuid == QString::fromStdString(*stored->uuid))
                entry = r;
        // The block is present while the notice can still be answered, so it serves here as the
        // sign of an open card and after the answer as the sign of whether it stayed open.
        ASSERT_TRUE(entry && entry->dropdownButtonBlock) << c.seq;
        const size_t before = requestsWith({c.type == 200 ? "join_ack" : "transfer_ack"});
        // Calls the first choice, agree, directly on the data, which saves scrolling eight cards
        // into view. The wait that follows looks for a new request of the right kind, as earlier
        // cases have left theirs in the peer's list.
        entry->dropdownButtonBlock(0);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return requestsWith({c.type == 200 ? "join_ack" : "transfer_ack"}) > before; },
            kWait)) << c.seq;
        // A status that changes can be waited for. One that must stay 0 cannot, so those cases
        // make a round trip to the peer first, giving the refusal time to arrive, and then look
        // once.
        if (c.status != 0) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return groupRow(c.type, c.seq)->boxStatus == c.status; },
                                        kWait)) << c.seq;
        } else {
            ASSERT_TRUE(peerRoundTrip());
            EXPECT_EQ(groupRow(c.type, c.seq)->boxStatus, 0) << c.seq;
        }
        EXPECT_EQ(static_cast<bool>(entry->dropdownButtonBlock), c.choicesKept) << c.seq;
    }
    // Of the five forced refusals, the one with 451 is the one shown to the user.
    EXPECT_EQ(sheets, std::vector<int64_t>{451});
    // Membership is changed by the peer when it accepts the agreeing answer; it comes from the
    // first case, the one join request answered without a forced code.
    EXPECT_THAT(peer::groupMembers(wire, kGroup), ::testing::Contains(kCarol));
}

// carol, in no group of demo's, asks to join demo's group, which waits for approval (the
// default joining setting): the peer keeps the request and puts it in demo's box; demo agrees
// there with the card's button, and only then may carol write in the group.
TEST_F(NotifyBoxPeerTest, AJoinThatWaitsIsAgreedInTheOwnersBoxAndOnlyThenLetsTheApplicantWrite) {
    // A group of this test's own, so that joining it is not affected by the members and managers
    // that other tests give to Cats.
    constexpr int64_t kDogs = 300002;
    test::putGroup(wire, kDogs, "Dogs", {test::kDemoUid, test::kFriendUid});
    ASSERT_NE(signedIn(), nullptr);
    startOther("carol");
    // startOther reports a failed sign-in with an EXPECT, which does not stop the test. This check
    // does, before requests are sent through a client that is not there.
    ASSERT_FALSE(HasFailure()) << "carol's client did not sign in";
    // Uses the process that `other` owns. carol's requests are written out by the test, so the
    // peer's answer codes can be read directly.
    quenda::test::WrittenRequests carol(*other, kCarol);
    const std::string gid = std::to_string(kDogs);
    // The same attempt is made before and after the approval. Its code is the proof: 403 while
    // carol is outside, 200 once she is in.
    const auto write = [&](const std::string& text) {
        return carol.sendLine(quenda::test::kWrittenGroupChat, kDogs, text).code;
    };

    // 201 is the peer's answer to a join that was taken but has to wait for approval; membership
    // does not follow from it, as the 403 below shows.
    ASSERT_EQ(carol.ask("group", "join", {{"gid", gid}},
                        "<join_group time=\"1\" gid=\"" + gid + "\" request_note=\"woof\"/>")
                  .code,
              201);
    EXPECT_EQ(write("not yet"), 403);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& row : groupRows())
                if (row.sysType == 200)
                    return true;
            return false;
        },
        kWait))
        << "the request never reached demo's box";
    openBox(ZUBMChatType::GroupNotifyBox);
    NotifyBoxTableCellView* card = nullptr;
    // The assignment inside the condition keeps the card found by the last poll, so it need not be
    // looked up again for the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (card = cardOf(kCarol)) != nullptr; }, kWait));
    quenda::test::saveScreenshot(box.get(), QStringLiteral("notifybox_peer_join_request"));
    QTest::mouseClick(card->dropdownButton()->buttonLeft(), Qt::LeftButton);

    // Waits until carol's client has been told of the decision. By then the peer has dealt with
    // the answer, so the member list and the second attempt to write can be checked without
    // further waiting.
    ASSERT_TRUE(carol.waitHeard("group", "join_ack_notify"));
    // gid, applicant, manager, auto, agree
    EXPECT_EQ(carol.heard("group", "join_ack_notify").back(),
              (std::vector<std::string>{gid, std::to_string(kCarol), std::to_string(test::kDemoUid),
                                        "0", "1"}));
    EXPECT_THAT(peer::groupMembers(wire, kDogs), ::testing::Contains(kCarol));
    EXPECT_EQ(write("hello dogs"), 200);
}

// Group notices from the peer as the core delivers them: a box card where the notice concerns
// demo (a join answer, a quit, a manager or member change of demo, a refused ownership offer, a
// disband), a chat tip with its sentence in the group chat otherwise (and for a lost manager
// role and an owner change, which are never boxed).
TEST_F(NotifyBoxPeerTest, GroupNoticesBecomeBoxCardsOrTipsAsTheyConcernTheUser) {
    // Adds carol and dave to the members before sign-in, so notices about them concern people the
    // group already has. erin and frank stay outside, because one of the cases adds them.
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.groups[kGroup].members = {test::kDemoUid, test::kFriendUid, kCarol, 10004};
        return 0;
    });
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto conversations = CoreAccess::current().conversations;
    ASSERT_NE(conversations, nullptr);
    const int64_t me = test::kDemoUid;
    const int64_t owner = test::kFriendUid;
    // The link text that the box cards are expected to hold. Built with the application's own
    // helper, so the test checks which group is linked and not how an anchor is spelled.
    const QString group = ConvertHelper::toGroupLink(kGroup, QStringLiteral("Cats"));
    auto tr = [](const char* key) { return ui::localized(QString::fromLatin1(key)); };
    auto sentence = [](const char* text) { return std::string(text); };
    // A filled `tip` expects a line in the group chat and no box row; an empty one expects a box
    // row whose card reads `card`. Only one of the two is used in any case.
    struct Case {
        const char* what;
        std::function<void()> push;
        uint32_t type;
        std::string tip;  // empty: a box card instead
        QString card;
    };
    peer::WirePeer& w = wire;
    // Types 201, 220 and 231 occur twice, once for somebody else and once for demo or his offer,
    // so the type alone does not decide between tip and card. The cases build on one another and
    // run from top to bottom: erin is added before she is removed, and the disbanding comes last
    // because it ends the group.
    const Case cases[] = {
        {"another's join agreed", [&] { peer::pushJoinAnswer(w, me, kGroup, kCarol, owner, true); }, 201,
         sentence("carol joined the group Cats(300001)"), {}},
        {"demo's join agreed", [&] { peer::pushJoinAnswer(w, me, kGroup, me, owner, true); }, 201, {},
         tr("boxConverterForGroupAddAck_Agree").arg(group)},
        {"another quits", [&] { peer::pushMemberQuit(w, me, kGroup, kCarol); }, 210,
         sentence("carol left the group Cats(300001)"), {}},
        {"another made manager", [&] { peer::pushManagersAdded(w, me, kGroup, owner, {10004}); }, 220,
         sentence("dave is now a manager of the group Cats(300001)"), {}},
        {"demo made manager", [&] { peer::pushManagersAdded(w, me, kGroup, owner, {me}); }, 220, {},
         tr("boxConverterForGroupManagerAdd_YouDidSetGroupAdmin").arg(group)},
        {"demo's manager role taken", [&] { peer::pushManagersRemoved(w, me, kGroup, owner, {me}); }, 221,
         sentence("You are no longer a manager of the group Cats(300001)"), {}},
        {"others added", [&] { peer::pushMembersAdded(w, me, kGroup, owner, {10005, kFrank}); }, 225,
         sentence("Added to the group Cats(300001): erin, frank"), {}},
        {"another removed", [&] { peer::pushMembersRemoved(w, me, kGroup, owner, {10005}); }, 226,
         sentence("Removed from the group Cats(300001): erin"), {}},
        {"an offer agreed", [&] { peer::pushTransferAnswer(w, me, kGroup, 10004, true); }, 231,
         sentence("dave agreed to become the owner of the group Cats(300001)"), {}},
        {"an offer refused", [&] { peer::pushTransferAnswer(w, me, kGroup, 10004, false); }, 231, {},
         tr("boxConverterForGroupTransferAck_DidRefuseGroupMater")
             .arg(ConvertHelper::toContactLink(10004, QStringLiteral("dave")), group)},
        {"the owner changed", [&] { peer::pushOwnerChanged(w, me, kGroup, 10004); }, 232,
         sentence("The owner of the group Cats(300001) is now dave"), {}},
        {"the group disbanded", [&] { peer::pushDisbanded(w, me, kGroup, "Cats"); }, 240, {},
         tr("boxConverterForGroupDisband_DidDisbandGroup")
             .arg(ConvertHelper::toGroupLink(kGroup, QStringLiteral("Cats"), true))},
    };
    // The group chat's newest system content of a type, converted as the chat page shows it.
    auto lastTip = [&](uint32_t type) -> std::shared_ptr<ZuBMMessageContentSys> {
        // Looks at nothing but the chat's last message. Null is returned while there is no
        // conversation, while the last line is of another kind, or when it holds no system content
        // of the wanted type; the polls below take each of these as "not yet".
        auto conversation = conversations->conversationOf(ChatKey{ZUBMChatType::Group, kGroup});
        auto message = conversation ? std::dynamic_pointer_cast<ZuBMMessage>(conversation->lastMessage())
                                    : nullptr;
        if (!message)
            return nullptr;
        for (const auto& content : message->contents())
            if (auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(content);
                sys && static_cast<uint32_t>(sys->sysType) == type) {
                // Turns the raw notice into the sentence the user reads. It changes the content in
                // place, and text and comment are compared after this call.
                manager->changeSysMessageToLocal(message);
                return sys;
            }
        return nullptr;
    };
    // Used for its conversion alone. The actions are left empty because no button of the resulting
    // cell is pressed.
    auto converter = std::make_shared<NotifyBoxMessageConverter>(
        NotifyBoxContext{service(), std::make_shared<NotifyBoxActions>()});
    // Uuids of the box rows already matched to a case, so that a later case of the same type
    // cannot be satisfied by an old row.
    std::set<std::string> seenRows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t rowsBefore = groupRows().size();
        // Holding the old content keeps its memory in use. The new tip is recognised by a
        // different pointer, which would be unreliable if the old object had been freed and its
        // address handed out again.
        std::shared_ptr<ZuBMMessageContentSys> before = lastTip(c.type);
        c.push();
        if (!c.tip.empty()) {
            std::shared_ptr<ZuBMMessageContentSys> tip;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    tip = lastTip(c.type);
                    return tip && tip != before;
                },
                kWait))
                << "no tip of type " << c.type
                << "; demo online at the peer: " << peer::peerUserOnline(wire, test::kDemoUid);
            EXPECT_EQ(tip->text, c.tip);
            EXPECT_EQ(tip->comment, c.tip);
            // The tip has been seen, but a box row might still be on its way. After the round trip
            // the number of rows must be what it was before the push.
            ASSERT_TRUE(peerRoundTrip());
            EXPECT_EQ(groupRows().size(), rowsBefore) << "a tip was boxed too";
            continue;
        }
        std::optional<BoxMessageRow> stored;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Takes a row of the right type that no earlier case has used. Rows without a uuid
                // are passed over, as they could not be remembered in seenRows.
                for (const auto& row : groupRows())
                    if (row.sysType == c.type && row.uuid && !seenRows.count(*row.uuid))
                        stored = row;
                return stored.has_value();
            },
            kWait))
            << "no box message of type " << c.type;
        seenRows.insert(*stored->uuid);
        auto cell = converter->messageToCellData(*stored);
        // On failure the notice's parameters are printed, since they are what the converter builds
        // the sentence from.
        ASSERT_TRUE(cell) << stored->paramDict->dump();
        EXPECT_EQ(cell->linkText, c.card) << stored->paramDict->dump();
    }
}

// A join answer carries the server's time and its tip is stamped with it; a notice without a
// time gets a tip stamped by the client's reckoning of the server's clock. That reckoning starts
// from the sign-in answer's whole seconds and can lag the server's clock (here by three seconds):
// the answer's time moves it up, so the tip of the next notice still comes after the answer's and
// is the group chat's last line.
TEST_F(NotifyBoxPeerTest, ATipAfterAJoinAnswerIsTheLastLineWhenTheClientsClockLags) {
    // Replaces the script set in SetUp, so the accounts have to be listed again. It must happen
    // before signedIn(), because the sign-in answer is what carries the time to the client.
    peer::PeerLoginScript script;
    script.accounts = {{"demo", "10001"}, {"demo2", "10002"}, {"carol", "10003"}};
    // Three seconds back is far more than rounding to whole seconds can explain. With the peer's
    // clock at 1000, the client starts its reckoning at 997.
    script.serverTime = std::to_string(QDateTime::currentSecsSinceEpoch() - 3);
    wire.setLoginScript(script);
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.groups[kGroup].members = {test::kDemoUid, test::kFriendUid, kCarol};
        return 0;
    });
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto conversations = CoreAccess::current().conversations;
    ASSERT_NE(conversations, nullptr);
    // The system content of that type that the group chat's last line holds.
    auto lastTip = [&](uint32_t type) -> std::shared_ptr<ZuBMMessageContentSys> {
        // The search covers the chat's last line alone, so a positive answer says two things at
        // once: the tip exists, and nothing is sorted after it.
        auto conversation = conversations->conversationOf(ChatKey{ZUBMChatType::Group, kGroup});
        auto message = conversation ? std::dynamic_pointer_cast<ZuBMMessage>(conversation->lastMessage())
                                    : nullptr;
        if (!message)
            return nullptr;
        for (const auto& content : message->contents())
            if (auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(content);
                sys && static_cast<uint32_t>(sys->sysType) == type)
                return sys;
        return nullptr;
    };
    // The order is the point of the test. This answer carries the server's time, say 1000, and
    // must move the client's reckoning up from 997.
    peer::pushJoinAnswer(wire, test::kDemoUid, kGroup, kCarol, test::kFriendUid, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lastTip(201) != nullptr; }, kWait));
    peer::pushMemberQuit(wire, test::kDemoUid, kGroup, kCarol);
    // The quit has no time of its own. Stamped 997 by a reckoning left behind, it would be sorted
    // above the join answer's tip stamped 1000, lastTip(210) would stay null and the wait would
    // run out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lastTip(210) != nullptr; }, kWait))
        << "the quit's tip came before the join answer's";
}

// Discussion-group notices from the peer: each becomes a tip of the discussion group's chat
// whose text and comment are the day word, the time and the sentence.
// The first line of a child process that starts with `prefix`, while the main loop goes on.
std::optional<std::string> lineOf(quenda::test::ChildProcess& child, const std::string& prefix) {
    // Polls through the Qt event loop, because demo's application lives in this process and must
    // go on handling its own traffic while the child works. The wait also ends when the child
    // stops running, so a crash is reported early; the lines are read first, so one printed just
    // before the end still counts. An empty result means there was no such line.
    std::optional<std::string> found;
    (void)QTest::qWaitFor(
        [&] {
            const auto lines = child.linesWith(prefix);
            if (!lines.empty())
                found = lines.front();
            return found.has_value() || !child.running();
        },
        3 * kWait);
    return found;
}

// The stranger as a process of its own: carol signs in with the application's parts (its own
// message centre and box store), asks demo as a friend through its person manager and prints
// each change of its friend box. demo refuses the first request from the box and agrees to the
// second: carol's own store holds each answer (101) with its status, 0 and then 1.
// The box writes answer what the user's store made of them: each write the store takes answers
// success and shows in the box; a service without the group manager that holds the store
// answers each write with the error that stopped it.
TEST_F(NotifyBoxPeerTest, BoxWritesAnswerWhatTheStoreMadeOfThem) {
    ASSERT_NE(signedIn(), nullptr);
    auto s = service();
    ASSERT_NE(s, nullptr);
    // A bare message, with the two fields that the box needs to file it and find it again: its
    // uuid and the box it belongs to.
    ZuBMSysMessage message;
    message.setUuid("box-write-1");
    message.setChatType(ZUBMChatType::FriendNotifyBox);
    // Built without any managers, so it has no store to write to. It is there to show that a write
    // reports this as an error and does not pretend to have succeeded.
    CoreNotifyBoxService bare(CoreNotifyBoxService::Managers{});
    // The write takes the service as a parameter, so the very same call can be made on the working
    // service and on the bare one. `shown` asks the signed-in user's store in both cases.
    const struct {
        const char* what;
        std::function<Result<void>(INotifyBoxService&)> write;
        std::function<bool()> shown;
    } cases[] = {
        {"save", [&](INotifyBoxService& b) { return b.saveBoxMessage(message); },
         [&] { return friendRows().size() == 1 && friendRows()[0].uuid == "box-write-1"; }},
        {"status", [](INotifyBoxService& b) { return b.updateMessageStatus("box-write-1", 2); },
         [&] { return friendRows().size() == 1 && friendRows()[0].boxStatus == 2; }},
        {"delete",
         [](INotifyBoxService& b) { return b.deleteBoxMessages(ZUBMChatType::FriendNotifyBox); },
         [&] { return friendRows().empty(); }},
    };
    // The three cases share one row and depend on their order: it is saved, its status is raised
    // to 2, and then the friend box is emptied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The working service comes first and the result is checked in the store, not just by the
        // returned value. The bare service is then expected to refuse, with an error of the box's
        // own domain.
        const Result<void> stored = c.write(*s);
        EXPECT_TRUE(stored.ok()) << (stored.ok() ? "" : stored.error()->description);
        EXPECT_TRUE(c.shown());
        const Result<void> refused = c.write(bare);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error()->domain, "org.quenda.notifybox");
    }
}

TEST_F(NotifyBoxPeerTest, AStrangersOwnBoxStoresEachAnswer) {
    ASSERT_NE(signedIn(), nullptr);
    // carol gets a home below the test's own. The variable naming it is set just around the start
    // of her process, so the child inherits it and demo's process does not keep it.
    const auto theirs = home.path() / "carol";
    std::filesystem::create_directories(theirs);
    ::setenv("QUENDA_TEST_HOME", theirs.c_str(), 1);
    // Starts this same test program once more; the link /proc/self/exe gives its path on Linux.
    // The filter picks carol's part, and the second flag is needed because that part is disabled
    // and would otherwise be skipped.
    quenda::test::ChildProcess carol({std::filesystem::read_symlink("/proc/self/exe").string(),
                                      "--gtest_also_run_disabled_tests",
                                      "--gtest_filter=NotifyBoxStranger.DISABLED_Carol"});
    ::unsetenv("QUENDA_TEST_HOME");
    // Everything carol's process has printed so far; an empty prefix matches every line. It is
    // attached to failures, since her side cannot be inspected from here in any other way.
    auto said = [&carol] {
        std::string all;
        for (const auto& line : carol.linesWith(""))
            all += line + "\n";
        return all;
    };
    ASSERT_TRUE(lineOf(carol, "ready")) << "carol did not sign in:\n" << said();
    openBox(ZUBMChatType::FriendNotifyBox);

    // One request and its answer seen from both ends: the status stored by demo, and the line
    // carol's process prints for the row in her own box.
    struct Round {
        const char* what;
        // Answers the newest card of carol's.
        std::function<void(NotifyBoxTableCellView*)> answer;
        int32_t demosStatus;
        std::string carolsRow;
    };
    const Round rounds[] = {
        {"refused",
         [](NotifyBoxTableCellView* card) { card->dropdownButton()->menu()->actions().at(1)->trigger(); },
         2, "box 101 0 10001"},
        {"agreed",
         [](NotifyBoxTableCellView* card) {
             QTest::mouseClick(card->dropdownButton()->buttonLeft(), Qt::LeftButton);
         },
         1, "box 101 1 10001"},
    };
    // Number of requests sent so far. carol's lines are kept from round to round, so the wait has
    // to compare their number and cannot just look for one.
    size_t asked = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.what);
        // Sends for example "ask 10001 carol asks refused": the command, the uid and the rest of
        // the line as the note.
        carol.send(std::string("ask 10001 carol asks ") + round.what);
        ++asked;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // carol's row from the first round is still in the box with status 2. Counting
                // just the unanswered ones makes sure that the new request has arrived and that it
                // is alone.
                size_t waiting = 0;
                for (const auto& row : friendRows())
                    waiting += row.addresseeUid == kCarol && row.boxStatus == 0 ? 1 : 0;
                return carol.linesWith("asked ").size() == asked && waiting == 1;
            },
            kWait))
            << said();
        // The request waits for demo's answer.
        EXPECT_EQ(carol.linesWith("asked ").back(), "asked 2");
        // Has the box load its rows anew, so the card looked up next belongs to the request that
        // has just come.
        box->updateType(ZUBMChatType::FriendNotifyBox);
        NotifyBoxTableCellView* card = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (card = cardOf(kCarol)) != nullptr; }, kWait));
        // The full set of three choices, which the refusal by index 1 relies on.
        ASSERT_EQ(card->dropdownButton()->menu()->actions().size(), 3);
        round.answer(card);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& row : friendRows())
                    if (row.addresseeUid == kCarol && row.boxStatus == round.demosStatus)
                        return true;
                return false;
            },
            kWait));
        ASSERT_TRUE(lineOf(carol, round.carolsRow)) << "carol's box:\n" << said();
    }
    // One answer of each kind in the whole test: neither round sent its answer twice or sent the
    // wrong one.
    EXPECT_EQ(requestsWith({"add_ack", "imid=\"10003\"", "agree=\"0\""}), 1u);
    EXPECT_EQ(requestsWith({"add_ack", "imid=\"10003\"", "agree=\"1\""}), 1u);
    carol.send("quit");
    // The exit code is not asked for. The test framework's own summary line tells that the run has
    // ended, and the next check reads from the output that its single test passed.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !carol.linesWith("[==========] 1 test from 1 test suite ran").empty(); }, 3 * kWait));
    EXPECT_EQ(carol.linesWith("[  PASSED  ] 1 test").size(), 1u) << "carol's process failed:\n" << said();
}

// carol's side, run by the test above as a process of its own (folders of its own): signs in
// with the message centre and the box, and follows "ask <uid> <note>" (the friend request,
// answered "asked <outcome>", 2 while it waits for the answer) and "quit"; each new or changed
// row of its friend box prints "box <type> <status> <uid>".
TEST(NotifyBoxStranger, DISABLED_Carol) {
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    auto delegate = test::launchAndSignIn("carol", [](AppDelegate::Hooks& hooks) { installNotifyBox(hooks); });
    ASSERT_NE(delegate, nullptr);
    Facade& facade = Facade::sharedInstance();
    std::shared_ptr<INotifyBoxService> box;
    // Waits for everything the loop below uses: the box, the person manager and the chat manager.
    // Announcing "ready" any earlier would let the parent send a request that could not be carried
    // out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto services = facade.sessionServices();
            box = services ? services->notifyBox() : nullptr;
            return box && CoreAccess::current().persons && facade.chatManager();
        },
        3 * kWait))
        << "carol did not sign in";
    // Flushes after every line. Standard output is a pipe here and would otherwise be buffered in
    // blocks, leaving the parent to wait for a line that has already been written.
    auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    say("ready");

    // Guards `commands`, which the reading thread fills and the main loop empties.
    std::mutex mutex;
    std::vector<std::string> commands;
    // Reading standard input blocks, so it has a thread of its own while the main thread keeps
    // Qt's events going. It is detached because it ends by itself: at "quit", or when the input is
    // closed.
    std::thread([&mutex, &commands] {
        for (std::string line; std::getline(std::cin, line);) {
            std::lock_guard lock(mutex);
            commands.push_back(line);
            if (line == "quit")
                return;
        }
    }).detach();
    // Rows already reported, each as uuid and printed text together. A status that changes gives a
    // new text and is printed again; an unchanged row found by the next poll is not.
    std::set<std::string> printed;
    std::vector<std::thread> requests;
    bool quit = false;
    // The condition doubles as the process's main loop: every poll carries out waiting commands
    // and reports changes in the box, and between polls Qt handles its events. It ends with "quit"
    // or after twenty times the usual wait, so a lost parent does not leave the process running.
    const bool done = QTest::qWaitFor(
        [&] {
            std::vector<std::string> now;
            {
                // Swaps the list out under the lock and works on it afterwards, so the reading
                // thread is not held up while commands are carried out.
                std::lock_guard lock(mutex);
                now.swap(commands);
            }
            for (const auto& line : now) {
                // "ask 10001 carol asks refused" is split into the command, the number 10001 and
                // the note "carol asks refused"; std::ws removes the blank before the note. For
                // "quit" the number and the note simply stay empty.
                std::istringstream in(line);
                std::string command;
                int64_t uid = 0;
                in >> command >> uid;
                std::string note;
                std::getline(in >> std::ws, note);
                if (command == "quit")
                    quit = true;
                else if (command == "ask")
                    // The request waits for the server's answer: off the main thread.
                    requests.emplace_back([uid, note, say] {
                        // Fetched again inside the thread and held until the request is done.
                        // Without a person manager the answer is -1, which the parent would see as
                        // "asked -1" in place of the expected "asked 2".
                        auto persons = CoreAccess::current().persons;
                        const int32_t code =
                            persons ? persons->addPerson(UserId(uid), note, TeamId(0)) : -1;
                        say("asked " + std::to_string(code));
                    });
            }
            for (const auto& row : box->queryBoxMessages(ZUBMChatType::FriendNotifyBox)) {
                const std::string text = "box " + std::to_string(row.sysType) + " " +
                                         std::to_string(row.boxStatus) + " " +
                                         std::to_string(row.addresseeUid);
                if (printed.insert(row.uuid.value_or("") + text).second)
                    say(text);
            }
            return quit;
        },
        20 * kWait);
    // All requests are finished before the application is taken down, as their threads use its
    // managers.
    for (auto& request : requests)
        request.join();
    EXPECT_TRUE(done) << "the test never said quit";
    delegate->appWillTerminate();
}

// A group message of demo2's own process raises the notification; only a mention of demo puts
// the mention's words before the sender's line.
TEST_F(NotifyBoxPeerTest, AGroupMessageMentioningTheUserStartsItsNotificationWithThePrefix) {
    // Sends three group lines that differ in whom they mention, and checks the notification's
    // title and each part of its body.
    ASSERT_NE(signedIn(), nullptr);
    auto groups = CoreAccess::current().groups;
    // The notification's title is the group's name, so the group has to be known to the client
    // before the first line arrives.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return groups->getCachedGroupById(GroupId(kGroup)) != nullptr; }, kWait));
    auto& demo2 = startOther();
    // An empty prefix would make every startsWith below true, so the text must be known to exist
    // before it is used.
    const QString prefix = ui::localized(QStringLiteral("chatListCellViewRefreshLogic_ZuMe"));
    ASSERT_FALSE(prefix.isEmpty());
    // A `mentioned` of 0 stands for no mention at all. The second case separates a mention of demo
    // from a mention of anybody.
    const struct {
        const char* what;
        int64_t mentioned;
        bool prefixed;
    } cases[] = {
        {"demo mentioned", test::kDemoUid, true},
        {"someone else mentioned", kCarol, false},
        {"no mention", 0, false},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = std::string("look ") + c.what;
        // For the first case this reads "group 300001 10001 look demo mentioned".
        demo2.send("group " + std::to_string(kGroup) + " " + std::to_string(c.mentioned) + " " + text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return standIn.notified.size() == seen + 1; }, kWait))
            << "no notification";
        ++seen;
        const auto n = standIn.notified.back();
        EXPECT_EQ(n.summary, QStringLiteral("Cats"));
        // The body is put together as the prefix if there is one, then "Bee: " and then the text.
        // Bee is demo's own remark for demo2, so the test also shows that the remark is preferred
        // to the account name.
        EXPECT_EQ(n.body.startsWith(prefix), c.prefixed) << n.body.toStdString();
        EXPECT_TRUE(n.body.contains(QStringLiteral("Bee: "))) << n.body.toStdString();
        EXPECT_TRUE(n.body.endsWith(QString::fromStdString(text))) << n.body.toStdString();
    }
}

// The message's last system content of `type`, made local as the chat page shows it; the
// message is then held in `seen`. Null when it holds none.
std::shared_ptr<ZuBMMessageContentSys> newTip(ChatManager& manager, const ZuBMMessagePtr& message,
                                              uint32_t type, std::set<ZuBMMessagePtr>& seen) {
    // A message is added to `seen` just when it holds the wanted type. One without it can be
    // examined again, for instance by a later case that looks for a different type. Should a
    // message hold several contents of the type, the last one is returned.
    std::shared_ptr<ZuBMMessageContentSys> tip;
    for (const auto& content : message->contents())
        if (auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(content);
            sys && static_cast<uint32_t>(sys->sysType) == type) {
            seen.insert(message);
            manager.changeSysMessageToLocal(message);
            tip = sys;
        }
    return tip;
}

TEST_F(NotifyBoxPeerTest, DiscussionGroupNoticesBecomeDatedTips) {
    constexpr int64_t kTopic = 500001;
    // The discussion group exists at the peer before demo signs in, with its owner and members.
    // The counter for new ids is moved past it, so a group created later cannot be given the same
    // id.
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        peer::SocialTopic topic;
        topic.name = "Plans";
        topic.owner = kCarol;
        topic.members = {test::kDemoUid, kCarol, 10004};
        s.topics[kTopic] = topic;
        s.nextTopicId = kTopic + 1;
        return 0;
    });
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto conversations = CoreAccess::current().conversations;
    ASSERT_NE(conversations, nullptr);
    // The notices carry ids together with names, so the expected sentences follow from these
    // values and not from the directory.
    const peer::TopicNoticeMember carol{kCarol, "carol"};
    const peer::TopicNoticeMember me{test::kDemoUid, "demo"};
    const peer::TopicNoticeMember dave{10004, "dave"};
    const peer::TopicNoticeMember erin{10005, "erin"};
    peer::WirePeer& w = wire;
    const int64_t to = test::kDemoUid;
    struct Case {
        const char* what;
        std::function<void()> push;
        uint32_t type;
        std::string sentence;
    };
    // demo himself appears as "you" in the first sentence, where the notice names him as a member.
    // From the renaming on, the notices carry the new name "Trips".
    const Case cases[] = {
        {"created", [&] { peer::pushTopicCreated(w, to, kTopic, carol, "Plans", {me, dave}); }, 300,
         "carol invited you, dave to the discussion group"},
        {"renamed", [&] { peer::pushTopicRenamed(w, to, kTopic, carol, "Trips"); }, 301,
         "carol renamed the discussion group “Trips”"},
        {"a member left", [&] { peer::pushTopicQuit(w, to, kTopic, dave, "Trips"); }, 303, "dave left the discussion group"},
        {"invited", [&] { peer::pushTopicMembersAdded(w, to, kTopic, carol, "Trips", {erin}); }, 304,
         "carol invited erin to the discussion group"},
        {"removed", [&] { peer::pushTopicMembersRemoved(w, to, kTopic, carol, "Trips", {erin}); }, 305,
         "carol removed erin from the discussion group"},
    };
    // Matches the day word, the time and the blank after it, as in a start like "<day> 14:05 ".
    // The word must not contain blanks, and both parts of the time have two digits.
    static const QRegularExpression dated(QStringLiteral("^\\S+ \\d{2}:\\d{2} "));
    // The messages already read, held: a freed one's address may come back as the next tip's.
    std::set<ZuBMMessagePtr> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.push();
        std::shared_ptr<ZuBMMessageContentSys> tip;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                auto conversation =
                    conversations->conversationOf(ChatKey{ZUBMChatType::Topic, kTopic});
                auto message = conversation
                                   ? std::dynamic_pointer_cast<ZuBMMessage>(conversation->lastMessage())
                                   : nullptr;
                // The last message may still be the one from the previous case. Leaving out those
                // already seen makes the poll wait for the line that this case's push produces.
                if (!message || seen.count(message))
                    return false;
                tip = newTip(*manager, message, c.type, seen);
                return tip != nullptr;
            },
            kWait))
            << "no tip of type " << c.type;
        const QString text = QString::fromStdString(tip->text);
        // The blank in front of the sentence makes sure that it starts right after the date part,
        // with no other text run into it.
        EXPECT_TRUE(text.endsWith(QString::fromStdString(" " + c.sentence))) << tip->text;
        EXPECT_TRUE(dated.match(text).hasMatch()) << tip->text;
        // The date is put into both fields, so whichever of them is displayed shows the same line.
        EXPECT_EQ(tip->comment, tip->text);
    }
}

// A discussion group's disbanding comes as the topic family's notice (306): its tip takes its
// text from its comment, undated, and the disbanded group no longer exists. A member's line in
// the form of the join tip (302) is the member's words: only the server's notices make tips.
TEST_F(NotifyBoxPeerTest, DisbandingCopiesItsCommentAndAMembersLineIsNoJoinTip) {
    // Covers two limits of the tips: a notice whose tip is not dated, and a member's text that
    // merely looks like a notice.
    constexpr int64_t kTopic = 500101;
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        peer::SocialTopic topic;
        topic.name = "Plans";
        topic.owner = kCarol;
        topic.members = {test::kDemoUid, kCarol};
        s.topics[kTopic] = topic;
        return 0;
    });
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto topics = CoreAccess::current().topics;
    auto server = CoreAccess::current().server;
    ASSERT_TRUE(server && topics);
    // The topic chat's messages as the message service stores them (a disbanded group's chat
    // leaves the recent list, so its last line cannot be read there).
    struct Lines : IMessageListener {
        // Guards `got`. The listener fills it when messages arrive, while the test reads it from
        // its polls, so every access takes the lock.
        std::mutex mutex;
        std::vector<ZuBMMessagePtr> got;
        void onMessageReceived(const ZuBMMessagePtr& message, const std::string&) override {
            std::lock_guard lock(mutex);
            got.push_back(message);
        }
    };
    auto lines = std::make_shared<Lines>();
    // The listener is registered with the concrete message service, so the cast has to succeed
    // before the test goes on.
    auto service = std::dynamic_pointer_cast<ZuBMMessageService>(server->messageService());
    ASSERT_NE(service, nullptr);
    service->addMessageListener(lines);
    // The group must be in the client's cache before a line is sent to it; the check at the end
    // also looks there for what has become of it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return topics->getCachedTopicById(TopicId(kTopic)) != nullptr; }, kWait));
    peer::WirePeer& w = wire;
    struct Case {
        const char* what;
        std::function<void()> push;
        uint32_t type;
        std::string comment;
    };
    // Written exactly like a join notice of type 302, but sent below as the words of carol, an
    // ordinary member. If content alone decided, it would be shown as a tip.
    const std::string shaped =
        R"({"sysType":302,"ack":0,"comment":"carol邀请您加入了讨论组 <b>Plans</b>","text":"","msgLevel":0,"param":{}})";
    peer::injectPeerMessage(w, kCarol, kTopic, shaped, 6);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The lock is held for the whole look through the list, including the checks. Messages
            // from other chats or senders are skipped, so the wait ends with carol's line and no
            // other.
            std::lock_guard lock(lines->mutex);
            for (const auto& message : lines->got) {
                if (!message || message->chatType() != ZUBMChatType::Topic ||
                    !message->addresser() || message->addresser()->uid() != kCarol)
                    continue;
                EXPECT_EQ(message->contents().size(), 1u);
                const auto text = message->contents().empty()
                                      ? nullptr
                                      : std::dynamic_pointer_cast<ZuBMMessageContentText>(
                                            message->contents().front());
                // The line must arrive as one text content holding the characters just as sent.
                // Any parsing into a system content would make the cast give null.
                EXPECT_TRUE(text && text->text == shaped);
                return true;
            }
            return false;
        },
        kWait))
        << "carol's line never came";
    // The notice comes with an empty comment. The tip's text is taken from the comment, so it must
    // be empty as well, with no date put in front.
    const Case cases[] = {
        {"disbanded", [&] { peer::pushTopicDisbanded(w, test::kDemoUid, kTopic, "Plans", 7301); }, 306, ""},
    };
    std::set<ZuBMMessagePtr> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.push();
        std::shared_ptr<ZuBMMessageContentSys> tip;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Copies the list under the lock and examines the copy, so the listener is not
                // blocked while newTip converts messages.
                std::vector<ZuBMMessagePtr> got;
                {
                    std::lock_guard lock(lines->mutex);
                    got = lines->got;
                }
                for (const auto& message : got) {
                    // A message is considered if it belongs to a discussion-group chat and its
                    // other side is this very group. Those already taken and empty pointers are
                    // passed over.
                    if (!message || seen.count(message) ||
                        message->chatType() != ZUBMChatType::Topic || !message->opposite() ||
                        message->opposite()->uid() != kTopic)
                        continue;
                    if (auto found = newTip(*manager, message, c.type, seen))
                        tip = found;
                }
                return tip != nullptr;
            },
            kWait))
            << "no line of type " << c.type
            << "; demo online at the peer: " << peer::peerUserOnline(wire, test::kDemoUid)
            << "; the service stored: " << [&] {
                   // What did come, to tell a lost line from one taken another way.
                   std::lock_guard lock(lines->mutex);
                   // Runs only when the wait has failed, because the streamed part of an assertion
                   // is evaluated on failure. It lists the chat, the base id and the kinds of
                   // content of every message that did arrive.
                   std::string got;
                   for (const auto& message : lines->got) {
                       got += "\n  chat " + std::to_string(static_cast<int>(message->chatType())) +
                              "/" +
                              std::to_string(message->opposite() ? message->opposite()->uid() : 0) +
                              " base " + std::to_string(message->s_basemsgid()) + " contents";
                       for (const auto& content : message->contents())
                           if (auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(content))
                               got += " sys " + std::to_string(static_cast<uint32_t>(sys->sysType));
                           else
                               got += " other";
                   }
                   return got;
               }();
        EXPECT_EQ(tip->comment, c.comment);
        EXPECT_EQ(tip->text, c.comment);
    }
    auto topic = topics->getCachedTopicById(TopicId(kTopic));
    // Both outcomes are accepted: the group may have left the cache, or may still be in it but
    // marked as no longer existing.
    EXPECT_TRUE(!topic || !topic->isExisting()) << "the disbanded group still exists";
}

// The whole application: the chat list's verification row opens the box in the main window's
// right panel, and Agree asks for the friend group in the real team sheet.
class NotifyBoxWindowTest : public NotifyBoxPeerTest {
  protected:
    // Adds the real panels and windows around the box. Agree then goes to the real team sheet, so
    // chooserOpened and the fixed team "1" of openBox play no part unless a test calls openBox
    // itself.
    void installHooks(AppDelegate::Hooks& hooks) override {
        installLeftPanel();
        installChatWindows(hooks.ui);
        installGroupWindows();
        installProfileWindows();
        NotifyBoxPeerTest::installHooks(hooks);
    }
    // Finds the first descendant of a C++ type. The dynamic_cast works for classes without a Qt
    // meta-object of their own, where findChild with the type would match by the nearest base
    // class that has one. The root itself is not considered, and null means there is none.
    template <class T>
    static T* child(QWidget* root) {
        for (QWidget* w : root->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<T*>(w))
                return found;
        return nullptr;
    }
    // The overload for a widget known by its object name, needed where several widgets share one
    // type.
    template <class T>
    static T* child(QWidget* root, const char* name) {
        return root->findChild<T*>(QString::fromUtf8(name));
    }
    // Restricted to visible windows, because a closed window can still be among the top-level
    // widgets and would otherwise be taken for the one just opened.
    template <class T>
    static T* shownWindow() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible())
                return found;
        return nullptr;
    }
    // The targets of a sentence's anchors.
    static QStringList hrefsOf(const QString& html) {
        QStringList found;
        static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
        for (auto it = href.globalMatch(html); it.hasNext();)
            found << it.next().captured(1);
        return found;
    }
    // The friend-group sheet currently on screen, or null. Tests poll this after pressing Agree,
    // as the sheet is a window of its own and no child of the box.
    static ZUSysSelectTeamWindowController* openSheet() {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* sheet = dynamic_cast<ZUSysSelectTeamWindowController*>(widget);
                sheet && sheet->isVisible())
                return sheet;
        return nullptr;
    }
};

// The friend box's row stands where its newest request puts it among the chats, newest first:
// on top when a request comes after the chats' lines, below a chat written in after it.
TEST_F(NotifyBoxWindowTest, TheVerificationRowIsOrderedByItsNewestRequest) {
    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui && ui->mainChatWindow() && ui->mainChatWindow()->isVisible(); }, kWait));
    QWidget* window = ui->mainChatWindow();
    window->resize(1000, 680);
    // The left panel is created with the main window, so it is looked up after the window is
    // visible.
    auto* panel = child<LeftPanelViewController>(window);
    ASSERT_NE(panel, nullptr);
    panel->switchToChatList();
    QTableView* chats = panel->chatList()->tableView();
    const QString friendTitle =
        ui::localized(QStringLiteral("chatListNotifyCellViewRefreshLogic_ContactsVerifyMsg"));
    // The rows' names, top down.
    const auto names = [&] {
        // Reads the names from the row views and not from the model, so the test sees the order
        // the user sees. Without row views the list is empty, which the waits treat as "not yet".
        QStringList out;
        auto* views = TableRowViews::of(chats);
        for (int row = 0; views && row < chats->model()->rowCount(); ++row)
            if (auto* v = dynamic_cast<ContactListRowView*>(views->viewAtRow(row)))
                out << v->nameLabel()->text();
        return out;
    };
    const auto waitFor = [&](int rows, int boxAt) {
        // Waits for a number of rows and, unless boxAt is negative, for the friend box's row at
        // that index. value() returns an empty string beyond the end of the list, so a short list
        // is merely no match.
        return QTest::qWaitFor(
            [&] {
                const QStringList now = names();
                return now.size() == rows && (boxAt < 0 || now.value(boxAt) == friendTitle);
            },
            kWait);
    };
    // The peer stamps in whole seconds: what comes next is stamped later once its clock moved on.
    const auto nextSecond = [] {
        // Waits for the next whole second. Two events stamped within the same second would compare
        // as equal, and their order in the list would prove nothing.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > now; }, kWait);
    };
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid, "<msg><text c=\"from demo2\"/></msg>");
    peer::injectPeerMessage(wire, kCarol, test::kDemoUid, "<msg><text c=\"from carol\"/></msg>");
    // Two chats and no box row yet. The order of the two is left open with -1, as both lines may
    // fall within one second.
    ASSERT_TRUE(waitFor(2, -1)) << names().join(", ").toStdString();
    ASSERT_TRUE(nextSecond());
    // The first request creates the third row, and as the newest entry it goes to the top, index
    // 0.
    peer::askAsFriend(wire, kFrank, test::kDemoUid, "hi demo");
    EXPECT_TRUE(waitFor(3, 0)) << names().join(", ").toStdString();
    // A line written after it puts its chat above the box; the next request the box above it.
    ASSERT_TRUE(nextSecond());
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid, "<msg><text c=\"again\"/></msg>");
    EXPECT_TRUE(waitFor(3, 1)) << names().join(", ").toStdString();
    ASSERT_TRUE(nextSecond());
    // A request from another person adds no row: the count stays at 3 and the one box row moves
    // from index 1 back to 0.
    peer::askAsFriend(wire, 10004, test::kDemoUid, "hi from dave");
    EXPECT_TRUE(waitFor(3, 0)) << names().join(", ").toStdString();
}

TEST_F(NotifyBoxWindowTest, TheVerificationRowOpensTheBoxAndAgreeChoosesTheTeam) {
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        // The teams have numbers that differ from their positions, 3 and 7, so a confusion of
        // index and team id would show in the request. demo is made the owner of Cats, which
        // brings him the join request.
        s.users[test::kDemoUid].teams = {{3, "Family"}, {7, "Work"}};
        s.users[test::kDemoUid].friends = {{test::kFriendUid, 7, true, "Bee"}};
        s.groups[kGroup].owner = test::kDemoUid;
        return 0;
    });
    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui && ui->mainChatWindow() && ui->mainChatWindow()->isVisible(); }, kWait));
    QWidget* window = ui->mainChatWindow();
    window->resize(1000, 680);
    // frank asks twice, as a friend and for the group, so both verification rows appear and each
    // of the boxes has a card about him.
    peer::askAsFriend(wire, kFrank, test::kDemoUid, "hi <b>demo</b>");
    peer::applyToGroup(wire, kGroup, kFrank, 11, "let me in");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowFrom(kFrank) && !groupRows().empty(); }, kWait));

    // Both verification rows in the chat list, the friend row with one unread and its line.
    auto* panel = child<LeftPanelViewController>(window);
    ASSERT_NE(panel, nullptr);
    panel->switchToChatList();
    QTableView* chats = panel->chatList()->tableView();
    const QString friendTitle = ui::localized(QStringLiteral("chatListNotifyCellViewRefreshLogic_ContactsVerifyMsg"));
    const QString groupTitle = ui::localized(QStringLiteral("chatListNotifyCellViewRefreshLogic_GroupVerifyMsg"));
    // Finds a row by its title at the moment of asking. The index is not kept, because a new line
    // can reorder the chats; the clicks below look it up again.
    auto rowOf = [&](const QString& title) -> int {
        auto* views = TableRowViews::of(chats);
        for (int row = 0; views && row < chats->model()->rowCount(); ++row) {
            auto* view = dynamic_cast<ContactListRowView*>(views->viewAtRow(row));
            if (view && view->nameLabel()->text() == title)
                return row;
        }
        return -1;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Asks for a refresh in each poll, so the rows are built from what has reached the
            // store by then.
            panel->chatList()->refreshChatList();
            const int row = rowOf(friendTitle);
            if (row < 0 || rowOf(groupTitle) < 0)
                return false;
            auto* view = dynamic_cast<ContactListRowView*>(TableRowViews::of(chats)->viewAtRow(row));
            // Earlier cases of this process left their notices in demo's box too.
            return view->messageCountLabel()->text().toInt() >= 1 &&
                   view->descLabel()->text().contains(QStringLiteral("frank"));
        },
        kWait))
        << "the verification rows never showed: " << [&] {
               std::string rows;
               auto* views = TableRowViews::of(chats);
               for (int row = 0; views && row < chats->model()->rowCount(); ++row)
                   if (auto* v = dynamic_cast<ContactListRowView*>(views->viewAtRow(row)))
                       rows += "[" + v->nameLabel()->text().toStdString() + " | " +
                               v->descLabel()->text().toStdString() + " | " +
                               v->messageCountLabel()->text().toStdString() + "] ";
               return rows;
           }();
    quenda::test::saveScreenshot(window, QStringLiteral("notifybox_chat_list_rows"));

    // The click goes to the viewport, since that is the widget which receives a table's mouse
    // events and to whose coordinates visualRect refers.
    QTest::mouseClick(chats->viewport(), Qt::LeftButton, {},
                      chats->visualRect(chats->model()->index(rowOf(friendTitle), 0)).center());
    NotifyBoxViewController* shown = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The box is created inside the main window by the click. Visibility, type and at
            // least one row are required together, because the widget may exist before it has been
            // filled.
            shown = child<NotifyBoxViewController>(window);
            return shown && shown->isVisible() && shown->boxType() == ZUBMChatType::FriendNotifyBox &&
                   !shown->dataSource()->data().empty();
        },
        kWait));
    NotifyBoxTableCellView* card = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (card = shown->cellAt(0)) != nullptr; }, kWait));
    quenda::test::saveScreenshot(window, QStringLiteral("notifybox_friend_box_in_window"));
    QTest::mouseClick(card->dropdownButton()->buttonLeft(), Qt::LeftButton);
    ZUSysSelectTeamWindowController* sheet = nullptr;
    // Three entries are the default team and the two seeded ones. Waiting for the full count
    // matters, since the index chosen next would not exist in a half-filled list.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (sheet = openSheet()) != nullptr && sheet->groupInfo()->count() == 3; }, kWait));
    sheet->groupInfo()->setCurrentIndex(2);  // "Work", team 7
    sheet->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowFrom(kFrank)->boxStatus == 1; }, kWait));
    EXPECT_EQ(requestsWith({"add_ack", "imid=\"10006\"", "agree=\"1\""}), 1u);
    // The request carries 7, the id of the chosen team, and not 2, its position in the list.
    EXPECT_EQ(requestsWith({"<add_friend", "imid=\"10006\"", "team=\"7\""}), 1u);

    // The group row opens the group box with the join request.
    QTest::mouseClick(chats->viewport(), Qt::LeftButton, {},
                      chats->visualRect(chats->model()->index(rowOf(groupTitle), 0)).center());
    // The same box view is used for both verification rows; it changes its type in place, which is
    // why `shown` is still the right pointer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->boxType() == ZUBMChatType::GroupNotifyBox && shown->cellAt(0); }, kWait));
    quenda::test::saveScreenshot(window, QStringLiteral("notifybox_group_box_in_window"));

    // The join card's links: the applicant's opens the person card, the group's the group window.
    NotifyBoxTableCellView* join = nullptr;
    // Picks the card through its link to frank, as the group box may hold other notices. The
    // closing quote again keeps longer numbers out.
    for (int i = 0; i < static_cast<int>(shown->dataSource()->data().size()) && !join; ++i)
        if (shown->dataSource()->data()[i]->linkText.contains(QStringLiteral("zu://cid=10006\"")))
            join = shown->cellAt(i);
    ASSERT_NE(join, nullptr);
    const QStringList links = hrefsOf(join->cellContextData()->linkText);
    // Both targets are checked before clicking, so a failure tells a wrong link from a link that
    // does not open its window.
    ASSERT_TRUE(links.contains(QStringLiteral("zu://cid=10006")) &&
                links.contains(QStringLiteral("zu://gid=%1").arg(kGroup)))
        << join->cellContextData()->linkText.toStdString();
    ASSERT_TRUE(test::clickLink(join->linkTextField(), QStringLiteral("frank")));
    V3FriendInfoWindowController* personCard = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The window may be on screen before its person is set, so the condition also asks for
            // the uid.
            personCard = ui->windows().find<V3FriendInfoWindowController>("personInfo");
            return personCard && personCard->window() && personCard->window()->isVisible() &&
                   personCard->friendInfo() && personCard->friendInfo()->uid() == kFrank;
        },
        kWait))
        << "the person link opened no card";
    ASSERT_TRUE(QTest::qWaitFor(
        // frank became a friend with Agree above.
        [&] { return personCard->friendInfoViewController()->laidOutMode() == CardMode::Friend; }, kWait));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(personCard->window(), QStringLiteral("notifybox_person_link_card"));
    // Closed now, so that its being hidden during the offline part means that no card was opened
    // there.
    personCard->window()->close();
    ASSERT_TRUE(test::clickLink(join->linkTextField(), QStringLiteral("Cats(300001)")))
        << join->linkTextField()->toPlainText().toStdString();
    GroupInfoWindowController* groupWindow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Waits for the group behind the window as well; the window alone would not show that
            // the link's id was passed on.
            groupWindow = shownWindow<GroupInfoWindowController>();
            return groupWindow && groupWindow->group() && groupWindow->group()->uid() == kGroup;
        },
        kWait))
        << "the group link opened no group window";
    groupWindow->close();

    // Offline the box takes no clicks: no answer, no card; back online it answers again.
    auto profile = sessionServicesFromCore()->profile();
    // A controller of the test's own is attached to the main window's status button, which gives
    // access to the real status menu.
    UserInfoController status(profile, facade.navigator());
    status.setStatusButton(child<QToolButton>(window, "statusButton"));
    status.refresh();
    // Triggers the menu entry by the value stored with it and not by its text. Here 5 leads to the
    // offline state and 1 back to online, as the waits on the table show.
    auto choose = [&](int value) {
        for (QAction* a : status.statusMenu()->actions())
            if (a->data().toInt() == value)
                a->trigger();
    };
    choose(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown->boxTableView()->isEnabled(); }, kWait));
    // Counted right before the click, to be compared after the background work has ended.
    const size_t joins = requestsWith({"join_ack"});
    QTest::mouseClick(join->dropdownButton()->buttonLeft(), Qt::LeftButton);
    // Called directly, since a disabled table delivers no clicks to its cards. The link is
    // reported as handled although no card opens, so it is not passed on to be opened elsewhere.
    EXPECT_TRUE(join->onLinkClicked(QStringLiteral("zu://cid=10006")));
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_EQ(requestsWith({"join_ack"}), joins);
    EXPECT_FALSE(personCard->window()->isVisible()) << "a link opened a card while offline";
    quenda::test::saveScreenshot(window, QStringLiteral("notifybox_group_box_offline"));
    choose(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown->boxTableView()->isEnabled(); }, kWait));

    // Delete all: Cancel keeps the box, OK empties it and the store.
    const size_t stored = groupRows().size();
    // With an empty box both rounds below would pass without proving anything.
    ASSERT_GT(stored, 0u);
    // Cancel comes first because it must leave everything as it was; the box is then still full
    // for the round with OK.
    for (bool confirm : {false, true}) {
        shown->onDeleteClick();
        QMessageBox* alert = shown->confirmation();
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alert->isVisible(); }, kWait));
        if (!confirm)
            quenda::test::saveScreenshot(alert, QStringLiteral("notifybox_delete_all_confirm"));
        // The button is found by its localized text, as the user would find it. The loop ends with
        // the click, as the list of buttons need not outlive the closing of the dialog.
        const QString wanted = ui::localized(QString::fromLatin1(confirm ? "global_OK" : "global_Cancel"));
        for (QAbstractButton* b : alert->buttons())
            if (b->text() == wanted) {
                b->click();
                break;
            }
        ASSERT_TRUE(quenda::test::waitForBackgroundWork());
        EXPECT_EQ(shown->dataSource()->data().empty(), confirm);
        // View and store are checked separately: with Cancel the number of rows is unchanged, with
        // OK it is 0 in both.
        EXPECT_EQ(groupRows().size(), confirm ? 0u : stored);
    }
    EXPECT_FALSE(friendRows().empty()) << "deleting the group box emptied the friend box";
}

// The peer as `quenda-peer --config` runs it (the two demo accounts and their directory; an
// account it does not know is created at its first sign-in), the add window beside the box: one
// user finds another by account name and by mail address and asks, the other agrees, and the
// other way round through the box and the friend-group chooser.
class FriendRoadTest : public NotifyBoxWindowTest {
  protected:
    // Runs the parents' SetUp first and then replaces their login script. carol is not listed
    // here, so in these tests she is a new account like any other, and her id is whatever the peer
    // assigns.
    void SetUp() override {
        NotifyBoxWindowTest::SetUp();
        peer::PeerLoginScript script;
        script.accounts = {{"demo", std::to_string(test::kDemoUid)},
                           {"demo2", std::to_string(test::kFriendUid)}};
        script.unknownAccounts = peer::PeerLoginScript::UnknownAccount::Create;
        wire.setLoginScript(script);
        peer::seedDemoDirectory(wire, test::kDemoUid, test::kFriendUid);
    }
    // These processes are told to quit and waited for before the parents' TearDown takes the peer
    // away.
    void TearDown() override {
        for (auto& process : accounts) {
            process->send("quit");
            process->waitLine("bye");
        }
        accounts.clear();
        NotifyBoxWindowTest::TearDown();
    }
    // Adds the add window and the compose editor, then calls the parents' version, which installs
    // the main window's parts and the box.
    void installHooks(AppDelegate::Hooks& hooks) override {
        installSearchWindows();
        installComposeEditor();
        NotifyBoxWindowTest::installHooks(hooks);
    }
    // A new account signed in as a quenda-chat process; its id, which the peer gave it.
    int64_t startAccount(const std::string& name) {
        // The id cannot be known beforehand, so it is read from the process's line: "signed-in
        // 10007" without its first ten characters gives 10007. Without that line the result is 0,
        // which callers reject before using it.
        accounts.push_back(startChatProcess(name));
        const auto line = accounts.back()->waitLine("signed-in ");
        EXPECT_TRUE(line.has_value());
        return line ? std::stoll(line->substr(std::string("signed-in ").size())) : 0;
    }
    // Counted in the order of the startAccount calls, from 0. The range is checked by at(), so an
    // index without a process throws.
    quenda::test::ChildProcess& process(size_t index) { return *accounts.at(index); }
    // The add window, the group `gid` found by its number on its group tab (the line it shows
    // in `found`), and Go pressed: the join window it opened in `join`.
    static void findGroupToJoin(UIManager& ui, int64_t gid, AddGroupController*& join,
                                QString& found) {
        // Its ASSERTs return from this helper alone, which is why the callers wrap it in
        // ASSERT_NO_FATAL_FAILURE. The join window and the line found go back through references,
        // as a function using ASSERT must return void.
        AddController* window = showAddWindow(ui.windows(), AddWindowPreset{});
        ASSERT_NE(window, nullptr);
        // Key events sent to a window that is not active may not reach the field, so activation is
        // awaited before typing.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        window->addView()->setCurrentIndex(AddController::kTabGroup);
        FindGroupViewController* page = window->findGroupViewController();
        typeInto(page->groupSearchBar(), QString::number(gid));
        QTest::keyClick(page->groupSearchBar(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasGroupInfo(); }, kWait))
            << "not found; the page says: " << page->errorMsg()->text().toStdString();
        found = page->infoField()->text();
        window->goBtnPressed();
        // The add window can open different windows from Go, depending on what was found; the cast
        // makes sure that this is the one for groups.
        join = dynamic_cast<AddGroupController*>(window->addWindowController());
        ASSERT_NE(join, nullptr) << "no join window";
    }
    // Types as a user would, with key events. Clearing is a key press too, so even retyping the
    // same text counts as an edit and makes the window drop its former result.
    static void typeInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // The friends of a user's list at the peer.
    std::vector<int64_t> peerFriendsOf(int64_t uid) {
        // Copied while the peer's state is held by withFamily, so the caller can compare the list
        // at leisure.
        return wire.withFamily<peer::SocialState>([uid](peer::SocialState& s) {
            std::vector<int64_t> ids;
            for (const auto& f : s.users[uid].friends)
                ids.push_back(f.imid);
            return ids;
        });
    }
    // The team under which demo's Contacts tab lists the person, or -1.
    int64_t contactsTeamOf(LeftPanelViewController* panel, int64_t uid) {
        // Goes through the sections of the contact list; those that are not friend teams, or have
        // no team set, are passed over. The result for "not listed" is -1 because 0 is a real
        // team, the default one.
        auto* friends = panel->friendList()->contactListController();
        for (const auto& section : *friends->tableAdapter().sectionList()) {
            auto team = std::dynamic_pointer_cast<TeamUIContext>(section);
            for (const auto& member : section->members()) {
                auto character = itemCharacter(member);
                if (team && team->team && character && character->uid() == uid)
                    return team->team->teamId();
            }
        }
        return -1;
    }

    // Kept for the whole test, as the accounts must stay online while demo deals with them.
    std::vector<std::unique_ptr<quenda::test::ChildProcess>> accounts;
};

TEST_F(FriendRoadTest, FoundByAccountNameAndMailAskedAgreedAndListedOnBothSides) {
    // The account is created by signing in, so its process has to run before demo can search for
    // it.
    const int64_t newcomer = startAccount("newcomer");
    ASSERT_GT(newcomer, 0);
    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui && ui->mainChatWindow() && ui->mainChatWindow()->isVisible(); }, kWait));
    QWidget* main = ui->mainChatWindow();
    main->resize(1000, 680);
    auto* panel = child<LeftPanelViewController>(main);
    ASSERT_NE(panel, nullptr);

    // "+ -> Add contact": the account name typed, then Return.
    AddController* window = showAddWindow(ui->windows(), AddWindowPreset{});
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    FindPersonViewController* person = window->findPersonViewController();
    // The second entry writes the mail address with capitals, so it also shows that letter case
    // does not matter for finding the person.
    struct Case {
        const char* typed;
        const char* what;
    } cases[] = {{"newcomer", "account name"}, {"NewComer@quenda.test", "mail address"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        typeInto(person->personalSearchBar(), QString::fromUtf8(c.typed));
        // Typing has to discard the previous find at once. Otherwise the wait below would be met
        // by the first case's result, and the second search would never be tested.
        ASSERT_FALSE(window->hasPersonalInfo());
        QTest::keyClick(person->personalSearchBar(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasPersonalInfo(); }, kWait))
            << "not found; the page says: " << person->errorMsg()->text().toStdString();
        ASSERT_NE(window->newUser(), nullptr);
        EXPECT_EQ(window->newUser()->uid(), newcomer);
    }
    quenda::test::saveScreenshot(window, QStringLiteral("friend_road_found"));

    // The request: the sheet sends it, the newcomer hears it and agrees.
    window->goBtnPressed();
    auto* sheet = dynamic_cast<AddPersonController*>(window->addWindowController());
    ASSERT_NE(sheet, nullptr) << "no add-contact sheet";
    sheet->addPerson();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->finishController() != nullptr; }, kWait));
    // The request waits for the newcomer's answer.
    EXPECT_EQ(window->finishController()->msgTextField()->text(),
              ui::localized(QStringLiteral("addController_AddPersonWait")));
    ASSERT_TRUE(process(0).waitLine("friendrequest " + std::to_string(test::kDemoUid)))
        << "the newcomer never heard the request";
    window->finishController()->close();
    window->close();
    process(0).send("agree " + std::to_string(test::kDemoUid));
    // value_or turns a line that did not come into "(none)", so the failure message says so. The
    // expected answer ends with the code 200.
    ASSERT_EQ(process(0).waitLine("agreed ").value_or("(none)"),
              "agreed " + std::to_string(test::kDemoUid) + " 200");
    panel->switchToFriendList();
    // In the team demo chose on the add sheet.
    const int64_t chosen = wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        // The sheet's preselected team is not assumed. The request that reached the peer tells
        // which one was sent, 1 or 0, and the Contacts tab must agree with it; -1 means that no
        // request was found.
        for (const auto& r : s.requests)
            if (r.find("<add_friend") != std::string::npos)
                return r.find("team=\"1\"") != std::string::npos ? int64_t{1} : int64_t{0};
        return int64_t{-1};
    });
    ASSERT_GE(chosen, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return contactsTeamOf(panel, newcomer) == chosen; }, kWait))
        << "demo's Contacts never listed the newcomer in team " << chosen << " (team "
        << contactsTeamOf(panel, newcomer) << ", relation "
        << [&] {
               auto core = test::coreOf(*facade.chatManager());
               auto p = core->persons->getCachedPersonById(UserId(newcomer));
               return p ? p->relation() : -9;
           }()
        << ")";
    // The other side of the friendship, read from the peer's own list.
    EXPECT_THAT(peerFriendsOf(newcomer), ::testing::Contains(test::kDemoUid));
    // Signed in in its own process: online.
    {
        auto core = test::coreOf(*facade.chatManager());
        auto person = core->persons->getCachedPersonById(UserId(newcomer));
        ASSERT_NE(person, nullptr);
        // Two signs that the new friend is a fully known person and not a bare id: the status is
        // online, and the account name has arrived.
        EXPECT_EQ(person->statusType(), 1);
        EXPECT_EQ(person->userName().value_or(""), "newcomer");
    }
    quenda::test::saveScreenshot(main, QStringLiteral("friend_road_contacts"));

    // The other way round: a second new account asks demo; the box shows it, Agree asks for the
    // friend group, and both lists hold the other.
    const int64_t asker = startAccount("asker");
    ASSERT_GT(asker, 0);
    process(1).send("befriend " + std::to_string(test::kDemoUid) + " hello from asker");
    // The asker is told 401 where the join request earlier got 201; in both cases the request then
    // waits for somebody's answer.
    ASSERT_EQ(process(1).waitLine("asked ").value_or("(none)"),
              "asked " + std::to_string(test::kDemoUid) + " 401");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowFrom(asker).has_value(); }, kWait))
        << "the request never reached demo's box";
    panel->switchToChatList();
    QTableView* chats = panel->chatList()->tableView();
    const QString friendTitle =
        ui::localized(QStringLiteral("chatListNotifyCellViewRefreshLogic_ContactsVerifyMsg"));
    int boxRow = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The list is refreshed in each poll and the row found by its title, since the new
            // chat entries may still be moving.
            panel->chatList()->refreshChatList();
            auto* views = TableRowViews::of(chats);
            for (int row = 0; views && row < chats->model()->rowCount(); ++row) {
                auto* view = dynamic_cast<ContactListRowView*>(views->viewAtRow(row));
                if (view && view->nameLabel()->text() == friendTitle)
                    boxRow = row;
            }
            return boxRow >= 0;
        },
        kWait));
    QTest::mouseClick(chats->viewport(), Qt::LeftButton, {},
                      chats->visualRect(chats->model()->index(boxRow, 0)).center());
    NotifyBoxViewController* shown = nullptr;
    NotifyBoxTableCellView* card = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown = child<NotifyBoxViewController>(main);
            if (!shown || !shown->isVisible())
                return false;
            // Looks for the card through the asker's link, with the id the peer assigned in this
            // run.
            const auto rows = shown->dataSource()->data();
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i]->linkText.contains(QStringLiteral("zu://cid=%1\"").arg(asker)))
                    card = shown->cellAt(static_cast<int>(i));
            return card != nullptr;
        },
        kWait))
        << "the box never showed the request";
    quenda::test::saveScreenshot(main, QStringLiteral("friend_road_request_in_box"));
    QTest::mouseClick(card->dropdownButton()->buttonLeft(), Qt::LeftButton);
    ZUSysSelectTeamWindowController* chooser = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (chooser = openSheet()) != nullptr; }, kWait))
        << "Agree opened no friend-group chooser";
    // The demo directory's team "Colleagues" (team 1) after the local default team.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chooser->groupInfo()->count() == 2; }, kWait));
    quenda::test::saveScreenshot(chooser, QStringLiteral("friend_road_chooser"));
    // Position 1 is the directory's team, whose id is also 1; that id is what contactsTeamOf must
    // report below.
    chooser->groupInfo()->setCurrentIndex(1);
    chooser->okButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowFrom(asker) && rowFrom(asker)->boxStatus == 1; },
                                kWait));
    panel->switchToFriendList();
    ASSERT_TRUE(QTest::qWaitFor([&] { return contactsTeamOf(panel, asker) == 1; }, kWait))
        << "demo's Contacts never listed the asker in the chosen team (team "
        << contactsTeamOf(panel, asker) << ")";
    EXPECT_THAT(peerFriendsOf(asker), ::testing::Contains(test::kDemoUid));
    // Both directions are checked at the peer: each of the two must be on the other's list.
    EXPECT_THAT(peerFriendsOf(test::kDemoUid), ::testing::Contains(asker));
    // The asker, now demo's friend, is not asked again: what demo's Agree sent reaches the asker
    // before the answer to a later question does.
    process(1).send("person " + std::to_string(test::kDemoUid));
    ASSERT_TRUE(process(1).waitLine("person " + std::to_string(test::kDemoUid)));
    // A wait of zero milliseconds looks just at the lines already received. That is enough here,
    // because the answer awaited above comes after anything that demo's Agree had sent.
    EXPECT_FALSE(process(1).waitLine("friendrequest", std::chrono::milliseconds(0)))
        << "agreeing sent the asker a new friend request";
    // Sections are opened for the screenshot, so that the new friends are visible in it.
    for (const auto& section : *panel->friendList()->contactListController()->tableAdapter().sectionList())
        section->setIsCollapsed(false);
    panel->friendList()->contactListController()->tableAdapter().reloadData();
    QApplication::processEvents();
    quenda::test::saveScreenshot(main, QStringLiteral("friend_road_contacts_both"));
}


// A group that lets anyone in, found by its number in the add window: Join lets demo in, and
// demo's groups and the group's members hold each other.
TEST_F(FriendRoadTest, AGroupFoundByItsNumberIsJoined) {
    // A number that none of the other tests use.
    constexpr int64_t kOpenGroup = 399101;
    test::putGroup(wire, kOpenGroup, "Open door", {test::kFriendUid});
    // Anyone joins it (its joining setting 3).
    peer::setGroupDetails(wire, kOpenGroup, {"", "", 3});
    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui && ui->mainChatWindow() && ui->mainChatWindow()->isVisible(); }, kWait));
    auto groups = CoreAccess::current().groups;
    ASSERT_NE(groups, nullptr);
    // Makes sure that the membership found at the end comes from the Join button.
    ASSERT_FALSE(groups->isMyGroup(GroupId(kOpenGroup)));
    // demo's group of the demo directory.
    const int64_t demoGroup = wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        // Looked up by name, as the directory assigns the number. Should there be no such group
        // the result is 0, and the wait below fails with its own message.
        for (const auto& [gid, group] : s.groups)
            if (group.name == "Demo group")
                return gid;
        return int64_t{0};
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return groups->isMyGroup(GroupId(demoGroup)); }, kWait))
        << "demo's group never came";
    // Asks the list of groups, which is separate from isMyGroup. Joining must leave demo's other
    // group in both, so both are awaited before the join and checked again after it.
    const auto listsGroup = [&](int64_t gid) {
        for (const auto& group : groups->cachedGroupList())
            if (group->uid() == gid)
                return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return listsGroup(demoGroup); }, kWait))
        << "demo's group was never listed";

    AddGroupController* join = nullptr;
    QString found;
    ASSERT_NO_FATAL_FAILURE(findGroupToJoin(*ui, kOpenGroup, join, found));
    // The page shows name and number in this fixed form, here "Open door ( 399101 )".
    EXPECT_EQ(found, QStringLiteral("Open door ( %1 )").arg(kOpenGroup));
    join->joinButton()->click();
    // Joining at once closes the window without a closing message. A group that asks for approval
    // takes the other way and leaves a finish view behind.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !join->isVisible(); }, kWait));
    EXPECT_EQ(join->finishView(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return groups->isMyGroup(GroupId(kOpenGroup)); }, kWait))
        << "demo's groups never held the joined group";
    EXPECT_TRUE(groups->isMyGroup(GroupId(demoGroup))) << "joining dropped demo's other group";
    EXPECT_TRUE(listsGroup(demoGroup)) << "joining unlisted demo's other group";
    const auto members = wire.withFamily<peer::SocialState>(
        [&](peer::SocialState& s) { return s.groups[kOpenGroup].members; });
    // Checked at the peer, so the group is not just listed locally.
    EXPECT_THAT(members, ::testing::Contains(test::kDemoUid));
    auto* panel = child<LeftPanelViewController>(ui->mainChatWindow());
    ASSERT_NE(panel, nullptr);
    panel->switchToGroupList();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The entry has to appear in the tab's sections as well, which are filled separately
            // from the group manager's list.
            for (const auto& section : *panel->groupList()->tableAdapter().sectionList())
                for (const auto& member : section->members())
                    if (auto c = itemCharacter(member); c && c->uid() == kOpenGroup)
                        return true;
            return false;
        },
        kWait))
        << "the Groups tab never listed the joined group";
    for (const auto& section : *panel->groupList()->tableAdapter().sectionList())
        section->setIsCollapsed(false);
    panel->groupList()->tableAdapter().reloadData();
    QApplication::processEvents();
    quenda::test::saveScreenshot(ui->mainChatWindow(), QStringLiteral("friend_road_group_joined"));
}

// A group that waits for approval (its default joining setting), found by its number in the add
// window: Join says the request waits and lets demo in nowhere; carol, its owner, agrees to the
// request her client was told of, and demo then writes in the group from its chat window.
TEST_F(FriendRoadTest, AGroupThatWaitsIsAskedFromTheAddWindowAndWrittenInOnceAgreed) {
    // carol comes first, because the group needs her id as its owner.
    const int64_t carolId = startAccount("carol");
    ASSERT_GT(carolId, 0);
    constexpr int64_t kWaitingRoom = 399102;
    test::putGroup(wire, kWaitingRoom, "Waiting room", {carolId});
    ASSERT_NE(signedIn(), nullptr);
    auto ui = facade.uiManager();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ui && ui->mainChatWindow() && ui->mainChatWindow()->isVisible(); }, kWait));
    auto groups = CoreAccess::current().groups;
    ASSERT_NE(groups, nullptr);

    AddGroupController* join = nullptr;
    QString found;
    ASSERT_NO_FATAL_FAILURE(findGroupToJoin(*ui, kWaitingRoom, join, found));
    join->joinButton()->click();
    // The finish view is the sign that the request was taken but waits. In the test above, where
    // the group is open, the same pointer stays null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return join->finishView() != nullptr; }, kWait))
        << "Join said nothing";
    AddFinishController* said = join->finishView();
    EXPECT_EQ(said->info(), ui::localized(QStringLiteral("addGroupController_WaitForCheck")));
    quenda::test::saveScreenshot(said, QStringLiteral("friend_road_join_waits"));
    // Read from the peer while nobody has answered: asking alone must not make demo a member.
    EXPECT_THAT(wire.withFamily<peer::SocialState>(
                    [&](peer::SocialState& s) { return s.groups[kWaitingRoom].members; }),
                ::testing::Not(::testing::Contains(test::kDemoUid)));

    // carol's client was told of the request; she agrees to it.
    quenda::test::WrittenRequests carol(process(0), carolId);
    ASSERT_TRUE(carol.waitHeard("group", "join_notify")) << "the owner was never asked";
    const auto asked = carol.heard("group", "join_notify").back();  // gid, applicant, req_seq_id
    // The three fields are used by index below, so their number is checked first.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1], std::to_string(test::kDemoUid));
    // The answer repeats the applicant and the sequence number from the notice, which together
    // tell the peer which request is meant. The process belongs to carol, so it is she who agrees.
    EXPECT_EQ(carol
                  .ask("group", "join_ack", {{"gid", asked[0]}},
                       "<join_ack imid=\"" + asked[1] + "\" req_seq_id=\"" + asked[2] +
                           "\" agree=\"1\"/>")
                  .code,
              200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return groups->isMyGroup(GroupId(kWaitingRoom)); }, kWait))
        << "demo's groups never held the group it was let into";

    // demo writes in the group as a user does: its chat, the compose area, Return.
    std::shared_ptr<ZuBMGroup> room;
    // Being a member and having the group's data are two steps. startChat needs the group object,
    // so this waits until it is cached.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (room = groups->getCachedGroupById(GroupId(kWaitingRoom))) != nullptr; },
        kWait));
    facade.chatManager()->startChat(room);
    const auto chat = mainChatWindowController(ui->windows().find(WindowKinds::kMainChat));
    ASSERT_NE(chat, nullptr);
    QTextEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The chat must have switched to this group and its editor must be visible and
            // writable. A read-only editor would swallow the text typed below without any error.
            editor = ui->mainChatWindow()->findChild<QTextEdit*>(QStringLiteral("composeEditor"));
            return chat->context() && chat->context()->uid() == kWaitingRoom && editor != nullptr &&
                   editor->isVisible() && !editor->isReadOnly();
        },
        kWait))
        << "the group's chat opened without a compose area to write in";
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("thanks for letting me in"));
    QTest::keyClick(editor, Qt::Key_Return);
    // carol's own client reports the line, which shows that the peer passed it on and that demo's
    // membership is effective.
    EXPECT_TRUE(process(0).waitLine("received " + std::to_string(test::kDemoUid)))
        << "carol never read demo's line";
}

}  // namespace
}  // namespace quenda::app

namespace quenda::app {
namespace {

// demo2 writes while demo looks at another chat: the desktop notification comes; demo then
// opens demo2's chat in the main window as a user does, by the chat list, and reading it there
// closes the notification. Also when the line came while demo2's chat was on screen but the
// application was not active, and the application becomes active again.
TEST_F(NotifyBoxWindowTest, ReadingTheChatInTheWindowClosesItsNotification) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto& demo2 = startOther();
    // Each case gives a state in which demo does not read the line, and the action by which he
    // then does.
    struct Case {
        const char* name;
        std::function<void()> before;  // where demo is when the line comes
        std::function<void()> read;    // how demo reads it
    };
    // A character made of an id and a type is enough to open a chat; carol need not be demo's
    // friend.
    auto carolChat = [&] {
        auto carol = std::make_shared<ZuBMPerson>();
        carol->setUid(kCarol);
        carol->setType(ZuBMCharacterType::Person);
        manager->startChat(carol);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->context() && window->context()->uid() == kCarol; }, kWait));
    };
    // In the first case the chat itself is opened, in the second it is already open and the
    // application merely becomes active again. Nothing but the activation can close the
    // notification there.
    const Case cases[] = {
        {"another chat shown", carolChat,
         [&] {
             manager->startChat(friendCharacter());
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return window->context() && window->context()->uid() == test::kFriendUid; },
                 kWait));
         }},
        {"the chat shown, the application inactive",
         [&] {
             manager->startChat(friendCharacter());
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return window->context() && window->context()->uid() == test::kFriendUid; },
                 kWait));
             delegate->applicationDidResignActive();
         },
         [&] { delegate->applicationDidBecomeActive(); }},
    };
    // Numbers the lines, so that no two of them have the same text.
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambdas use ASSERT, which ends just the lambda. The macro passes a failure on, so a
        // case does not continue from the wrong chat.
        ASSERT_NO_FATAL_FAILURE(c.before());
        const size_t before = standIn.notified.size();
        demo2.send("send 10001 unread " + std::to_string(++sent));
        ASSERT_TRUE(QTest::qWaitFor([&] { return standIn.notified.size() > before; }, kWait));
        const uint id = standIn.notified.back().id;
        // The service's answer (the notification's id) reaches the application.
        ASSERT_TRUE(QTest::qWaitFor([&] { return desktopNotificationShown(id); }, kWait));
        // Runs once the application knows the notification's id. If demo read the chat any
        // earlier, there would be no id by which to close it.
        ASSERT_NO_FATAL_FAILURE(c.read());
        // Closed exactly once: the reading must withdraw the notification, and must not do so
        // repeatedly.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::count(standIn.closed.begin(), standIn.closed.end(), id) == 1; },
            kWait))
            << "reading the chat left its notification";
    }
}

}  // namespace
}  // namespace quenda::app
