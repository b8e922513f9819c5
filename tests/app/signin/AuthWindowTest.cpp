/*
 * Exercises the window that authorises a device for an enterprise and the tips view that opens it,
 * loading real web engine pages from local HTTP and TLS servers. The plain tests check static
 * rules: which addresses get the cookies, and how the request address and the device header are
 * built. The fixture tests give the window one Session of callbacks around a shared user, so each
 * test steers it by editing that user or the server's answers. The service address, the cookie
 * domain and the string table are process-wide, so a test sets them before it builds what reads
 * them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <thread>

#include "app/sheets/LoginAuth2Controller.h"
#include "app/signin/UnbindDeviceViewController.h"
#include "model/entity/ZuBMUser.h"
#include "model/session/ZUBMCookieHelper.h"
#include "peer/PeerHttpServer.h"
#include "peer/PeerTlsPage.h"
#include "platform/ui/StringTable.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TrustedCertificate.h"

#include <QApplication>

namespace quenda::app {
namespace {

// The web engine runs as root here and without a GPU.
[[maybe_unused]] const bool kWebEngineFlags = [] {
    // This runs during static initialisation, ahead of the tests, because Chromium takes its flags
    // only once, when the first web engine object starts it.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// Milliseconds, as an upper limit: qWaitFor returns as soon as its condition holds, so the length
// is only paid by a failing test.
constexpr int kWait = 20000;

// Scheme and host must both match. The host may be the domain itself or end in a dot and the
// domain, in any letter case: evilquenda.chat ends in the right letters but lacks the dot, and
// quenda.chat.evil.org has the domain in the wrong place.
TEST(AuthWindowRules, SessionCookiesGoOnlyOverHttpsToTheOperatorsDomain) {
    ZUBMCookieHelper::setWebDomain("quenda.chat");
    const struct {
        const char* url;
        bool gets;
    } cases[] = {
        {"https://quenda.chat/eeauth/authAction", true},
        {"https://eeauth.quenda.chat/x", true},
        {"https://A.QUENDA.CHAT/x", true},
        {"http://eeauth.quenda.chat/x", false},
        {"https://evilquenda.chat/x", false},
        {"https://quenda.chat.evil.org/x", false},
        {"https://127.0.0.1/x", false},
        {"ftp://quenda.chat/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto header = LoginAuth2Controller::cookieHeaderFor(QUrl(c.url), "stoken=s");
        EXPECT_EQ(header.has_value(), c.gets);
        if (header) {
            EXPECT_EQ(*header, "stoken=s");
        }
    }
}

TEST(AuthWindowRules, TheRequestCarriesTheTimeAndTheDevice) {
    // The slash that ends the base is not doubled, and the seconds are written with six decimals.
    // 0.25 is exact in binary, so the expected text has no rounding in it.
    EXPECT_EQ(LoginAuth2Controller::authRequestURL("https://eeauth.quenda.chat/", 1700000000.25),
              QUrl("https://eeauth.quenda.chat/eeauth/authAction?data=1700000000.250000"));
    // The quotes in the device name show that the JSON is escaped: pasted in raw, they would end
    // the string early and the decoding below would give an empty object.
    const QByteArray header = LoginAuth2Controller::zupamHeader("02:42:ac:11:00:02", "desk \"7\"");
    const QJsonObject decoded = QJsonDocument::fromJson(QByteArray::fromBase64(header)).object();
    EXPECT_EQ(decoded.keys(), (QStringList{"device_id", "device_info"}));
    EXPECT_EQ(decoded["device_id"].toString(), "02:42:ac:11:00:02");
    EXPECT_EQ(decoded["device_info"].toString(), "desk \"7\"");
}

class AuthWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(http.start());
        LoginAuth2Controller::setAuthServiceBase(QString::fromStdString(http.url("/")));
        user->setPassportToken("stoken-1");
        user->setPassportKrsid("krsid-1");
        user->setUserName("alice");
        // Any id but 0 will do: with 0 the window does not open, as the last test shows.
        user->setCorp_id(7);
        session.currentUser = [this] { return user; };
        session.zuSign = [] { return std::string("sign-1"); };
        // Stands in for the passport renewal. The token changes before the completion is called,
        // so whatever runs on completion already finds stoken-2.
        session.getLoginPassport = [this](Completion<void> done) {
            ++fetches;
            user->setPassportToken("stoken-2");
            // The passport answers on a core thread.
            std::thread([done = std::move(done)]() mutable { done(nullptr); }).detach();
        };
    }

    peer::PeerHttpServer http;
    std::shared_ptr<ZuBMUser> user = std::make_shared<ZuBMUser>();
    LoginAuth2Controller::Session session;
    int fetches = 0;
};

TEST_F(AuthWindowTest, AFirst403RenewsThePassportOnceAndRetriesOnce) {
    http.setAuthStatuses({403});
    LoginAuth2Controller window(session);
    // The load begins with the construction, not with show(), so the spy is attached before the
    // event loop runs again and cannot miss the first loadFinished.
    QSignalSpy loads(window.webView()->page(), &QWebEnginePage::loadFinished);
    window.show();
    // The first answer is refused, the retry too; the second refusal is left to the page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loads.size() >= 2; }, kWait));
    // Two loads but one fetch: the second 403 neither renews the passport again nor starts a third
    // request.
    EXPECT_EQ(fetches, 1);
    EXPECT_FALSE(window.needRetry());
    const auto requests = http.authRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].path, requests[1].path);  // the time of each request
    for (const auto& request : requests) {
        const auto zupam = request.headers.find("zupam");
        ASSERT_NE(zupam, request.headers.end());
        const QJsonObject device =
            QJsonDocument::fromJson(
                QByteArray::fromBase64(QByteArray::fromStdString(zupam->second)))
                .object();
        EXPECT_EQ(device.keys(), (QStringList{"device_id", "device_info"}));
        // Plain HTTP: the session tokens never leave.
        for (const auto& [name, value] : request.headers) {
            // The bare word matches the cookie's name and both tokens, stoken-1 and stoken-2, in
            // whichever header they might travel.
            EXPECT_EQ(value.find("stoken"), std::string::npos) << name;
        }
    }
}

TEST_F(AuthWindowTest, OverHttpsOnlyTheOperatorsHostGetsTheSessionCookies) {
    peer::PeerTlsPage page;
    ASSERT_TRUE(page.start());
    // The test page's certificate is trusted as the configuration's CA file is.
    quenda::test::TrustedCertificate trust(*page.certificate());
    LoginAuth2Controller::setAuthServiceBase(QString::fromStdString(page.url("/")));
    for (const char* domain : {"localhost", "quenda.chat"}) {
        SCOPED_TRACE(domain);
        // Set before the window exists, since its construction starts the request. The page stays
        // the same in both rounds; only the domain it is compared with changes.
        ZUBMCookieHelper::setWebDomain(domain);
        // The page keeps the requests of both rounds, so the old count is the index of this
        // round's first request.
        const size_t before = page.requests().size();
        LoginAuth2Controller window(session);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.requests().size() > before; }, kWait));
        const auto request = page.requests()[before];
        EXPECT_EQ(request.path, "/eeauth/authAction");
        const auto cookie = request.headers.find("Cookie");
        if (std::string(domain) == "localhost") {
            ASSERT_NE(cookie, request.headers.end());
            EXPECT_EQ(cookie->second, "stoken=stoken-1;ZUKRSID=krsid-1;zusign=sign-1;uname=alice");
        } else {
            // A Cookie header alone is no failure here; only one that carries the session token
            // is.
            EXPECT_TRUE(cookie == request.headers.end() ||
                        cookie->second.find("stoken") == std::string::npos);
        }
    }
    ZUBMCookieHelper::setWebDomain("quenda.chat");
}

TEST_F(AuthWindowTest, TheBindingReportShowsOneButtonAndEndsTheWindow) {
    LoginAuth2Controller window(session);
    window.show();
    // The report comes from another thread, which is joined before the event loop runs again. The
    // handler therefore must not wait for the main thread, or the join would never return; the
    // alert appears later, during the wait.
    std::thread([&window] { window.onAuth2FinishEventHandler(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.successAlert() != nullptr; }, kWait));
    auto* alert = qobject_cast<QMessageBox*>(window.successAlert());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), "loginAuth2Controller_BindSuccess");
    ASSERT_EQ(alert->buttons().size(), 1);
    alert->buttons().front()->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), 1);
}

// The window opens only for a user who is not yet authorised and has an enterprise id. The first
// two clicks each break one of these conditions, the third meets both.
TEST_F(AuthWindowTest, TheTipsNameTheEnterpriseAndOpenTheWindowOnlyWhileUnauthorised) {
    ui::StringTable::main().setString("unbindDeviceViewController_SafeSearch",
                                      "Bind this computer to %@ for the full search");
    int opened = 0;
    UnbindDeviceViewController tips([this] { return user; },
                                    [&] { opened += showBindDeviceWindow(session) ? 1 : 0; });
    tips.unbindDeviceBtn()->setText("before");
    tips.updateView();  // no short name: the title stays
    EXPECT_EQ(tips.unbindDeviceBtn()->text(), "before");
    // A name holding placeholders of its own must come out unchanged, so it may not be scanned
    // again after it has been put in.
    user->setCorpShortName("Acme %1 %@");
    tips.updateView();
    EXPECT_EQ(tips.unbindDeviceBtn()->text(),
              "Bind this computer to Acme %1 %@ for the full search");

    tips.view()->show();
    user->setAuthed(true);
    QTest::mouseClick(tips.unbindDeviceBtn(), Qt::LeftButton);
    user->setAuthed(false);
    user->setCorp_id(0);
    QTest::mouseClick(tips.unbindDeviceBtn(), Qt::LeftButton);
    EXPECT_EQ(opened, 0);
    user->setCorp_id(7);
    QTest::mouseClick(tips.unbindDeviceBtn(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    auto* window = dynamic_cast<LoginAuth2Controller*>(QApplication::activeModalWidget());
    ASSERT_NE(window, nullptr);
    window->close();
    ui::StringTable::main().clear();
}

}  // namespace
}  // namespace quenda::app
