// The app centre of the real main chat window, signed in as demo against the test peer, its page
// in the real web engine: the apps a user may see, the red point lit by the peer's tip, the read
// acknowledgement a click sends, the app changes pushed into the page, the addresses an app
// opens; screenshot "app-centre".
#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWebEnginePage>
#include <nlohmann/json.hpp>

#include "app/chat/ChatSplitView.h"
#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chat/panes/AppCenterViewController.h"
#include "app/kernel/CoreEventRelay.h"
#include "app/kernel/WindowSlots.h"
#include "app/pagekit/WebViewEx.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMUser.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "peer/AppCentreAnswers.h"
#include "peer/ProtocolAnswers.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/chat/WebPaneTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using nlohmann::json;
using test::kWait;

constexpr int64_t kCorp = 35;

// What the page shows: the apps' keys and names in order, and the tips by key.
struct PageApps {
    std::vector<std::string> keys;
    std::vector<std::string> names;
    std::map<std::string, std::string> tips;
};

json runScript(WebViewEx* view, const QString& script) {
    return json::parse(test::runPageScript(view, script, kWait).toString().toStdString(), nullptr,
                       false);
}

PageApps pageApps(WebViewEx* view) {
    const json list = runScript(
        view, QStringLiteral(
                  "JSON.stringify(Array.from(document.querySelectorAll('#apps .app')).map("
                  "function (t) { var tip = t.querySelector('.tip'); return {key: t.dataset.key,"
                  " name: t.querySelector('.name').textContent,"
                  " tip: tip.className === 'tip' ? tip.textContent : ''}; }))"));
    PageApps apps;
    if (!list.is_array())
        return apps;
    for (const auto& entry : list) {
        apps.keys.push_back(entry["key"]);
        apps.names.push_back(entry["name"]);
        if (!entry["tip"].get<std::string>().empty())
            apps.tips[entry["key"]] = entry["tip"];
    }
    return apps;
}

class AppCenterTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        test::ChatPeerFixture::SetUp();
        ui::setWorkspace(desktop);
        auto& catalogue = https.publicAccounts();
        // Besides the two built-in apps (the to-do list, order 1, and the file helper, order 2,
        // which comes with a tip): three apps of no enterprise (one named with markup), one
        // without an address and one of the enterprise; the list goes by "order".
        catalogue.putApp({.agentId = 101, .corpId = 0, .name = "Calendar", .lm = 1, .order = 20,
                          .webUrl = "https://calendar.example/start"});
        catalogue.putApp({.agentId = 102, .corpId = 0, .name = "<b>Mail</b>", .lm = 1, .order = 10,
                          .webUrl = "mail.example/inbox"});
        catalogue.putApp({.agentId = 103, .corpId = 0, .name = "Notes", .lm = 1, .order = 30,
                          .webUrl = "korva://message?id=demo2"});
        catalogue.putApp(
            {.agentId = 104, .corpId = 0, .name = "Hidden", .lm = 1, .order = 40, .webUrl = ""});
        catalogue.putApp({.agentId = 201, .corpId = kCorp, .name = "Payroll", .lm = 1, .order = 0,
                          .webUrl = "https://payroll.example/"});
    }
    void installHooks(AppDelegate::Hooks& hooks) override {
        installChatWindows(hooks.ui);
        installAppCenter();
    }
    void TearDown() override {
        ChatWindowSlots::shared().appCenter = nullptr;
        test::ChatPeerFixture::TearDown();
    }
    std::string adjustConfig(std::string config) override {
        json parsed = json::parse(config);
        if (https.useTls(services.certificate()) && https.start())
            parsed["app"]["public_service"] = https.url("/");
        return parsed.dump();
    }

    // Signs in and waits for the app list; the window with its app centre.
    std::shared_ptr<V2ChatWindowController> signedInWithApps(size_t apps) {
        auto manager = signedIn();
        EXPECT_NE(manager, nullptr);
        if (!manager)
            return nullptr;
        auto window = mainWindow();
        auto accounts = test::coreOf(*manager)->publicAccounts;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                auto text = accounts->getJsonFromAppCachData();
                return text && json::parse(*text).size() == apps;
            },
            kWait))
            << "the app list never loaded";
        return window;
    }
    AppCenterViewController* pane(V2ChatWindowController& window) {
        return dynamic_cast<AppCenterViewController*>(window.appCenterPane());
    }
    // Opens the app centre and waits until the page shows `count` apps.
    PageApps openCentre(V2ChatWindowController& window, size_t count) {
        window.appCenterButtonOnClick();
        EXPECT_NE(pane(window), nullptr);
        if (pane(window) == nullptr)
            return {};
        auto* view = pane(window)->appCenterWebView();
        PageApps shown;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                window.appCenterButtonOnClick();
                shown = pageApps(view);
                return shown.keys.size() == count;
            },
            kWait))
            << "the page never showed " << count << " apps";
        return shown;
    }

    peer::PeerHttpServer https;
    std::shared_ptr<test::AddressWorkspace> desktop = std::make_shared<test::AddressWorkspace>();
};

TEST_F(AppCenterTest, UserWithoutEnterpriseSeesItsAppsTipLightsTheRedPointAndClickAcknowledges) {
    auto window = signedInWithApps(5);
    ASSERT_NE(window, nullptr);
    // The centre's page is made when the centre first opens.
    EXPECT_EQ(pane(*window), nullptr);
    // The file helper's tip lights the red point from the start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isAppRedPointShown(); }, kWait));

    // Only the apps of no enterprise that have an address, by their order; names are text, the
    // two built-in apps' in the interface's language.
    const PageApps shown = openCentre(*window, 5);
    EXPECT_EQ(shown.keys, (std::vector<std::string>{"0_1", "0_2", "0_102", "0_101", "0_103"}));
    EXPECT_EQ(shown.names, (std::vector<std::string>{"To-do", "File Transfer Assistant",
                                                     "<b>Mail</b>", "Calendar", "Notes"}));
    EXPECT_EQ(shown.tips, (std::map<std::string, std::string>{{"0_2", "1"}}));
    EXPECT_TRUE(window->chatSplitView()->isHidden());
    EXPECT_TRUE(window->appCenterView()->isVisible());
    EXPECT_EQ(window->currentTab(), 3);
    auto records = [&](const std::string& text) {
        size_t n = 0;
        for (const auto& record : peer::protocolRequests(wire, "log", "LocalLog"))
            n += record.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    // No opening record for a user without an authenticated enterprise.
    EXPECT_EQ(records("应用面板"), 0u);
    auto* view = pane(*window)->appCenterWebView();
    auto click = [&](const char* key) {
        runScript(view, QStringLiteral("document.querySelector('[data-key=\"%1\"]').click(); '1'")
                            .arg(QString::fromUtf8(key)));
    };

    // The file helper: its tip is acknowledged, the red point goes out; its opening is counted
    // although the user has no enterprise; its chat link opens no desktop program.
    click("0_2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer::appReadAcks(wire).size() == 1; }, kWait));
    EXPECT_EQ(peer::appReadAcks(wire)[0].to, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isAppRedPointShown(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageApps(view).tips.empty(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return records("sta_key=/企业平台/文件互传助手/应用/面板进入") == 1; }, kWait));
    EXPECT_TRUE(desktop->opened().isEmpty());

    // The peer's tip for Mail lights the red point and the app's badge.
    ASSERT_TRUE(peer::pushAppTip(wire, 0, 102, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isAppRedPointShown(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageApps(view).tips.count("0_102") == 1; }, kWait));
    EXPECT_EQ(pageApps(view).tips["0_102"], "1");
    quenda::test::saveScreenshot(window->window(), QStringLiteral("app-centre"));

    // A click on Mail acknowledges its tips (the later of its update and read times), clears
    // the badge and the red point and opens its address as http; no record for this app.
    click("0_102");
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer::appReadAcks(wire).size() == 2; }, kWait));
    const auto ack = peer::appReadAcks(wire)[1];
    EXPECT_EQ(ack.from, test::kDemoUid);
    EXPECT_EQ(ack.to, 102);
    EXPECT_EQ(ack.corpId, 0);
    EXPECT_EQ(ack.lastRead, 5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isAppRedPointShown(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageApps(view).tips.empty(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop->opened().isEmpty(); }, kWait));
    EXPECT_EQ(desktop->opened(), QStringList{QStringLiteral("http://mail.example/inbox")});
    EXPECT_EQ(records("面板进入"), 1u);

    // An app without tips sends no acknowledgement but opens.
    click("0_101");
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->opened().size() == 2; }, kWait));
    EXPECT_EQ(desktop->opened().back(), QStringLiteral("https://calendar.example/start"));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(peer::appReadAcks(wire).size(), 2u);

    // Another tab brings the chat area back.
    window->chatButtonOnClick();
    EXPECT_FALSE(window->chatSplitView()->isHidden());
    EXPECT_TRUE(window->appCenterView()->isHidden());
}

TEST_F(AppCenterTest, AuthenticatedUserSeesTheEnterpriseAppsAndItsOpeningIsCounted) {
    scriptProtocol(wire, [](peer::PeerProtocolScript& script) {
        script.statusPages = {"<status has_next=\"0\"><corporation corp_id=\"35\"/>"
                              "<ee authed=\"1\"/></status>"};
    });
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto user = test::coreOf(*manager)->login->currentUser();
            return user && user->authed() && user->corp_id() == kCorp;
        },
        kWait))
        << "the user never became an authenticated member";
    const PageApps shown = openCentre(*window, 6);
    EXPECT_EQ(shown.keys,
              (std::vector<std::string>{"35_201", "0_1", "0_2", "0_102", "0_101", "0_103"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& record : peer::protocolRequests(wire, "log", "LocalLog"))
                if (record.find("corpid=35 sta_key=/企业平台/应用面板 network=0") !=
                    std::string::npos)
                    return true;
            return false;
        },
        kWait))
        << "no record of the opening";
    // Opening an app is counted with its name.
    auto* view = pane(*window)->appCenterWebView();
    runScript(view, QStringLiteral("document.querySelector('[data-key=\"35_201\"]').click(); '1'"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& record : peer::protocolRequests(wire, "log", "LocalLog"))
                if (record.find("sta_key=/企业平台/Payroll/应用/面板进入") != std::string::npos)
                    return true;
            return false;
        },
        kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop->opened().isEmpty(); }, kWait));
    EXPECT_EQ(desktop->opened().front(), QStringLiteral("https://payroll.example/"));
}

TEST_F(AppCenterTest, AppChangesReachThePage) {
    auto window = signedInWithApps(5);
    ASSERT_NE(window, nullptr);
    openCentre(*window, 5);
    auto* centre = pane(*window);
    auto* view = centre->appCenterWebView();
    auto accounts = CoreAccess::current().publicAccounts;
    ASSERT_NE(accounts, nullptr);

    struct Case {
        const char* what;
        std::function<void()> before;
        Dictionary event;
        std::vector<std::string> names;
        std::map<std::string, std::string> tips;
    };
    const std::string todo = "To-do", helper = "File Transfer Assistant";
    const std::vector<Case> cases = {
        {"a changed app comes as its new entry",
         [&] { accounts->getDetailAppFromCacheById(101, 0)->setAppName("Agenda"); },
         {{"type", std::string("update")}, {"corpId", int64_t{0}}, {"agentId", int64_t{101}}},
         {todo, helper, "<b>Mail</b>", "Agenda", "Notes"},
         {{"0_2", "1"}}},
        {"a tip count", {},
         {{"type", std::string("tip")}, {"corpId", int64_t{0}}, {"agentId", int64_t{103}},
          {"tipCount", int32_t{4}}},
         {todo, helper, "<b>Mail</b>", "Agenda", "Notes"},
         {{"0_2", "1"}, {"0_103", "4"}}},
        {"the tips of several apps",
         {},
         {{"type", std::string("tiplist")},
          {"datalist", std::string(R"([{"appId":102,"corpId":0,"tip_count":2},)"
                                   R"({"appId":103,"corpId":0,"tip_count":0}])")}},
         {todo, helper, "<b>Mail</b>", "Agenda", "Notes"},
         {{"0_2", "1"}, {"0_102", "2"}}},
        {"an unknown kind changes nothing", {},
         {{"type", std::string("other")}, {"corpId", int64_t{0}}, {"agentId", int64_t{101}}},
         {todo, helper, "<b>Mail</b>", "Agenda", "Notes"},
         {{"0_2", "1"}, {"0_102", "2"}}},
        {"a removed app leaves the page and the cache", {},
         {{"type", std::string("delete")}, {"corpId", int64_t{0}}, {"agentId", int64_t{102}}},
         {todo, helper, "Agenda", "Notes"},
         {{"0_2", "1"}}},
        {"an added app takes its place by order",
         [&] { accounts->getDetailAppFromCacheById(102, 0)->setIsExisting(true); },
         {{"type", std::string("add")}, {"corpId", int64_t{0}}, {"agentId", int64_t{102}}},
         {todo, helper, "<b>Mail</b>", "Agenda", "Notes"},
         {{"0_2", "1"}}},
    };
    for (const Case& c : cases) {
        if (c.before)
            c.before();
        AppChanged change;
        readCoreEvent(c.event, change);
        centre->onAppChanged(change);
        PageApps shown;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shown = pageApps(view);
                return shown.names == c.names && shown.tips == c.tips;
            },
            kWait))
            << c.what << ": " << json(shown.names).dump() << " " << json(shown.tips).dump();
        if (std::string(c.what).find("removed") != std::string::npos) {
            auto app = accounts->getDetailAppFromCacheById(102, 0);
            ASSERT_NE(app, nullptr);
            EXPECT_FALSE(app->isExisting()) << "marked removed after its entry went out";
        }
    }
}

TEST_F(AppCenterTest, AddressesAreNormalisedAndOpenByTheLinkRules) {
    auto window = signedInWithApps(5);
    ASSERT_NE(window, nullptr);
    window->appCenterButtonOnClick();
    auto* centre = pane(*window);
    ASSERT_NE(centre, nullptr);
    struct Case {
        const char* address;
        bool opened;
        const char* desktopGets;  // "" when the desktop gets nothing
    };
    const std::vector<Case> cases = {
        {"www.example.com/a?b=1", true, "http://www.example.com/a?b=1"},
        {"someone@example.com", true, "mailto:someone@example.com"},
        {"MailTo:someone@example.com", true, "MailTo:someone@example.com"},
        {"https://example.com/x", true, "https://example.com/x"},
        {"ftp://example.com/file", false, ""},
        {"javascript://%0Aalert(1)", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        const qsizetype before = desktop->opened().size();
        EXPECT_EQ(centre->openLink(QString::fromUtf8(c.address)), c.opened) << c.address;
        const QStringList opened = desktop->opened();
        if (*c.desktopGets) {
            ASSERT_EQ(opened.size(), before + 1) << c.address;
            EXPECT_EQ(opened.back().toLower(), QString::fromUtf8(c.desktopGets).toLower())
                << c.address;
        } else {
            EXPECT_EQ(opened.size(), before) << c.address;
        }
    }
    // A chat link opens the chat with demo2 in this window, not through the desktop.
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.accounts["demo2"] = test::kFriendUid;
        return 0;
    });
    const qsizetype before = desktop->opened().size();
    EXPECT_TRUE(centre->openLink(QStringLiteral("KORVA://message?id=demo2")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait))
        << "the chat link did not open demo2's chat";
    EXPECT_EQ(desktop->opened().size(), before);
}

// Ids are 64-bit: an app whose id a script number cannot hold (2^53 + 1) keeps its own key in
// the page, its tip lights its own badge, and a click acknowledges and opens that app. (Last in
// the file: the signed-in user's stored apps stay for the later tests of this process.)
TEST_F(AppCenterTest, AnIdAboveTheScriptNumbersRangeGoesToThePageAndBackExactly) {
    constexpr int64_t kBig = (int64_t{1} << 53) + 1;
    https.publicAccounts().putApp({.agentId = kBig, .corpId = 0, .name = "Wide", .lm = 1,
                                   .order = 50, .webUrl = "https://wide.example/"});
    https.publicAccounts().putApp({.agentId = kBig - 1, .corpId = 0, .name = "Neighbour", .lm = 1,
                                   .order = 60, .webUrl = "https://neighbour.example/"});
    auto window = signedInWithApps(7);
    ASSERT_NE(window, nullptr);
    const PageApps shown = openCentre(*window, 7);
    const std::string key = "0_" + std::to_string(kBig);
    const std::string neighbour = "0_" + std::to_string(kBig - 1);
    EXPECT_EQ(std::vector<std::string>(shown.keys.end() - 2, shown.keys.end()),
              (std::vector<std::string>{key, neighbour}));

    auto* view = pane(*window)->appCenterWebView();
    ASSERT_TRUE(peer::pushAppTip(wire, 0, kBig, 7000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageApps(view).tips.count(key) == 1; }, kWait));
    EXPECT_EQ(pageApps(view).tips.count(neighbour), 0u);

    runScript(view, QStringLiteral("document.querySelector('[data-key=\"%1\"]').click(); '1'")
                        .arg(QString::fromStdString(key)));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& ack : peer::appReadAcks(wire))
                if (ack.to == kBig)
                    return true;
            return false;
        },
        kWait))
        << "no read acknowledgement for the app clicked";
    for (const auto& ack : peer::appReadAcks(wire))
        EXPECT_NE(ack.to, kBig - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop->opened().isEmpty(); }, kWait));
    EXPECT_EQ(desktop->opened(), QStringList{QStringLiteral("https://wide.example/")});
}

}  // namespace
}  // namespace quenda::app
