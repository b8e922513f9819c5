#pragma once

// The application as main() puts it together, against the test peer: demo (10001) and demo2
// (10002) are friends in a team, with nicknames; signedIn() signs demo in through the login
// manager and waits until the chat manager works on the session and knows demo2 as a friend.

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/kernel/SessionServices.h"
#include "app/kernel/WindowSlots.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CoreHooks.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/signin/SignInInstall.h"
#include "model/entity/ZuBMPerson.h"
#include "model/groups/GroupManager.h"
#include "model/persons/PersonManager.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "peer/ClientConfig.h"
#include "peer/MessageAnswers.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerHttpServer.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"
#include "platform/ui/Workspace.h"
#include "runtime/files/ZuBMFileContext.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/shell/PeerClientConfig.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/model/messaging/ChildProcess.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app::test {

inline constexpr int kWait = 15000;
inline constexpr int64_t kDemoUid = 10001;
inline constexpr int64_t kFriendUid = 10002;

// Makes demo and demo2 friends in one team each, with nicknames.
inline void befriendDemos(peer::WirePeer& wire) {
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.users[kDemoUid].teams = {{1, "Team"}};
        s.users[kDemoUid].friends = {{kFriendUid, 1, true, "Bee"}};
        s.users[kFriendUid].teams = {{1, "Team"}};
        s.users[kFriendUid].friends = {{kDemoUid, 1, true, "Ay"}};
        s.persons[kFriendUid] = {{"nickname", "demo2"}, {"status", "1"}};
        s.persons[kDemoUid] = {{"nickname", "demo"}, {"status", "1"}};
        s.accountNames[kDemoUid] = "demo";
        s.accountNames[kFriendUid] = "demo2";
        return 0;
    });
}

// Puts the group `gid` named `name` at the peer, owned by the first of `members`.
inline void putGroup(peer::WirePeer& wire, int64_t gid, const std::string& name,
                     std::vector<int64_t> members) {
    wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        peer::SocialGroup group;
        group.name = name;
        group.owner = members.at(0);
        group.members = std::move(members);
        s.groups[gid] = group;
        return 0;
    });
}

// A test's second process: the application started in this process as main() starts it (with
// `install` putting windows into the hooks) and the login manager asked to sign `account` in.
// Null when the core has no login manager.
inline std::unique_ptr<AppDelegate> launchAndSignIn(
    const std::string& account, const std::function<void(AppDelegate::Hooks&)>& install = {}) {
    ui::setWorkspace(std::make_shared<quenda::test::RecordingWorkspace>());
    AppDelegate::Hooks hooks = coreHooks();
    installSignInWindows(hooks.ui);
    if (install)
        install(hooks);
    auto delegate = std::make_unique<AppDelegate>(Facade::sharedInstance(), std::move(hooks));
    delegate->applicationDidFinishLaunching();
    auto login = CoreAccess::current().login;
    if (!login)
        return nullptr;
    LoginInfo info;
    info.loginName = account;
    info.loginPassword = peer::kDemoPassword;
    info.userStatus = 1;
    login->login(info, LoginManager::LoginCompletion([](ZuServerLoginReply, ErrorPtr) {}));
    return delegate;
}

class ChatPeerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The peer's message server keeps its state in a file, as `quenda-peer --state` runs.
        ASSERT_TRUE(peer::openMessageStore(wire, (home.path() / "peer-state.db").string()));
        ASSERT_TRUE(wire.start());
        ASSERT_TRUE(http.start());
        ASSERT_TRUE(services.useTls());
        ASSERT_TRUE(services.start());
        befriendDemos(wire);
        const auto config = home.path() / "zucore.cfg";
        std::ofstream(config) << adjustConfig(quenda::test::peerClientConfig(
            wire, http, services, (home.path() / "peer-ca.pem").string()));
        ::setenv("QUENDA_CORE_CONFIG", config.c_str(), 1);
        ui::setWorkspace(workspace);
        AppDelegate::Hooks hooks = coreHooks();
        installSignInWindows(hooks.ui);
        installHooks(hooks);
        delegate = std::make_unique<AppDelegate>(facade, std::move(hooks));
        delegate->applicationDidFinishLaunching();
    }
    void TearDown() override {
        delegate->appWillTerminate();
        delegate.reset();
        wire.stop();
        ::unsetenv("QUENDA_CORE_CONFIG");
        ui::setWorkspace(nullptr);
        // Signed out and the core let go: the next test starts on an empty store of its own. The
        // client keeps its folders for the life of the process (below the first test's home), so
        // without this one test's chats, notices and tips came back in the next.
        std::error_code ignored;
        for (int mode : {ZuBMFileContext::kModeDocuments, ZuBMFileContext::kModeCaches})
            std::filesystem::remove_all(ZuBMFileContext::rootPathForMode(mode), ignored);
    }
    // For fixtures that put more windows in.
    virtual void installHooks(AppDelegate::Hooks&) {}
    // For fixtures that need more of the peer's services in the client's configuration.
    virtual std::string adjustConfig(std::string config) { return config; }

  public:
    // Asks the login manager to sign demo in (online); false without a login manager.
    bool startDemoSignIn() {
        auto login = CoreAccess::current().login;
        EXPECT_NE(login, nullptr);
        if (!login)
            return false;
        LoginInfo info;
        info.loginName = peer::kDemoAccount;
        info.loginPassword = peer::kDemoPassword;
        info.userStatus = 1;
        login->login(info, LoginManager::LoginCompletion([](ZuServerLoginReply, ErrorPtr) {}));
        return true;
    }
    // Signs demo in; the chat manager then works on the session and knows demo2 as a friend.
    std::shared_ptr<ChatManager> signedIn() {
        if (!startDemoSignIn())
            return nullptr;
        auto manager = facade.chatManager();
        EXPECT_NE(manager, nullptr);
        if (!manager)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto core = test::coreOf(*manager);
                auto person = core && core->persons
                                  ? core->persons->getCachedPersonById(UserId(kFriendUid))
                                  : nullptr;
                return person && person->relation() == 2;
            },
            kWait))
            << "demo2 never became a friend";
        return manager;
    }
#ifdef QUENDA_CHAT_BIN
    // `account` (demo2 unless told) as a quenda-chat process of its own, signed in to the same
    // peer: ready once it printed "ready".
    std::unique_ptr<quenda::test::ChildProcess> startChatProcess(
        const std::string& account = "demo2") {
        const auto der = wire.rootPublicKeyDer();
        const QByteArray key =
            QByteArray(reinterpret_cast<const char*>(der.data()), static_cast<int>(der.size()))
                .toBase64();
        auto process = std::make_unique<quenda::test::ChildProcess>(std::vector<std::string>{
            QUENDA_CHAT_BIN, "--port", std::to_string(wire.port()), "--key", key.toStdString(),
            "--account", account, "--home", (home.path() / account).string()});
        EXPECT_TRUE(process->waitLine("ready"));
        return process;
    }
    // A round trip of a quenda-chat process to the peer: what the peer passed it before, the
    // process has said by then.
    static bool chatProcessRoundTrip(quenda::test::ChildProcess& process) {
        process.send("person " + std::to_string(kDemoUid));
        return process.waitLine("person").has_value();
    }
#endif
    // The main chat window once it shows after the sign-in (null, and a failure, when it never
    // does).
    std::shared_ptr<V2ChatWindowController> mainWindow() {
        std::shared_ptr<V2ChatWindowController> found;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto ui = facade.uiManager();
                found = ui ? mainChatWindowController(ui->windows().find(WindowKinds::kMainChat))
                           : nullptr;
                return found && found->window() && found->window()->isVisible();
            },
            kWait))
            << "no main chat window after the sign-in";
        return found;
    }
    // The sign-in's second look at the user's own record, asked once the connection is ready,
    // has come back: what a test sets on the user from now on stays.
    bool ownRecordRefreshed() {
        return QTest::qWaitFor(
            [] {
                auto server = CoreAccess::current().server;
                auto context = server ? server->loginUserContext() : nullptr;
                return context && context->cookieHelper() != nullptr;
            },
            kWait);
    }
    // A round trip to the peer behind the work already asked for: the main thread's queued work
    // runs, then a request sent now is answered, then what the answers before it queued for the
    // main thread runs. What the client sent before, the peer has heard by then, and what the
    // peer answered before, the windows have taken: a check that something was NOT sent (or
    // shown) waits for this instead of a time.
    bool peerRoundTrip() {
        if (!quenda::test::waitForQueuedWork(kWait))
            return false;
        auto groups = CoreAccess::current().groups;
        EXPECT_NE(groups, nullptr);
        if (!groups)
            return false;
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::thread([groups, answered] {
            (void)groups->queryGroupCreationPermission();
            *answered = true;
        }).detach();
        return QTest::qWaitFor([&] { return answered->load(); }, kWait) &&
               quenda::test::waitForQueuedWork(kWait);
    }
    std::shared_ptr<ZuBMBaseCharacter> friendCharacter() const {
        auto core = test::coreOf(*facade.chatManager());
        return core ? core->persons->getCachedPersonById(UserId(kFriendUid)) : nullptr;
    }

  protected:
    quenda::test::ShellHome home;
    peer::WirePeer wire;
    peer::PeerHttpServer http;
    peer::PeerAppServices services;
    std::shared_ptr<quenda::test::RecordingWorkspace> workspace =
        std::make_shared<quenda::test::RecordingWorkspace>();
    Facade& facade = Facade::sharedInstance();
    std::unique_ptr<AppDelegate> delegate;
};

}  // namespace quenda::app::test
