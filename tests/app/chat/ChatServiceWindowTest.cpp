#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <fstream>
#include <functional>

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
#include "model/message/ZuBMMessageContent.h"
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
        auto open = chat->openChat(quenda::test::FakeChatService::character(kPeerUid), {});
        ASSERT_NE(open, nullptr);
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = "hello";
        std::atomic<bool> answered{false};
        ErrorPtr failure;
        open->send({content}, Completion<ChatPage>([&](ChatPage, ErrorPtr error) {
                       failure = error;
                       answered = true;
                   }));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered.load(); }, kWait));
        ASSERT_EQ(failure, nullptr) << failure->description;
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

}  // namespace
}  // namespace quenda::app
