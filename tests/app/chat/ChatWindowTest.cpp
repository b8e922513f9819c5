// The main chat window of the real application, in-process, signed in as demo against the test
// peer; demo2 is a quenda-chat process of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "app/chat/ChatClock.h"
#include "app/chat/ChatHeaderIcons.h"
#include "app/chat/ChatWindowInstall.h"
#include "app/chat/FilePreviewPanel.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/WindowSlots.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "app/shell/UIManager.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/ConversationManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"
#include "peer/LoginAnswers.h"
#include "peer/MessageAnswers.h"
#include "peer/ProtocolAnswers.h"
#include "peer/WirePeer.h"
#include "platform/ui/StringTable.h"
#include "runtime/events/NotificationEvent.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/chat/ChatWindowStandIns.h"
#include "tests/app/chat/OrganisationFixture.h"
#include "tests/app/chat/WebmClip.h"
#include "tests/model/messaging/ChildProcess.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kWait;

class ChatWindowTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        peer::PeerLoginScript script;
        script.accounts = {{"demo", "10001"}, {"demo2", "10002"}, {"carol", "10003"}};
        wire.setLoginScript(script);
        test::ChatPeerFixture::SetUp();
    }
    void TearDown() override {
        openWindow.reset();
        openManager.reset();
        if (other) {
            other->send("quit");
            other->waitLine("bye");
            other.reset();
        }
        test::ChatPeerFixture::TearDown();
    }
    void installHooks(AppDelegate::Hooks& hooks) override { installChatWindows(hooks.ui, clock); }

    // demo2 (or another account) as a process of its own, signed in to the same peer.
    quenda::test::ChildProcess& startDemo2(const std::string& account = "demo2") {
        const auto der = wire.rootPublicKeyDer();
        const QByteArray key =
            QByteArray(reinterpret_cast<const char*>(der.data()), static_cast<int>(der.size()))
                .toBase64();
        other = std::make_unique<quenda::test::ChildProcess>(std::vector<std::string>{
            QUENDA_CHAT_BIN, "--port", std::to_string(wire.port()), "--key", key.toStdString(),
            "--account", account, "--home", (home.path() / account).string()});
        EXPECT_TRUE(other->waitLine("ready"));
        return *other;
    }

    // Opens demo2's chat from the contacts list as a user does.
    void openDemo2FromContacts(V2ChatWindowController& window) {
        window.friendButtonOnClick();
        auto* list = window.window()->findChild<QListWidget*>(QStringLiteral("friendList"));
        ASSERT_NE(list, nullptr);
        QListWidgetItem* item = nullptr;
        // The contacts tab lists the friends cached when it is shown: right after the sign-in
        // the teams may have come without their friends (the list then holds only the team's
        // heading), so the user clicks the tab again while no friend shows, as a user would.
        QElapsedTimer sinceClick;
        sinceClick.start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (int i = 0; i < list->count() && !item; ++i) {
                    if (list->item(i)->flags() & Qt::ItemIsEnabled)
                        item = list->item(i);
                }
                if (!item && sinceClick.elapsed() > 1000) {
                    window.friendButtonOnClick();
                    sinceClick.restart();
                }
                return item != nullptr;
            },
            kWait))
            << "the contacts list never showed demo2";
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.context() && window.context()->uid() == test::kFriendUid; }, kWait));
    }

    // demo2 running, demo signed in with the main window shown, the application active and
    // demo2's chat open (in `openManager` and `openWindow`).
    void openDemo2WhileActive() {
        startDemo2();
        openManager = signedIn();
        ASSERT_NE(openManager, nullptr);
        openWindow = mainWindow();
        ASSERT_NE(openWindow, nullptr);
        test::coreOf(*openManager)->conversations->setIsApplicationActive(true);
        ASSERT_NO_FATAL_FAILURE(openDemo2FromContacts(*openWindow));
    }

    // The unread totals the recent-chat refreshes announce (the tray badge's), in order.
    struct UnreadTotals : ISessionObserver {
        std::vector<int64_t> seen;
        void onRecentChatsReceived(const RecentChatsReceived& e) override {
            seen.push_back(e.unread);
        }
    };

    std::shared_ptr<ManualChatClock> clock = std::make_shared<ManualChatClock>();
    std::unique_ptr<quenda::test::ChildProcess> other;
    std::shared_ptr<ChatManager> openManager;
    std::shared_ptr<V2ChatWindowController> openWindow;
};

QStringList buttonImages(V2ChatViewController& view) {
    QStringList images;
    for (auto* button : view.headerButtons())
        images << view.headerButtonImage(button);
    return images;
}

// Signed in, the user sees the main window on the chats tab; demo2's chat opens from the
// contacts list: the chat pane with the friend's header, the chat first in the list, its core
// chat open under the chat manager; what demo2 writes shows at once, once, and as the row's
// last line.
TEST_F(ChatWindowTest, TheMainWindowOpensAfterSignInAndShowsDemo2sChatLive) {
    auto& demo2 = startDemo2();
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(980, 660);
    EXPECT_EQ(window->currentTab(), 0);
    EXPECT_EQ(window->currentRightPane(), V2ChatWindowController::kHomePane);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window->window(), QStringLiteral("main-window"));

    // Written before the chat is opened: the page shows it from the chat's history.
    demo2.send("send 10001 early");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !demo2.linesWith("sent ").empty(); }, kWait));
    ASSERT_NO_FATAL_FAILURE(openDemo2FromContacts(*window));
    EXPECT_EQ(window->currentTab(), 0);
    EXPECT_EQ(window->currentRightPane(), V2ChatWindowController::kChatPane);
    auto& view = window->chatViewController();
    EXPECT_EQ(buttonImages(view), QStringList{QStringLiteral("create_topic")});
    EXPECT_FALSE(view.nameLabel()->text().isEmpty());
    ASSERT_FALSE(manager->session()->chatList().empty());
    EXPECT_EQ(manager->session()->chatList().front(), window->context());
    EXPECT_NE(window->context()->rawContext(), nullptr);

    auto& page = view.chatMessageViewController();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return standInPageRows(page).join("|").contains(QStringLiteral(": early")); }, kWait))
        << standInPageRows(page).join(" | ").toStdString();
    std::vector<std::string> sources;
    std::mutex sourcesMutex;
    manager->onNewMessageReceived()->addEventObserver(
        this, [&](const NotificationCenter::Notification& n) {
            std::lock_guard lock(sourcesMutex);
            sources.push_back(std::any_cast<std::string>(n.userInfo.at(ChatEventKey::kSource)));
        });
    demo2.send("send 10001 hello");
    auto helloRows = [&] {
        int n = 0;
        for (const QString& row : standInPageRows(page))
            n += row.endsWith(QStringLiteral(": hello")) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return helloRows() == 1; }, kWait))
        << standInPageRows(page).join(" | ").toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList rows = standInChatListRows(window->leftPanelViewController());
            return !rows.isEmpty() && rows.front().contains(QStringLiteral("| hello"));
        },
        kWait))
        << standInChatListRows(window->leftPanelViewController()).join(" / ").toStdString();
    ASSERT_TRUE(peerRoundTrip());  // a second delivery would be there by now
    EXPECT_EQ(helloRows(), 1);
    manager->onNewMessageReceived()->removeEventObserver(this);
    {
        // The road the message came by, as the message service names it.
        std::lock_guard lock(sourcesMutex);
        EXPECT_EQ(sources, std::vector<std::string>{"msg_notify"});
    }
    quenda::test::saveScreenshot(window->window(), QStringLiteral("main-window-chat"));
}

// A message of the open chat within 10 s of opening it is shown without a read report; with
// the application inactive the next one lights the unread dot and the tray badge reads 1.
TEST_F(ChatWindowTest, AMessageWhileInactiveShowsTheDotAndTheBadge) {
    ASSERT_NO_FATAL_FAILURE(openDemo2WhileActive());
    auto& demo2 = *other;
    auto& manager = openManager;
    auto& window = openWindow;
    auto conversations = test::coreOf(*manager)->conversations;
    auto& page = window->chatViewController().chatMessageViewController();
    auto sendAndShow = [&](const char* text) {
        demo2.send(std::string("send 10001 ") + text);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return standInPageRows(page).join("|").contains(QString::fromUtf8(text)); },
            kWait))
            << text;
        ASSERT_TRUE(peerRoundTrip());  // a report would have reached the peer by now
    };
    ASSERT_TRUE(peerRoundTrip());  // the report of the opening has gone
    const int before = peer::peerRequestCount(wire, "msg_read_ack");
    sendAndShow("within");
    EXPECT_EQ(peer::peerRequestCount(wire, "msg_read_ack"), before) << "reported within 10 s";

    conversations->setIsApplicationActive(false);
    auto totals = std::make_shared<UnreadTotals>();
    std::vector<int64_t>& badge = totals->seen;
    SessionEventHub::shared().addObserver(totals);
    // What was shown so far is read.
    conversations->syncReadAckCharacter(window->context()->target(),
                                        Completion<void>([](ErrorPtr) {}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !badge.empty() && badge.back() == 0; }, kWait));
    EXPECT_FALSE(window->isUnreadIndicatorShown());
    sendAndShow("away");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !badge.empty() && badge.back() == 1; }, kWait));
    EXPECT_TRUE(window->isUnreadIndicatorShown());
    SessionEventHub::shared().removeObserver(totals.get());
}

// The chat on screen with the application active stays read: demo2's lines leave no unread
// count on its row, in the conversation or behind the chats tab's dot; within 10 s of opening no
// read report goes, the first line after 10 s reports the chat read to the server once.
TEST_F(ChatWindowTest, TheShownChatStaysReadAndIsReportedReadAfterTenSeconds) {
    ASSERT_NO_FATAL_FAILURE(openDemo2WhileActive());
    auto& demo2 = *other;
    auto& window = openWindow;
    auto totals = std::make_shared<UnreadTotals>();
    std::vector<int64_t>& badge = totals->seen;
    SessionEventHub::shared().addObserver(totals);
    auto& page = window->chatViewController().chatMessageViewController();
    auto chatRow = [&] {
        const QStringList rows = standInChatListRows(window->leftPanelViewController());
        return rows.isEmpty() ? QString() : rows.front();
    };
    auto unread = [&] {
        auto conversation = window->context()->conversation();
        return conversation ? conversation->unReadCount() : -1;
    };
    // The report of the opening has gone by now.
    ASSERT_TRUE(peerRoundTrip());
    const int opened = peer::peerRequestCount(wire, "msg_read_ack");

    for (const char* text : {"one", "two"}) {
        demo2.send(std::string("send 10001 ") + text);
        const QString line = QStringLiteral("| ") + QString::fromUtf8(text);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return standInPageRows(page).join("|").contains(QString::fromUtf8(text)) &&
                       chatRow().endsWith(line);
            },
            kWait))
            << chatRow().toStdString();
        ASSERT_TRUE(peerRoundTrip());  // a count or a report would be there by now
        EXPECT_TRUE(chatRow().endsWith(line)) << chatRow().toStdString();
        EXPECT_EQ(unread(), 0) << text;
        ASSERT_FALSE(badge.empty());
        EXPECT_EQ(badge.back(), 0) << text;
        EXPECT_FALSE(window->isUnreadIndicatorShown()) << text;
    }
    EXPECT_EQ(peer::peerRequestCount(wire, "msg_read_ack"), opened) << "reported within 10 s";

    clock->advance(10.0);
    demo2.send("send 10001 three");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return peer::peerRequestCount(wire, "msg_read_ack") == opened + 1; }, kWait))
        << "no read report after 10 s";
    EXPECT_TRUE(QTest::qWaitFor([&] { return chatRow().endsWith(QStringLiteral("| three")); },
                                kWait))
        << chatRow().toStdString();
    ASSERT_TRUE(peerRoundTrip());  // a second report would have reached the peer
    EXPECT_EQ(peer::peerRequestCount(wire, "msg_read_ack"), opened + 1);
    EXPECT_EQ(unread(), 0);
    EXPECT_EQ(badge.back(), 0);
    SessionEventHub::shared().removeObserver(totals.get());
}

// The texts of the page's rows that end in one of the burst's lines ("name: burst-<n>-<i>").
QStringList burstRowsOf(IChatPage& page, const QString& burst) {
    QStringList lines;
    for (const QString& row : standInPageRows(page)) {
        const auto at = row.lastIndexOf(QStringLiteral(": "));
        const QString text = at < 0 ? row : row.mid(at + 2);
        if (text.startsWith(burst))
            lines << text;
    }
    return lines;
}

// A burst of demo2's lines told while the main thread is busy reaches the open chat's page
// once each, in the order the core told them; lines told for a chat that is closed before the
// main thread comes to them reach no page.
TEST_F(ChatWindowTest, ABurstReachesTheOpenChatInOrderAndAClosedChatGetsNone) {
    ASSERT_NO_FATAL_FAILURE(openDemo2WhileActive());
    auto& window = openWindow;
    auto& page = window->chatViewController().chatMessageViewController();
    ASSERT_TRUE(peerRoundTrip());  // the opening's history is on the page

    // What the core tells, in its order (on its threads, after the window heard each).
    std::mutex toldMutex;
    QStringList told;
    std::atomic<int> toldCount{0};
    openManager->onNewMessageReceived()->addEventObserver(
        this, [&](const NotificationCenter::Notification& n) {
            const auto* message =
                dictionaryValue<ZuBMMessagePtr>(n.userInfo, ChatEventKey::kMessage);
            if (!message || !*message)
                return;
            for (const auto& content : (*message)->contents()) {
                if (auto text = std::dynamic_pointer_cast<ZuBMMessageContentText>(content)) {
                    std::lock_guard lock(toldMutex);
                    told << QString::fromStdString(text->text);
                }
            }
            toldCount.fetch_add(1);
        });
    // `count` lines of demo2 come at once: the peer pushes them to demo back to back. (demo2's
    // own client sends a chat's lines one at a time, each once the one before was answered, so
    // they would come one by one over seconds, and over longer than the wait on a loaded
    // machine.) The main thread does not turn until the core told them all, so they wait for
    // it together.
    auto burstWhileBusy = [&](const QString& burst, int count) {
        const int before = toldCount.load();
        for (int i = 0; i < count; ++i)
            peer::injectPeerMessage(
                wire, test::kFriendUid, test::kDemoUid,
                "<msg><text c=\"" + (burst + QString::number(i)).toStdString() + "\"/></msg>");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
        while (toldCount.load() < before + count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return toldCount.load() - before;
    };

    constexpr int kBurst = 40;
    ASSERT_EQ(burstWhileBusy(QStringLiteral("burst-1-"), kBurst), kBurst);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return burstRowsOf(page, QStringLiteral("burst-1-")).size() >= kBurst; }, kWait))
        << standInPageRows(page).join(" | ").toStdString();
    ASSERT_TRUE(peerRoundTrip());  // a second delivery would be there by now
    QStringList toldFirst;
    {
        std::lock_guard lock(toldMutex);
        for (const QString& text : told)
            if (text.startsWith(QStringLiteral("burst-1-")))
                toldFirst << text;
    }
    ASSERT_EQ(toldFirst.size(), kBurst);
    EXPECT_EQ(burstRowsOf(page, QStringLiteral("burst-1-")), toldFirst);

    // Told while the chat is open, reached by the main thread after it was closed.
    ASSERT_EQ(burstWhileBusy(QStringLiteral("burst-2-"), kBurst), kBurst);
    window->closeCurrentContext();
    ASSERT_TRUE(peerRoundTrip());  // the main thread has come to every told line
    EXPECT_TRUE(burstRowsOf(page, QStringLiteral("burst-2-")).isEmpty())
        << standInPageRows(page).join(" | ").toStdString();
    openManager->onNewMessageReceived()->removeEventObserver(this);
}

// The peer drops the connection: once signed in again the chat shown has a new core chat, and
// what demo2 writes then still shows.
TEST_F(ChatWindowTest, AfterAReconnectionTheShownChatIsOpenedAgain) {
    auto& demo2 = startDemo2();
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(openDemo2FromContacts(*window));
    auto before = window->context()->rawContext();
    ASSERT_NE(before, nullptr);
    wire.dropConnections();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto now = window->context() ? window->context()->rawContext() : nullptr;
            return now && now != before;
        },
        30000))
        << "the chat was not opened again after the reconnection";
    before.reset();
    demo2.send("send 10001 after the gap");
    auto& page = window->chatViewController().chatMessageViewController();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return standInPageRows(page).join("|").contains(QStringLiteral(": after the gap"));
        },
        kWait))
        << standInPageRows(page).join(" | ").toStdString();
}

// demo2's presence in demo's view (the person and the dot in its chat's header) follows demo2
// quitting, signing in again and demo's own reconnection.
TEST_F(ChatWindowTest, Demo2sPresenceFollowsItsSignInsAndDemosReconnection) {
    startDemo2();
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(openDemo2FromContacts(*window));
    auto& view = window->chatViewController();
    const QImage green = presenceDot(true).toImage();
    const QImage grey = presenceDot(false).toImage();
    const auto demo2 = [&] { return std::dynamic_pointer_cast<ZuBMPerson>(friendCharacter()); };
    const auto shows = [&](int32_t status, const QImage& dot) {
        auto person = demo2();
        return person && person->statusType() == status && !view.statusView()->pixmap().isNull() &&
               view.statusView()->pixmap().toImage() == dot;
    };
    const auto said = [&] {
        auto person = demo2();
        // What the peer last told demo's friends of demo2.
        const std::string told = wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            const auto record = s.persons.find(test::kFriendUid);
            if (record == s.persons.end() || !record->second.contains("status"))
                return std::string("-");
            return record->second.at("status");
        });
        return "demo2's status " + std::to_string(person ? person->statusType() : -1) +
               ", the peer's " + told;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(1, green); }, kWait)) << said();

    other->send("quit");
    ASSERT_TRUE(other->waitLine("bye"));
    other.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(5, grey); }, kWait)) << "after demo2 quit: " << said();

    startDemo2();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(1, green); }, kWait))
        << "after demo2 signed in again: " << said();

    // demo's own connection drops and comes back: demo2 is still online.
    const int fullHandshakes = wire.fullHandshakes() + wire.fastLogins();
    wire.dropConnections();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wire.fullHandshakes() + wire.fastLogins() > fullHandshakes; }, 30000));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(1, green); }, kWait))
        << "after demo's reconnection: " << said();
}

// The attributes of the user element of a ready request as the peer received it.
std::map<std::string, std::string> readyAttributes(const peer::WirePeerPayload& payload) {
    const std::string text(payload.bytes.begin(), payload.bytes.end());
    std::map<std::string, std::string> attributes;
    const auto user = text.find("<user ");
    if (user == std::string::npos)
        return attributes;
    const std::string element = text.substr(user, text.find('>', user) - user);
    static const std::regex attribute(R"re(([A-Za-z_]+)="([^"]*)")re");
    for (auto it = std::sregex_iterator(element.begin(), element.end(), attribute);
         it != std::sregex_iterator(); ++it)
        attributes[(*it)[1].str()] = (*it)[2].str();
    return attributes;
}

// The application and quenda-chat sign in alike: the peer gets the same ready request from
// both, each with its device's code.
TEST_F(ChatWindowTest, TheApplicationAndQuendaChatSendTheSameReadyRequest) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    const auto readies = [&] { return wire.commands("user", "login_ready"); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return readies().size() == 1; }, kWait));
    startDemo2();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readies().size() == 2; }, kWait));
    const auto app = readyAttributes(readies()[0]);
    const auto chat = readyAttributes(readies()[1]);
    const std::map<std::string, std::string> expected = {
        {"status", "1"}, {"localeid", "2052"}, {"imversion", "1,0,1,3"}, {"ability", "7"}};
    for (const auto* sent : {&app, &chat}) {
        std::map<std::string, std::string> fields = *sent;
        ASSERT_TRUE(fields.contains("pc_code"));
        EXPECT_FALSE(fields.at("pc_code").empty());
        fields.erase("pc_code");
        EXPECT_EQ(fields, expected);
    }
}

std::vector<ZuBMMessageContentPtr> textContents(const std::string& value) {
    auto content = std::make_shared<ZuBMMessageContentText>();
    content->text = value;
    return {content};
}

// demo2 removes demo from its friends while demo looks at demo2's card: the server's friend
// change reaches demo's core and the card pane lets go of demo2 (it shows the home page when
// opened again); a removal of someone else changes nothing.
TEST_F(ChatWindowTest, AFriendsRemovalClearsItsCardPane) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto demo2 = test::coreOf(*manager)->persons->getCachedPersonById(UserId(test::kFriendUid));
    ASSERT_NE(demo2, nullptr);
    window->onFriendInfoSelectionChanged(ContactListSection{0, nullptr}, demo2);
    ASSERT_EQ(window->shownContact(), demo2);
    const auto removal = [&](int64_t who) {
        return peer::pushNotice(
            wire, peer::noticeText(wire, "friend", {{"method", "friend_change"}},
                                   "<friend_change uid=\"" + std::to_string(test::kDemoUid) +
                                       "\"><friend_change_set><friend imid=\"" +
                                       std::to_string(who) +
                                       "\" change=\"2\"/></friend_change_set></friend_change>"));
    };
    ASSERT_TRUE(removal(10003));  // carol, not shown
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(window->shownContact(), demo2);
    ASSERT_TRUE(removal(test::kFriendUid));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->shownContact() == nullptr; }, kWait))
        << "the removed friend's card stayed";
}

class ChatWindowVerifyTimeoutTest : public ChatWindowTest {
  protected:
    // The client's reply time-out set to 8 s instead of its 45 s, so that the verification
    // request left unanswered on purpose ends sooner; the peer answers every other request
    // within milliseconds.
    void SetUp() override {
        ZUIMSClientOptions options;
        options.requestTimeout = std::chrono::seconds(8);
        ZuServerManager::setClientOptions(options);
        ChatWindowTest::SetUp();
    }
    void TearDown() override {
        ChatWindowTest::TearDown();
        ZuServerManager::setClientOptions({});
    }
};

// To a person who is no friend a message goes after a verification of type 11 naming that
// person: with a code from the server as a temporary message at once; without one after the
// user typed the code into the sheet, to that person even when another chat is shown by then;
// a verification request without an answer opens no sheet and tells the user in the chat.
TEST_F(ChatWindowVerifyTimeoutTest, MessagesToAStrangerAreVerifiedFirst) {
    auto& carol = startDemo2("carol");
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto stranger = std::make_shared<ZuBMPerson>();
    stranger->setUid(10003);
    stranger->setType(ZuBMCharacterType::Person);
    stranger->setCommentName(std::string("Carol"));
    manager->startChat(stranger);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == 10003; }, kWait));
    auto strangerChat = window->context();
    auto received = [&](const std::string& text) {
        for (const auto& line : carol.linesWith("received 10001 "))
            if (line.ends_with(" " + text))
                return true;
        return false;
    };
    auto verifications = [&] { return wire.commands("security", "verify").size(); };
    const size_t atStart = verifications();

    // The server issues the code itself.
    manager->sendMessages(textContents("first"), strangerChat, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received("first"); }, kWait))
        << "verifications " << verifications() - atStart;
    EXPECT_EQ(wire.commands("msg", "tmsg_request").size(), 1u) << "not sent as a temporary message";
    ASSERT_EQ(verifications(), atStart + 1);
    const auto request = wire.commands("security", "verify").back();
    const std::string text(request.bytes.begin(), request.bytes.end());
    EXPECT_NE(text.find("type"), std::string::npos);
    EXPECT_NE(text.find("uid2"), std::string::npos) << text;
    EXPECT_NE(text.find("10003"), std::string::npos) << text;

    // The user has to type the code; meanwhile another chat is shown.
    peer::PeerLoginScript script;
    script.accounts = {{"demo", "10001"}, {"demo2", "10002"}, {"carol", "10003"}};
    script.needVerifyCode = true;
    wire.setLoginScript(script);
    manager->sendMessages(textContents("second"), strangerChat, nullptr);
    V2ChatVerifyCodeWindowController* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sheet = window->window()->findChild<V2ChatVerifyCodeWindowController*>();
            return sheet && sheet->isVisible();
        },
        kWait))
        << "no code sheet";
    manager->startChat(friendCharacter());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait));
    QTest::keyClicks(sheet->verifyCodeField, QStringLiteral("abcd"));  // typed as the user does
    sheet->btnOk->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return received("second"); }, kWait))
        << "the typed code did not send to the stranger; temporary requests "
        << wire.commands("msg", "tmsg_request").size() << " sheet " << sheet->isVisible();

    // No answer to the verification request: no sheet, a line in the chat, nothing sent.
    script.ignoreVerify = true;
    wire.setLoginScript(script);
    // The answer may come on a core thread: the test reads it under the lock.
    std::mutex answerMutex;
    std::vector<ErrorPtr> answers;
    manager->sendMessages(textContents("third"), strangerChat, [&](ErrorPtr e) {
        std::lock_guard lock(answerMutex);
        answers.push_back(e);
    });
    const auto answered = [&] {
        std::lock_guard lock(answerMutex);
        return answers;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answered().empty(); }, 60000));
    ASSERT_FALSE(answered().empty());
    EXPECT_NE(answered()[0], nullptr);
    // The answer may come on a core thread; the line enters the cache on the main thread after
    // it.
    const auto& cache = strangerChat->cachedMessages()->items;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cache.empty(); }, kWait)) << "no line in the chat";
    ASSERT_NE(cache.front()->information(), nullptr);
    EXPECT_EQ(QString::fromStdString(cache.front()->information()->info),
              ui::localized(QStringLiteral("chatManager_VerifyFailed")));
    EXPECT_FALSE(received("third"));
}

// A video of demo2's message plays in the preview panel; demo2 recalling that message closes
// it, a recall of another message leaves it.
TEST_F(ChatWindowTest, ARecallClosesThePreviewOfItsMessage) {
    auto& demo2 = startDemo2();
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    const std::string clip = (home.path() / "recalled.webm").string();
    ASSERT_TRUE(test::writeWebmClip(clip, 25)) << "GStreamer could not encode the test clip";
    struct Sent {
        uint64_t base = 0;
        uint64_t id2 = 0;
    };
    auto send = [&](const std::string& text) {
        demo2.send("send 10001 " + text);
        const auto line = demo2.waitLine("sent ");
        Sent sent;
        if (line)
            std::sscanf(line->c_str(), "sent %lu %lu", &sent.base, &sent.id2);
        return sent;
    };
    const Sent video = send("the video");
    const Sent other = send("another line");
    ASSERT_NE(video.base, 0u);
    ASSERT_NE(other.base, 0u);
    window->openFileWithPreviewPanel(QString::fromStdString(clip), QRect(),
                                     static_cast<int64_t>(video.base));
    ASSERT_NE(window->previewPanel(), nullptr);
    ASSERT_TRUE(window->previewPanel()->isVisible());

    demo2.send("recall 10001 " + std::to_string(other.base) + " " + std::to_string(other.id2));
    ASSERT_TRUE(demo2.waitLine("recalled 0").has_value());
    ASSERT_TRUE(peerRoundTrip());  // the recall's notice has reached the window
    EXPECT_TRUE(window->previewPanel()->isVisible()) << "another message's recall closed it";

    demo2.send("recall 10001 " + std::to_string(video.base) + " " + std::to_string(video.id2));
    ASSERT_TRUE(demo2.waitLine("recalled 0").has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->previewPanel()->isVisible(); }, kWait))
        << "the recall left the preview open";
    EXPECT_EQ(window->currentPreviewPanelMsgId(), 0);
}

// demo in an organisation whose directory still lists demo2 but no longer dave, a friend who
// left.
class FormerEmployeeTest : public test::WithOrganisation<ChatWindowTest> {
  protected:
    static constexpr int64_t kLeftUid = 10004;
    void SetUp() override {
        test::WithOrganisation<ChatWindowTest>::SetUp();
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            s.users[test::kDemoUid].friends.push_back({kLeftUid, 1, true, "Dave"});
            s.persons[kLeftUid] = {{"nickname", "dave"}, {"status", "5"}};
            return 0;
        });
        joinOrganisation(
            peer::demoOrganisation(test::kDemoUid, test::kFriendUid, {kLeftUid}, {kLeftUid}));
    }
};

// Opening the chat with a colleague who left shows the hint naming the organisation 1.0 s later
// for 10.0 s; a colleague still in the directory gets none.
TEST_F(FormerEmployeeTest, AColleagueWhoLeftGetsTheHintInTheirChat) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto core = test::coreOf(*manager);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto user = core->login->currentUser();
            return user && user->authed() && user->corp_id() == 35;
        },
        kWait))
        << "demo never became an authorised member of the organisation";
    auto staff = CoreAccess::current().staff;
    ASSERT_NE(staff, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto left = staff->getCacheStaffById(UserId(kLeftUid));
            auto stays = staff->getCacheStaffById(UserId(test::kFriendUid));
            return left && !left->isValidStaff() && stays && stays->isValidStaff();
        },
        kWait))
        << "the directory records never arrived";
    V2ChatViewController& view = window->chatViewController();
    auto hintLabel = [&]() -> QLabel* {
        for (QLabel* label : window->window()->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("星河科技")))
                return label;
        return nullptr;
    };

    struct Case {
        const char* who;
        int64_t uid;
        bool hint;
    } const cases[] = {{"a colleague still listed", test::kFriendUid, false},
                       {"a colleague who left", kLeftUid, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        manager->startChat(core->persons->getCachedPersonById(UserId(c.uid)));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window->context() && window->context()->uid() == c.uid; }, kWait));
        ASSERT_TRUE(peerRoundTrip());  // the directory answer reaches the main thread
        clock->advance(0.99);
        EXPECT_FALSE(view.isHintShown());
        clock->advance(0.01);
        EXPECT_EQ(view.isHintShown(), c.hint);
        if (!c.hint)
            continue;
        QLabel* label = hintLabel();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), ui::localized(QStringLiteral("v2ChatViewController_ColleagueTip"))
                                     .arg(QStringLiteral("星河科技")));
        quenda::test::saveScreenshot(window->window(), QStringLiteral("main-window-former-employee"));
        clock->advance(9.99);
        EXPECT_TRUE(view.isHintShown());
        clock->advance(0.01);
        EXPECT_FALSE(view.isHintShown());
    }
}

}  // namespace
}  // namespace quenda::app
