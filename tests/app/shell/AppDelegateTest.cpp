/*
 * Drives the application delegate through start-up, links, quitting, activation, shutdown and
 * session events, over a real facade and a local HTTPS peer. The fixture writes a configuration,
 * launches a fresh delegate for each test and wires its hooks to plain fields: flags are what the
 * hooks answer, counters and vectors are what they were told. Tests change a flag, call the
 * delegate or publish through the shared hub, then read the fields, the UI manager or the log.
 * Much of the state touched is process-wide, so TearDown must end the delegate and put the
 * settings back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "app/kernel/AppDefaults.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/Facade.h"
#include "app/kernel/SessionEvents.h"
#include "app/kernel/SessionServices.h"
#include "model/publicaccount/ZUIMSPublicModule.h"
#include "runtime/log/LogHelper.h"
#include "runtime/logupload/LogUpload.h"
#include "runtime/http/URLRequestOperation.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuBMConsoleService.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerCertificate.h"
#include "runtime/log/RollingFileLogger.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/runtime/LogCapture.h"
#include "tests/support/ScrambledLog.h"

namespace quenda::app {
namespace {

// The application delegate over the real core facade, with a configuration file of its own.
class AppDelegateTest : public ::testing::Test {
  protected:
    // The peer must be serving TLS before its address and certificate can go into the
    // configuration, and the configuration must be written and named in the environment before the
    // delegate launches. A failed ASSERT leaves SetUp at once, so TearDown can meet a delegate
    // that was never made.
    void SetUp() override {
        const auto config = home.path() / "zucore.cfg";
        ASSERT_TRUE(services.useTls());
        ASSERT_TRUE(services.start());
        ASSERT_TRUE(services.certificate()->writePem((home.path() / "peer-ca.pem").string()));
        // The stream is a temporary: the file is flushed and closed at the end of this statement,
        // before the delegate reads it.
        std::ofstream(config) << R"({"client": {"imversion": "%IM_VERSION%"},)"
                                 R"( "app": {"update_service": ")" +
                                     services.baseUrl() +
                                     R"(", "update_salt": "s4lt",)"
                                     R"( "public_service": "https://127.0.0.1:9/",)"
                                     R"( "log_service": "https://127.0.0.1:9",)"
                                     R"( "tls_ca_file": "peer-ca.pem"}})";
        ::setenv("QUENDA_CORE_CONFIG", config.c_str(), 1);
        ui::setWorkspace(workspace);
        AppDelegate::Hooks hooks;
        // The hooks capture the fixture and read its fields at each call, so a test can flip
        // signedIn or answerQuit after launch and the next call sees the new value.
        hooks.isLogin = [this] { return signedIn; };
        hooks.decodeWebUrlRequest = [this](const std::string& link) { opened.push_back(link); };
        hooks.hasFileTransferInProgress = [this] { return transferRunning; };
        hooks.clearAllFileRequest = [this] { ++transferClears; };
        hooks.askQuitDuringTransfer = [this] { return answerQuit; };
        hooks.quit = [this] { ++quits; };
        // Only leaves a line in the log, which the shutdown test then looks for between the
        // clearing of the core session and the report of the sign-out.
        hooks.logout = [] { LogHelper::synclogWithLevel(1, "logout"); };
        hooks.setIsApplicationActive = [this](bool active) { activeFlags.push_back(active); };
        hooks.isCapturing = [this] { return capturing; };
        hooks.currentUserId = [this] { return signedIn ? kUser : int64_t{0}; };
        delegate = std::make_unique<AppDelegate>(facade, std::move(hooks));
        delegate->applicationDidFinishLaunching();
    }
    void TearDown() override {
        // Empty after the last test, which releases the delegate itself.
        if (delegate)
            delegate->appWillTerminate();
        delegate.reset();
        ::unsetenv("QUENDA_CORE_CONFIG");
        // These settings are static and outlive the fixture; left alone, the next test would start
        // with this one's addresses and a CA file from a finished test.
        ZUIMSPublicModule::setServiceRoot(ZUIMSPublicModule::kDefaultServiceRoot);
        LogUpload::setLogServiceURL("");
        URLRequestOperation::setExtraCaFile("");
        ui::setWorkspace(nullptr);
        // An alert left open would be counted by visibleAlerts in a later test.
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
    }

    test::ShellHome home;
    peer::PeerAppServices services;
    std::vector<bool> activeFlags;
    bool capturing = false;
    std::shared_ptr<test::RecordingWorkspace> workspace =
        std::make_shared<test::RecordingWorkspace>();
    // Declared before the delegate that is built over it, so that members going in reverse order
    // end the delegate first.
    Facade facade;
    std::unique_ptr<AppDelegate> delegate;
    static constexpr int64_t kUser = 4242;
    bool signedIn = false, transferRunning = false, answerQuit = true;
    int transferClears = 0, quits = 0;
    std::vector<std::string> opened;
};

TEST_F(AppDelegateTest, StartUpHandsTheCoreItsConfigurationAndShowsTheSignInSlot) {
    EXPECT_NE(ZuBMConsoleService::sharedEntranceConsole().zuServerConfig().find("\"imversion\""),
              std::string::npos);
    // The placeholder must have been replaced. The check above is needed beside this one, since an
    // empty configuration would pass here too.
    EXPECT_EQ(ZuBMConsoleService::sharedEntranceConsole().zuServerConfig().find("%IM_VERSION%"),
              std::string::npos);
    EXPECT_EQ(delegate->settings().update.salt, "s4lt");
    // The service addresses of the configuration reach the core.
    EXPECT_EQ(ZUIMSPublicModule::queryHttpUrl("x"), "https://127.0.0.1:9/client_service/x");
    EXPECT_EQ(LogUpload::logServiceURL(), "https://127.0.0.1:9");
    // The CA file is found beside the configuration.
    EXPECT_EQ(URLRequestOperation::extraCaFile(), (home.path() / "peer-ca.pem").string());
    ASSERT_NE(facade.uiManager(), nullptr);
    ASSERT_NE(facade.uiManager()->loginWindow(), nullptr);
    EXPECT_TRUE(facade.uiManager()->loginWindow()->isVisible());
    EXPECT_NE(BizFacade::sharedInstance().bizFacadeImp(), nullptr);
}

// Before sign-in only the last link is kept; the sign-in itself opens nothing (the chat side
// opens the kept link once the recent chats have loaded).
TEST_F(AppDelegateTest, LinksBeforeSignInWaitAndOnlyTheLastIsKept) {
    delegate->handleURL("zu://message?first");
    delegate->handleURL("zu://message?second");
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(AppDefaults::stringForKey("ZuWebUrlRequest"), "zu://message?second");

    // Set before the event is published, so that whoever handles the sign-in already gets a
    // signed-in answer from the hooks.
    signedIn = true;
    SessionEventHub::shared().publish(SignedIn{});
    // Lets the work queued by the sign-in run first; without it, the empty list below could merely
    // mean that nothing had happened yet.
    ASSERT_TRUE(test::waitForQueuedWork());
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(AppDefaults::stringForKey("ZuWebUrlRequest"), "zu://message?second");

    delegate->handleURL("zu://message?now");  // signed in: straight to the chat side
    EXPECT_EQ(opened.back(), "zu://message?now");
}

// Walks through three quits with a transfer running. Signed out, the quit goes through without a
// question (quits 1). Signed in with a chat window and the answer no, nothing changes. With the
// answer yes, the transfers are cleared once and the quit follows (quits 2, transferClears 1).
TEST_F(AppDelegateTest, QuitDuringATransferAsksOnlyWhenSignedInWithTheMainWindow) {
    transferRunning = true;
    delegate->terminate();  // nobody signed in: quits at once, transfers untouched
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(transferClears, 0);

    signedIn = true;
    registerWindowKind(WindowKinds::kMainChat,
                       {false, [](const std::string&) -> std::unique_ptr<IWindowController> {
                            // The least a chat window can be: a bare widget behind the controller
                            // interface, enough for the UI manager to have a main window.
                            struct Chat : IChatWindowController {
                                QWidget w;
                                QWidget* window() override { return &w; }
                            };
                            return std::make_unique<Chat>();
                        }});
    facade.uiManager()->setupChatWindow();
    // The registration is not part of the fixture, so it is emptied as soon as the window is made;
    // later tests must not get this factory.
    registerWindowKind(WindowKinds::kMainChat, {});
    answerQuit = false;
    delegate->terminate();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(transferClears, 0);
    answerQuit = true;
    delegate->terminate();
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(transferClears, 1);
}

TEST_F(AppDelegateTest, ShutdownRunsInItsFixedOrder) {
    std::vector<std::string> lines;
    {
        // The capture covers just the shutdown: its lines are copied out before the block ends,
        // and neither start-up nor TearDown can add to them.
        quenda::test::LogCapture log;
        delegate->appWillTerminate();
        delegate->appWillTerminate();  // once only
        lines = log.lines();
    }

    // Each entry is a piece of a log line, not the whole of it: the last one stops before the
    // elapsed time, which differs from run to run.
    const std::vector<std::string> order = {"开始退出Zu",
                                            "notification handlers unregistered",
                                            "clear session: windows closed",
                                            "clear session: core session cleared",
                                            "logout",
                                            "clear session: signed out",
                                            "clear session: core reset",
                                            "entrance console shut down",
                                            "终于退出了,耗时:"};
    // The position only moves forward through the log, so a step logged earlier than its
    // predecessor is not found again. Other lines may lie between two steps.
    size_t at = 0;
    for (const std::string& step : order) {
        while (at < lines.size() && lines[at].find(step) == std::string::npos)
            ++at;
        // Reaching the end means the step did not come after the one before it; the ASSERT stops
        // there, as the remaining steps would fail too.
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << step;
    }
    EXPECT_EQ(BizFacade::sharedInstance().bizFacadeImp(), nullptr);
    EXPECT_EQ(CoreAccess::current().login, nullptr);
    EXPECT_EQ(BizFacade::sharedInstance().messageManager(), nullptr);
    EXPECT_EQ(facade.sessionServices(), nullptr);
    EXPECT_NE(facade.uiManager(), nullptr);  // the UI side lives until the process ends
    EXPECT_EQ(facade.uiManager()->loginWindow(), nullptr);
}

TEST_F(AppDelegateTest, EverySignInAsksTheVersionService) {
    // The number of queries must follow the number of sign-ins: one after the first, two after the
    // second. A check made just once per process would leave the second wait to time out.
    for (size_t signIns = 1; signIns <= 2; ++signIns) {
        SessionEventHub::shared().publish(SignedIn{});
        EXPECT_TRUE(QTest::qWaitFor([&] { return services.queries().size() == signIns; }, 5000));
    }
    // The code is computed again from the salt in the configuration and the version the peer
    // received, so both must have gone into the request.
    EXPECT_EQ(services.queries().front().at("vcode"),
              UpdateCheck::vcode("s4lt", services.queries().front().at("version")));
}

TEST_F(AppDelegateTest, AKickOffRaisesOneAlertPerSession) {
    auto visibleAlerts = [] {
        int count = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible())
                ++count;
        }
        return count;
    };
    // Posted on the main thread, each report is handled at once: no waiting is needed to see
    // that the second one raised nothing.
    NotificationCenter::defaultCenter().post(SessionEvents::kUserKickedOff);
    NotificationCenter::defaultCenter().post(SessionEvents::kUserKickedOff);
    EXPECT_EQ(visibleAlerts(), 1);

    // The first alert is still open, so a new one for this session brings the count to two, not
    // back to one.
    SessionEventHub::shared().publish(SignedIn{});  // a new session
    NotificationCenter::defaultCenter().post(SessionEvents::kUserKickedOff);
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleAlerts() == 2; }, 2000));
}

// Resigning passes on false, becoming active during the capture passes on nothing, and becoming
// active after it passes on true. Had the capture been ignored, three flags would be recorded
// instead of two.
TEST_F(AppDelegateTest, ActivationIsPassedOnUnlessACaptureCoversTheScreen) {
    delegate->applicationDidResignActive();
    EXPECT_TRUE(facade.uiManager()->isHidden);
    capturing = true;
    delegate->applicationDidBecomeActive();
    capturing = false;
    delegate->applicationDidBecomeActive();
    EXPECT_EQ(activeFlags, (std::vector<bool>{false, true}));
    EXPECT_TRUE(facade.uiManager()->isHidden);  // becoming active does not reset it
}

// From the sign-in on, the log reaches the user's folder: what waited since the start at once,
// later records at the end of each interval (shortened here).
TEST_F(AppDelegateTest, TheLogReachesTheSignedInUsersFolder) {
    RollingFileLogger& log = LogHelper::fileLogger();
    const std::filesystem::path folder = std::filesystem::path(log.documentsDirectory()) /
                                         "KorvaMacZu/Share/App/Log" / std::to_string(kUser);
    // Records from an earlier run would satisfy the search below before this sign-in had written
    // anything.
    std::filesystem::remove_all(folder);
    const double interval = log.logMaxInterval();
    auto holds = [&folder](const std::string& text) {
        for (const auto& line : test::scrambledLogLinesUnder(folder))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    LogHelper::synclogWithLevel(2, "waiting since the start");
    // The folder is named after the user id, and the currentUserId hook answers 0 until this flag
    // is set; it must therefore come before the event.
    signedIn = true;
    SessionEventHub::shared().publish(SignedIn{});
    EXPECT_TRUE(QTest::qWaitFor([&] { return holds("waiting since the start"); }, 5000));

    log.setLogMaxInterval(0.05);
    int written = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll logs one more numbered record, then looks for number 0. No later number
            // begins with 0, so only the very first record can match.
            LogHelper::synclogWithLevel(2, "after the sign-in " + std::to_string(written++));
            return holds("after the sign-in 0");
        },
        5000));
    // The logger is shared by the whole process, so the usual interval is put back.
    log.setLogMaxInterval(interval);
}

// The UI manager lives on with the facade after the delegate ends (at the exit, the delegate
// goes before the main queue's last work runs): the delegate's hooks in it then do nothing.
// The delegate's memory is scrubbed after its destructor and kept until the queue ran, so a
// hook still reaching into it fails at once instead of by chance.
TEST_F(AppDelegateTest, TheDelegatesHooksLeftWithTheUIManagerDoNothingOnceItIsGone) {
    struct Case {
        const char* name;
        // Leaves work for the delegate with the UI manager; run after the delegate is gone.
        std::function<void(Facade&)> leave, run;
    };
    // In the first case the join makes sure the event was published before shutdown begins, while
    // its handling still waits for the main thread. The second leaves nothing behind and simply
    // calls the UI manager afterwards.
    const Case cases[] = {
        {"the version check queued by a sign-in on another thread",
         [](Facade&) { std::thread([] { SessionEventHub::shared().publish(SignedIn{}); }).join(); },
         [](Facade&) { ASSERT_TRUE(test::waitForQueuedWork()); }},
        {"a quit asked of the UI manager",
         [](Facade&) {},
         [](Facade& f) { f.uiManager()->quitApplication(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case uses the fixture's delegate. Releasing it empties the pointer, so the
        // next case has to launch another over the same facade.
        if (!delegate) {
            AppDelegate::Hooks hooks;
            hooks.isLogin = [this] { return signedIn; };
            hooks.quit = [this] { ++quits; };
            hooks.currentUserId = [this] { return signedIn ? kUser : int64_t{0}; };
            delegate = std::make_unique<AppDelegate>(facade, std::move(hooks));
            delegate->applicationDidFinishLaunching();
        }
        signedIn = true;
        c.leave(facade);
        delegate->appWillTerminate();
        // Release gives up ownership without destroying anything, so the two halves of a delete
        // can be done apart: the destructor now, the freeing of the memory only after the case has
        // run.
        AppDelegate* gone = delegate.release();
        gone->~AppDelegate();
        std::memset(static_cast<void*>(gone), 0xA5, sizeof(AppDelegate));
        c.run(facade);
        ::operator delete(gone);
        // The quit hook counts into the fixture, which is still alive, so a quit that got through
        // would show here.
        EXPECT_EQ(quits, 0);
        signedIn = false;
    }
}

}  // namespace
}  // namespace quenda::app
