#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <fstream>
#include <functional>

#include "app/chat/ChatMessageListView.h"
#include "app/services/ContactsService.h"
#include "app/services/ProfileService.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CoreHooks.h"
#include "app/shell/Facade.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/UIManager.h"
#include "app/signin/SignInInstall.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMUser.h"
#include "model/session/LoginManager.h"
#include "peer/ClientConfig.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerHttpServer.h"
#include "peer/WirePeer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/services/FakeChatService.h"
#include "tests/app/shell/PeerClientConfig.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kWait;
constexpr int64_t kPeerUid = test::kFriendUid;

// The application as main() puts it together, against the test peer; the core's chat service
// comes from the session services after a real sign-in of the demo account.
class ChatServiceWindowTest : public test::ChatPeerFixture {
  public:
    std::shared_ptr<IChatService> signedInChat() {
        if (!startDemoSignIn())
            return nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return facade.sessionServices() != nullptr; }, kWait));
        auto session = facade.sessionServices();
        return session ? session->chat() : nullptr;
    }
};

struct Case {
    const char* name;
    std::function<std::shared_ptr<IChatService>(ChatServiceWindowTest&)> service;
};

// The same window over the fake service (for quick window tests) and over the core signed in
// against the peer: what the user sends shows the same rows, live and from the history.
TEST_F(ChatServiceWindowTest, TheWindowShowsTheSameRowsOverTheFakeAndTheCoreService) {
    const Case cases[] = {
        {"fake",
         [](ChatServiceWindowTest&) -> std::shared_ptr<IChatService> {
             return std::make_shared<quenda::test::FakeChatService>(kDemoUid);
         }},
        {"core", [](ChatServiceWindowTest& t) { return t.signedInChat(); }},
    };
    const QStringList expected = {"me: one", "me: two", "me: three"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = c.service(*this);
        ASSERT_NE(service, nullptr);
        auto peer = quenda::test::FakeChatService::character(kPeerUid);
        {
            ChatMessageListView window(service, peer);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            for (const char* text : {"one", "two", "three"})
                window.sendText(QString::fromUtf8(text));
            EXPECT_TRUE(QTest::qWaitFor([&] { return window.rows() == expected; }, kWait))
                << window.rows().join(" | ").toStdString();
            quenda::test::saveScreenshot(&window, QStringLiteral("chat_message_list_%1").arg(c.name));
        }
        // A window opened later reads the same rows from the chat's history.
        ChatMessageListView again(service, peer);
        again.show();
        again.loadNewest(10);
        EXPECT_TRUE(QTest::qWaitFor([&] { return again.rows() == expected; }, kWait))
            << again.rows().join(" | ").toStdString();
    }
}

// The session's services exist from the sign-in to the sign-out and answer for the user who
// signed in; the user's windows close with the session.
TEST_F(ChatServiceWindowTest, TheSessionServicesLiveFromSignInToSignOut) {
    EXPECT_EQ(facade.sessionServices(), nullptr);
    auto chat = signedInChat();
    ASSERT_NE(chat, nullptr);
    auto session = facade.sessionServices();
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(session->contacts() && session->profile() && session->notifyBox() &&
                session->cloudFiles());
    ASSERT_NE(session->profile()->myself(), nullptr);
    EXPECT_EQ(session->profile()->myself()->uid(), kDemoUid);

    // A message sent through the chat service puts its chat into the recent list.
    {
        ChatMessageListView window(chat, quenda::test::FakeChatService::character(kPeerUid));
        window.sendText(QStringLiteral("hello"));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window.rows() == QStringList{"me: hello"}; }, kWait));
    }
    bool listed = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::vector<std::shared_ptr<ZuBMConversation>> recent;
            session->contacts()->recentChats(
                20, Completion<std::vector<std::shared_ptr<ZuBMConversation>>>(
                        [&](std::vector<std::shared_ptr<ZuBMConversation>> list, ErrorPtr) {
                            recent = std::move(list);
                        }));
            for (const auto& c : recent)
                listed = listed || (c && c->opposite() && c->opposite()->uid() == kPeerUid);
            return listed;
        },
        kWait));

    // A window of a kind that belongs to the user closes at the sign-out.
    registerWindowKind("testProfile",
                       {true, [](const std::string&) {
                            struct Window : IWindowController {
                                QWidget w;
                                QWidget* window() override { return &w; }
                            };
                            return std::unique_ptr<IWindowController>(std::make_unique<Window>());
                        }});
    ASSERT_NE(facade.uiManager()->windows().show("testProfile", "10002"), nullptr);
    CoreAccess::current().login->logout();
    EXPECT_TRUE(QTest::qWaitFor([&] { return facade.sessionServices() == nullptr; }, kWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return facade.uiManager()->windows().find("testProfile", "10002") == nullptr; },
        kWait));
    registerWindowKind("testProfile", {});
}

// A page answered after its window closed reaches nothing.
TEST_F(ChatServiceWindowTest, AHistoryPageAnsweredAfterTheWindowClosedIsDropped) {
    auto service = std::make_shared<quenda::test::FakeChatService>(kDemoUid);
    auto peer = quenda::test::FakeChatService::character(kPeerUid);
    {
        ChatMessageListView writer(service, peer);
        writer.sendText(QStringLiteral("kept"));
    }
    auto window = std::make_unique<ChatMessageListView>(service, peer);
    window->loadNewest(10);  // answered at once by the fake; the hop is still queued
    window.reset();
    std::atomic<bool> drained{false};
    MainQueue::post([&] { drained = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return drained.load(); }, kWait));
}

}  // namespace
}  // namespace quenda::app
