// The home page of the real main chat window, signed in as demo against the test peer, in the
// real web engine: the default page shipped in the application's resource folder, shown by
// file URL with its query; screenshot "main-window-home-page".
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chat/panes/HomePageViewController.h"
#include "app/kernel/WindowSlots.h"
#include "app/pagekit/WebViewEx.h"
#include "app/toolkit/AppStrings.h"
#include "runtime/files/Environment.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/chat/WebPaneTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {


// Signs in through the base fixture with the shipped resource folder and the real home page in
// place. The resource folder and the strings are set before the base SetUp. TearDown first drops
// the home page slot, then the session, and resets the folder last, so the folder stays valid as
// long as anything may still read it.
class HomePagePeerTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        // The folder the application finds beside its program.
        Environment::setApplicationResourceFolder(QUENDA_APP_FOLDER "/resources");
        test::ChatPeerFixture::SetUp();
    }
    void installHooks(AppDelegate::Hooks& hooks) override {
        installChatWindows(hooks.ui);
        installHomePage();
    }
    void TearDown() override {
        // The slots are shared by the whole process, so a home page left here would still be found
        // by the next test.
        ChatWindowSlots::shared().homePage = nullptr;
        test::ChatPeerFixture::TearDown();
        Environment::setApplicationResourceFolder({});
    }
};

TEST_F(HomePagePeerTest, TheDefaultPageOfTheResourceFolderShowsAfterTheSignIn) {
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(1000, 640);
    EXPECT_EQ(window->currentRightPane(), V2ChatWindowController::kHomePane);
    auto* view = window->window()->findChild<WebViewEx*>(QStringLiteral("homePageWebView"));
    ASSERT_NE(view, nullptr);
    const QString page = QStringLiteral(QUENDA_APP_FOLDER "/resources/ZuHomePage.html");
    // The checks run from cheap to costly: the script is sent only once the view has the right
    // address and shows no load failure. A wait on the address alone could end before the document
    // has been parsed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return view->url().isLocalFile() && view->url().toLocalFile() == page &&
                   !view->showsLoadFailure() &&
                   test::runPageScript(view, QStringLiteral("document.readyState"), test::kWait)
                           .toString() == QLatin1String("complete");
        },
        test::kWait))
        << view->url().toString().toStdString();
    // toLocalFile() leaves the query out, so the wait above would hold with any query; it is
    // checked here.
    EXPECT_EQ(view->url().query(), QStringLiteral("type=mac"));
    EXPECT_EQ(test::runPageScript(view, QStringLiteral("document.getElementById('welcome')"
                                                       ".textContent"),
                                  test::kWait)
                  .toString(),
              QStringLiteral("Quenda"));
    // The page loads nothing from elsewhere.
    EXPECT_EQ(test::runPageScript(view,
                                  QStringLiteral("performance.getEntriesByType('resource')"
                                                 ".length"),
                                  test::kWait)
                  .toInt(),
              0);
    quenda::test::saveScreenshot(window->window(), QStringLiteral("main-window-home-page"));

    // Its line is in the interface's language, and in that one alone.
    struct Case {
        const char* language;
        const char* shown;
        const char* hidden;
    };
    // The rows mirror each other: the line shown in one language is the line that must be missing
    // in the other.
    const Case cases[] = {
        {"en", "Pick a chat or a contact on the left to start.", "从左侧选择一个会话或联系人开始聊天。"},
        {"zh_CN", "从左侧选择一个会话或联系人开始聊天。", "Pick a chat or a contact on the left to start."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        installAppStrings(QString::fromUtf8(c.language));
        // The new strings must be installed before this call, because the update is what brings
        // the page into the new language.
        window->updateHomePage();
        const auto text = [&] {
            return test::runPageScript(view, QStringLiteral("document.body.innerText"), test::kWait)
                .toString();
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return text().contains(QString::fromUtf8(c.shown)); },
                                    test::kWait))
            << text().toStdString();
        // innerText holds rendered text only, so a line that is in the markup but not displayed
        // counts as hidden.
        EXPECT_FALSE(text().contains(QString::fromUtf8(c.hidden))) << text().toStdString();
    }
    quenda::test::saveScreenshot(window->window(), QStringLiteral("main-window-home-page-zh"));
    // The strings outlive this test, so English is put back for whatever runs next.
    installAppStrings(QStringLiteral("en"));
}

}  // namespace
}  // namespace quenda::app
