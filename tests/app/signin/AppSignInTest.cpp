#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/shell/AppDelegate.h"
#include "app/shell/CoreHooks.h"
#include "app/shell/Facade.h"
#include "app/shell/StatusBar.h"
#include "app/signin/SignInInstall.h"
#include "app/signin/UnconnectedViewController.h"
#include "model/session/BizFacade.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "model/staff/HomePageManager.h"
#include "peer/ClientConfig.h"
#include "peer/LoginAnswers.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerHttpServer.h"
#include "peer/StaffHttpPeer.h"
#include "peer/WirePeer.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"
#include "platform/ui/Workspace.h"
#include "tests/app/shell/PeerClientConfig.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace quenda::app {
namespace {

constexpr int kWait = 15000;

std::shared_ptr<LoginManager> loginManager() {
    return std::dynamic_pointer_cast<LoginManager>(BizFacade::sharedInstance().loginManager());
}

// The application as main() puts it together (the real core's hooks, the sign-in windows, the
// delegate's start-up), against the test peer configured the way quenda-peer configures a run.
class AppSignInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(wire.start());
        ASSERT_TRUE(http.start());
        ASSERT_TRUE(services.useTls());
        ASSERT_TRUE(services.start());
        ASSERT_TRUE(corp.start());
        // As `quenda-peer --config` writes it, with the corporate hosts at the staff peer.
        peer::ClientConfigParts parts;
        parts.wirePort = wire.port();
        parts.rootKeyDer = wire.rootPublicKeyDer();
        parts.ipListUrl = http.url("/zudns/");
        parts.appServices = services.baseUrl();
        parts.corpService = corp.url("");
        parts.corpResourceService = corp.url("/page/");
        const auto config = home.path() / "zucore.cfg";
        const auto caFile = (home.path() / "peer-ca.pem").string();
        if (services.certificate() && services.certificate()->writePem(caFile))
            parts.tlsCaFile = caFile;
        std::ofstream(config) << peer::clientConfig(parts);
        ::setenv("QUENDA_CORE_CONFIG", config.c_str(), 1);
        ui::setWorkspace(workspace);

        AppDelegate::Hooks hooks = coreHooks();
        hooks.quit = [this] { ++quits; };
        installSignInWindows(hooks.ui);
        emptyAtStart = emptyHooks(hooks);
        delegate = std::make_unique<AppDelegate>(facade, std::move(hooks));
        delegate->applicationDidFinishLaunching();
    }
    void TearDown() override {
        delegate->appWillTerminate();
        delegate.reset();
        wire.stop();
        corp.stop();
        ::unsetenv("QUENDA_CORE_CONFIG");
        ui::setWorkspace(nullptr);
    }

    template <class T>
    T* field(const char* name) {
        T* found = facade.uiManager()->loginWindow()->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    test::ShellHome home;
    peer::WirePeer wire;
    peer::PeerHttpServer http;
    peer::PeerAppServices services;
    peer::StaffHttpPeer corp;
    std::vector<std::string> emptyAtStart;
    std::shared_ptr<test::RecordingWorkspace> workspace =
        std::make_shared<test::RecordingWorkspace>();
    Facade& facade = Facade::sharedInstance();
    std::unique_ptr<AppDelegate> delegate;
    int quits = 0;
};

TEST_F(AppSignInTest, TheDemoAccountSignsInThroughTheWindowAndAForcedKickOffRelaunches) {
    auto ui = facade.uiManager();
    QWidget* window = ui->loginWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(ui->statusBar()->showsOnline());

    // A new user types the demo account and presses the button.
    auto* name = field<QLineEdit>("name");
    auto* passwd = field<QLineEdit>("passwd");
    auto* button = field<QPushButton>("loginBtn");
    ASSERT_TRUE(name && passwd && button);
    QTest::keyClicks(name, peer::kDemoAccount);
    QTest::keyClicks(passwd, peer::kDemoPassword);
    QTest::mouseClick(button, Qt::LeftButton);

    // The login manager's sign-in reaches the shell: the window goes, the tray shows online,
    // the home-page check is armed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window->isVisible() && ui->statusBar()->showsOnline(); }, kWait));
    auto login = loginManager();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isLogin());
    EXPECT_TRUE(login->isInMainWindow());
    EXPECT_EQ(ui->chatWindowSetups(), 1);
    // The check is armed by a second hop from the core's thread, after the one that shows the
    // window online.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui->updateHomePageTimer()->isActive(); }, kWait));
    // The update check after the sign-in names the signed-in user.
    ASSERT_TRUE(QTest::qWaitFor([&] { return services.queries().size() == 1; }, kWait));
    EXPECT_EQ(services.queries().front().at("uid"), "10001");

    // The server signs the account out everywhere: the presence change turns the tray grey and
    // stops the home-page check; the kick-off offers OK only and relaunches.
    ASSERT_TRUE(wire.kickOut("1", "3", "1"));
    QMessageBox* alert = test::waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(test::buttonTexts(alert).size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ui->statusBar()->showsOnline(); }, kWait));
    EXPECT_FALSE(ui->updateHomePageTimer()->isActive());
    EXPECT_TRUE(login->isKickedOff());
    alert->buttons().front()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspace->relaunches == 1; }, kWait));
    EXPECT_EQ(quits, 1);
}

TEST_F(AppSignInTest, TheDisconnectedBarsReloginRefusedWith402RelaunchesThroughTheUIManager) {
    auto login = loginManager();
    ASSERT_NE(login, nullptr);
    LoginInfo info;
    info.loginName = peer::kDemoAccount;
    info.loginPassword = peer::kDemoPassword;
    info.userStatus = 1;
    std::atomic<bool> signedIn{false};  // set on the core's queue, read on the main thread
    login->login(info, LoginManager::LoginCompletion([&signedIn](ZuServerLoginReply, ErrorPtr e) {
                     signedIn = !e || e->code == 200;
                 }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn && login->isLogin(); }, kWait));

    // The connection is down and the password was changed meanwhile.
    BizFacade::sharedInstance().zuServerManager()->manuallyDisconnect();
    peer::PeerLoginScript script;
    script.loginCodes = {402};
    wire.setLoginScript(script);
    QWidget host;
    auto bar = makeUnconnectedView(&host);
    bar->updateDesc("searchContainerViewController_DisConnect", true);
    host.show();
    ASSERT_NE(bar->loginButton(), nullptr);
    QTest::mouseClick(bar->loginButton(), Qt::LeftButton);
    QMessageBox* alert = test::waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), ui::localized("loginWindowController_PasswordError"));
    alert->buttons().front()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspace->relaunches == 1; }, kWait));
    EXPECT_EQ(quits, 1);
}

// The application's hooks into the core are all filled at start-up; the ones left are those of
// the window families this test leaves out (the window actions, cloud-file transfers, the
// notification box).
TEST_F(AppSignInTest, AtStartUpOnlyTheHooksOfWindowsNotBuiltYetAreEmpty) {
    const std::vector<std::string> waitingForWindows = {
        "hooks.hasFileTransferInProgress",  // cloud-file transfers
        "hooks.clearAllFileRequest",        // cloud-file transfers
        "hooks.decodeWebUrlRequest",        // the chat window opens what a link names
        "hooks.systemMessage",              // the notification box stores system messages
        "hooks.facadeLoaded",               // the notification box's message centre
    };
    EXPECT_EQ(emptyAtStart, waitingForWindows);
}

// The enterprise home page: downloaded at sign-in and again when the five-hour check fires;
// going offline stops the check and deletes the downloaded preview.
TEST_F(AppSignInTest, TheHomePageIsDownloadedAtSignInAndOnItsCheckAndOfflineDropsThePreview) {
    namespace fs = std::filesystem;
    corp.script(HomePageManager::kDescriptionPath, [this](const peer::StaffHttpPeer::Request&) {
        const nlohmann::json page = {{"pageurl", corp.url("/page/preview")},
                                     {"preview", 1},
                                     {"starttime", 0},
                                     {"endtime", "0"},
                                     {"updatetime", 0}};
        return peer::StaffHttpPeer::Reply{
            200, nlohmann::json{{"code", 0}, {"items", {page}}}.dump()};
    });
    corp.script("/page/preview", [](const peer::StaffHttpPeer::Request&) {
        return peer::StaffHttpPeer::Reply{200, "<p>preview</p>", 0, "text/html"};
    });
    auto ui = facade.uiManager();
    auto login = loginManager();
    ASSERT_NE(login, nullptr);
    LoginInfo info;
    info.loginName = peer::kDemoAccount;
    info.loginPassword = peer::kDemoPassword;
    info.userStatus = 1;
    login->login(info, LoginManager::LoginCompletion([](ZuServerLoginReply, ErrorPtr) {}));
    auto requests = [this] { return corp.requests(HomePageManager::kDescriptionPath).size(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests() == 1; }, kWait));
    auto home = heldManager<HomePageManager>(
        BizFacade::sharedInstance().zuServerManager()->loginUserContext(), "HomePageManager");
    ASSERT_NE(home, nullptr);
    const std::string preview = home->previewPath();
    ASSERT_FALSE(preview.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(preview); }, kWait));

    // The check is armed for five hours; when it fires the page is asked for again.
    QTimer* check = ui->updateHomePageTimer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return check->isActive(); }, kWait));
    EXPECT_EQ(check->interval(), 18000 * 1000);
    const auto firstCopy = fs::last_write_time(preview);
    ASSERT_TRUE(QMetaObject::invokeMethod(check, "timeout"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return requests() == 2; }, kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return check->isActive(); }, kWait));
    // The second copy is in place before going offline (a copy still on its way would come
    // back after the deletion).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::error_code ec;
            const auto when = fs::last_write_time(preview, ec);
            return !ec && when != firstCopy;
        },
        kWait));

    // Offline: the check stops and the preview is gone.
    std::atomic<bool> offline{false};
    login->setCurrentUserStatus(5, Completion<void>([&offline](ErrorPtr e) { offline = !e; }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return offline && !fs::exists(preview); }, kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !check->isActive(); }, kWait));
    EXPECT_EQ(requests(), 2u);
}

}  // namespace
}  // namespace quenda::app
