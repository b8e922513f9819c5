// The main chat window as main() puts it together (every family of pages installed), signed in
// as demo against the test peer, in the real web engine: at the sign-in the window holds the
// home page's web view only and one page renderer runs; the chat page, the history pane, the
// files tab and the app centre are made when first shown and then show their page; the pages
// of our own resources share one renderer. Screenshots "pages-first-shown-*".
#include <gtest/gtest.h>

#include <unistd.h>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/chat/panes/AppCenterViewController.h"
#include "app/chat/panes/HomePageViewController.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/chatpage/ChatRightPanelViewController.h"
#include "app/chatpage/HistoryWindows.h"
#include "app/pagekit/PageProcesses.h"
#include "app/chatpage/V2ChatPublicAccountPanelViewController.h"
#include "app/pagekit/WebViewEx.h"
#include "app/cloudfiles/V2ChatFileTabViewController.h"
#include "app/toolkit/AppStrings.h"
#include "runtime/files/Environment.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/chat/WebPaneTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kWait;

// The page renderers among the processes below this one.
int pageRenderers() {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, std::string> commands;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size())
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const auto pid = static_cast<pid_t>(std::stol(name));
        parents[pid] = parent;
        std::ifstream cmdFile(entry.path() / "cmdline");
        commands[pid] = std::string((std::istreambuf_iterator<char>(cmdFile)), {});
    }
    std::set<pid_t> below = {::getpid()};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (below.count(parent) != 0 && below.insert(pid).second)
                grew = true;
    }
    int renderers = 0;
    for (pid_t pid : below)
        if (pid != ::getpid() && commands[pid].find("--type=renderer") != std::string::npos)
            ++renderers;
    return renderers;
}

// The object names of the web views the window holds.
std::set<std::string> webViews(QWidget* window) {
    std::set<std::string> names;
    for (auto* view : window->findChildren<QWebEngineView*>())
        names.insert(view->objectName().isEmpty() ? std::string(view->metaObject()->className())
                                                  : view->objectName().toStdString());
    return names;
}

// Waits until the view's page is loaded whole (no failure line of ours) and `script` answers
// `expected` (any text when none is given); the last answer.
QString pageAnswer(QWebEngineView* view, const QString& script, const QString& expected = {}) {
    QString answer;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* ours = qobject_cast<WebViewEx*>(view);
            if (ours != nullptr && ours->showsLoadFailure())
                return false;
            if (test::runPageScript(view, QStringLiteral("document.readyState"), kWait)
                    .toString() != QLatin1String("complete"))
                return false;
            answer = test::runPageScript(view, script, kWait).toString();
            return expected.isEmpty() ? !answer.isEmpty() : answer == expected;
        },
        kWait))
        << view->objectName().toStdString() << " " << script.toStdString() << " answered "
        << answer.toStdString();
    return answer;
}

class PagesOnFirstShowTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        // The renderer sharing main() asks for, before the engine starts.
        sharePageRenderersBySite();
        Environment::setApplicationResourceFolder(QUENDA_APP_FOLDER "/resources");
        installChatPage(chatPageSupply());
        installComposeEditor();
        installChatRightPanel();
        installHistoryWindows(sessionHistory, Facade::sharedInstance().navigator());
        installPublicAccountPanel();
        installFileTab();
        test::ChatPeerFixture::SetUp();
    }
    void installHooks(AppDelegate::Hooks& hooks) override {
        installChatWindows(hooks.ui);
        installHomePage();
        installAppCenter();
    }
    void TearDown() override {
        test::ChatPeerFixture::TearDown();
        ChatWindowSlots::shared().homePage = nullptr;
        ChatWindowSlots::shared().appCenter = nullptr;
        ChatRightPanes::shared() = ChatRightPanes();
        Environment::setApplicationResourceFolder({});
    }
};

TEST_F(PagesOnFirstShowTest, OnlyTheHomePageIsMadeAtTheSignInAndEachOtherPageWhenFirstShown) {
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    QWidget* win = window->window();
    win->resize(1000, 640);

    // Signed in: the home page shows, and no page of what is not shown is made.
    WebViewEx* home = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            home = win->findChild<WebViewEx*>(QStringLiteral("homePageWebView"));
            return home != nullptr;
        },
        kWait));
    pageAnswer(home, QStringLiteral("document.getElementById('welcome').textContent"),
               QStringLiteral("Quenda"));
    EXPECT_EQ(webViews(win), (std::set<std::string>{"homePageWebView"}));
    EXPECT_EQ(pageRenderers(), 1);
    quenda::test::saveScreenshot(win, QStringLiteral("pages-first-shown-home"));

    // A chat: its page is made as it shows, and the page builds its list.
    window->activateChat(friendCharacter());
    QWebEngineView* chat = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QWidget* page = window->chatViewController().chatMessageViewController().view();
            chat = qobject_cast<QWebEngineView*>(page);
            if (chat == nullptr)
                chat = page->findChild<QWebEngineView*>();
            return window->currentRightPane() == V2ChatWindowController::kChatPane &&
                   chat != nullptr && chat->isVisible();
        },
        kWait));
    pageAnswer(chat, QStringLiteral("document.getElementById('list') ? 'list' : ''"),
               QStringLiteral("list"));
    quenda::test::saveScreenshot(win, QStringLiteral("pages-first-shown-chat"));

    // The history beside the chat: made when opened, its page our own.
    auto& panel = window->chatViewController().chatRightPanelViewController();
    EXPECT_EQ(webViews(win).count("messageMgrPane"), 0u);
    window->chatViewController().onShowMessageMgrClick();
    auto* history = win->findChild<WebViewEx*>(QStringLiteral("messageMgrPane"));
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(panel.currentPanelSelect(), IChatRightPanel::kHistory);
    EXPECT_TRUE(QTest::qWaitFor([&] { return history->isVisible(); }, kWait));
    pageAnswer(history, QStringLiteral("location.pathname"), QStringLiteral("/pages/sidebar.html"));
    quenda::test::saveScreenshot(win, QStringLiteral("pages-first-shown-history"));
    // The chat page and the history pane, both of our resources, share one renderer.
    EXPECT_EQ(pageRenderers(), 2);

    // The app centre: made when its tab opens; the page shows its own title.
    EXPECT_EQ(window->appCenterPane(), nullptr);
    window->appCenterButtonOnClick();
    auto* centre = dynamic_cast<AppCenterViewController*>(window->appCenterPane());
    ASSERT_NE(centre, nullptr);
    EXPECT_TRUE(window->appCenterView()->isVisible());
    pageAnswer(centre->appCenterWebView(),
               QStringLiteral("document.getElementById('title') ? "
                              "document.getElementById('title').textContent : ''"));
    quenda::test::saveScreenshot(win, QStringLiteral("pages-first-shown-app-centre"));
    // Still the home page's renderer and the one of our resources' pages.
    EXPECT_EQ(pageRenderers(), 2);

    // The files tab: made when opened; its transfer list is our page.
    window->activateChat(friendCharacter());
    ASSERT_TRUE(QTest::qWaitFor([&] { return chat->isVisible(); }, kWait));
    window->chatViewController().onFileListButtonClick();
    EXPECT_EQ(panel.currentPanelSelect(), IChatRightPanel::kFileList);
    auto* transfers = win->findChild<WebViewEx*>(QStringLiteral("fileTransView"));
    ASSERT_NE(transfers, nullptr);
    pageAnswer(transfers, QStringLiteral("location.pathname"),
               QStringLiteral("/pages/zuGroupFileTrans.html"));
    quenda::test::saveScreenshot(win, QStringLiteral("pages-first-shown-files"));
}

}  // namespace
}  // namespace quenda::app
