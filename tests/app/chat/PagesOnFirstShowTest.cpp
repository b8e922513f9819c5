// The main chat window as main() puts it together (every family of pages installed), signed in
// as demo against the test peer, in the real web engine: at the sign-in the window holds the
// home page's web view only and one page renderer runs; the chat page, the history pane, the
// files tab and the app centre are made when first shown and then show their page; the pages
// of our own resources share one renderer. demo2's lines list its chat, which opens from its
// row and shows them, as does the history beside it. Screenshots "pages-first-shown-*". The
// search above the app centre opens a chat by the keyboard; screenshot
// "main-window-title-bar-search".
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/chat/panes/AppCenterViewController.h"
#include "app/chat/panes/HomePageViewController.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/chatpage/ChatRightPanelViewController.h"
#include "app/chatpage/HistoryWindows.h"
#include "app/chatpage/V2ChatPublicAccountPanelViewController.h"
#include "app/cloudfiles/V2ChatFileTabViewController.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/leftpanel/SearchContainerViewController.h"
#include "app/leftpanel/TitleBarViewController.h"
#include "app/leftpanel/V2ChatListViewController.h"
#include "app/lists/ContactListRowView.h"
#include "app/pagekit/PageProcesses.h"
#include "app/pagekit/WebViewEx.h"
#include "app/search/SearchResultListViewController.h"
#include "app/search/SearchViewController.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/ArrowPopover.h"
#include "app/toolkit/TableRowViews.h"
#include "model/entity/ZuBMGroup.h"
#include "model/groups/GroupManager.h"
#include "peer/MessageAnswers.h"
#include "peer/SeedAnswers.h"
#include "runtime/files/Environment.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/chat/WebPaneTestSupport.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

// What demo2 writes before demo opens the chat (the last one short enough for its row).
const std::vector<std::string> kLines = {"Morning! Are we still on for the review at ten?",
                                         "I put the slides in the shared folder.",
                                         "See you there."};

// A page script answering "lines" once the text of the element of that id holds every line.
QString showsLines(const char* id) {
    return QStringLiteral("(function () { var e = document.getElementById(%1);"
                          " var t = e ? e.innerText : '';"
                          " return %2.every(function (l) { return t.indexOf(l) >= 0; })"
                          " ? 'lines' : ''; })()")
        .arg(QString::fromStdString(nlohmann::json(id).dump()),
             QString::fromStdString(nlohmann::json(kLines).dump()));
}

// The row of the chat list whose last line holds the text, or -1.
int chatRowWithLine(QTableView* table, const QString& text) {
    auto* views = TableRowViews::of(table);
    for (int row = 0; views != nullptr && row < table->model()->rowCount(); ++row) {
        auto* view = dynamic_cast<ContactListRowView*>(views->viewAtRow(row));
        if (view != nullptr && view->descLabel()->text().contains(text))
            return row;
    }
    return -1;
}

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
        installLeftPanel();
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
        ChatWindowSlots::shared().leftPanel = nullptr;
        ChatWindowSlots::shared().titleBarSearch = nullptr;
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

    // demo2 writes: the chat list shows the chat with its last line, and a click on the row
    // opens it.
    for (const std::string& line : kLines)
        peer::injectPeerMessage(wire, kFriendUid, kDemoUid, "<msg><text c=\"" + line + "\"/></msg>");
    auto* chatList = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
    ASSERT_NE(chatList, nullptr);
    chatList->switchToChatList();
    QTableView* chats = chatList->chatList()->tableView();
    const QString last = QString::fromStdString(kLines.back());
    int row = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            chatList->chatList()->refreshChatList();
            row = chatRowWithLine(chats, last);
            return row >= 0;
        },
        kWait))
        << "demo2's chat never listed its last line";
    QTest::mouseClick(chats->viewport(), Qt::LeftButton, {},
                      chats->visualRect(chats->model()->index(row, 0)).center());

    // The chat: its page is made as it shows, and the page builds its list with the lines.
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
    ASSERT_NE(window->context(), nullptr);
    EXPECT_EQ(window->context()->uid(), kFriendUid);
    pageAnswer(chat, QStringLiteral("document.getElementById('list') ? 'list' : ''"),
               QStringLiteral("list"));
    pageAnswer(chat, showsLines("list"), QStringLiteral("lines"));
    ASSERT_TRUE(quenda::test::waitForPageFrame(chat->page()));
    quenda::test::saveScreenshot(win, QStringLiteral("pages-first-shown-chat"));

    // The history beside the chat: made when opened, its page our own, with the chat's lines.
    auto& panel = window->chatViewController().chatRightPanelViewController();
    EXPECT_EQ(webViews(win).count("messageMgrPane"), 0u);
    window->chatViewController().onShowMessageMgrClick();
    auto* history = win->findChild<WebViewEx*>(QStringLiteral("messageMgrPane"));
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(panel.currentPanelSelect(), IChatRightPanel::kHistory);
    EXPECT_TRUE(QTest::qWaitFor([&] { return history->isVisible(); }, kWait));
    pageAnswer(history, QStringLiteral("location.pathname"), QStringLiteral("/pages/sidebar.html"));
    pageAnswer(history, showsLines("messages"), QStringLiteral("lines"));
    ASSERT_TRUE(quenda::test::waitForPageFrame(history->page()));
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

// The window as main() makes it with two groups of demo's, "项目群 A" and "项目群 B".
class TitleBarSearchTest : public PagesOnFirstShowTest {
  protected:
    void SetUp() override {
        PagesOnFirstShowTest::SetUp();
        peer::SeedPlan plan;
        plan.owner = kDemoUid;
        plan.friends = 4;
        plan.teams = 1;
        plan.groups = 2;
        plan.topics = 0;
        seeded = peer::seedDirectory(wire, plan);
    }

    peer::SeedResult seeded;
};

// On the app-centre tab the left panel and its search are hidden; the title bar above the app
// centre has a search of its own. With the keyboard alone: Ctrl+F puts the keyboard into it, a
// name shows the results in its popover, Down selects the next result and Return opens that
// chat as the lists open one: the window goes to the chats and shows it, its row joins the chat
// list and no other row goes.
TEST_F(TitleBarSearchTest, TheSearchAboveTheAppCentreOpensAChatByTheKeyboard) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    QWidget* win = window->window();
    win->resize(1000, 640);
    auto* bar = dynamic_cast<TitleBarViewController*>(window->titleBarSearch());
    ASSERT_NE(bar, nullptr) << "the main window places no title-bar search";
    auto* panel = dynamic_cast<LeftPanelViewController*>(&window->leftPanelViewController());
    ASSERT_NE(panel, nullptr);

    // demo2's chat is listed.
    const std::string line = "Still listed";
    peer::injectPeerMessage(wire, kFriendUid, kDemoUid, "<msg><text c=\"" + line + "\"/></msg>");
    QTableView* chats = panel->chatList()->tableView();
    const QString listed = QString::fromStdString(line);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chatRowWithLine(chats, listed) >= 0; }, kWait))
        << "demo2's chat never listed its line";
    const int rowsBefore = chats->model()->rowCount();
    auto groups = test::coreOf(*manager)->groups;
    ASSERT_EQ(seeded.groups.size(), 2u);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(seeded.groups.begin(), seeded.groups.end(), [&](int64_t gid) {
                return groups->getCachedGroupById(GroupId(gid)) != nullptr;
            });
        },
        kWait))
        << "demo's groups never loaded";

    // The app centre: the left panel is hidden, the title bar shows above the page.
    window->appCenterButtonOnClick();
    auto* centre = dynamic_cast<AppCenterViewController*>(window->appCenterPane());
    ASSERT_NE(centre, nullptr);
    pageAnswer(centre->appCenterWebView(),
               QStringLiteral("document.getElementById('title') ? "
                              "document.getElementById('title').textContent : ''"));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(bar->isVisible());
    CustomSearchField* field = bar->searchField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Search contacts, groups and messages"));

    // Ctrl+F: the keyboard goes into the title bar's field, not the hidden one of the panel.
    win->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(win));
    QTest::keyClick(win, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, kWait))
        << "Ctrl+F on the app-centre tab left the title bar's field without the keyboard";
    EXPECT_FALSE(panel->searchContainerViewController()->searchField()->hasFocus());

    // The name (by its pinyin initials): the popover opens below the field and lists both
    // groups, the first selected.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xmq"));
    CustomPopover* popover = bar->searchPopover();
    EXPECT_TRUE(popover->isShown());
    auto* page = dynamic_cast<SearchViewController*>(bar->searchViewController());
    ASSERT_NE(page, nullptr);
    SearchResultListViewController* results = page->searchResultListViewController();
    const auto found = [&] {
        std::vector<int64_t> uids;
        for (const auto& section : results->sectionList())
            for (const auto& member : section->members())
                uids.push_back(itemWrapper(member)->uid());
        return uids;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto uids = found();
            return std::is_permutation(uids.begin(), uids.end(), seeded.groups.begin(),
                                       seeded.groups.end()) &&
                   results->getSelectedChat() != nullptr;
        },
        kWait))
        << "the popover never listed the two groups alone";
    const int64_t first = results->getSelectedChat()->uid();

    // Down selects the other group.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    ASSERT_NE(results->getSelectedChat(), nullptr);
    const int64_t chosen = results->getSelectedChat()->uid();
    EXPECT_NE(chosen, first);
    ASSERT_TRUE(std::count(seeded.groups.begin(), seeded.groups.end(), chosen) == 1);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());  // the rows are painted
    quenda::test::saveScreenshot(win, popover, QStringLiteral("main-window-title-bar-search"));

    // Return opens its chat: the popover closes, the field empties, the window shows the chat on
    // the chats tab, its row joins the list on top and demo2's row stays.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(popover->isShown());
    EXPECT_TRUE(field->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return window->context() && window->context()->uid() == chosen &&
                   window->currentRightPane() == V2ChatWindowController::kChatPane;
        },
        kWait))
        << "Return opened no chat";
    EXPECT_EQ(window->currentTab(), 0);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(window->appCenterView()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return chats->model()->rowCount() == rowsBefore + 1 &&
                   chatRowWithLine(chats, listed) >= 0;
        },
        kWait))
        << chats->model()->rowCount() << " rows, demo2's at " << chatRowWithLine(chats, listed);
    auto* views = TableRowViews::of(chats);
    ASSERT_NE(views, nullptr);
    auto* top = dynamic_cast<ContactListRowView*>(views->viewAtRow(0));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->nameLabel()->text().toStdString(),
              groups->getCachedGroupById(GroupId(chosen))->displayName().value_or(""));
}

}  // namespace
}  // namespace quenda::app
