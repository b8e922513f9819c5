// The application as main() puts it together (the real core's hooks and every window family of
// installWindows), signed in as demo against the test peer with its cloud-file services: a quit
// asked for while an upload is held by the peer asks first, and the transfers are cancelled at a
// confirmed quit and before the relaunch that follows a kick-off.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/InstalledSlots.h"
#include "app/WindowsInstall.h"
#include "app/cloudfiles/CloudFileChat.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/leftpanel/SearchContainerViewController.h"
#include "app/signin/UnconnectedViewController.h"
#include "app/shell/CoreHooks.h"
#include "app/toolkit/AppStrings.h"
#include "peer/CloudFileTokens.h"
#include "peer/LoginAnswers.h"
#include "peer/PeerCloudFiles.h"
#include "peer/ProtocolAnswers.h"
#include "model/session/BizFacade.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::kWait;

// The chat page and the other pages of the windows run in the web engine, here as root and
// without a GPU.
const bool kQuitQuestionWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

class QuitQuestionTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        // Each sign-in with a web passport of its own, which the cloud-file services check;
        // person files go to the personal cloud storage.
        peer::PeerLoginScript script;
        script.accounts = {{"demo", "10001"}, {"demo2", "10002"}};
        script.krsidPerSignIn = true;
        wire.setLoginScript(script);
        peer::scriptProtocol(wire, [](peer::PeerProtocolScript& s) {
            s.dynamicConfigBody = "<config><groupfile switch=\"1\" /></config>";
        });
        test::ChatPeerFixture::SetUp();
    }
    void TearDown() override {
        test::ChatPeerFixture::TearDown();
        cloud_.stop();
        ui::StringTable::main().clear();
    }
    // Every window family, as main() puts them in, after the quit main() sets.
    void installHooks(AppDelegate::Hooks& hooks) override {
        hooks.quit = [this] { ++quits; };
        installWindows(hooks);
        emptyAfterInstall = emptyHooks(hooks);
    }
    std::string adjustConfig(std::string config) override {
        return quenda::test::withPeerCloudFiles(cloud_, wire, services.certificate(), config);
    }

    // What reached the cloud services, for a failure's message.
    std::string requestList() const {
        std::string out;
        for (const auto& r : cloud_.requests())
            out += r.method + " " + r.path + "; ";
        return out;
    }
    size_t uploadsAtThePeer() const {
        size_t n = 0;
        for (const auto& r : cloud_.requests())
            n += r.path.rfind("/rest/2.0/velm/file", 0) == 0 ? 1 : 0;
        return n;
    }

    // demo, signed in with the main chat window open, uploads a file into demo2's chat; the
    // peer holds the upload's first request and never answers it.
    std::shared_ptr<CloudFileRequest> heldUpload() {
        auto chats = signedIn();
        EXPECT_NE(chats, nullptr);
        EXPECT_NE(mainWindow(), nullptr);
        auto files = facade.cloudFileManager();
        EXPECT_NE(files, nullptr);
        if (!chats || !files)
            return nullptr;
        const fs::path path = home.path() / "held.bin";
        if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fputs("a file the peer never takes", out);
            std::fclose(out);
        }
        peer::PeerCloudFiles::Answer hang;
        hang.hang = true;
        cloud_.scriptNext("/rest/2.0/velm/file", hang);
        auto chat = std::make_shared<CloudFileChat>(test::kFriendUid, ZUBMChatType::Person,
                                                    friendCharacter());
        auto request = files->buildUploadFileRequest(
            UploadFileRequest::initWithFilePath(path.string(), *files->env()), chat);
        EXPECT_NE(request, nullptr);
        if (!request)
            return nullptr;
        files->startRequest(request);
        EXPECT_TRUE(QTest::qWaitFor([&] { return uploadsAtThePeer() == 1; }, kWait))
            << "the upload never reached the peer: status " << request->status() << ", error "
            << request->errorCode() << ", requests " << requestList();
        EXPECT_EQ(request->status(), kCloudFileTransferring);
        return request;
    }

    // Asks to quit as the tray's Quit and Ctrl+Q do, and answers the question, when one shows,
    // with the button titled `answer` (its picture taken first when `screenshot` names one).
    // The question's text and buttons; nothing when none was asked.
    QStringList quitAnswering(const QString& answer, const QString& screenshot = {}) {
        QStringList asked;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!asked.isEmpty())
                return;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (box == nullptr || !box->isVisible())
                    continue;
                asked << box->text() << quenda::test::buttonTexts(box);
                questionParent = box->parentWidget();
                if (!screenshot.isEmpty())
                    quenda::test::saveScreenshot(box, screenshot);
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == answer)
                        button->click();
                return;
            }
        });
        watch.start(20);
        delegate->terminate();
        return asked;
    }

    // While `watch` runs, every quit question that shows is counted and answered.
    static void countQuitQuestions(QTimer& watch, int& questions) {
        const QString question = ui::localized(QStringLiteral("appDelegate_question"));
        QObject::connect(&watch, &QTimer::timeout, [question, &questions] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget);
                    box && box->isVisible() && box->text() == question) {
                    ++questions;
                    box->buttons().front()->click();
                }
        });
        watch.start(20);
    }

    quenda::test::TempDir storage_{"quenda-quit-question"};
    peer::PeerCloudFiles cloud_{storage_.path().string()};
    std::vector<std::string> emptyAfterInstall;
    int quits = 0;
    // The window the last question hung from.
    QPointer<QWidget> questionParent;
};

// Each test in a process of its own (a suite each): the application makes its cloud-file manager
// once per process, from the configuration of the cloud-file services that process started.
class InstalledHooksTest : public QuitQuestionTest {};
class KickOffRelaunchTest : public QuitQuestionTest {};
class DisconnectedBarRelaunchTest : public QuitQuestionTest {};

TEST_F(InstalledHooksTest, EveryHookOfTheApplicationIsFilledOnceTheWindowsAreIn) {
    std::string names;
    for (const auto& name : emptyAfterInstall)
        names += name + " ";
    EXPECT_TRUE(emptyAfterInstall.empty()) << "empty hooks: " << names;
}

// Signed in with the main chat window open, no slot of the put-together program is empty: the
// walk names every struct it went through and the slots left empty with their reasons.
TEST_F(InstalledHooksTest, SignedInNoSlotOfTheInstalledProgramIsEmpty) {
    ASSERT_NE(signedIn(), nullptr);
    ASSERT_NE(mainWindow(), nullptr);
    ASSERT_TRUE(ownRecordRefreshed());
    const slotwalk::SlotReport report = installedSlots(*delegate);
    std::cout << report.describe();
    EXPECT_EQ(report.empty(), std::vector<std::string>{}) << report.describe();
    const std::vector<std::string>& walked = report.walked();
    for (const char* family :
         {"hooks", "hooks.ui", "ListSession", "ProfileWindowOperations", "GroupWindowSlots",
          "LoginAuth2Controller::Session", "V2ChatWindowController::Parts",
          "V2ChatWindowController::Parts.windowSlots", "LeftPanelParts", "LeftPanelParts.services",
          "LeftPanelParts.menuActions()", "LeftPanelParts.searchParts()", "PersonManager",
          "StaffManager", "PublicAccountManager", "TopicManager.contactOperations",
          "ZUIMSClientOptions", "ZuBMFriendManager", "ZuBMFriendManager.session",
          "ContactSession"})
        EXPECT_NE(std::find(walked.begin(), walked.end(), family), walked.end())
            << family << " was not walked";
    // The slots that may stay empty each say why.
    for (const auto& allowed : report.allowedEmpty())
        EXPECT_FALSE(allowed.because.empty()) << allowed.slot;
}

// A quit during the held upload asks; Cancel keeps the program and the upload, Quit cancels
// the upload and quits.
TEST_F(QuitQuestionTest, AQuitDuringAnUploadAsksAndOnlyQuitCancelsTheUpload) {
    auto upload = heldUpload();
    ASSERT_NE(upload, nullptr);
    const QString quit = ui::localized(QStringLiteral("appDelegate_quitButton"));
    const QString cancel = ui::localized(QStringLiteral("appDelegate_cancelButton"));
    const QStringList question = {ui::localized(QStringLiteral("appDelegate_question")), quit,
                                  cancel};

    EXPECT_EQ(quitAnswering(cancel, QStringLiteral("quit-question-during-transfer")), question);
    EXPECT_EQ(quits, 0);
    // The question is a window of the main chat window.
    const auto main = mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_NE(questionParent, nullptr);
    EXPECT_EQ(questionParent.data(), main->window());
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(upload->status(), kCloudFileTransferring);
    EXPECT_EQ(uploadsAtThePeer(), 1u);

    EXPECT_EQ(quitAnswering(quit), question);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(facade.cloudFileManager()->hasFileTransferInProgress());
    EXPECT_TRUE(QTest::qWaitFor([&] { return upload->status() == kCloudFileCancelled; }, kWait))
        << "the upload ended with status " << upload->status();
}

// The relaunch after the server signed the account out everywhere cancels the held upload
// first, and asks nothing.
TEST_F(KickOffRelaunchTest, TheRelaunchAfterAKickOffCancelsTheUploadWithoutAsking) {
    auto upload = heldUpload();
    ASSERT_NE(upload, nullptr);
    // A quit question would hold the relaunch in its own loop: it is counted and answered.
    int questions = 0;
    QTimer watch;
    countQuitQuestions(watch, questions);
    ASSERT_TRUE(wire.kickOut("1", "3", "1"));
    QMessageBox* alert = quenda::test::waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), ui::localized(QStringLiteral("uiManager_ForceKick")));
    alert->buttons().front()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspace->relaunches == 1; }, kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, kWait));
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return upload->status() == kCloudFileCancelled; }, kWait))
        << "the upload ended with status " << upload->status();
}

// The disconnected bar of the main window's left panel, its relogin refused with 402 (the
// password changed meanwhile): the UI manager says so and relaunches, the held upload cancelled
// first and no quit question asked.
TEST_F(DisconnectedBarRelaunchTest, ARelogin402FromTheLeftPanelsBarRelaunchesThroughTheUIManager) {
    auto upload = heldUpload();
    ASSERT_NE(upload, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto* panel = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
    ASSERT_NE(panel, nullptr);
    UnconnectedViewController* bar = panel->searchContainerViewController()->unconnectedViewController();
    ASSERT_NE(bar, nullptr);

    BizFacade::sharedInstance().zuServerManager()->manuallyDisconnect();
    peer::PeerLoginScript script;
    script.accounts = {{"demo", "10001"}, {"demo2", "10002"}};
    script.krsidPerSignIn = true;
    script.loginCodes = {402};
    wire.setLoginScript(script);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->loginButton() != nullptr; }, kWait))
        << "the bar never offered the relogin link";
    int questions = 0;
    QTimer watch;
    countQuitQuestions(watch, questions);
    QTest::mouseClick(bar->loginButton(), Qt::LeftButton);
    QMessageBox* alert = quenda::test::waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(),
              ui::localized(QStringLiteral("loginWindowController_PasswordError")));
    alert->buttons().front()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return workspace->relaunches == 1; }, kWait));
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, kWait))
        << "the relaunch did not end the program through the UI manager";
    EXPECT_EQ(questions, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return upload->status() == kCloudFileCancelled; }, kWait))
        << "the upload ended with status " << upload->status();
}

}  // namespace
}  // namespace quenda::app
