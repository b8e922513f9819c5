// The event web view in the real web engine: events from a page to the owner's block and the
// answer to a named page function, the page's log lines, native calls of page functions, the
// cookie of a load, and what the page may not do (navigate, open windows, take drops).

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/pagekit/WebViewEx.h"
#include "runtime/log/LogHelper.h"
#include "model/session/ZUBMCookieHelper.h"
#include "platform/foundation/MainQueue.h"
#include "peer/PeerTlsPage.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/runtime/LogCapture.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda::app {
namespace {

// Runs WebViewEx in the real web engine and checks the traffic between page and native code in
// both directions. The fixture writes kPage to a temporary folder, loads it, and offers js(),
// raise() and calls() to act on the page and read back what it recorded. Events go from raise() in
// the page through KRHScript.ThrowEvent to the block, and the answer returns through a page
// function into the Promise. The engine works asynchronously, so the tests wait for a visible
// result before they compare. The cookie test stands apart: it uses its own views and a local
// HTTPS server.
const bool kWebEngineFlags = [] {
    // Chromium reads its flags from the environment when the engine starts. Setting them while a
    // namespace-scope constant is initialized puts them in place before a test can create a view.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// In milliseconds, as QTest::qWaitFor takes it. It is an upper limit only: a wait ends as soon as
// its condition holds.
constexpr int kWait = 20000;

// answerFn and twoArgs record what they receive in window.calls, which makes their calls visible
// to the tests. raise() passes exactly argc arguments to ThrowEvent, so leaving one out is tested
// apart from passing null. The settled value is wrapped as {v: r} because JSON.stringify drops an
// undefined member: undefined becomes {}, while null would become {"v":null}.
constexpr const char* kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body><p id="p">event page</p>
<script>
window.calls = [];
window.done = {};
function answerFn(value) { window.calls.push(value); return 'got:' + value; }
function twoArgs(a, b) { window.calls.push([a, b]); return { a: a, b: b }; }
function raise(tag, name, json, callback, argc) {
  var p = argc === 1 ? KRHScript.ThrowEvent(name)
        : argc === 2 ? KRHScript.ThrowEvent(name, json)
        : KRHScript.ThrowEvent(name, json, callback);
  p.then(function (r) { window.done[tag] = JSON.stringify({ v: r }); });
}
</script></body></html>)HTML";

class WebViewExTest : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so the tests may assume a loaded
    // page.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QFile file(dir_.filePath(QStringLiteral("events.html")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kPage);
        file.close();
        // The folder is static state of the class and must be set before loadPage(), which looks
        // up the file name in it.
        WebViewEx::setPagesFolder(dir_.path());
        view_ = std::make_unique<WebViewEx>();
        view_->resize(400, 300);
        view_->show();
        // The spy is connected before the load starts, so the signal can't be missed.
        QSignalSpy loaded(view_->page(), &QWebEnginePage::loadFinished);
        view_->loadPage(QStringLiteral("events.html"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, kWait));
        // The first argument of loadFinished tells whether the load succeeded; the signal also
        // arrives for a failed one.
        ASSERT_TRUE(loaded.front().front().toBool());
    }
    // The view goes first, while the page folder still exists. The static pages folder is then put
    // back, since it would otherwise point to a removed directory for later tests.
    void TearDown() override {
        view_.reset();
        WebViewEx::setPagesFolder(QStringLiteral(":/pages"));
    }

    // Blocks until the script has answered or kWait has passed. Without an answer it records a
    // failure and returns an invalid QVariant, so the caller goes on.
    QVariant js(const QString& script) {
        const auto value = quenda::test::scriptValue(view_->page(), script, kWait);
        EXPECT_TRUE(value) << script.toStdString();
        return value.value_or(QVariant());
    }
    // Raises an event from the page and answers what its Promise settled with: {"v": value},
    // {} for undefined.
    nlohmann::json raise(const std::string& tag, const std::string& args) {
        // dump() turns the tag into a quoted script literal, while args is inserted as raw script
        // text and must be a valid argument list. A tag must be new to the page: window.done keeps
        // old entries, and a repeated tag would return the earlier answer at once.
        js(QString::fromStdString("raise(" + nlohmann::json(tag).dump() + ", " + args + ");"));
        QString answer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Until the Promise settles, the entry is undefined and "|| ''" gives an empty
                // string, which keeps the wait going.
                answer = js(QString::fromStdString("window.done[" + nlohmann::json(tag).dump() +
                                                   "] || ''"))
                             .toString();
                return !answer.isEmpty();
            },
            kWait));
        // With exceptions switched off, text that can't be parsed gives a discarded value, so a
        // timeout shows up as a failed comparison instead of ending the test with an exception.
        return nlohmann::json::parse(answer.toStdString(), nullptr, false);
    }
    // The list travels as JSON text, which keeps numbers, strings and nested arrays apart for the
    // comparison.
    nlohmann::json calls() {
        return nlohmann::json::parse(js(QStringLiteral("JSON.stringify(window.calls)")).toString().toStdString(),
                                     nullptr, false);
    }

    QTemporaryDir dir_;
    std::unique_ptr<WebViewEx> view_;
};

struct Seen {
    std::string name;
    nlohmann::json data;
    nlohmann::json callback;
};

TEST_F(WebViewExTest, AnEventReachesTheBlockAndItsAnswerTheNamedPageFunction) {
    // The block captures both variables by reference, so each case sets its own answer without
    // installing a new block.
    std::vector<Seen> seen;
    std::optional<nlohmann::json> answer;
    view_->setJsCallbackBlock([&](const std::string& name, const nlohmann::json& data,
                                  const nlohmann::json& callback) {
        seen.push_back({name, data, callback});
        return answer;
    });
    struct Case {
        const char* tag;
        // The arguments of raise() after the tag: name, json, callback, count of arguments.
        const char* args;
        std::optional<nlohmann::json> answer;
        nlohmann::json expectedData;
        nlohmann::json expectedCallback;
        nlohmann::json settled;
        nlohmann::json called;  // what answerFn received (null: not called)
    };
    // In every case the block is called and sees the callback exactly as the page gave it, even 5
    // or "alert(1)". The page function runs only if there is an answer and the callback is a plain
    // function name: "answerFn" works, "window.answerFn" does not. Otherwise the Promise settles
    // with undefined. The last case sends quotes, a backslash and a closing script tag, which must
    // arrive as text and not end the script.
    const std::vector<Case> cases = {
        {"string answer", R"js("getMsg", {"a": 1}, "answerFn", 3)js", nlohmann::json("hello"),
         {{"a", 1}}, "answerFn", {{"v", "got:hello"}}, "hello"},
        {"empty callback", R"js("getMsg", "text", "", 3)js", nlohmann::json("hello"), "text", "",
         nlohmann::json::object(), nullptr},
        {"nil answer", R"js("getMsg", 12, "answerFn", 3)js", std::nullopt, 12, "answerFn",
         nlohmann::json::object(), nullptr},
        {"no identifier", R"js("getMsg", [1, 2], "alert(1)", 3)js", nlohmann::json("x"),
         nlohmann::json::array({1, 2}), "alert(1)", nlohmann::json::object(), nullptr},
        {"dotted name", R"js("getMsg", null, "window.answerFn", 3)js", nlohmann::json("x"), nullptr,
         "window.answerFn", nlohmann::json::object(), nullptr},
        {"callback not a string", R"js("getMsg", "t", 5, 3)js", nlohmann::json("x"), "t", 5,
         nlohmann::json::object(), nullptr},
        {"no callback", R"js("getMsg", "t", null, 2)js", nlohmann::json("x"), "t", nullptr,
         nlohmann::json::object(), nullptr},
        {"no data", R"js("getMsg", null, null, 1)js", nlohmann::json("x"), nullptr, nullptr,
         nlohmann::json::object(), nullptr},
        {"unknown function", R"js("getMsg", 1, "noSuchFunction", 3)js", nlohmann::json("x"), 1,
         "noSuchFunction", nlohmann::json::object(), nullptr},
        {"object answer", R"js("getMsg", "</script>", "answerFn", 3)js",
         nlohmann::json("</script><b>'\"\\"), "</script>", "answerFn",
         {{"v", "got:</script><b>'\"\\"}}, "</script><b>'\"\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // Cleared for each case, since the size check below expects exactly one event.
        seen.clear();
        answer = c.answer;
        js(QStringLiteral("window.calls = [];"));
        // raise() returns only after the Promise has settled, so by then the block has run and a
        // page function, if one was due, has been called.
        EXPECT_EQ(raise(c.tag, c.args), c.settled);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].name, "getMsg");
        EXPECT_EQ(seen[0].data, c.expectedData);
        EXPECT_EQ(seen[0].callback, c.expectedCallback);
        const auto received = calls();
        // Null in the table means that answerFn must not have run, which is why no case can expect
        // it to be called with null.
        if (c.called.is_null()) {
            EXPECT_EQ(received, nlohmann::json::array());
        } else {
            EXPECT_EQ(received, nlohmann::json::array({c.called}));
        }
    }
}

TEST_F(WebViewExTest, WithoutABlockAnEventAnswersNothing) {
    // The fixture's view is new for each test, so no block is set here. The Promise still settles,
    // so the page does not wait forever.
    EXPECT_EQ(raise("none", R"js("getMsg", 1, "answerFn", 3)js"), nlohmann::json::object());
    EXPECT_EQ(calls(), nlohmann::json::array());
}

TEST_F(WebViewExTest, JsLogLinesAreCutTo200CharactersAndNeverReachTheBlock) {
    quenda::test::LogCapture log;
    int blockCalls = 0;
    view_->setJsCallbackBlock([&](const std::string&, const nlohmann::json&, const nlohmann::json&) {
        // Returns an answer on purpose: if a JsLog event did reach the block, answerFn would run
        // as well and calls() would show it.
        ++blockCalls;
        return std::optional<nlohmann::json>("x");
    });
    // 250 characters are 50 over the limit, so the cut must be visible in the log.
    const std::string a250(250, 'a');
    EXPECT_EQ(raise("long", "\"JsLog\", " + nlohmann::json(a250).dump() + ", \"answerFn\", 3"),
              nlohmann::json::object());
    EXPECT_EQ(raise("number", R"js("JsLog", 42, "answerFn", 3)js"), nlohmann::json::object());
    EXPECT_EQ(blockCalls, 0);
    EXPECT_EQ(calls(), nlohmann::json::array());
    auto find = [&](const std::string& needle) {
        const auto found = log.linesContaining(needle);
        return found.empty() ? std::string() : found.front();
    };
    // The log line may come later than the settled Promise, so the test waits for the line of the
    // second event before it looks for the first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !find("JsLog: 42").empty(); }, kWait));
    const std::string cut = find("JsLog: a");
    ASSERT_FALSE(cut.empty());
    // The two checks together fix the length: a run of 200 letters is there and a run of 201 is
    // not.
    EXPECT_NE(cut.find("JsLog: " + std::string(200, 'a')), std::string::npos);
    EXPECT_EQ(cut.find(std::string(201, 'a')), std::string::npos);
}

TEST_F(WebViewExTest, NativeCallsOfPageFunctions) {
    struct Case {
        const char* tag;
        std::string name;
        nlohmann::json arguments;
        std::optional<nlohmann::json> answer;
        nlohmann::json calls;
    };
    // Two kinds of empty answer are kept apart. A call that is rejected before it reaches the
    // page, for an empty or non-array argument or a name that is no identifier, answers nullopt. A
    // function missing in the page answers a JSON null. The text "');alert(1);//" must arrive as
    // an ordinary string and not become script.
    const std::vector<Case> cases = {
        {"one argument", "answerFn", nlohmann::json::array({"v"}), nlohmann::json("got:v"),
         nlohmann::json::array({"v"})},
        {"two arguments kept as values", "twoArgs", nlohmann::json::array({"');alert(1);//", 3}),
         nlohmann::json{{"a", "');alert(1);//"}, {"b", 3}},
         nlohmann::json::array({nlohmann::json::array({"');alert(1);//", 3})})},
        {"empty array", "answerFn", nlohmann::json::array(), std::nullopt,
         nlohmann::json::array()},
        {"not an array", "answerFn", nlohmann::json("v"), std::nullopt, nlohmann::json::array()},
        {"no identifier", "answerFn(1);answerFn", nlohmann::json::array({"v"}), std::nullopt,
         nlohmann::json::array()},
        {"missing function", "nothingHere", nlohmann::json::array({"v"}), nlohmann::json(),
         nlohmann::json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        js(QStringLiteral("window.calls = [];"));
        bool answered = false;
        std::optional<nlohmann::json> got;
        // The callback is run for rejected calls too, so a caller can rely on being answered;
        // without that the wait below would time out.
        view_->callWebScriptMethod(c.name, c.arguments, [&](std::optional<nlohmann::json> v) {
            got = std::move(v);
            answered = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kWait));
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(calls(), c.calls);
    }
}

TEST_F(WebViewExTest, ACallFromAnotherThreadIsMadeOnTheGuiThread) {
    js(QStringLiteral("window.calls = [];"));
    std::atomic<bool> onGui{false};
    bool answered = false;
    // join() blocks the GUI thread until the call has returned, so callWebScriptMethod must hand
    // the work over and not wait for the GUI thread; otherwise both would wait for each other.
    std::thread([&] {
        view_->callWebScriptMethod("answerFn", nlohmann::json::array({"bg"}),
                                   [&](std::optional<nlohmann::json> v) {
                                       onGui = MainQueue::isMainThread();
                                       // Becomes true only with a value, so an empty answer ends
                                       // in a timeout.
                                       answered = v.has_value();
                                   });
    }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kWait));
    EXPECT_TRUE(onGui);
    EXPECT_EQ(calls(), nlohmann::json::array({"bg"}));
}

TEST_F(WebViewExTest, LongTextsArriveWholeAndCallsKeepTheirOrder) {
    // Texts beyond a script piece, with multi-byte characters across every piece boundary,
    // characters the page's literal escapes, and one that is exactly a piece long.
    std::string mixed;
    // One repetition is 26 bytes in UTF-8, so the loop stops at 2693 repetitions, or 70018 bytes.
    // It mixes characters of one to four bytes with a quote, a backslash, a line feed, a closing
    // script tag and U+2028.
    while (mixed.size() < 70000)
        mixed += "ab\"\\</script>\u4e2d\xf0\x9f\x98\x80\xe2\x80\xa8\n\xc3\xa9";
    // Each tail plus its padding is 16384 bytes, so all three tails start at the same offset
    // within a 16384-byte stretch. With 16382 leading bytes and a four-byte character, the first
    // one takes bytes 16382 to 16385 and has two bytes on each side of the boundary; the next
    // start at 32766 and 49150.
    auto straddling = [](size_t ascii, const std::string& tail) {
        std::string text(ascii, 'x');
        for (int i = 0; i < 3; ++i)
            text += tail + std::string(16384 - tail.size(), 'y');
        return text;
    };
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"mixed", mixed},
        {"four bytes across the boundary", straddling(16382, "\xf0\x9f\x98\x80")},
        {"three bytes across the boundary", straddling(16383, "\xe4\xb8\xad")},
        {"two bytes across the boundary", straddling(16383, "\xc3\xa9")},
        {"one byte more than a piece", std::string(16385, 'z')},
    };
    for (const auto& [tag, text] : texts) {
        SCOPED_TRACE(tag);
        js(QStringLiteral("window.calls = [];"));
        std::optional<nlohmann::json> got;
        bool answered = false;
        // The short calls around the long one would overtake it if only long texts went through a
        // slower path, so their place in calls() shows that the order is kept.
        view_->callWebScriptMethod("answerFn", nlohmann::json::array({"before"}));
        view_->callWebScriptMethod("answerFn", nlohmann::json::array({text}),
                                   [&](std::optional<nlohmann::json> v) {
                                       got = std::move(v);
                                       answered = true;
                                   });
        view_->callWebScriptMethod("answerFn", nlohmann::json::array({"after"}));
        // These calls are queued while the GUI thread waits in join(), after the three made above,
        // and are therefore expected last.
        std::thread([&] {
            view_->callWebScriptMethod("twoArgs", nlohmann::json::array({text, 7}));
            view_->callWebScriptMethod("answerFn", nlohmann::json::array({"from a thread"}));
        }).join();
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kWait));
        // Only the long call has a callback, so the other four are awaited through the page's own
        // list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return calls().size() == 5; }, kWait));
        // Compared whole, shown short: a long text as its size.
        auto shown = [](nlohmann::json value) {
            // Works on a copy, so the values compared below stay whole. It only keeps a failure
            // message from printing texts of up to 70018 bytes.
            for (auto& element : value) {
                if (element.is_string() && element.get_ref<const std::string&>().size() > 64)
                    element =
                        std::to_string(element.get_ref<const std::string&>().size()) + " bytes";
                else if (element.is_array() && !element.empty() && element[0].is_string())
                    element[0] =
                        std::to_string(element[0].get_ref<const std::string&>().size()) + " bytes";
            }
            return value.dump();
        };
        // EXPECT_TRUE with a size is used because EXPECT_EQ would print both long texts on a
        // failure.
        EXPECT_TRUE(got == nlohmann::json("got:" + text)) << (got ? got->dump().size() : 0);
        const nlohmann::json expected = nlohmann::json::array(
            {"before", text, "after", nlohmann::json::array({text, 7}), "from a thread"});
        const nlohmann::json seen = calls();
        EXPECT_TRUE(seen == expected) << shown(seen) << " instead of " << shown(expected);
    }
    // Nothing of the pieces stays behind in the page.
    EXPECT_EQ(js(QStringLiteral("JSON.stringify(window.__quendaScriptParts)")).toString(),
              QStringLiteral("{}"));
}

TEST_F(WebViewExTest, OneScriptCallsAPageFunctionForEachArgumentListInOrder) {
    js(QStringLiteral("window.calls = [];"));
    // Longer than two pieces of 16384 bytes, so the calls that follow must wait behind a text sent
    // in several pieces.
    const std::string longText(40000, 'q');
    view_->callWebScriptMethod("answerFn", nlohmann::json::array({longText}));
    // Lists that are no array or empty are left out; texts stay values.
    view_->callWebScriptMethodEach(
        "answerFn", nlohmann::json::array(
                        {nlohmann::json::array({"1"}), "not a list", nlohmann::json::array(),
                         nlohmann::json::array({"');alert(2);//"}), nlohmann::json::array({3})}));
    // A name that is no identifier makes no call at all, so it adds nothing to the count below.
    view_->callWebScriptMethodEach("answerFn(1);answerFn",
                                   nlohmann::json::array({nlohmann::json::array({"x"})}));
    view_->callWebScriptMethodEach("twoArgs",
                                   nlohmann::json::array({nlohmann::json::array({"a", 1})}));
    // The five calls are the long text, the three usable lists of the first batch, and twoArgs. As
    // twoArgs comes last, a wrong extra call before it would already be in the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls().size() == 5; }, kWait));
    const nlohmann::json seen = calls();
    EXPECT_EQ(seen[0].get<std::string>().size(), longText.size());
    // The first entry is compared by size only and skipped here, which keeps the long text out of
    // a failure message.
    EXPECT_EQ(nlohmann::json(seen.begin() + 1, seen.end()),
              nlohmann::json::array({"1", "');alert(2);//", 3, nlohmann::json::array({"a", 1})}));
}

TEST_F(WebViewExTest, ThePageNeitherNavigatesNorOpensWindowsNorTakesDrops) {
    // Counted from a starting value, so refusals from before this point do not matter. The link
    // and the new window must each add to it.
    const int before = view_->refusedNavigations();
    js(QStringLiteral("location.href = 'https://example.invalid/';"));
    js(QStringLiteral("window.open('https://example.invalid/other');"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->refusedNavigations() >= before + 2; }, kWait));
    // The original text is still readable, so the refused navigation did not replace or clear the
    // page.
    EXPECT_EQ(js(QStringLiteral("document.getElementById('p').textContent")).toString(),
              QStringLiteral("event page"));

    QMimeData mime;
    // Uses a file that really exists, so the drag is not turned down for a bad path.
    mime.setUrls({QUrl::fromLocalFile(dir_.filePath(QStringLiteral("events.html")))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Sent straight to the widget, as no real drag can be made in a test; the handler's verdict is
    // left in the event's accepted flag.
    QCoreApplication::sendEvent(view_.get(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST(WebViewExCookie, TheCookieGoesOnlyOverHttpsToTheOperatorsDomain) {
    peer::PeerTlsPage page;
    ASSERT_TRUE(page.start());
    // The page's certificate is trusted as the configuration's CA file is.
    quenda::test::TrustedCertificate trust(*page.certificate());
    struct Case {
        const char* domain;
        const char* cookie;
        std::optional<std::string> sent;
    };
    // Every case loads from the same local server, so only the configured domain and the cookie
    // text decide. An empty cookie must send no header at all, not an empty one. The later cases
    // would also show a cookie left over from the first view.
    const std::vector<Case> cases = {
        {"localhost", "ZUKRSID=abc", "ZUKRSID=abc"},
        {"localhost", "", std::nullopt},
        {"quenda.chat", "ZUKRSID=abc", std::nullopt},
        {"host", "ZUKRSID=abc", std::nullopt},  // "localhost" is not below "host"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " / " + c.cookie);
        // The domain is process-wide and has to be set before loadUrl(), which decides about the
        // cookie.
        ZUBMCookieHelper::setWebDomain(c.domain);
        // The server keeps the requests of all cases, so the old count is also the index of the
        // first request made by this case.
        const size_t before = page.requests().size();
        WebViewEx view;
        view.loadUrl(QString::fromStdString(page.url("/panel")), QString::fromUtf8(c.cookie));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.requests().size() > before; }, kWait));
        const auto request = page.requests()[before];
        EXPECT_EQ(request.path, "/panel");
        const auto cookie = request.headers.find("Cookie");
        if (c.sent) {
            ASSERT_NE(cookie, request.headers.end());
            EXPECT_EQ(cookie->second, *c.sent);
        } else {
            EXPECT_EQ(cookie, request.headers.end());
        }
    }
    // Puts the shared domain back, since "host" from the last case would otherwise stay in force
    // for later tests.
    ZUBMCookieHelper::setWebDomain("quenda.chat");
}

}  // namespace
}  // namespace quenda::app
