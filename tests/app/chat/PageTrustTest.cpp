// The event web view against HTTPS pages of the local HTTP peer, in the real web engine: a page
// whose certificate the configured CA file vouches for loads; an unknown authority, the trusted
// certificate served for an address it does not name and a server that cannot be reached load
// nothing and show our own line (English and Chinese) instead of the engine's error page;
// screenshots "page-load-failure" and "page-load-failure-zh".
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <memory>
#include <string>

#include "app/pagekit/WebViewEx.h"
#include "app/toolkit/AppStrings.h"
#include "runtime/http/URLRequestOperation.h"
#include "peer/PeerCertificate.h"
#include "peer/PeerHttpServer.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/WebPaneTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

constexpr int kTrustWait = 20000;
constexpr const char* kServed = "<html><body><h1 id=\"served\">served over TLS</h1></body></html>";

class PageTrustTest : public ::testing::Test {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        // The configuration's CA file: the certificate of 127.0.0.1 and "localhost".
        const auto loopback = peer::PeerCertificate::make();
        ASSERT_TRUE(loopback);
        caFile_ = (dir_.path() / "peer-ca.pem").string();
        ASSERT_TRUE(loopback->writePem(caFile_));
        URLRequestOperation::setExtraCaFile(caFile_);
        // The trusted server; the same certificate at an address it does not name; a server
        // with a certificate of its own.
        struct Served {
            peer::PeerHttpServer* server;
            std::shared_ptr<const peer::PeerCertificate> certificate;
            const char* address;
        };
        for (const Served& s : {Served{&trusted_, loopback, "127.0.0.1"},
                                Served{&otherHost_, loopback, "127.0.0.2"},
                                Served{&stranger_, nullptr, "127.0.0.1"}}) {
            ASSERT_TRUE(s.server->useTls(s.certificate));
            ASSERT_TRUE(s.server->start(s.address));
            s.server->setScriptedResponse("page", {200, "text/html", kServed, {}});
        }
        // A port where nothing listens any more.
        peer::PeerHttpServer gone;
        ASSERT_TRUE(gone.start());
        closedPort_ = gone.port();
        gone.stop();
    }
    void TearDown() override {
        URLRequestOperation::setExtraCaFile({});
        installAppStrings(QStringLiteral("en"));
    }

    // A fresh view that loads the address; the page's body text once the load settled.
    QString load(WebViewEx& view, const std::string& url) {
        QSignalSpy finished(&view, &QWebEngineView::loadFinished);
        view.loadUrl(QString::fromStdString(url), QString());
        // A refused page is followed by the load of our line; a page that loaded, by nothing.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !finished.isEmpty() && finished.last().at(0).toBool() &&
                       (view.showsLoadFailure() || view.url().scheme() == QLatin1String("https"));
            },
            kTrustWait))
            << url;
        return test::runPageScript(&view, QStringLiteral("document.body.innerText"), kTrustWait)
            .toString();
    }

    quenda::test::TempDir dir_{"quenda-page-trust"};
    std::string caFile_;
    peer::PeerHttpServer trusted_, otherHost_, stranger_;
    int closedPort_ = 0;
};

TEST_F(PageTrustTest, OnlyAPageTheCoreTrustsLoadsAndEveryOtherShowsOurLine) {
    const std::string closed =
        "https://127.0.0.1:" + std::to_string(closedPort_) + "/scripted/page";
    struct Case {
        const char* name;
        std::string url;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"the configured authority, by address", trusted_.url("/scripted/page"), true},
        {"the configured authority, by name",
         "https://localhost:" + std::to_string(trusted_.port()) + "/scripted/page", true},
        {"an authority nobody configured", stranger_.url("/scripted/page"), false},
        {"a trusted certificate at an address it does not name",
         otherHost_.url("/scripted/page"), false},
        {"nothing listening", closed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebViewEx view;
        view.resize(480, 240);
        view.show();
        const QString text = load(view, c.url);
        if (c.loads) {
            EXPECT_EQ(view.url().toString().toStdString(), c.url);
            EXPECT_EQ(text.trimmed().toStdString(), "served over TLS");
        } else {
            EXPECT_TRUE(view.showsLoadFailure());
            EXPECT_EQ(text.trimmed().toStdString(), "The page could not be loaded.");
            EXPECT_FALSE(text.contains(QStringLiteral("ERR_"))) << text.toStdString();
        }
    }
    EXPECT_EQ(trusted_.scriptedRequests().size(), 2u);
    EXPECT_TRUE(stranger_.scriptedRequests().empty());
    EXPECT_TRUE(otherHost_.scriptedRequests().empty());
}

TEST_F(PageTrustTest, TheLineFollowsTheInterfaceLanguage) {
    struct Case {
        const char* language;
        const char* line;
        const char* shot;
    };
    const Case cases[] = {
        {"en", "The page could not be loaded.", "page-load-failure"},
        {"zh_CN", "页面无法加载。", "page-load-failure-zh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        installAppStrings(QString::fromLatin1(c.language));
        WebViewEx view;
        view.resize(480, 240);
        view.show();
        const QString text = load(view, stranger_.url("/scripted/page"));
        EXPECT_EQ(text.trimmed().toStdString(), c.line);
        quenda::test::saveScreenshot(&view, QString::fromLatin1(c.shot));
    }
}

}  // namespace
}  // namespace quenda::app
