// The history pane and window against the test peer, signed in through the real core, in the
// real web engine with our own pages: paging 100 stored messages, the page's events and
// answers, deleting and clearing, the calendar, the configuration, pictures, links, the chat
// list, the searches, what outside values can do to the pages, and screenshots.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QTest>
#include <QWebEnginePage>
#include <atomic>
#include <map>
#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatSession.h"
#include "app/chatpage/ChatRightPanelViewController.h"
#include "app/chatpage/HistoryWindows.h"
#include "app/chatpage/V2ChatPublicAccountPanelViewController.h"
#include "app/pagekit/WebViewEx.h"
#include "app/services/HistoryService.h"
#include "app/toolkit/AppStrings.h"
#include "model/media/MediaSettings.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "model/store/MessageDAO.h"
#include "peer/MessageAnswers.h"
#include "peer/PeerMediaServers.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Workspace.h"
#include <QClipboard>
#include <QGuiApplication>
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using json = nlohmann::json;
using test::kWait;

const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// The desktop as the pages reach it: what was opened.
struct OpenedLinks : ui::IWorkspace {
    std::vector<QUrl> opened;
    std::vector<QString> files;
    bool openURL(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    bool openFile(const QString& path) override {
        files.push_back(path);
        return true;
    }
    bool revealInFileManager(const QString&) override { return true; }
    bool relaunch() override { return false; }
};

struct CountingDelegate : IChatViewDelegate {
    int cleared = 0;
    void focusEditor() override {}
    void clearMessageView() override { ++cleared; }
};

std::vector<uint8_t> historyPng(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// `deadline`: how long the page may take to answer (ms).
QVariant runJs(QWebEnginePage* page, const QString& script, int deadline = kWait) {
    const auto value = quenda::test::scriptValue(page, script, deadline);
    EXPECT_TRUE(value) << script.toStdString();
    return value.value_or(QVariant());
}

class HistoryPeerTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        test::ChatPeerFixture::SetUp();
        ui::setWorkspace(links_);
    }
    void signIn() {
        manager_ = signedIn();
        ASSERT_NE(manager_, nullptr);
        history_ = sessionHistory();
        ASSERT_NE(history_, nullptr);
        manager_->startChat(friendCharacter());
        context_ = manager_->session()->activatedChat();
        ASSERT_NE(context_, nullptr);
    }
    // Stores `count` lines from demo2 and waits until the user's store holds them all.
    std::vector<uint64_t> storeLines(int count, const std::string& prefix = "line ") {
        std::vector<uint64_t> ids;
        for (int i = 0; i < count; ++i) {
            const auto stored = peer::injectPeerMessage(
                wire, test::kFriendUid, test::kDemoUid,
                "<msg><text c=\"" + prefix + std::to_string(i) + "\"/></msg>");
            ids.push_back(static_cast<uint64_t>(stored.s_basemsgid));
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                std::atomic<int> found{-1};
                ZuIMSGetMsgForMsgMgrRequestObject request;
                request.chatType = ZUBMChatType::Person;
                request.chatId = test::kFriendUid;
                request.basemsgid = 0;
                request.direction = 1;
                request.count = count + 10;
                history_->getMsgForMgrView(
                    request, Completion<ZuIMSGetMsgForMsgMgrResult>(
                                 [&found](ZuIMSGetMsgForMsgMgrResult r, ErrorPtr) {
                                     found = static_cast<int>(r.msgArray.size());
                                 }));
                (void)QTest::qWaitFor([&] { return found >= 0; }, kWait);
                return found >= count;
            },
            kWait * 2));
        return ids;
    }
    // `deadline`: how long the pane's first page may take to show (ms), and the page to answer
    // meanwhile.
    void openPane(int deadline = kWait) {
        pane_ = std::make_unique<V2ChatMessageMgrViewController>(
            sessionHistory, Facade::sharedInstance().navigator(), nullptr);
        pane_->setContext(context_);
        pane_->setDelegate(&delegate_);
        pane_->view()->resize(320, 600);
        pane_->view()->show();
        pane_->refrushLastPage();
        page_ = static_cast<WebViewEx*>(pane_->view())->page();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return js("document.querySelectorAll('.row').length", deadline).toInt() > 0; },
            deadline))
            << js("document.getElementById('messages').textContent", deadline).toString().toStdString();
    }
    void TearDown() override {
        pane_.reset();
        window_.reset();
        test::ChatPeerFixture::TearDown();
    }
    QVariant js(const QString& script, int deadline = kWait) { return runJs(page_, script, deadline); }
    // Raises an event from the page with a capturing callback; answers the JSON answers that
    // arrived within the wait for `answers` of them (`deadline` ms, the page's answers too).
    std::vector<json> raise(const std::string& name, const std::string& data, size_t answers = 1,
                            int deadline = kWait) {
        js("window.captured = []; window.capture = function (t) { window.captured.push(t); return 1; };",
           deadline);
        js(QString::fromStdString("KRHScript.ThrowEvent(" + json(name).dump() + ", " + data +
                                  ", 'capture');"),
           deadline);
        std::vector<json> out;
        (void)QTest::qWaitFor(
            [&] {
                const auto list = json::parse(
                    js("JSON.stringify(window.captured)", deadline).toString().toStdString(), nullptr,
                    false);
                out.clear();
                if (list.is_array())
                    for (const auto& t : list)
                        out.push_back(json::parse(t.get<std::string>(), nullptr, false));
                return out.size() >= answers;
            },
            answers == 0 ? 1500 : deadline);
        return out;
    }

    std::shared_ptr<ChatManager> manager_;
    std::shared_ptr<IHistoryService> history_;
    ChatUIContextPtr context_;
    CountingDelegate delegate_;
    std::unique_ptr<V2ChatMessageMgrViewController> pane_;
    std::unique_ptr<MessageManagerWindowController> window_;
    QWebEnginePage* page_ = nullptr;
    std::shared_ptr<OpenedLinks> links_ = std::make_shared<OpenedLinks>();
};

TEST_F(HistoryPeerTest, ThePanePagesAHundredMessagesByForty) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(signIn());
    const auto ids = storeLines(100);
    ASSERT_NO_FATAL_FAILURE(openPane());
    // The newest forty first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.querySelectorAll('.row').length").toInt() == 40; }, kWait));
    EXPECT_EQ(js("document.querySelector('.row .body').textContent").toString(), "line 60");
    EXPECT_EQ(js("document.getElementById('prev').disabled").toBool(), false);
    EXPECT_EQ(js("document.getElementById('next').disabled").toBool(), true);
    js("document.getElementById('prev').click();");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.querySelector('.row .body').textContent").toString() == "line 20"; },
        kWait));
    EXPECT_EQ(js("document.querySelectorAll('.row').length").toInt(), 40);
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_));
    quenda::test::saveScreenshot(pane_->view(), QStringLiteral("history-pane"));

    // The page's codes: any direction or action string is echoed as sent.
    const std::string start = std::to_string(ids[50]);
    struct Case {
        const char* direction;
        const char* action;
        size_t count;
        std::string first;  // the first item's text
    };
    const std::vector<Case> cases = {
        {"forward", "prePage", 40, "line 10"},
        {"backward", "nextPage", 40, "line 51"},
        {"bothSides", "clickCalendar", 40, ""},
        {"sideways", "bogus", 40, "line 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.direction) + "/" + c.action);
        const auto answers = raise("getMsg", json{{"startMsgID", start},
                                                  {"direction", c.direction},
                                                  {"action", c.action},
                                                  {"uuid", "u1"},
                                                  {"word", "ignored"},
                                                  {"chatType", 3},
                                                  {"chatId", "999"}}
                                                 .dump());
        ASSERT_EQ(answers.size(), 1u);
        const json& a = answers[0];
        EXPECT_EQ(a["direction"], c.direction);
        EXPECT_EQ(a["action"], c.action);
        EXPECT_EQ(a["startMsgID"], start);
        EXPECT_EQ(a["uuid"], "u1");
        EXPECT_FALSE(a.contains("word"));
        // The pane's chat is the open chat whatever the page says.
        EXPECT_EQ(a["chatId"], std::to_string(test::kFriendUid));
        EXPECT_EQ(a["chatType"], 2);
        EXPECT_EQ(a["msgArray"].size(), c.count);
        if (!c.first.empty()) {
            EXPECT_NE(a["msgArray"][0]["msgBody"].get<std::string>().find(c.first), std::string::npos);
        }
    }
    // "locateMsg" echoes the word; a start sent as a number asks as the same text.
    const auto located = raise("getMsg", "{startMsgID: '" + start +
                                             "', direction: 'bothSides', action: 'locateMsg', word: 'line 50'}");
    ASSERT_EQ(located.size(), 1u);
    EXPECT_EQ(located[0]["word"], "line 50");
    EXPECT_EQ(located[0]["msgArray"].size(), 40u);
    const auto asText = raise("getMsg", "{startMsgID: '0', direction: 'backward', action: 'locateMsg'}");
    const auto asNumber = raise("getMsg", "{startMsgID: 0, direction: 'backward', action: 'locateMsg'}");
    ASSERT_EQ(asText.size(), 1u);
    ASSERT_EQ(asNumber.size(), 1u);
    EXPECT_EQ(asNumber[0]["word"], "");
    EXPECT_EQ(asNumber[0]["startMsgID"], "0");
    EXPECT_EQ(asNumber[0]["msgArray"], asText[0]["msgArray"]);
    // Without a start, direction or action nothing is asked.
    EXPECT_TRUE(raise("getMsg", "{direction: 'forward', action: 'prePage'}", 0).empty());
}

TEST_F(HistoryPeerTest, DeletingClearingAndTheCalendar) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(signIn());
    const auto ids = storeLines(5);
    ASSERT_NO_FATAL_FAILURE(openPane());
    // An undefined element and an id that is no number are left out.
    const auto deleted = raise(
        "delMsg", "{action: 'delete', msgId: [undefined, '" + std::to_string(ids[1]) +
                      "', '1 OR 1=1'], chatType: 2, chatId: '10002'}");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0]["code"], "ok");
    EXPECT_EQ(deleted[0]["msgId"], json::array({std::to_string(ids[1])}));
    EXPECT_EQ(deleted[0]["delMsgId"], json::array({std::to_string(ids[1])}));
    const auto page = raise("getMsg", "{startMsgID: '0', direction: 'backward', action: 'firstPage'}");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["msgArray"].size(), 4u);

    // The calendar asks for the first month only and answers it alone: once from the store,
    // which holds this month's lines, and once more with the server's days. Both answers are
    // waited for, so that the second does not land among the answers to the clearing below.
    const auto now = static_cast<int64_t>(Date::now().timeIntervalSince1970 * 1000);
    const auto calendar = raise("calendarData", "{months: [" + std::to_string(now) + ", 5000]}", 2);
    ASSERT_EQ(calendar.size(), 2u);
    for (const json& answer : calendar) {
        EXPECT_EQ(answer["months"], json::array({now}));
        EXPECT_EQ(answer["calendar"][0]["month"], now);
        EXPECT_FALSE(answer["calendar"][0]["date"].empty());
    }

    // Clearing answers "ok" and then tells the chat view.
    const auto cleared = raise("clearMsg", "{}");
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0]["code"], "ok");
    EXPECT_EQ(cleared[0]["chatId"], "10002");
    EXPECT_EQ(delegate_.cleared, 1);
    const auto empty = raise("getMsg", "{startMsgID: '0', direction: 'backward', action: 'firstPage'}");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0]["msgArray"].empty());
}

TEST_F(HistoryPeerTest, ConfigurationPicturesLinksAndCopying) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(signIn());
    storeLines(1);
    ASSERT_NO_FATAL_FAILURE(openPane());
    const auto config = raise("getConfig", "null");
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0]["path"]["cface0"], config[0]["path"]["cface1"]);
    EXPECT_FALSE(config[0]["path"]["img"].get<std::string>().empty());
    // Where both sets hold an id, the Bear set's icon is the answer.
    std::map<std::string, std::string> bear;
    for (const auto& e : history_->emotionList(2))
        bear[e.value("id", "")] = e.value("icon", "");
    for (const auto& e : history_->emotionList(1)) {
        const std::string id = e.value("id", "");
        const std::string expected = bear.count(id) ? bear[id] : e.value("icon", "");
        EXPECT_EQ(config[0]["face"].value(id, ""), expected) << id;
    }

    // The walk stops at an element without a type: one download, one answer.
    const auto pictures = raise(
        "getImage", "[{type: 'img', md5: 'AAAABBBBCCCCDDDDEEEEFFFF00001111'}, {md5: 'x'}, "
                    "{type: 'img', md5: 'BBBB'}]");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0], json::array({{{"type", "img"}, {"md5", "AAAABBBBCCCCDDDDEEEEFFFF00001111"}}}));
    EXPECT_EQ(raise("getImage", "[{type: 'img', md5: '../../etc/passwd'}]", 0).size(), 0u);

    // Links: "+" opens as a blank, a link without scheme as http, script and data links
    // never, a mailto link without the fields that would attach a file.
    links_->opened.clear();
    raise("openUrl", "'https%3A%2F%2Fexample.com%2Fa+b'", 0);
    raise("openUrl", "'example.com%2Fx'", 0);
    raise("openUrl", "'javascript%3Aalert(1)'", 0);
    raise("openUrl", "'data%3Atext%2Fhtml%2C%3Cscript%3Ealert(1)%3C%2Fscript%3E'", 0);
    raise("openUrl", "'file%3A%2F%2F%2Fetc%2Fpasswd'", 0);
    raise("openUrl", "'mailto%3Aa%40example.com%3Fcc%3Db%40example.com%26attach%3D%2Fetc%2Fpasswd"
                     "%26%2561ttach%3D%2Fetc%2Fhosts%26subject%3Dhi'", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return links_->opened.size() >= 3; }, kWait));
    ASSERT_TRUE(quenda::test::pageRoundTrip(page_));
    ASSERT_EQ(links_->opened.size(), 3u);
    EXPECT_EQ(links_->opened[0].toEncoded().toStdString(), "https://example.com/a%20b");
    EXPECT_EQ(links_->opened[1].toEncoded().toStdString(), "http://example.com/x");
    EXPECT_EQ(links_->opened[2].toEncoded().toStdString(),
              "mailto:a@example.com?cc=b@example.com&subject=hi");

    // Copying: the text goes to the clipboard; without one it is left alone.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    raise("copyMsg", "{}", 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    raise("copyMsg", "{text: 'copied <b>'}", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == "copied <b>"; }, kWait));
}

// What outside values can do: bodies, names and accounts show as text and run nothing; a
// callback that is no function name is never called.
TEST_F(HistoryPeerTest, OutsideValuesShowAsTextAndRunNothing) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(signIn());
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                            "<msg><text c=\"&lt;img src=x onerror=window.pwned=1&gt;\"/>"
                            "<img md5=\"../../x\" t=\"jpg\" n=\"a\"/>"
                            "<face id=\"1&quot; onerror=&quot;window.pwned=2\" n=\"smile\"/></msg>");
    storeLines(1, "after ");
    ASSERT_NO_FATAL_FAILURE(openPane());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.body.textContent").toString().contains("<img src=x"); }, kWait));
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_));
    EXPECT_TRUE(js("String(window.pwned)").toString() == "undefined");
    EXPECT_EQ(js("document.querySelectorAll('.body img').length").toInt(), 0);
    // A callback that is no function name gets nothing.
    js("window.captured = []; window.capture = function (t) { window.captured.push(t); };");
    js("KRHScript.ThrowEvent('getConfig', null, 'capture(1);window.pwned=3;capture');");
    ASSERT_TRUE(quenda::test::pageRoundTrip(page_));
    EXPECT_EQ(js("window.captured.length").toInt(), 0);
    EXPECT_TRUE(js("String(window.pwned)").toString() == "undefined");
}

TEST_F(HistoryPeerTest, TheWindowLoadsItsPageOnceAndThenPushesTheChat) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(signIn());
    storeLines(3);
    window_ = std::make_unique<MessageManagerWindowController>(
        sessionHistory, Facade::sharedInstance().navigator());
    window_->window()->show();
    auto* web = window_->viewController()->webViewEx();
    page_ = web->page();
    ASSERT_TRUE(QTest::qWaitFor([&] { return web->url().fileName() == "zuMessageManagerPre.html"; }, kWait));
    EXPECT_FALSE(window_->viewController()->isHtmlLoaded());
    // The first search loads the page with the keyword and chat in its query.
    window_->setSearch("a b&c", nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return web->url().fileName() == "zuMessageManager.html"; }, kWait));
    EXPECT_EQ(web->url().query(QUrl::FullyEncoded).toStdString(), "keyword=a%20b%26c&chatId=0&chatType=0");
    // A keyword without a chat starts the search over all chats.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('globalWord').value").toString() == "a b&c"; },
        kWait));
    // The second pushes the chat: no new load, the page selects the chat and shows its lines.
    js("window.loadMark = 1;");
    window_->setSearch("", friendCharacter());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('messages').textContent").toString().contains("line 2"); },
        kWait));
    EXPECT_EQ(js("window.loadMark").toInt(), 1);
    EXPECT_EQ(js("document.getElementById('title').textContent").toString(), "Bee");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('chats').textContent").toString().contains("Bee"); },
        kWait));
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_));
    quenda::test::saveScreenshot(window_->window(), QStringLiteral("history-window"));
}

// A stored line with an emoticon and a picture shows both as loaded pictures in the pane and in
// the window, as the chat page shows them: the picture first fetched from the image server at
// the page's request, then already stored.
class HistoryPicturesTest : public HistoryPeerTest {
  protected:
    void SetUp() override {
        // The built-in emoticon lists as the application's build ships them.
        savedMedia_ = MediaSettings::current();
        MediaSettings settings = savedMedia_;
        settings.resourceFolder = QUENDA_APP_FOLDER "/resources/media";
        ASSERT_TRUE(MediaSettings::setCurrent(settings));
        HistoryPeerTest::SetUp();
    }
    void TearDown() override {
        HistoryPeerTest::TearDown();
        MediaSettings::setCurrent(savedMedia_);
    }
    MediaSettings savedMedia_;
};

TEST_F(HistoryPicturesTest, EmoticonsAndPicturesLoadInThePaneAndTheWindow) {
    installAppStrings(QStringLiteral("en"));
    peer::PeerMediaServers media;
    ASSERT_TRUE(media.start(wire));
    ASSERT_NO_FATAL_FAILURE(signIn());
    const auto faces = history_->emotionList(1);
    ASSERT_FALSE(faces.empty());
    const std::string faceId = faces.front().value("id", "");
    const std::string md5 = media.images().putImage(historyPng(120, 80, QColor(90, 160, 230)));
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                            "<msg><text c=\"look \"/><face id=\"" + faceId +
                                "\" n=\"smile\"/><img md5=\"" + md5 +
                                "\" t=\"png\" n=\"a.png\"/></msg>");
    storeLines(1, "after ");

    struct Case {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"history-pane-pictures", [&] { ASSERT_NO_FATAL_FAILURE(openPane()); }},
        {"history-window-pictures",
         [&] {
             window_ = std::make_unique<MessageManagerWindowController>(
                 sessionHistory, Facade::sharedInstance().navigator());
             window_->window()->show();
             page_ = window_->viewController()->webViewEx()->page();
             window_->setSearch("", friendCharacter());
         }},
    };
    const QString loaded = QStringLiteral(
        "(function(){var i=document.querySelector('.body img.%1');"
        "return !!i && i.complete && i.naturalWidth > 0;})()");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.open());
        ASSERT_TRUE(QTest::qWaitFor([&] { return js(loaded.arg("picture")).toBool(); }, kWait))
            << js("(function(){var i=document.querySelector('.body img.picture');"
                  "return i ? i.getAttribute('src') : 'none';})()")
                   .toString()
                   .toStdString();
        EXPECT_EQ(js("document.querySelector('.body img.picture').naturalWidth").toInt(), 120);
        ASSERT_TRUE(QTest::qWaitFor([&] { return js(loaded.arg("face")).toBool(); }, kWait))
            << js("document.querySelector('.body').innerHTML").toString().toStdString();
        quenda::test::saveScreenshot(window_ ? window_->window() : pane_->view(),
                                     QString::fromLatin1(c.name));
    }
    media.stop();
}

// The right panel with the application's panes: the history pane loads its page at each switch
// to it and shows the open chat.
TEST_F(HistoryPeerTest, TheRightPanelReloadsTheHistoryPaneAtEverySwitch) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(signIn());
    storeLines(4, "panel ");
    ChatRightPanes panes;
    installHistoryWindows(sessionHistory, Facade::sharedInstance().navigator(), panes);
    installPublicAccountPanel(panes);
    QWidget host;
    host.resize(320, 600);
    ChatRightPanelViewController panel(ChatSlotDeps{manager_, nullptr, &host, nullptr}, panes,
                                       [] { return QRect(0, 0, 1000, 700); });
    panel.view()->setGeometry(0, 0, 320, 600);
    panel.setContext(context_);
    panel.setHistoryDelegate(&delegate_);
    host.show();
    auto* pane = dynamic_cast<V2ChatMessageMgrViewController*>(&panel.messageMgrViewController());
    ASSERT_NE(pane, nullptr);
    const int before = pane->pageLoads();
    panel.switchToPanel(1);
    panel.switchToPanel(0);
    panel.switchToPanel(1);
    EXPECT_EQ(pane->pageLoads() - before, 2);
    EXPECT_EQ(panel.panelWidth(), 320);
    page_ = static_cast<WebViewEx*>(pane->view())->page();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('messages').textContent").toString().contains("panel 3"); },
        kWait));
    // The chat's service-account pane: demo2 is no service account, so it has no width.
    panel.switchToPanel(2);
    EXPECT_EQ(panel.panelWidth(), 0);
    panel.switchToPanel(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.getElementById('messages').textContent").toString().contains("panel 3"); },
        kWait));
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_));
    quenda::test::saveScreenshot(&host, QStringLiteral("right-panel"));
}

}  // namespace
}  // namespace quenda::app

namespace quenda::app {
namespace {

// The same, with the peer's cloud-history search in the client's configuration; its answers
// come from the peer's message store.
class HistorySearchTest : public HistoryPeerTest {
  protected:
    std::string adjustConfig(std::string config) override {
        auto c = json::parse(config);
        c["app"]["search_service"] = http.url("/");
        return c.dump();
    }
    void searchSetUp(int64_t days) {
        http.messageSearch().attachStore(peer::peerMessageSearchStore(wire));
        http.messageSearch().setLimits(days, days);
        ASSERT_NO_FATAL_FAILURE(signIn());
        // The allowance as the service gives it now.
        bool asked = false;
        history_->searchLimitTime([&asked] { asked = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, kWait));
        ASSERT_EQ(history_->searchDays(), std::max<int64_t>(days, 0));
    }
    std::string lastMode() {
        auto requests = http.messageSearch().requestsTo("/search/message");
        return requests.empty() ? std::string() : requests.back().param("mode");
    }
    // The history window on the manager's page, whose progress reports go to window.progress.
    void openWindowRecordingProgress() {
        window_ = std::make_unique<MessageManagerWindowController>(
            sessionHistory, Facade::sharedInstance().navigator());
        window_->window()->show();
        page_ = window_->viewController()->webViewEx()->page();
        window_->setSearch("", nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window_->viewController()->webViewEx()->url().fileName() == "zuMessageManager.html"; },
            kWait));
        ASSERT_TRUE(QTest::qWaitFor([&] { return js("document.readyState").toString() == "complete"; }, kWait));
        js("window.progress = []; window.searchGlobalProgress = function (t) { window.progress.push(JSON.parse(t).progress); };");
    }
};

TEST_F(HistorySearchTest, AChatIsSearchedInTheCloudAndLocallyBeyondTheAllowance) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(searchSetUp(7));
    storeLines(3, "apple ");
    ASSERT_NO_FATAL_FAILURE(openPane());
    struct Case {
        const char* tag;
        std::string data;
        const char* uuid;
        bool local;    // "localMsgArray" present
        size_t cloud;  // server items
    };
    const std::vector<Case> cases = {
        {"within the allowance", "{word: 'apple', page: 1, pagesize: 20, days: 7, uuid: 'a1'}", "a1", true, 3},
        {"a later page", "{word: 'apple', page: 2, pagesize: 20, days: 30, uuid: 'a2'}", "a2", false, 0},
        {"beyond the allowance", "{word: 'apple', page: 1, pagesize: 20, days: 30, uuid: 'a3'}", "a3", true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const auto answers = raise("startSearchDetail", c.data);
        ASSERT_EQ(answers.size(), 1u);
        const json& a = answers[0];
        EXPECT_EQ(a["uuid"], c.uuid);
        EXPECT_EQ(a["block"], 0);
        EXPECT_EQ(a.contains("localMsgArray"), c.local);
        if (c.local) {
            // The store's messages are today's: none lies in the days the server does not cover.
            EXPECT_TRUE(a["localMsgArray"].empty());
        }
        EXPECT_EQ(a["msgArray"].size(), c.cloud);
        EXPECT_EQ(lastMode(), "double");
    }
}

// A hit whose text fills the pane's width: the mark of where it was found ("in the cloud") keeps
// a place of its own, clear of the text.
TEST_F(HistorySearchTest, AHitAsWideAsThePaneKeepsItsTextClearOfItsSourceMark) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(searchSetUp(7));
    std::string wide = "apple";
    for (int i = 0; i < 40; ++i)
        wide += " wide";
    storeLines(1, wide + " ");
    ASSERT_NO_FATAL_FAILURE(openPane());
    js("H.searchInChat('apple')");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js("document.querySelectorAll('.row.hit .source').length").toInt() == 1; },
        kWait))
        << js("document.getElementById('messages').textContent").toString().toStdString();
    EXPECT_EQ(js("document.querySelector('.row.hit .source').textContent").toString(),
              QStringLiteral("in the cloud"));
    // The boxes as the page lays them out: the mark's, the text's and the text's lines.
    const auto boxes = json::parse(
        js("(function () { var row = document.querySelector('.row.hit');"
           " function box(r) { return [r.left, r.top, r.right, r.bottom]; }"
           " var range = document.createRange();"
           " range.selectNodeContents(row.querySelector('.body'));"
           " var mark = row.querySelector('.source').getBoundingClientRect();"
           " return JSON.stringify({ mark: box(mark),"
           "   text: box(row.querySelector('.body').getBoundingClientRect()),"
           "   lines: Array.from(range.getClientRects()).map(box),"
           "   pane: document.getElementById('messages').clientWidth }); })()")
            .toString()
            .toStdString());
    ASSERT_TRUE(boxes.is_object());
    const auto overlap = [](const json& a, const json& b) {
        return a[0].get<double>() < b[2].get<double>() && b[0].get<double>() < a[2].get<double>() &&
               a[1].get<double>() < b[3].get<double>() && b[1].get<double>() < a[3].get<double>();
    };
    ASSERT_GT(boxes["lines"].size(), 1u) << "the text does not fill the pane: " << boxes.dump();
    EXPECT_FALSE(overlap(boxes["mark"], boxes["text"])) << boxes.dump();
    for (const auto& line : boxes["lines"])
        EXPECT_FALSE(overlap(boxes["mark"], line)) << boxes.dump();
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_));
    quenda::test::saveScreenshot(pane_->view(), QStringLiteral("history-pane-search-hit"));
}

// A word is found whatever the case of its letters, by the pane and by the history window, in
// the days the server searches and in the store beyond them.
TEST_F(HistorySearchTest, AWordIsFoundInEitherCaseInTheServersDaysAndInTheStore) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(searchSetUp(7));
    storeLines(1, "Lunch at 12? ");
    const auto bodies = [](const json& items) {
        std::string out;
        for (const auto& item : items)
            out += item.value("msgBody", std::string()) + "|";
        return out;
    };
    struct Case {
        const char* tag;
        int64_t allowance;   // days the server searches (0: the store only)
        bool window;         // the history window's search over all chats, else the pane's
        const char* answers; // "msgArray" (the server's) or "localMsgArray" (the store's)
    };
    const Case cases[] = {
        {"the pane, the server's days", 7, false, "msgArray"},
        {"the window, the server's days", 7, true, "msgArray"},
        {"the pane, the store", 0, false, "localMsgArray"},
        {"the window, the store", 0, true, "localMsgArray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        http.messageSearch().setLimits(c.allowance, c.allowance);
        bool asked = false;
        history_->searchLimitTime([&asked] { asked = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked; }, kWait));
        ASSERT_EQ(history_->searchDays(), c.allowance);
        if (c.window) {
            ASSERT_NO_FATAL_FAILURE(openWindowRecordingProgress());
        } else {
            ASSERT_NO_FATAL_FAILURE(openPane());
        }
        for (const char* word : {"lunch", "LUNCH", "Lunch"}) {
            SCOPED_TRACE(word);
            const std::string data = std::string("{word: '") + word +
                                     "', page: 1, pagesize: 20, days: 30, uuid: 'w'}";
            const auto answers = raise(c.window ? "searchGlobal" : "startSearchDetail", data);
            ASSERT_EQ(answers.size(), 1u);
            const json& found = answers[0][c.answers];
            ASSERT_EQ(found.size(), 1u) << answers[0].dump();
            if (!c.window) {
                EXPECT_NE(bodies(found).find("Lunch at 12?"), std::string::npos) << bodies(found);
            }
        }
    }
}

TEST_F(HistorySearchTest, WithoutAnAllowanceTheStoreIsSearchedUpToTheNextMidnight) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(searchSetUp(0));
    storeLines(3, "pear ");
    ASSERT_NO_FATAL_FAILURE(openPane());
    const size_t asked = http.messageSearch().requestsTo("/search/message").size();
    const auto answers =
        raise("startSearchDetail", "{word: 'pear', page: 1, pagesize: 20, days: 30, uuid: 'p1'}");
    ASSERT_EQ(answers.size(), 1u);
    const json& a = answers[0];
    EXPECT_EQ(a["uuid"], "p1");
    EXPECT_TRUE(a["msgArray"].empty());
    ASSERT_EQ(a["localMsgArray"].size(), 3u);
    EXPECT_EQ(a["localMsgArray"][0]["source"], "local");
    EXPECT_EQ(a["localMsgArray"][0]["delete"], 0);
    EXPECT_EQ(a["localMsgArray"][0]["displayName"], "Bee");
    EXPECT_NE(a["localMsgArray"][0]["msgBody"].get<std::string>().find("pear"), std::string::npos);
    // Mode "local": the server is not asked.
    EXPECT_EQ(http.messageSearch().requestsTo("/search/message").size(), asked);
}

// Texts a contact typed that look like notices or nest deeply are found by the local search
// and come back as the texts they are; reading them breaks nothing.
TEST_F(HistorySearchTest, TypedTextsThatLookLikeNoticesOrNestDeeplyAreFoundAsTexts) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(searchSetUp(0));
    auto nested = [](int depth, const std::string& open, const std::string& inner,
                     const std::string& close) {
        std::string text;
        text.reserve(static_cast<size_t>(depth) * (open.size() + close.size()) + inner.size() + 16);
        for (int i = 0; i < depth; ++i)
            text += open;
        text += inner;
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    auto attribute = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                default: out += c;
            }
        }
        return out;
    };
    struct Case {
        const char* tag;
        std::string text;
        bool overTheWire;  // else written to the store as received (too big for one frame)
    };
    const std::vector<Case> cases = {
        {"a notice's look", R"({"comment":"needle"})", true},
        {"JSON 100 000 deep", R"({"comment":)" + nested(100000, "[", R"("needle")", "]") + "}", true},
        {"XML 150 000 deep", nested(150000, "<a>", "needle", "</a>"), false},
    };
    std::map<std::string, std::string> expected;  // base id -> text
    int64_t lastBase = 0;
    for (const Case& c : cases) {
        const std::string body = "<msg><text c=\"" + attribute(c.text) + "\"/></msg>";
        if (c.overTheWire) {
            lastBase = peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid, body).s_basemsgid;
            expected[std::to_string(lastBase)] = c.text;
        }
    }
    auto hits = [this](size_t wanted) {
        return QTest::qWaitFor(
            [&] {
                auto found = std::make_shared<std::atomic<long>>(-1);
                history_->searchMessageCountFromLocal(
                    "needle", {MessageSearchChat{ZUBMChatType::Person, test::kFriendUid}}, 0, 0,
                    [found](const json& report) {
                        *found = static_cast<long>(report.value("data", json::array()).size());
                    });
                (void)QTest::qWaitFor([&] { return *found >= 0; }, kWait);
                return *found >= static_cast<long>(wanted);
            },
            kWait * 2);
    };
    ASSERT_TRUE(hits(expected.size()));
    // The deepest text is stored as the receiving road stores a typed text.
    auto context = CoreAccess::current().login->zuServerManager()->loginUserContext();
    ASSERT_NE(context, nullptr);
    for (const Case& c : cases) {
        if (c.overTheWire)
            continue;
        ZuBMDAOMessage row;
        row.chatType = static_cast<int32_t>(ZUBMChatType::Person);
        row.from = test::kFriendUid;
        row.to = test::kDemoUid;
        row.s_basemsgid = static_cast<uint64_t>(++lastBase);
        row.s_msgid = row.s_basemsgid;
        row.c_basemsgid = row.s_basemsgid;
        row.c_msgid = row.s_basemsgid;
        row.status = 2;
        row.contentType = 1;
        row.messageCTime = Date{static_cast<double>(lastBase >> 20) / 1000.0};
        row.messageBody = "<msg><text c=\"" + attribute(c.text) + "\"/></msg>";
        row.msgText = c.text;
        ASSERT_TRUE(MessageDAO(*context->dbPorch()).addMessage(row).valueOr(false)) << c.tag;
        expected[std::to_string(lastBase)] = c.text;
    }
    ASSERT_TRUE(hits(expected.size()));
    // The pane's page and the search's answer carry the three texts, 1.4 MB: under a loaded
    // machine (a whole test run) each took up to 30 s to arrive, and the page, busy with them,
    // answered no script call meanwhile.
    ASSERT_NO_FATAL_FAILURE(openPane(kWait * 4));
    const auto answers =
        raise("startSearchDetail", "{word: 'needle', page: 1, pagesize: 20, days: 30, uuid: 'n1'}",
              1, kWait * 4);
    ASSERT_EQ(answers.size(), 1u);
    const json& local = answers[0]["localMsgArray"];
    ASSERT_EQ(local.size(), expected.size());
    for (const json& item : local) {
        const std::string id = item.value("sBaseMsgId", std::string());
        ASSERT_EQ(expected.count(id), 1u) << id;
        SCOPED_TRACE(expected[id].substr(0, 40));
        EXPECT_EQ(item["parts"], json::array({json::array({"text", expected[id]})}));
    }
}

TEST_F(HistorySearchTest, TheSearchOverAllChatsReportsProgressPerChat) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(searchSetUp(0));
    // Three chats hold "plum": demo2 and two senders the caches do not know.
    storeLines(2, "plum ");
    for (int64_t other : {10031, 10032})
        peer::injectPeerMessage(wire, other, test::kDemoUid, "<msg><text c=\"plum from afar\"/></msg>");
    // Both senders' lines are in the user's store.
    for (int64_t other : {10031, 10032}) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                auto found = std::make_shared<std::atomic<int>>(-1);
                ZuIMSGetMsgForMsgMgrRequestObject request;
                request.chatType = ZUBMChatType::Person;
                request.chatId = other;
                request.basemsgid = 0;
                request.direction = 1;
                request.count = 10;
                history_->getMsgForMgrView(
                    request, Completion<ZuIMSGetMsgForMsgMgrResult>(
                                 [found](ZuIMSGetMsgForMsgMgrResult r, ErrorPtr) {
                                     *found = static_cast<int>(r.msgArray.size());
                                 }));
                (void)QTest::qWaitFor([&] { return *found >= 0; }, kWait);
                return *found >= 1;
            },
            kWait * 2))
            << other;
    }
    ASSERT_NO_FATAL_FAILURE(openWindowRecordingProgress());
    const auto answers =
        raise("searchGlobal", "{word: 'plum', page: 1, pagesize: 20, days: 30, uuid: 'g1'}");
    ASSERT_EQ(answers.size(), 1u);
    const json& a = answers[0];
    EXPECT_EQ(a["uuid"], "g1");
    const auto progress = json::parse(js("JSON.stringify(window.progress)").toString().toStdString());
    // The counter at each report: 1, 2 and 3 of three chats.
    EXPECT_EQ(progress, json::array({33, 66, 100}));
    // One item: the chat whose person the caches hold.
    ASSERT_EQ(a["localMsgArray"].size(), 1u);
    EXPECT_EQ(a["localMsgArray"][0]["chatKey"], "2|10002");
    EXPECT_EQ(a["localMsgArray"][0]["count"], 2);
    EXPECT_EQ(a["localMsgArray"][0]["displayName"], "Bee");
    // A later page asks the cloud only: no local array and no progress.
    js("window.progress = [];");
    const auto later =
        raise("searchGlobal", "{word: 'plum', page: 2, pagesize: 20, days: 30, uuid: 'g2'}");
    ASSERT_EQ(later.size(), 1u);
    EXPECT_FALSE(later[0].contains("localMsgArray"));
    EXPECT_EQ(js("window.progress.length").toInt(), 0);
    // An empty word asks nothing.
    EXPECT_TRUE(raise("searchGlobal", "{word: '', page: 1, days: 30}", 0).empty());
}

// With more chats than a hundred most reports would repeat the figure before them: each figure
// reaches the page once, rising to 100, and the answer still comes after the last.
TEST_F(HistorySearchTest, TheSearchOverManyChatsSendsEachProgressFigureOnce) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(searchSetUp(0));
    constexpr int kSenders = 250;
    for (int64_t n = 0; n < kSenders; ++n)
        peer::injectPeerMessage(wire, 11000 + n, test::kDemoUid, "<msg><text c=\"quince\"/></msg>");
    // Until the store has a chat for each sender.
    size_t chats = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto counted = std::make_shared<std::atomic<long>>(-1);
            history_->searchAllChatsFromLocal(
                "quince", 0, UINT64_MAX, [counted](size_t n) { *counted = static_cast<long>(n); },
                [](const json&) {});
            (void)QTest::qWaitFor([&] { return *counted >= 0; }, kWait);
            chats = static_cast<size_t>(std::max(0L, counted->load()));
            return chats >= kSenders;
        },
        kWait * 2));
    ASSERT_NO_FATAL_FAILURE(openWindowRecordingProgress());
    const auto answers =
        raise("searchGlobal", "{word: 'quince', page: 1, pagesize: 20, days: 30, uuid: 'q1'}");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["uuid"], "q1");
    const auto progress = json::parse(js("JSON.stringify(window.progress)").toString().toStdString());
    // The figures of the counter at each report, each once.
    json expected = json::array();
    for (size_t counter = 1; counter <= chats; ++counter) {
        const auto figure = static_cast<int64_t>(counter * 100 / chats);
        if (expected.empty() || expected.back() != figure)
            expected.push_back(figure);
    }
    EXPECT_EQ(progress, expected);
    EXPECT_EQ(progress.size(), 101u);
}

TEST_F(HistorySearchTest, AGlobalSearchWithinTheAllowanceAsksTheCloudOnly) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(searchSetUp(7));
    storeLines(2, "fig ");
    ASSERT_NO_FATAL_FAILURE(openWindowRecordingProgress());
    const auto answers =
        raise("searchGlobal", "{word: 'fig', page: 1, pagesize: 20, days: 7, uuid: 'f1'}");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["uuid"], "f1");
    EXPECT_EQ(answers[0]["localMsgArray"], json::array());
    EXPECT_EQ(lastMode(), "global");
    EXPECT_FALSE(answers[0]["msgArray"].empty());
    EXPECT_EQ(json::parse(js("JSON.stringify(window.progress)").toString().toStdString()),
              json::array({100}));
}

// With the search service gone (its server stopped: every request is refused), a search typed
// into the pane and into the history window says that it failed, not that nothing was found.
TEST_F(HistorySearchTest, ASearchThatCannotReachTheServiceSaysItFailed) {
    installAppStrings(QStringLiteral("en"));
    ASSERT_NO_FATAL_FAILURE(searchSetUp(7));
    storeLines(1, "kiwi ");
    http.stop();
    // Types the word into a search field of the page and presses Return, as the user does.
    const auto typeAndSearch = [&](const char* field, const char* word) {
        js(QStringLiteral("(function(){var f=document.getElementById('%1'); f.value='%2';"
                          "f.dispatchEvent(new KeyboardEvent('keydown',{key:'Enter'}));})()")
               .arg(QLatin1String(field), QLatin1String(word)));
    };
    const QString failed = QStringLiteral("The search failed. Please try again later.");
    const auto lineIn = [&](const char* list) {
        return js(QStringLiteral("(function(){var e=document.querySelector('#%1 .empty');"
                                 "return e ? e.className + '|' + e.textContent : '';})()")
                      .arg(QLatin1String(list)))
            .toString();
    };

    ASSERT_NO_FATAL_FAILURE(openPane());
    typeAndSearch("word", "kiwi");
    ASSERT_TRUE(QTest::qWaitFor([&] { return lineIn("messages").endsWith(failed); }, kWait))
        << lineIn("messages").toStdString();
    EXPECT_EQ(lineIn("messages"), QStringLiteral("empty failed|") + failed);
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_));
    quenda::test::saveScreenshot(pane_->view(), QStringLiteral("history-pane-search-failed"));

    ASSERT_NO_FATAL_FAILURE(openWindowRecordingProgress());
    typeAndSearch("globalWord", "kiwi");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lineIn("chats").endsWith(failed); }, kWait))
        << lineIn("chats").toStdString();
    EXPECT_EQ(lineIn("chats"), QStringLiteral("empty failed|") + failed);
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_));
    quenda::test::saveScreenshot(window_->window(), QStringLiteral("history-window-search-failed"));
}

}  // namespace
}  // namespace quenda::app
