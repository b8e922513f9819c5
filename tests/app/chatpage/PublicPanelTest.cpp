// The service-account panel in the real web engine against panel pages of the test peer on
// loopback (host names mapped to 127.0.0.1): where the sign-in cookie goes, the one passport
// refresh after a 403, what addresses are loaded, the widths, and a screenshot.

#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/chat/ChatUIContext.h"
#include "app/chatpage/V2ChatPublicAccountPanelViewController.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/session/ZUBMCookieHelper.h"
#include "peer/HistoryWindowAnswers.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda::app {
namespace {

// Runs the service-account panel controller in a real web engine and checks what arrives at a test
// peer. A test builds the controller with makePanel, gives it a chat made by account, calls
// runRequest, then polls the peer's recorded requests or the controller's own state. The session
// callbacks hand out a fixed krsid and count refreshes in refreshes_, which makes both the cookie
// and the refresh count checkable. Loading needs a running event loop, so the waits go through
// qWaitFor.
const bool kWebEngineFlags = [] {
    // Set during static initialization because Chromium reads its flags once, when the engine
    // starts. The wildcard rule covers neither the bare domain nor evilquenda.test, so both have a
    // rule of their own.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--no-sandbox --disable-gpu --host-resolver-rules=\"MAP *.quenda.test 127.0.0.1,"
            "MAP quenda.test 127.0.0.1,MAP evilquenda.test 127.0.0.1\"");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// Milliseconds. qWaitFor returns as soon as its condition holds, so the full time is spent only on
// a failure.
constexpr int kWait = 20000;

// The page's own requests (not its icon).
std::vector<peer::PanelTlsPage::Request> pageRequests(const peer::PanelTlsPage& page) {
    // The tests index and count this list, and an icon fetch arriving at its own moment would
    // shift their numbers.
    std::vector<peer::PanelTlsPage::Request> out;
    for (const auto& r : page.requests())
        if (r.path != "/favicon.ico")
            out.push_back(r);
    return out;
}

class PublicPanelTest : public ::testing::Test {
  protected:
    // The web domain is process-wide state, so TearDown has to set it again for whatever test runs
    // next.
    void SetUp() override { ZUBMCookieHelper::setWebDomain("quenda.test"); }
    void TearDown() override {
        panel_.reset();
        ZUBMCookieHelper::setWebDomain("quenda.chat");
    }

    void makePanel() {
        V2ChatPublicAccountPanelViewController::Session session;
        session.passportKrsid = [] { return std::string("krsid-1"); };
        // The refresh completes inside the call, so a retry depends on no server but the panel
        // page.
        session.getLoginPassport = [this](Completion<void> done) {
            ++refreshes_;
            done(nullptr);
        };
        panel_ = std::make_unique<V2ChatPublicAccountPanelViewController>(std::move(session), nullptr);
        panel_->view()->resize(640, 480);
        panel_->view()->show();
    }
    ChatUIContextPtr account(const std::string& url, int64_t width = 640) {
        auto a = std::make_shared<ZuBMPublicAccount>();
        a->setUid(900);
        a->setType(ZuBMCharacterType::PublicAccount);
        a->setDisplayName(std::string("Canteen"));
        a->setPanelUrl(url);
        a->setPanelWidth(width);
        return std::make_shared<ChatUIContext>(a);
    }

    std::unique_ptr<V2ChatPublicAccountPanelViewController> panel_;
    int refreshes_ = 0;
};

TEST_F(PublicPanelTest, TheCookieGoesOnlyOverHttpsToTheOperatorsDomainAndBelow) {
    // Both peers record their own requests; the second one speaks plain HTTP.
    peer::PanelTlsPage tls;
    peer::PanelTlsPage plain(0, false);
    ASSERT_TRUE(tls.start());
    ASSERT_TRUE(plain.start());
    // The pages' certificate is trusted as the configuration's CA file is.
    quenda::test::TrustedCertificate trust(*tls.certificate());
    struct Case {
        std::string url;
        peer::PanelTlsPage* page;
        bool cookie;
    };
    const std::string t = std::to_string(tls.port());
    const std::string p = std::to_string(plain.port());
    // evilquenda.test ends in the same letters as the domain but not at a dot, so a bare suffix
    // comparison would wrongly send it the cookie. The last case has a matching host and fails on
    // the scheme alone.
    const std::vector<Case> cases = {
        {"https://panel.quenda.test:" + t + "/p", &tls, true},
        {"https://quenda.test:" + t + "/p", &tls, true},
        {"https://a.b.quenda.test:" + t + "/p", &tls, true},
        {"https://evilquenda.test:" + t + "/p", &tls, false},
        {"http://panel.quenda.test:" + p + "/p", &plain, false},
    };
    makePanel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Four cases share the TLS peer, so the new request is the one at the old count: after one
        // earlier request, before is 1 and entry 1 is read.
        const size_t before = pageRequests(*c.page).size();
        panel_->setContext(account(c.url));
        panel_->runRequest();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pageRequests(*c.page).size() > before; }, kWait));
        const auto request = pageRequests(*c.page)[before];
        EXPECT_EQ(request.path, "/p");
        EXPECT_EQ(request.cookie, c.cookie ? "ZUKRSID=krsid-1" : "");
        // The load has to finish before the next case gives the same controller another chat.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel_->isUrlDidLoad(); }, kWait));
    }
}

TEST_F(PublicPanelTest, A403RefreshesThePassportOnceAndLoadsAgain) {
    struct Case {
        const char* tag;
        int refusals;
        size_t requests;
        bool loaded;
    };
    // With one refusal the requests are the 403 and the successful repeat. With two, the repeat is
    // refused as well and no third request may follow.
    const std::vector<Case> cases = {
        {"one refusal: refreshed and loaded", 1, 2, true},
        {"a second refusal stays", 2, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        peer::PanelTlsPage page(c.refusals);
        ASSERT_TRUE(page.start());
        quenda::test::TrustedCertificate trust(*page.certificate());
        // The fixture outlives the loop's cases, so the counter is reset by hand.
        refreshes_ = 0;
        makePanel();
        panel_->setContext(account("https://panel.quenda.test:" + std::to_string(page.port()) + "/p"));
        panel_->runRequest();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pageRequests(page).size() >= c.requests; }, kWait));
        if (c.loaded) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel_->isUrlDidLoad(); }, kWait));
        }
        // A refused panel has no load to wait for; the round trip gives a surplus request time to
        // show up before the counts are checked.
        ASSERT_TRUE(quenda::test::pageRoundTrip(static_cast<QWebEngineView*>(panel_->view())->page()));
        EXPECT_EQ(refreshes_, 1);
        EXPECT_EQ(pageRequests(page).size(), c.requests);
        EXPECT_EQ(panel_->isUrlDidLoad(), c.loaded);
        EXPECT_FALSE(panel_->needRetry());
        if (c.loaded) {
            // Loaded: asking again only redraws.
            panel_->runRequest();
            ASSERT_TRUE(quenda::test::pageRoundTrip(static_cast<QWebEngineView*>(panel_->view())->page()));
            EXPECT_EQ(pageRequests(page).size(), c.requests);
            quenda::test::saveScreenshot(panel_->view(), QStringLiteral("service-panel"));
        }
    }
}

TEST_F(PublicPanelTest, OnlyHttpPanelsAreLoadedAndWidthsFollowThePanel) {
    makePanel();
    struct Case {
        std::string url;
        int64_t width;
        int32_t paneWidth;
        bool loads;
    };
    // The pane width depends on there being an address, not on its being loadable: ftp keeps its
    // 500, the empty address gives 0. Port 1 needs no server, since starting a load is enough
    // here.
    const std::vector<Case> cases = {
        {"javascript:alert(1)", 640, 640, false},
        {"file:///etc/passwd", 640, 640, false},
        {"", 640, 0, false},
        {"ftp://quenda.test/p", 500, 500, false},
        {"https://panel.quenda.test:1/p", 500, 500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        panel_->setContext(account(c.url, c.width));
        EXPECT_EQ(panel_->getPubPanelWidth(), c.paneWidth);
        // Compared right after runRequest without running the event loop, so this counts loads
        // begun, not loads finished.
        const int before = panel_->loads();
        panel_->runRequest();
        EXPECT_EQ(panel_->loads() - before, c.loads ? 1 : 0);
    }
    // A chat that is no service account has no panel.
    panel_->setContext(nullptr);
    EXPECT_EQ(panel_->getPubPanelWidth(), 0);
}

}  // namespace
}  // namespace quenda::app
