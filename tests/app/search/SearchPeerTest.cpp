// Search and add in the application as main() puts it together, signed in against the test
// peer with a seeded directory: the wire peer, its HTTPS services (passport, cloud-history
// search), the staff directory's HTTPS server with the staff search and the service-account
// search page.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <fstream>
#include <memory>

#include "app/chat/ChatServices.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/leftpanel/LeftPanelViewController.h"
#include "app/leftpanel/SearchContainerViewController.h"
#include "app/leftpanel/TitleBarViewController.h"
#include "app/profiles/AddPersonController.h"
#include "app/search/AddGroupController.h"
#include "app/search/FindPages.h"
#include "app/search/SearchTableAdapter.h"
#include "app/search/SearchViewController.h"
#include "app/services/SearchService.h"
#include "app/search/SearchWindows.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CoreHooks.h"
#include "app/shell/Facade.h"
#include "app/kernel/SessionServices.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/ArrowPopover.h"
#include "app/signin/SignInInstall.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/messaging/MessageManager.h"
#include "model/persons/PersonManager.h"
#include "model/session/LoginManager.h"
#include "model/session/ZUBMCookieHelper.h"
#include "peer/ClientConfig.h"
#include "peer/MessageAnswers.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerCertificate.h"
#include "peer/PeerHttpServer.h"
#include "peer/PeerMessageSearch.h"
#include "peer/ProtocolAnswers.h"
#include "peer/SearchAnswers.h"
#include "peer/SeedAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/StaffHttpPeer.h"
#include "peer/WirePeer.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

// The web engine runs as root here and without a GPU.
[[maybe_unused]] const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

constexpr int64_t kZhangSan = 20900;
constexpr int64_t kLiSi = 20901;

QString tr(const char* key) {
    return ui::localized(QString::fromUtf8(key));
}

// The cloud-history search's answer: four person chats (wire chat type 1) hold the keyword.
std::string nlohmann_json_cloud(int64_t a, int64_t b, int64_t c, int64_t d) {
    std::string data;
    for (int64_t id : {a, b, c, d}) {
        if (!data.empty()) data += ",";
        data += "{\"chatId\":" + std::to_string(id) + ",\"chatType\":1,\"count\":2}";
    }
    return "{\"code\":0,\"total\":4,\"data\":[" + data + "]}";
}

class SearchPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer::openMessageStore(wire, (home.path() / "peer-state.db").string()));
        ASSERT_TRUE(wire.start());
        ASSERT_TRUE(http.start());
        ASSERT_TRUE(https.useTls());
        ASSERT_TRUE(https.start());
        ASSERT_TRUE(staff.useTls(https.certificate()));
        ASSERT_TRUE(staff.start());
        ASSERT_TRUE(services.useTls(https.certificate()));
        ASSERT_TRUE(services.start());
        https.messageSearch().attachStore(peer::peerMessageSearchStore(wire));
        peer::installStaffSearch(staff, wire);
        peer::installServiceAccountSearchPage(staff, wire);
        test::befriendDemos(wire);
        // The user's device is authorised, as the staff search asks: the server says so itself,
        // so that its answer, whenever it comes, leaves the user authorised.
        peer::scriptProtocol(wire, [](peer::PeerProtocolScript& script) {
            script.statusPages = {"<status has_next=\"0\"><ee authed=\"1\"/></status>"};
        });
        seed();
        const std::string caFile = (home.path() / "peer-ca.pem").string();
        ASSERT_TRUE(https.certificate()->writePem(caFile));
        peer::ClientConfigParts parts;
        parts.wirePort = wire.port();
        parts.rootKeyDer = wire.rootPublicKeyDer();
        parts.ipListUrl = http.url("/zudns/");
        parts.appServices = services.baseUrl();
        parts.tlsCaFile = caFile;
        parts.passportService = https.url("");
        parts.searchService = https.url("");
        parts.staffService = staff.url("");
        const auto config = home.path() / "zucore.cfg";
        std::ofstream(config) << peer::clientConfig(parts);
        ::setenv("QUENDA_CORE_CONFIG", config.c_str(), 1);
        ui::setWorkspace(workspace);
        AppDelegate::Hooks hooks = coreHooks();
        installSignInWindows(hooks.ui);
        installSearchWindows();
        delegate = std::make_unique<AppDelegate>(facade, std::move(hooks));
        delegate->applicationDidFinishLaunching();
    }
    void TearDown() override {
        made.reset();
        delegate->appWillTerminate();
        delegate.reset();
        wire.stop();
        staff.stop();
        ::unsetenv("QUENDA_CORE_CONFIG");
        ui::setWorkspace(nullptr);
    }
    // demo's directory: the seeded friends, groups and discussion groups, and 张三 and 李四,
    // findable by account name and e-mail; 李四 is no friend.
    void seed() {
        peer::SeedPlan plan;
        plan.owner = kDemoUid;
        plan.friends = 12;
        plan.teams = 2;
        plan.groups = 2;
        plan.topics = 2;
        seeded = peer::seedDirectory(wire, plan);
        wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            s.persons[kZhangSan] = {{"nickname", "张三"}, {"show_name", "张三"}, {"status", "1"},
                                    {"friend_relation", "3"}};
            s.users[kDemoUid].friends.push_back({kZhangSan, 1, true, ""});
            s.persons[kLiSi] = {{"nickname", "李四"}, {"status", "1"}};
            return 0;
        });
        peer::addFindablePerson(wire, kZhangSan, "zhangsan", "zhangsan@quenda.test");
        peer::addFindablePerson(wire, kLiSi, "lisi", "lisi@quenda.test");
    }
    std::shared_ptr<ChatManager> signedIn() {
        auto login = CoreAccess::current().login;
        EXPECT_NE(login, nullptr);
        if (!login) return nullptr;
        LoginInfo info;
        info.loginName = peer::kDemoAccount;
        info.loginPassword = peer::kDemoPassword;
        info.userStatus = 1;
        login->login(info, LoginManager::LoginCompletion([](ZuServerLoginReply, ErrorPtr) {}));
        auto manager = facade.chatManager();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto core = manager ? test::coreOf(*manager) : nullptr;
                auto person = core && core->persons
                                  ? core->persons->getCachedPersonById(UserId(kZhangSan))
                                  : nullptr;
                auto groups = CoreAccess::current().groups;
                return person && person->relation() == 2 && groups &&
                       groups->getCachedGroupById(GroupId(seeded.groups[0])) != nullptr;
            },
            kWait))
            << "the seeded directory never arrived";
        // The server's answers that the searches ask for have come: the device authorisation
        // (the staff search) and the permission to search the cloud history.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const CoreAccess core = CoreAccess::current();
                auto user = core.currentUser();
                return user && user->authed() && core.messages && core.messages->searchPermission();
            },
            kWait))
            << "the device authorisation or the search permission never came";
        return manager;
    }
    LeftPanelViewController* makePanel(const std::shared_ptr<ChatManager>& manager) {
        installLeftPanel();
        ChatSlotDeps deps{manager, facade.sessionServices(), nullptr, nullptr};
        made = ChatWindowSlots::shared().leftPanel(deps);
        auto* panel = static_cast<LeftPanelViewController*>(made.get());
        panel->resize(280, 700);
        panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
        return panel;
    }
    // The left panel made for a signed-in manager, with its search: the field's container, the
    // results' page and list.
    struct PanelSearch {
        LeftPanelViewController* panel = nullptr;
        SearchContainerViewController* container = nullptr;
        SearchViewController* page = nullptr;
        SearchResultListViewController* list = nullptr;
    };
    void openPanelSearch(const std::shared_ptr<ChatManager>& manager, PanelSearch& out) {
        out.panel = makePanel(manager);
        out.container = out.panel->searchContainerViewController();
        out.page = dynamic_cast<SearchViewController*>(out.container->searchPage());
        ASSERT_NE(out.page, nullptr) << "the left panel has no real search page";
        out.list = out.page->searchResultListViewController();
    }
    static void typeInto(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    std::vector<int64_t> uidsOfSection(SearchResultListViewController* list, int64_t type) {
        std::vector<int64_t> uids;
        for (const auto& section : list->sectionList()) {
            auto* search = dynamic_cast<SearchTeamContext*>(section.get());
            if (search == nullptr || search->type != type) continue;
            for (const auto& member : section->members()) uids.push_back(itemWrapper(member)->uid());
        }
        return uids;
    }
    static bool contains(const std::vector<int64_t>& uids, int64_t uid) {
        return std::find(uids.begin(), uids.end(), uid) != uids.end();
    }

    quenda::test::ShellHome home;
    peer::WirePeer wire;
    peer::PeerHttpServer http;
    peer::PeerHttpServer https;
    peer::StaffHttpPeer staff;
    peer::PeerAppServices services;
    std::shared_ptr<quenda::test::RecordingWorkspace> workspace =
        std::make_shared<quenda::test::RecordingWorkspace>();
    Facade& facade = Facade::sharedInstance();
    std::unique_ptr<AppDelegate> delegate;
    peer::SeedResult seeded;
    std::unique_ptr<ILeftPanel> made;
};

TEST_F(SearchPeerTest, PinyinInitialsGroupNumbersStaffAndCloudChatsFromTheLeftPanel) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    PanelSearch search;
    ASSERT_NO_FATAL_FAILURE(openPanelSearch(manager, search));
    auto& [panel, container, page, list] = search;

    // The cloud history: four chats hold the first keyword; the later searches get the peer's own
    // answers (nothing for "qqqqqq", whose empty page would otherwise depend on which answer comes
    // first).
    peer::PeerMessageSearch::Answer cloud;
    cloud.body = nlohmann_json_cloud(seeded.friends[0], seeded.friends[1], kZhangSan, kFriendUid);
    https.messageSearch().scriptNext("/search/message", cloud, 1);

    // "zs": 张三 among the friends (pinyin initials); 张三 also comes from the staff search and
    // is listed once.
    typeInto(container->searchField(), "zs");
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(uidsOfSection(list, 0), kZhangSan); }, kWait))
        << "zs did not find 张三";
    ASSERT_TRUE(QTest::qWaitFor([&] { return uidsOfSection(list, 5).size() == 4; }, kWait))
        << "the cloud chats never came";
    EXPECT_EQ(uidsOfSection(list, 5).back(), 0);  // the more row at total 4
    ASSERT_TRUE(QTest::qWaitFor([&] { return staff.requests("/search/query").size() >= 1; }, kWait))
        << "the staff search was never asked";
    // The same search's cloud request is in and what the answers handed on has run: a second
    // request would have come before.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !https.messageSearch().requestsTo("/search/message").empty(); }, kWait));
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    EXPECT_EQ(staff.requests("/search/query").size(), 1u);
    EXPECT_EQ(https.messageSearch().requestsTo("/search/message").size(), 1u);
    const auto friends = uidsOfSection(list, 0);
    EXPECT_EQ(std::count(friends.begin(), friends.end(), kZhangSan), 1);
    EXPECT_EQ(page->tabView()->currentIndex(), 1);
    quenda::test::saveScreenshot(panel, QStringLiteral("search_peer_zs"));

    // A group number finds its group.
    typeInto(container->searchField(), QString::number(seeded.groups[1]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(uidsOfSection(list, 2), seeded.groups[1]); },
                                kWait));

    // A discussion group is found by a member's name, each once.
    container->searchField()->setText(QStringLiteral("李伟"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto topics = uidsOfSection(list, 1);
            return topics.size() == 2 && contains(topics, seeded.topics[0]) &&
                   contains(topics, seeded.topics[1]);
        },
        kWait))
        << "the discussion groups of 李伟 were not listed once each";

    // Staff: a colleague who is no friend comes from the staff search.
    typeInto(container->searchField(), "lisi");
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(uidsOfSection(list, 3), kLiSi); }, kWait));

    // Nothing: the empty page.
    typeInto(container->searchField(), "qqqqqq");
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->tabView()->currentIndex() == 0; }, kWait));
    quenda::test::saveScreenshot(panel, QStringLiteral("search_peer_no_results"));

    // Return opens the selected chat, empties the field and shows the recent chats again.
    typeInto(container->searchField(), "zs");
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(uidsOfSection(list, 0), kZhangSan); }, kWait));
    while (list->getSelectedChat() && list->getSelectedChat()->uid() != kZhangSan &&
           list->selectedIndex() + 1 < static_cast<int64_t>(list->getTotalItemCount())) {
        list->selectNext();
    }
    ASSERT_EQ(list->getSelectedChat()->uid(), kZhangSan);
    QTest::keyClick(container->searchField(), Qt::Key_Return);
    EXPECT_TRUE(container->searchField()->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto session = manager->session();
            return session && session->activatedChat() &&
                   session->activatedChat()->uid() == kZhangSan;
        },
        kWait));
}

// The chat-history row of the left search finds demo2's "Lunch at 12?" in the server's history
// by "lunch", the letters' case left aside.
TEST_F(SearchPeerTest, TheChatHistoryRowFindsAWordInEitherCase) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    peer::injectPeerMessage(wire, kFriendUid, kDemoUid, "<msg><text c=\"Lunch at 12?\"/></msg>");
    PanelSearch search;
    ASSERT_NO_FATAL_FAILURE(openPanelSearch(manager, search));
    auto& [panel, container, page, list] = search;
    for (const char* word : {"lunch", "LUNCH"}) {
        SCOPED_TRACE(word);
        typeInto(container->searchField(), QString::fromUtf8(word));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return contains(uidsOfSection(list, 5), kFriendUid); }, kWait))
            << "the chat with demo2 was not found by " << word;
        typeInto(container->searchField(), QStringLiteral("qqqqqq"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->tabView()->currentIndex() == 0; }, kWait));
    }
}

// With the history search service gone (its server stopped), the left panel's search says in
// the chat-history section that the history could not be searched; it does not drop the failure
// and show the other hits (or nothing) as if no line held the word.
TEST_F(SearchPeerTest, AChatHistorySearchThatCannotReachTheServiceSaysSo) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    PanelSearch search;
    ASSERT_NO_FATAL_FAILURE(openPanelSearch(manager, search));
    auto& [panel, container, page, list] = search;
    https.stop();
    const QString failed = tr("searchListRowRefreshLogic_CloudSearchFailed");
    ASSERT_NE(failed, QStringLiteral("searchListRowRefreshLogic_CloudSearchFailed"));
    // The visible line of the result list that says so.
    const auto failureLine = [&]() -> QLabel* {
        for (QLabel* label : panel->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == failed)
                return label;
        return nullptr;
    };
    typeInto(container->searchField(), QStringLiteral("lunch"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failureLine() != nullptr; }, kWait))
        << "the failed search was not reported";
    EXPECT_EQ(uidsOfSection(list, 5), std::vector<int64_t>{0});
    EXPECT_EQ(page->tabView()->currentIndex(), 1);
    // Return on the line opens nothing: the search stays.
    QTest::keyClick(container->searchField(), Qt::Key_Return);
    EXPECT_EQ(container->searchField()->text(), QStringLiteral("lunch"));
    quenda::test::saveScreenshot(panel, QStringLiteral("search_peer_history_failed"));
}

TEST_F(SearchPeerTest, TheTitleBarSearchShowsResultsInItsPopoverAndOpensTheConfirmedChat) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    const CoreAccess core = CoreAccess::current();
    TitleBarParts parts;
    parts.searchViewController =
        makeSearchPage(std::make_shared<CoreSearchService>(CoreSearchService::Managers{
                           core.persons, core.groups, core.topics, core.publicAccounts,
                           core.staff, core.messages}),
                       searchPageActions());
    std::vector<int64_t> started;
    parts.startChat = [&, manager](std::shared_ptr<ZuBMBaseCharacter> character) {
        started.push_back(character ? character->uid() : 0);
        manager->startChat(character);
    };
    TitleBarViewController bar(std::move(parts));
    bar.resize(320, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    auto* page = dynamic_cast<SearchViewController*>(bar.searchViewController());
    ASSERT_NE(page, nullptr);
    SearchResultListViewController* list = page->searchResultListViewController();
    CustomSearchField* field = bar.searchField();
    const auto shown = [&] { return bar.searchPopover()->isShown(); };

    // Blanks before the text: the popover opens below the field at the first letter and the
    // search is for "z"; typing goes on after the keyword.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("  z"));
    EXPECT_TRUE(shown());
    EXPECT_EQ(list->keyword(), QStringLiteral("z"));
    EXPECT_EQ(field->cursorPosition(), 3);
    EXPECT_FALSE(field->hasSelectedText());
    EXPECT_GE(bar.searchPopover()->geometry().top(),
              field->mapToGlobal(QPoint(0, field->height())).y());
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->getTotalItemCount() >= 3; }, kWait))
        << "z found fewer than three";

    // The arrows move the selection while the popover is closed.
    bar.closePopover();
    const struct {
        Qt::Key key;
        int64_t step;
    } arrows[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 1}, {Qt::Key_Up, -1}};
    for (const auto& arrow : arrows) {
        const int64_t before = list->selectedIndex();
        QTest::keyClick(field, arrow.key);
        EXPECT_EQ(list->selectedIndex(), before + arrow.step) << arrow.key;
    }
    EXPECT_FALSE(shown());

    // The next letter opens it again and searches for "zs".
    QTest::keyClicks(field, QStringLiteral("s"));
    EXPECT_TRUE(shown());
    EXPECT_EQ(list->keyword(), QStringLiteral("zs"));
    EXPECT_EQ(bar.lastInput(), QStringLiteral("  zs"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list->searchesStarted() == 2 && contains(uidsOfSection(list, 0), kZhangSan); },
        kWait))
        << "zs did not find 张三 in the popover";
    EXPECT_EQ(page->tabView()->currentIndex(), 1);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());  // the rows are painted
    quenda::test::saveScreenshot(bar.searchPopover(), QStringLiteral("titlebar_search_popover"));

    // Only blanks: the popover closes and no search runs.
    const QString keywordBefore = list->keyword();
    const int64_t searchesBefore = list->searchesStarted();
    bar.setSearchFieldText(QStringLiteral("   "));
    EXPECT_FALSE(shown());
    EXPECT_EQ(list->keyword(), keywordBefore);
    // Past the pause after which a search would start: a timer of the same time started now
    // fires after a search's would.
    bool pauseOver = false;
    QTimer::singleShot(SearchResultListViewController::kDebounceMs, qApp, [&] { pauseOver = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pauseOver; }, kWait));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(list->searchesStarted(), searchesBefore);

    // Return with the popover closed starts no chat but forgets the undo steps.
    ASSERT_GT(bar.undoStack().count(), 0);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(bar.undoStack().count(), 0);

    // Undo steps back through the texts and searches each again.
    typeInto(field, QStringLiteral("lisi"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(uidsOfSection(list, 3), kLiSi); }, kWait));
    bar.setSearchFieldText(QStringLiteral("zs"));
    EXPECT_EQ(list->keyword(), QStringLiteral("zs"));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("lisi"));
    EXPECT_EQ(list->keyword(), QStringLiteral("lisi"));
    EXPECT_TRUE(shown());
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field->text(), QStringLiteral("zs"));
    EXPECT_EQ(list->keyword(), QStringLiteral("zs"));

    // A click in the field selects its whole text.
    bar.closePopover();
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, field->height() / 2));
    EXPECT_EQ(field->selectedText(), QStringLiteral("zs"));

    // A confirmed result with no chat closes the popover and empties the field, with no new
    // search.
    bar.setSearchFieldText(QStringLiteral("zs"));
    ASSERT_TRUE(shown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(uidsOfSection(list, 0), kZhangSan); }, kWait));
    bar.onChatConfirmedToStart(nullptr);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(bar.undoStack().count(), 0);
    EXPECT_EQ(list->keyword(), QStringLiteral("zs"));
    EXPECT_TRUE(started.empty());

    // Return on 张三 while the popover shows opens his chat and empties the field.
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("zs"));
    ASSERT_TRUE(shown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(uidsOfSection(list, 0), kZhangSan); }, kWait));
    while (list->getSelectedChat() && list->getSelectedChat()->uid() != kZhangSan &&
           list->selectedIndex() + 1 < static_cast<int64_t>(list->getTotalItemCount()))
        QTest::keyClick(field, Qt::Key_Down);
    ASSERT_EQ(list->getSelectedChat()->uid(), kZhangSan);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(started, std::vector<int64_t>{kZhangSan});
    EXPECT_FALSE(shown());
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(bar.undoStack().count(), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto session = manager->session();
            return session && session->activatedChat() &&
                   session->activatedChat()->uid() == kZhangSan;
        },
        kWait));
}

TEST_F(SearchPeerTest, OneSearchPerPauseAndALateReplyOfAnOlderKeywordNeverShows) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    PanelSearch search;
    ASSERT_NO_FATAL_FAILURE(openPanelSearch(manager, search));
    auto& [panel, container, page, list] = search;

    // Three keystrokes within 200 ms: one staff and one cloud request, for the whole text.
    container->searchField()->setFocus();
    QTest::keyClick(container->searchField(), 'z');
    QTest::keyClick(container->searchField(), 'h', {}, 50);
    QTest::keyClick(container->searchField(), 'a', {}, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return staff.requests("/search/query").size() >= 1; }, kWait))
        << "field \"" << container->searchField()->text().toStdString() << "\", searches "
        << list->searchesStarted();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !https.messageSearch().requestsTo("/search/message").empty(); }, kWait));
    ASSERT_TRUE(quenda::test::waitForBackgroundWork());
    ASSERT_EQ(staff.requests("/search/query").size(), 1u);
    EXPECT_EQ(peer::queryValue(staff.requests("/search/query")[0].target, "q"), "zha");
    EXPECT_EQ(https.messageSearch().requestsTo("/search/message").size(), 1u);

    // The staff search answers "李" late; "李四" was typed meanwhile and is answered at once.
    staff.script("/search/query", [this](const peer::StaffHttpPeer::Request& request) {
        peer::StaffHttpPeer::Reply reply;
        const std::string q = peer::queryValue(request.target, "q");
        const int64_t who = q == "李" ? kZhangSan : kLiSi;
        reply.delayMs = q == "李" ? 1500 : 0;
        reply.body = "{\"code\":0,\"data\":{\"corpuser\":{\"items\":[{\"imuid\":" +
                     std::to_string(who) + ",\"name\":\"u" + std::to_string(who) +
                     "\",\"realname\":\"x\",\"dept\":[\"d\"]}]}}}";
        return reply;
    });
    container->searchField()->setText(QStringLiteral("李"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return staff.requests("/search/query").size() == 2; }, kWait));
    container->searchField()->setText(QStringLiteral("李四"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return contains(uidsOfSection(list, 3), kLiSi); }, kWait));
    // The late reply of "李" has come and gone: the server's scripted delay, which no event of
    // the client marks (the reply is dropped), is waited out.
    QTest::qWait(2000);
    EXPECT_EQ(list->keyword(), QStringLiteral("李四"));
    EXPECT_FALSE(contains(uidsOfSection(list, 3), kZhangSan));
    EXPECT_FALSE(contains(uidsOfSection(list, 0), kZhangSan));
}

TEST_F(SearchPeerTest, TheAddWindowFindsPeopleAndGroupsAndJoins) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    WindowRegistry& registry = facade.uiManager()->windows();

    // By account name, then by e-mail.
    AddController* window = showAddWindow(registry, AddWindowPreset{"lisi", {}, false});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasPersonalInfo(); }, kWait));
    EXPECT_EQ(window->newUser()->uid(), kLiSi);
    quenda::test::saveScreenshot(window, QStringLiteral("add_window_person_peer"));
    window = showAddWindow(registry, AddWindowPreset{"lisi@quenda.test", {}, false});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasPersonalInfo(); }, kWait));
    EXPECT_EQ(window->newUser()->uid(), kLiSi);

    // Add: the add-contact sheet sends the request, which waits for 李四's answer: the result
    // sheet says so and offers a temporary chat with 李四.
    window->goBtnPressed();
    auto* sheet = dynamic_cast<AddPersonController*>(window->addWindowController());
    ASSERT_NE(sheet, nullptr) << "no add-contact sheet";
    sheet->addPerson();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->finishController() != nullptr; }, kWait));
    EXPECT_EQ(window->finishController()->msgTextField()->text(),
              tr("addController_AddPersonWait"));
    EXPECT_TRUE(window->finishController()->chatBtn()->isHidden());
    EXPECT_FALSE(window->finishController()->chatTmpBtn()->isHidden());
    quenda::test::saveScreenshot(window->finishController(), QStringLiteral("add_result_sheet_peer"));
    window->finishController()->chatTmpBtn()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto session = manager->session();
            return session && session->activatedChat() && session->activatedChat()->uid() == kLiSi;
        },
        kWait))
        << "the temporary-chat button opened no chat with 李四";
    // A friend gives its text; nobody gives the no-such-person text.
    FindPersonViewController* person = window->findPersonViewController();
    typeInto(person->personalSearchBar(), "zhangsan");
    window->goBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return person->errorMsg()->text() == tr("findPersonViewController_AlreadyYouFriend"); },
        kWait));

    // Groups: "12a" sends nothing, a joined group gives its text.
    window->addView()->setCurrentIndex(AddController::kTabGroup);
    FindGroupViewController* group = window->findGroupViewController();
    typeInto(group->groupSearchBar(), "12a");
    window->goBtnPressed();
    EXPECT_EQ(group->errorMsg()->text(), tr("findGroupViewController_SorryTip"));
    typeInto(group->groupSearchBar(), QString::number(seeded.groups[0]));
    window->goBtnPressed();
    EXPECT_EQ(group->errorMsg()->text(), tr("addGroupController_YouAlreadyIn"));

    // Join answers by group: each code gives its text; 200 closes the window.
    const int64_t other = 399001;
    test::putGroup(wire, other, "外部群", {kFriendUid});
    auto groups = CoreAccess::current().groups;
    const struct {
        int code;
        const char* key;
    } answers[] = {{201, "addGroupController_WaitForCheck"},
                   {402, "addGroupController_GroupFull"},
                   {452, "addGroupController_GroupHasCancel"},
                   {453, "addGroupController_YouGroupMaxLimit"},
                   {457, "addGroupController_YouAlreadyIn"},
                   {481, "addGroupController_GroupCannotAdd"},
                   {410, "addGroupController_RetryTooMuch"},
                   {200, nullptr}};
    typeInto(group->groupSearchBar(), QString::number(other));
    window->goBtnPressed();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->hasGroupInfo(); }, kWait));
    EXPECT_EQ(group->infoField()->text(), QStringLiteral("外部群 ( %1 )").arg(other));
    for (auto answer : answers) {
        SCOPED_TRACE(answer.code);
        wire.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            s.joinCodes[other] = answer.code;
            return 0;
        });
        window->goBtnPressed();
        auto* join = dynamic_cast<AddGroupController*>(window->addWindowController());
        ASSERT_NE(join, nullptr);
        join->joinButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !join->isVisible(); }, kWait));
        if (answer.key) {
            ASSERT_NE(join->finishView(), nullptr);
            EXPECT_EQ(join->finishView()->msgTextField()->text(), tr(answer.key));
            join->finishView()->close();
        } else {
            EXPECT_EQ(join->finishView(), nullptr);
        }
    }
}

TEST_F(SearchPeerTest, TheServiceAccountPageCarriesTheCookieAndRenewsThePassportOnce) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    ZUBMCookieHelper::setWebDomain("127.0.0.1");
    FindPublicViewController::setSearchPageBase(QString::fromStdString(staff.url("")));
    WindowRegistry& registry = facade.uiManager()->windows();
    AddController* window = showAddWindow(registry, AddWindowPreset{});
    ASSERT_NE(window, nullptr);
    window->addView()->setCurrentIndex(AddController::kTabPublic);
    FindPublicViewController* pub = window->findPubViewController();
    QObject::connect(pub->webView()->page(), &QWebEnginePage::certificateError,
                     [](const QWebEngineCertificateError& error) {
                         auto accepted = error;
                         accepted.acceptCertificate();
                     });
    auto user = CoreAccess::current().currentUser();
    ASSERT_NE(user, nullptr);
    user->setPassportKrsid(std::string("stale"));  // the server refuses it with 403
    // The passport service's renewal hands out its token for demo.
    peer::rememberPeerPassport(wire, peer::PeerHttpServer::kPassportKrsid, kDemoUid);
    const size_t passports = http.passportRequests().size() + https.passportRequests().size();

    QTest::keyClicks(pub->charaterSearchBar(), QStringLiteral("C# & A=B"));
    const std::string expected = "C# & A=B";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& request : staff.requests("/html/pcsearch/index.html")) {
                if (request.header("Cookie").find("ZUKRSID=peer-krsid") != std::string::npos &&
                    peer::queryValue(request.target, "q") == expected)
                    return true;
            }
            return false;
        },
        kWait * 2))
        << "the page was never loaded with the renewed passport";
    EXPECT_EQ(pub->passportRenewals(), 1);
    EXPECT_EQ(https.passportRequests().size() + http.passportRequests().size(), passports + 1);
    // The search text was one query value, "&", "=" and "#" included.
    const auto requests = staff.requests("/html/pcsearch/index.html");
    EXPECT_NE(requests.front().header("Cookie").find("ZUKRSID=stale"), std::string::npos);
    EXPECT_EQ(window->height(), window->initHeight() + AddController::kPublicHeight);
    // The page shows the text as text.
    // Shared: answers asked for by the wait may still come after it.
    auto shown = std::make_shared<QString>();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pub->webView()->page()->toPlainText([shown](const QString& text) { *shown = text; });
            return shown->contains(QStringLiteral("C# & A=B"));
        },
        kWait))
        << shown->toStdString();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window, QStringLiteral("add_window_service_account"));
    ZUBMCookieHelper::setWebDomain("quenda.chat");
}

}  // namespace
}  // namespace quenda::app
