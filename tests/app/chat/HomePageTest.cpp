// The home page pane in the real web engine: the page of a local folder loaded with its query
// and reloaded on every update, its two events (a link through the desktop's link rules, the
// window dragged by the page), what the page may read, and the screenshot "home-page".
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <nlohmann/json.hpp>

#include "app/chat/panes/HomePageViewController.h"
#include "app/pagekit/WebViewEx.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chat/WebPaneTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using nlohmann::json;

// Milliseconds: the limit for each single wait and each page script, not for a whole test.
constexpr int kWait = 20000;

// The page probes its own reading rights. An image and a text file lie beside it, and another of
// each lies one folder up. Each request leaves its answer in window.read: the text on success,
// null on an error or an exception, and no key at all while it is pending. That lets a test tell a
// refusal from an answer still to come.
constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { margin: 0; font-family: sans-serif; background: #eef3f9; color: #234; }
header { background: #3d7fd6; color: white; padding: 24px 32px; font-size: 22px; }
.tiles { display: flex; gap: 16px; padding: 24px 32px; }
.tile { background: white; border-radius: 6px; padding: 16px; width: 160px; }
</style></head><body>
<header>Welcome to the company</header>
<div class="tiles"><div class="tile"><img id="inside" src="logo.png" width="32"> News</div>
<div class="tile">Calendar</div><div class="tile">Directory</div></div>
<img id="outside" src="../outside.png" width="1">
<script>
window.read = {};
function readFile(name, file) {
  var x = new XMLHttpRequest();
  x.onload = function () { window.read[name] = x.responseText; };
  x.onerror = function () { window.read[name] = null; };
  try { x.open('GET', file); x.send(); } catch (e) { window.read[name] = null; }
}
readFile('secret', '../secret.txt');
readFile('own', 'own.txt');
</script>
</body></html>)HTML";

// Runs the pane on a temporary folder: home/ holds the page and the files it may read, the folder
// above holds the ones it may not. The pane reaches the test through callbacks: it asks for
// address_ and reports to statistics_, while opened and revealed addresses land in workspace_.
// SetUp returns after the first load, so test bodies start with loads_ at 1 and one statistics
// entry.
class HomePageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("home")));
        write(QStringLiteral("home/customPage.html"), kPage);
        QImage logo(8, 8, QImage::Format_RGB32);
        logo.fill(Qt::darkBlue);
        ASSERT_TRUE(logo.save(dir_.filePath(QStringLiteral("home/logo.png"))));
        // The same picture as logo.png, so the two images differ only in where they lie.
        ASSERT_TRUE(logo.save(dir_.filePath(QStringLiteral("outside.png"))));
        write(QStringLiteral("secret.txt"), "the user's secret");
        write(QStringLiteral("home/own.txt"), "the page's own text");
        // A plain path with a query behind it, not a URL; turning it into a file URL is the pane's
        // work.
        address_ = dir_.filePath(QStringLiteral("home/customPage.html")).toStdString() + "?type=mac";
        workspace_ = std::make_shared<test::AddressWorkspace>();
        ui::setWorkspace(workspace_);

        window_ = std::make_unique<QWidget>();
        window_->resize(720, 420);
        window_->move(100, 100);
        HomePageViewController::Links links;
        // The callbacks hold this and read address_ when they are called, so the pane must not
        // outlive the fixture's members.
        links.homePageUrl = [this] { return address_; };
        links.statistic = [this](const std::string& key, const std::string& detail) {
            statistics_.push_back(key + " " + detail);
        };
        ChatSlotDeps deps;
        deps.parent = window_.get();
        loads_ = 0;
        pane_ = std::make_unique<HomePageViewController>(deps, links);
        // Only successful loads count. A failed one leaves loads_ at 0, and the wait at the end of
        // SetUp then runs out.
        QObject::connect(pane_->homePageWebView(), &QWebEngineView::loadFinished,
                         pane_->homePageWebView(), [this](bool ok) { loads_ += ok ? 1 : 0; });
        pane_->view()->setGeometry(0, 0, 720, 420);
        window_->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return loads_ == 1; }, kWait));
    }
    void TearDown() override {
        // The pane was given window_ as its parent, so it goes before the window; the workspace is
        // taken away once neither can use it.
        pane_.reset();
        window_.reset();
        ui::setWorkspace(nullptr);
    }
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QVariant js(const QString& script) {
        return test::runPageScript(pane_->homePageWebView(), script, kWait);
    }
    // An event as the page raises it, answered once native code has handled it.
    void raise(const QString& name, const QString& data) {
        // The data is pasted in as JavaScript source, so cases pass object literals such as {url:
        // ''} and the name must hold no quote. The flag is reset first; otherwise the true left by
        // an earlier event would end the wait before this one is handled.
        js("window.raised = false; KRHScript.ThrowEvent('" + name + "', " + data +
           ").then(function () { window.raised = true; })");
        EXPECT_TRUE(QTest::qWaitFor([&] { return js("window.raised").toBool(); }, kWait));
    }

    QTemporaryDir dir_;
    std::string address_;
    std::shared_ptr<test::AddressWorkspace> workspace_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<HomePageViewController> pane_;
    std::vector<std::string> statistics_;
    int loads_ = 0;
};

TEST_F(HomePageTest, TheLocalPageLoadsWithItsQueryAndEveryUpdateLoadsItAgain) {
    const QUrl loaded = pane_->loadedUrl();
    EXPECT_TRUE(loaded.isLocalFile());
    EXPECT_EQ(loaded.toLocalFile(), dir_.filePath(QStringLiteral("home/customPage.html")));
    EXPECT_EQ(loaded.query(), QStringLiteral("type=mac"));
    // The record keeps the address as it was supplied, a path with its query, not the file URL
    // made from it.
    EXPECT_EQ(statistics_, std::vector<std::string>{"homepage url=" + address_});
    quenda::test::saveScreenshot(window_.get(), QStringLiteral("home-page"));

    // i is the total number of loads, counting the one in SetUp: the first update must bring it to
    // 2, the second to 3, with one statistics entry for each.
    for (int i = 2; i <= 3; ++i) {
        pane_->updateHomePage();
        ASSERT_TRUE(QTest::qWaitFor([&] { return loads_ == i; }, kWait));
        EXPECT_EQ(statistics_.size(), static_cast<size_t>(i));
        // No way back: the page keeps no list of earlier pages.
        EXPECT_FALSE(pane_->homePageWebView()->page()->history()->canGoBack());
    }
}

TEST_F(HomePageTest, ThePageReadsFilesOfItsOwnFolderOnly) {
    // Waits for the keys, not for their values, since null is a valid answer.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return js("'secret' in window.read && 'own' in window.read").toBool(); }, kWait));
    EXPECT_EQ(js("window.read.own").toString(), QStringLiteral("the page's own text"));
    // The strict comparison matters: undefined would mean that no answer was stored, null that the
    // read failed.
    EXPECT_TRUE(js("window.read.secret === null").toBool())
        << js("window.read.secret").toString().toStdString();
    // naturalWidth is the width in the file, 8, whatever the width attribute says (32 here, 1 for
    // the other image). An image that could not be loaded reports 0.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('inside').naturalWidth").toInt() == 8; }, kWait));
    EXPECT_EQ(js("document.getElementById('outside').naturalWidth").toInt(), 0);
}

TEST_F(HomePageTest, OpenWebFollowsTheLinkRulesAndEmptyAddressesDoNothing) {
    struct Case {
        const char* data;
        QStringList opened;
        QStringList revealed;
        std::vector<std::string> recorded;
    };
    const std::vector<Case> cases = {
        {"{url: 'https://corp.example/news?id=1'}", {"https://corp.example/news?id=1"}, {},
         {"clickHomepage url=https://corp.example/news?id=1"}},
        {"{url: 'corp.example/plain'}", {"http://corp.example/plain"}, {},
         {"clickHomepage url=corp.example/plain"}},
        {"{url: ''}", {}, {}, {}},
        {"{}", {}, {}, {}},
        {"{url: 42}", {}, {}, {}},
        // A local file is shown in the file manager, never opened; a script address goes nowhere.
        {"{url: 'file:///etc/passwd'}", {}, {"/etc/passwd"}, {"clickHomepage url=file:///etc/passwd"}},
        {"{url: 'javascript:alert(1)'}", {}, {}, {"clickHomepage url=javascript:alert(1)"}},
    };
    for (const Case& c : cases) {
        // Needed before the first case too, as loading the page in SetUp has already recorded an
        // entry.
        statistics_.clear();
        workspace_->clear();
        raise(QStringLiteral("openWeb"), QString::fromUtf8(c.data));
        EXPECT_EQ(workspace_->opened(), c.opened) << c.data;
        EXPECT_EQ(workspace_->revealed(), c.revealed) << c.data;
        EXPECT_EQ(statistics_, c.recorded) << c.data;
    }
}

TEST_F(HomePageTest, AMouseMoveDragsTheWindowAndOtherEventsDoNothing) {
    struct Case {
        const char* name;
        const char* data;
        QPoint moved;
    };
    // The window moves by end minus start on each axis. In the second case that is 45 - 50 = -5
    // and 20 - 50 = -30. A missing number counts as 0, so endX 7 alone moves it by 7. The text
    // '12' is read as 12, and 'x' as 0.
    const std::vector<Case> cases = {
        {"mouseMove", "{startX: 10, startY: 10, endX: 30, endY: 40}", {20, 30}},
        {"mouseMove", "{startX: 50, startY: 50, endX: 45, endY: 20}", {-5, -30}},
        {"mouseMove", "{endX: 7}", {7, 0}},
        {"mouseMove", "{startX: 'x', endY: '12'}", {0, 12}},
        {"somethingElse", "{startX: 0, endX: 90}", {0, 0}},
    };
    for (const Case& c : cases) {
        // Moves add up over the cases, so each is measured from where the last one left the
        // window.
        const QPoint before = window_->pos();
        raise(QString::fromUtf8(c.name), QString::fromUtf8(c.data));
        EXPECT_EQ(window_->pos() - before, c.moved) << c.name << " " << c.data;
    }
}

TEST(HomePageAddressTest, LocalPathsBecomeFileUrlsWithTheirQuery) {
    struct Case {
        std::string address;
        QString url;
    };
    // The query stays a query instead of becoming part of the file name. In the second address the
    // space turns into %20 and the angle brackets into %3C and %3E, while the apostrophe stays. An
    // address that is neither a full path nor a full URL gives an empty URL.
    const std::vector<Case> cases = {
        {"/home/u/HomePage/customPage.html?type=mac", "file:///home/u/HomePage/customPage.html?type=mac"},
        {"/a b/it's <x>.html?type=mac", "file:///a%20b/it's%20%3Cx%3E.html?type=mac"},
        {"https://res.example/ZuHomePage.html?type=mac", "https://res.example/ZuHomePage.html?type=mac"},
        {"", ""},
        // The default page of a session without a resource host has no full address.
        {"ZuHomePage.html?type=mac", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HomePageViewController::pageUrl(c.address).toString(QUrl::FullyEncoded), c.url)
            << c.address;
}

}  // namespace
}  // namespace quenda::app
