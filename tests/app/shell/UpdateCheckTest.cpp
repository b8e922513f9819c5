/*
 * Runs the daily version check and the daily portal check against local peers, and verifies which
 * addresses are asked, when an update window appears and what closing it does. The fixture starts
 * a TLS peer and trusts its certificate; a test sets the peer's reply, starts a check and spins
 * the event loop until the completion callback runs. The made window lands in the fixture, which
 * owns it. Days already used and ignored versions persist in AppDefaults, so the order of checks
 * inside a test matters.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include "app/kernel/AppDefaults.h"
#include "app/shell/UpdateCheck.h"
#include "runtime/http/URLRequestOperation.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerCertificate.h"
#include "peer/PeerHttpServer.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/SilentServer.h"

namespace quenda::app {
namespace {

constexpr int kWait = 15000;

// The version service of the peer answers over HTTPS, with a certificate this process trusts;
// the reply is handled on the main thread.
class UpdateCheckTest : public ::testing::Test {
  protected:
    // TLS is chosen before the start, and the certificate is written to disk before its path is
    // given to the HTTP layer. The base URL is read last, from the running service.
    void SetUp() override {
        ASSERT_TRUE(services.useTls());
        ASSERT_TRUE(services.start());
        const std::string ca = (home.path() / "peer-ca.pem").string();
        ASSERT_TRUE(services.certificate()->writePem(ca));
        URLRequestOperation::setExtraCaFile(ca);
        settings.serviceUrl = services.baseUrl();
        settings.salt = "salt-from-configuration";
    }
    void TearDown() override {
        // The window's terminate callback captures the fixture, so the window goes while the
        // fixture's other members still exist.
        window.reset();
        // The extra CA is set through a static call, so it would otherwise outlast the fixture and
        // its home folder.
        URLRequestOperation::setExtraCaFile({});
    }

    // Runs one check for `version` offered by the service; answers the window, if one was made.
    CheckUpdateController* check(const std::string& reply) {
        services.setUpdateReply(reply);
        // Dropping the previous window first makes a null result mean that this check made none.
        // It also ends the life of the pointer an earlier call returned.
        window.reset();
        bool done = false;
        UpdateCheck::checkUpdate(
            settings, "1.0.9", 77,
            [this](std::unique_ptr<CheckUpdateController> made) { window = std::move(made); },
            [this] { ++terminations; }, [&done] { done = true; });
        // Waiting with qWaitFor keeps the main event loop running; a blocking wait would hold up
        // the very reply it waits for.
        EXPECT_TRUE(QTest::qWaitFor([&done] { return done; }, 5000)) << "the check never ended";
        return window.get();
    }
    // Builds the service's JSON by plain concatenation: `version` and `detail` go in unescaped, so
    // the caller must pass text already escaped for JSON. In these tests `force` is 0 for an
    // optional update, 1 for a forced one without the "do not remind" button and 2 for a forced
    // one that has it.
    static std::string offer(const std::string& version, int force,
                             const std::string& detail = "notes") {
        return R"({"error_code":0,"content":{"needupdate":1,"version":")" + version +
               R"(","detail":")" + detail + R"(","url":"http://127.0.0.1/dl","force_update":)" +
               std::to_string(force) + "}}";
    }

    test::ShellHome home;
    peer::PeerAppServices services;
    UpdateCheck::Settings settings;
    std::unique_ptr<CheckUpdateController> window;
    int terminations = 0;
};

TEST_F(UpdateCheckTest, TheRequestCarriesTheVersionAndItsCheckCode) {
    check(R"({"error_code":0,"content":{"needupdate":0}})");
    ASSERT_EQ(services.queries().size(), 1u);
    const auto form = services.queries().front();
    EXPECT_EQ(form.at("version"), "1.0.9");
    // The expected code comes from vcode() itself, so this pins the salt and version that go into
    // it, not its formula.
    EXPECT_EQ(form.at("vcode"), UpdateCheck::vcode("salt-from-configuration", "1.0.9"));
    EXPECT_EQ(form.at("appType"), "enterprise");
    EXPECT_EQ(form.at("uid"), "77");
    EXPECT_EQ(window, nullptr);

    EXPECT_EQ(check(R"({"error_code":7,"error_msg":"busy"})"), nullptr);  // failures: no window
    EXPECT_EQ(check("not json"), nullptr);
}

TEST_F(UpdateCheckTest, OnlyAnHttpsServiceIsAsked) {
    // The same service under other addresses: only HTTPS is asked; plain HTTP (even to this
    // machine) and anything else get no request and no window.
    peer::PeerAppServices plain;
    ASSERT_TRUE(plain.start());
    // A forced offer here would make a window if the plain service were ever asked, while the TLS
    // service offers nothing. A window is therefore wrong in both kinds of case.
    plain.setUpdateReply(offer("9.0.0", 1));
    services.setUpdateReply(R"({"error_code":0,"content":{"needupdate":0}})");
    const std::string port = std::to_string(services.port());
    struct Case {
        std::string url;
        bool asked;
    };
    // The scheme is compared without regard to case, and an address with no scheme or no host is
    // refused as well. The ftp case points at the TLS service's own port, so the scheme alone
    // rules it out.
    const Case cases[] = {
        {services.baseUrl(), true},
        {"HTTPS://127.0.0.1:" + port, true},
        {"https://localhost:" + port, true},
        {plain.baseUrl(), false},
        {"HTTP://127.0.0.1:" + std::to_string(plain.port()), false},
        {"http://localhost:" + std::to_string(plain.port()), false},
        {"//127.0.0.1:" + std::to_string(plain.port()), false},
        {"127.0.0.1:" + std::to_string(plain.port()), false},
        {"https:///query", false},
        {"ftp://127.0.0.1:" + port, false},
    };
    for (const Case& c : cases) {
        // Queries pile up over the loop, so the difference is checked: the three asked cases take
        // the count from 0 to 3.
        const size_t before = services.queries().size();
        window.reset();
        bool done = false;
        UpdateCheck::Settings other = settings;
        other.serviceUrl = c.url;
        UpdateCheck::checkUpdate(
            other, "1.0.9", 77,
            [this](std::unique_ptr<CheckUpdateController> made) { window = std::move(made); },
            [this] { ++terminations; }, [&done] { done = true; });
        // A refused address must still call the completion, or the caller would wait forever.
        ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, 5000)) << c.url;
        EXPECT_EQ(services.queries().size(), before + (c.asked ? 1 : 0)) << c.url;
        EXPECT_EQ(window, nullptr) << c.url;
    }
    EXPECT_TRUE(plain.queries().empty());
    EXPECT_EQ(terminations, 0);
}

TEST_F(UpdateCheckTest, AnOfferIsShownOncePerDayAndAnIgnoredVersionOnlyWhenForced) {
    // Two levels of escaping: the literal puts two backslashes and an n into the JSON, which
    // decodes to one backslash and an n. The window turns that pair into a real line break.
    CheckUpdateController* shown = check(offer("1.0.10", 0, "first\\\\nsecond"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->updateInfo()->toPlainText(), "first\nsecond");
    EXPECT_TRUE(shown->btnNotNotify()->isVisibleTo(shown));

    // Same day, same version: made but not shown.
    shown = check(offer("1.0.10", 0));
    // The callback receives a window even when it stays hidden, so visibility has to be tested,
    // not null.
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->isVisible());

    // "Do not remind" for a newer version; the next day it stays silent, unless forced.
    shown = check(offer("1.0.11", 0));
    // It is still the same day, but 1.0.11 has not been shown yet: the daily limit holds per
    // version.
    ASSERT_TRUE(shown->isVisible());
    shown->btnNotNotify()->click();
    EXPECT_TRUE(UpdateCheck::isVersionIgnored("1.0.11"));
    // An old date lifts the daily limit, so only the ignored version can keep the next window
    // hidden. It is set again before the forced check, so that the result does not depend on what
    // the silent check stored.
    AppDefaults::setString("lastUpdateZuDate", std::string("19991231"));
    EXPECT_FALSE(check(offer("1.0.11", 0))->isVisible());
    AppDefaults::setString("lastUpdateZuDate", std::string("19991231"));
    EXPECT_TRUE(check(offer("1.0.11", 2))->isVisible());
    EXPECT_EQ(terminations, 0);
}

TEST_F(UpdateCheckTest, AForcedUpdateIsModalAndEndsTheApplicationWhenClosed) {
    struct Case {
        int force;
        bool buttons;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}}) {
        // With no day stored, neither round is held back by an earlier showing.
        AppDefaults::setString("lastUpdateZuDate", std::nullopt);
        CheckUpdateController* shown = check(offer("2.0." + std::to_string(c.force), c.force));
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(shown->btnNotNotify()->isVisibleTo(shown), c.buttons);
        EXPECT_EQ(shown->lblTitle()->text(),
                  c.force == 1 ? "checkUpdateController_DetectNewVersionTip"
                               : "checkUpdateController_etectNewVersionIsUpgrade");
        const int before = terminations;
        shown->close();
        EXPECT_EQ(terminations, before + 1);
    }
}

// The exit stops the checks whose service never answers (the version's and the portal's): they
// are cancelled, have ended when the stop returns, and end as a failure (no window, the portal
// not opened). With none running the stop returns at once.
TEST_F(UpdateCheckTest, TheExitStopsTheChecksThatAreStillAsking) {
    EXPECT_TRUE(UpdateCheck::stopRunningChecks(std::chrono::milliseconds(0)));
    test::SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    const std::string address = "https://127.0.0.1:" + std::to_string(silent.port());
    settings.serviceUrl = address;
    bool checked = false;
    UpdateCheck::checkUpdate(
        settings, "1.0.9", 77,
        [this](std::unique_ptr<CheckUpdateController> made) { window = std::move(made); },
        [this] { ++terminations; }, [&checked] { checked = true; });
    std::optional<bool> opened;
    UpdateCheck::checkFamilyPortal(address, "20261216", [&opened](bool o) { opened = o; });
    // Stopping before a connection exists would not exercise the cancelling of a request under
    // way.
    ASSERT_TRUE(silent.waitForConnection(kWait)) << "the checks never reached the service";

    EXPECT_TRUE(UpdateCheck::stopRunningChecks(std::chrono::milliseconds(kWait)))
        << "a check still ran after the stop";
    // The completions may still be queued for the main thread when the stop returns, so the loop
    // must run before they are checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return checked && opened.has_value(); }, kWait));
    EXPECT_EQ(window, nullptr);
    // An empty optional would mean the portal check never answered; false means it answered
    // without opening.
    EXPECT_EQ(opened, std::optional<bool>(false));
    EXPECT_EQ(terminations, 0);
}

TEST(FamilyPortalTest, ThePortalIsAskedOnceADayAndOpenedWhenItAnswers) {
    test::ShellHome home;
    peer::PeerHttpServer http;
    ASSERT_TRUE(http.start());
    auto workspace = std::make_shared<test::RecordingWorkspace>();
    ui::setWorkspace(workspace);
    // Runs one portal check to its end and returns whether it reported the portal as opened.
    auto run = [](const std::string& url, const std::string& day) {
        std::optional<bool> opened;
        UpdateCheck::checkFamilyPortal(url, day, [&opened](bool o) { opened = o; });
        EXPECT_TRUE(QTest::qWaitFor([&opened] { return opened.has_value(); }, 5000))
            << "the portal check never answered";
        return opened.value_or(false);
    };
    EXPECT_TRUE(run(http.url("/status/200"), "20261214"));
    EXPECT_FALSE(run(http.url("/status/200"), "20261214"));  // once a day
    EXPECT_EQ(AppDefaults::stringForKey("lastFamilyDate"), "20261214");
    EXPECT_FALSE(run(http.url("/status/500"), "20261215"));  // unreachable: not opened
    // The day is stored even when the portal fails, so a failure uses up that day's attempt.
    EXPECT_EQ(AppDefaults::stringForKey("lastFamilyDate"), "20261215");
    // Of the three runs only the first opened the portal: the second fell on a used day and the
    // third got a 500.
    EXPECT_EQ(workspace->opened, 1);
    ui::setWorkspace(nullptr);
}

}  // namespace
}  // namespace quenda::app
