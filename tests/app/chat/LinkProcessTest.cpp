// A second process of the real application started with a link hands it to the running one
// (this test, signed in as demo against the test peer) and exits: the link opens demo2's chat,
// at once while signed in, once after the sign-in when it came before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/kernel/AppDefaults.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/UIManager.h"
#include "app/shell/WindowActionsInstall.h"
#include "app/kernel/WindowSlots.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kWait;

class LinkProcessTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        ::setenv("QUENDA_INSTANCE_NAME", instanceName.toUtf8().constData(), 1);
        test::ChatPeerFixture::SetUp();
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            s.accounts["demo"] = test::kDemoUid;
            s.accounts["demo2"] = test::kFriendUid;
            return 0;
        });
        instance = std::make_unique<SingleInstance>();
        ASSERT_TRUE(instance->claim(QString()));
        instance->setLinkHandler(
            [this](const QString& link) { delegate->handleURL(link.toStdString()); });
    }
    void TearDown() override {
        if (second.state() != QProcess::NotRunning) {
            second.kill();
            second.waitForFinished(5000);
        }
        instance.reset();
        test::ChatPeerFixture::TearDown();
        ::unsetenv("QUENDA_INSTANCE_NAME");
    }
    void installHooks(AppDelegate::Hooks& hooks) override {
        installChatWindows(hooks.ui);
        installWindowActions(hooks);
    }
    // Runs the application with the link; true when it handed the link over and ended well.
    bool runSecond(const QString& link) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUENDA_INSTANCE_NAME"), instanceName);
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(QUENDA_APP_BINARY), {link});
        if (!second.waitForStarted(5000))
            return false;
        // The running instance takes the link on this thread's loop: keep it turning.
        const bool ended = QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; },
                                           kWait);
        return ended && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    }

    QString instanceName = QStringLiteral("quenda-link-test-%1").arg(::getpid());
    std::unique_ptr<SingleInstance> instance;
    QProcess second;
};

TEST_F(LinkProcessTest, ALinkFromASecondProcessOpensTheChatAtOnceWhileSignedIn) {
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(runSecond(QStringLiteral("korva://message?id=demo2")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait))
        << "the handed link did not open demo2's chat";
}

TEST_F(LinkProcessTest, ALinkFromASecondProcessBeforeSignInOpensOnceAfterIt) {
    ASSERT_TRUE(runSecond(QStringLiteral("korva://message?id=demo2")));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return AppDefaults::stringForKey("ZuWebUrlRequest") == "korva://message?id=demo2"; },
        kWait))
        << "the link was not kept for the sign-in";
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait))
        << "the kept link did not open demo2's chat";
    EXPECT_EQ(AppDefaults::stringForKey("ZuWebUrlRequest"), "");
}

}  // namespace
}  // namespace quenda::app
