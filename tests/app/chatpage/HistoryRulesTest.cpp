// The history pages' rules that need no page: the page's codes, ids read from the page, links
// made safe, the local search window in GMT+0800 days, topic portraits and message items.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>

#include "app/chatpage/HistoryBodyParts.h"
#include "app/chatpage/HistoryWindows.h"
#include "app/chatpage/MessageJsController.h"
#include "app/pagekit/WebViewEx.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/runtime/LogCapture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using json = nlohmann::json;

// Tables of inputs and expected results are run through the static rules of MessageJsController
// and through historyBodyParts, with no page involved. Message items are built from hand-made
// people and messages by a controller constructed on a null pointer. The last test instead shows
// real views, where raiseIn throws an event in the page, polls for its answer with runJs and
// parses it as JSON. Two settings outlive a single call: the link host, which is static, and the
// environment variables below, set during static initialization so that they are in place before
// the web engine starts.
const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// A script that gives no value is recorded as a failure but does not stop the test. The caller
// then gets an invalid QVariant, which reads as an empty string or 0, so a check for 0 or "" must
// not rely on this result alone.
QVariant runJs(QWebEnginePage* page, const QString& script) {
    const auto value = quenda::test::scriptValue(page, script, 20000);
    EXPECT_TRUE(value) << script.toStdString();
    return value.value_or(QVariant());
}

// Raises an event in the page and answers the first answer to the callback "capture".
json raiseIn(QWebEnginePage* page, const std::string& name, const std::string& data) {
    // The callback has to exist in the page before the event is thrown, because the event carries
    // only its name. The array is replaced on each call, so an answer to an earlier event cannot
    // be taken for this one.
    runJs(page, "window.captured = []; window.capture = function (t) { window.captured.push(t); };");
    // The name is quoted by dumping it as JSON, but data is pasted in as script source. Callers
    // may therefore pass a JavaScript object literal with bare keys and single quotes, which would
    // not parse as JSON.
    runJs(page, QString::fromStdString("KRHScript.ThrowEvent(" + json(name).dump() + ", " + data +
                                       ", 'capture');"));
    // Answers arrive while qWaitFor runs the event loop, so the page is asked again until the
    // first entry has text. An empty string stands for "not yet", which means an empty answer
    // would look the same as none.
    QString text;
    (void)QTest::qWaitFor(
        [&] {
            text = runJs(page, "window.captured.length ? window.captured[0] : ''").toString();
            return !text.isEmpty();
        },
        20000);
    // Exceptions are switched off for this parse. After a timeout the text is empty and the result
    // is a discarded JSON value, so the comparison in the caller fails instead of an exception
    // leaving here.
    return json::parse(text.toStdString(), nullptr, false);
}

TEST(HistoryRules, DirectionAndActionCodes) {
    // Matching is exact and case matters: "Backward" is not "backward". Whatever is not recognised
    // falls back to 0, the same code as "forward".
    const std::vector<std::pair<std::string, int32_t>> directions = {
        {"forward", 0}, {"backward", 1}, {"bothSides", 2}, {"sideways", 0}, {"", 0}, {"Backward", 0}};
    for (const auto& [text, code] : directions)
        EXPECT_EQ(MessageJsController::directionCode(text), code) << text;
    // Here the fallback 0 is also the code of "lastPage", so an unknown action cannot be told
    // apart from a request for the last page.
    const std::vector<std::pair<std::string, int32_t>> actions = {
        {"firstPage", 3}, {"prePage", 1},  {"nextPage", 2}, {"lastPage", 0},
        {"clickCalendar", 4}, {"locateMsg", 5}, {"somethingElse", 0}, {"", 0}};
    for (const auto& [text, code] : actions)
        EXPECT_EQ(MessageJsController::actionCode(text), code) << text;
}

TEST(HistoryRules, IdsFromThePageAreReadStrictly) {
    // An empty id means that the value must be refused, which keeps a refusal distinct from a
    // valid id of 0.
    struct Case {
        json value;
        std::optional<uint64_t> id;
    };
    // The whole string has to be digits within 64 bits: 18446744073709551615 is the largest value
    // that fits, and one more is refused rather than wrapped to 0. Leading blanks, signs and
    // trailing text are refused too. A JSON number passes when it is whole and not negative, so
    // 1234.0 gives 1234 while 1.5 gives nothing.
    const std::vector<Case> cases = {
        {json("1234"), 1234},
        {json(1234), 1234},
        {json(1234.0), 1234},
        {json("18446744073709551615"), UINT64_MAX},
        {json("18446744073709551616"), std::nullopt},
        {json("12abc"), std::nullopt},
        {json(" 12"), std::nullopt},
        {json("-5"), std::nullopt},
        {json(-5), std::nullopt},
        {json(1.5), std::nullopt},
        {json(""), std::nullopt},
        {json(nullptr), std::nullopt},
        {json::array({1}), std::nullopt},
        {json("1 OR 1=1"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageJsController::idFromPage(c.value), c.id) << c.value.dump();
}

TEST(HistoryRules, LinksAreEscapedWithTheirSeparatorsKept) {
    // The host is static and decides which links lose their fragment, so it has to be set before
    // the cases run.
    MessageJsController::setLinkHost("docs.quenda.chat");
    // Blanks, quotes and angle brackets are escaped while ":", "/", "?", "=" and "#" stay as
    // separators. A lone "%" is kept and does not become "%25". The part from "#" on is cut only
    // when the link's host equals the one set above: the same "#c=77" survives on another host.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://a.example/x y?q=1#top", "https://a.example/x%20y?q=1#top"},
        {"https://a.example/100%", "https://a.example/100%"},
        {"www.example.com/a b", "www.example.com/a%20b"},
        {"https://docs.quenda.chat/d/1#c=77", "https://docs.quenda.chat/d/1"},
        {"https://other.example/d/1#c=77", "https://other.example/d/1#c=77"},
        {"https://a.example/\"<x>", "https://a.example/%22%3Cx%3E"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MessageJsController::processLink(in), out) << in;
    // The setting belongs to the class, not to an object, so the host used here would otherwise
    // carry over into later tests of the same process.
    MessageJsController::setLinkHost("");
}

// A link of the history page that fails to open reaches the log as its scheme, host and
// length only.
TEST(HistoryRules, FailedLinksAreLoggedByHostAndLength) {
    MessageJsController controller(nullptr);
    // The capture has to be in place before the links are opened, since the checks below read the
    // lines it collected.
    quenda::test::LogCapture log;
    for (const char* link : {"javascript%3Aalert(%22secret%22)",
                             "unknown%3A%2F%2Fhost.example%2Fsecret%3Ftoken%3Dsecret"}) {
        SCOPED_TRACE(link);
        controller.onJs_OpenUrl(json(link));
    }
    // At least one line for each of the two links; further lines with the same words do no harm.
    EXPECT_GE(log.linesContaining("Failed to open link").size(), 2u);
    EXPECT_FALSE(log.linesContaining("unknown://host.example/").empty());
    // The captured lines are all searched, not just the failure messages, so the hidden word may
    // not slip out through some other message about the same link.
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(HistoryRules, TheLocalWindowIsCountedInGmtPlus8Days) {
    // 2026-12-15 01:30 at GMT+0800 is 2026-12-14 17:30 UTC; that day's midnight at GMT+0800 is
    // 2026-12-14 16:00 UTC.
    const double now = 1797269400;  // 2026-12-14T17:30:00Z
    // This is 5400 seconds before now, the hour and a half since midnight at GMT+0800. Taking the
    // UTC day instead would start at 2026-12-14T00:00:00Z, 16 hours too early.
    const int64_t midnight = 1797264000;  // 2026-12-14T16:00:00Z
    // Window bounds are seconds times 1000 times 2^20, in other words milliseconds shifted left by
    // 20 bits. The cast comes first so that the product is formed in unsigned 64-bit arithmetic.
    auto base = [](int64_t s) { return uint64_t(s) * 1048576000ULL; };
    struct Case {
        const char* tag;
        int32_t days;
        int32_t serverDays;
        int64_t begin;
        int64_t end;
    };
    // Today counts as one of the days, so 30 days begin 29 midnights back. With serverDays at 0
    // the window runs to the coming midnight. Otherwise it ends where the last serverDays days
    // begin: 30 asked with 7 allowed leaves 29 - 6 = 23 days, and 7 asked with 3 allowed leaves 6
    // - 2 = 4 days.
    const std::vector<Case> cases = {
        {"no permission, 30 days: to the next midnight", 30, 0, midnight - 29 * 86400,
         midnight + 86400},
        {"7 allowed, 30 asked: up to 6 days before", 30, 7, midnight - 29 * 86400,
         midnight - 6 * 86400},
        {"3 allowed, 7 asked", 7, 3, midnight - 6 * 86400, midnight - 2 * 86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const auto [begin, end] = MessageJsController::localSearchWindow(now, c.days, c.serverDays);
        EXPECT_EQ(begin, base(c.begin));
        EXPECT_EQ(end, base(c.end));
    }
    // Just before midnight at GMT+0800 the day is still the earlier one.
    const auto [b, e] = MessageJsController::localSearchWindow(midnight - 1, 1, 0);
    // With one day asked, nothing is subtracted from the start of the current day. One second
    // before midnight that start is still 86400 seconds back, and the end is the midnight about to
    // come.
    EXPECT_EQ(b, base(midnight - 86400));
    EXPECT_EQ(e, base(midnight));
}

TEST(HistoryRules, TopicPortraitsAreNamedByTheLastDigit) {
    // The digit is the id modulo 10, so 1234567 and 57 share one portrait, and 30 shows that 0 is
    // a portrait of its own.
    EXPECT_EQ(MessageJsController::topicPortrait(1234567), "TopicDefaultPortrait_7.tiff");
    EXPECT_EQ(MessageJsController::topicPortrait(57), "TopicDefaultPortrait_7.tiff");
    EXPECT_EQ(MessageJsController::topicPortrait(30), "TopicDefaultPortrait_0.tiff");
}

// Message items: recalled messages and messages without a sender name are left out; a group's
// sender is named as in that group; the account falls back to the name.
TEST(HistoryRules, MessageItemsLeaveOutRecalledAndNamelessMessages) {
    MessageJsController controller(nullptr);
    // Both names are optional, so a person can lack either one; an absent name is not the same as
    // an empty one.
    auto person = [](int64_t uid, std::optional<std::string> nick, std::optional<std::string> user) {
        auto p = std::make_shared<ZuBMPerson>();
        p->setUid(uid);
        p->setType(ZuBMCharacterType::Person);
        p->setNickName(std::move(nick));
        p->setUserName(std::move(user));
        return p;
    };
    // The base id and the cancel flag are the parts that matter to the checks: the first must come
    // back as the item's id, the second must make the message disappear.
    auto message = [](std::shared_ptr<ZuBMPerson> from, uint64_t base, std::string text,
                      bool cancelled) {
        auto m = std::make_shared<ZuBMMessage>();
        m->setS_basemsgid(base);
        m->setAddresser(from);
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = std::move(text);
        m->setContents({content});
        m->setIsCancel(cancelled);
        return m;
    };
    auto alice = person(7, std::string("Alice"), std::string("alice"));
    // Bob has no user name, which forces the fallback for the account, and his nickname holds
    // markup to show that names pass through unescaped.
    auto bob = person(8, std::string("<b>Bob</b>"), std::nullopt);
    // Three messages go in and the cancelled one with id 200 is dropped, so Bob's message moves up
    // to index 1. The 8 is the chat's id, which comes back in the items as chatId.
    const auto items = controller.getJsMsgArrayByMsgArray(
        {message(alice, 100, "hi", false), message(alice, 200, "gone", true),
         message(bob, 300, "</script>", false)},
        ZUBMChatType::Person, 8);
    // A fatal check, because the lines below index into the array and would make no sense with
    // fewer items.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["displayName"], "Alice");
    EXPECT_EQ(items[0]["account"], "alice");
    // Ids are handed over as strings: a JavaScript number is exact only up to 2^53, and these ids
    // are 64 bits wide.
    EXPECT_EQ(items[0]["sBaseMsgId"], "100");
    EXPECT_EQ(items[0]["chatId"], "8");
    EXPECT_EQ(items[0]["chatType"], 2);
    // Only a search for the text, because msgBody holds the content in its stored form; the exact
    // text is compared through the parts built from it.
    EXPECT_NE(items[0]["msgBody"].get<std::string>().find("hi"), std::string::npos);
    EXPECT_EQ(items[0]["parts"], json::array({json::array({"text", "hi"})}));
    EXPECT_EQ(items[1]["displayName"], "<b>Bob</b>");
    EXPECT_EQ(items[1]["parts"], json::array({json::array({"text", "</script>"})}));
    EXPECT_EQ(items[1]["account"], "<b>Bob</b>");
}

// Stored bodies reach the page as parts read here: texts as they are (markup in them stays
// text), names and ids as given (the page checks them), a body that is not well-formed as it is.
// Only a system notice is read as JSON, and only within the reader's nesting bound; elements
// nested any depth are walked without recursion.
TEST(HistoryRules, StoredBodiesBecomePartsForThePage) {
    constexpr auto message = HistoryBody::Message;
    constexpr auto notice = HistoryBody::SystemNotice;
    // 100000 nested arrays go past the nesting bound, so as a notice this must come back as a raw
    // part and not exhaust the stack in the parser.
    const std::string deepJson =
        R"({"comment":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The only text lies beneath 150000 elements. A walk that called itself for each level would
    // risk running out of stack before reaching it.
    std::string deepXml = "<msg><x>";
    for (int i = 0; i < 150000; ++i)
        deepXml += "<a>";
    deepXml += "deep";
    for (int i = 0; i < 150000; ++i)
        deepXml += "</a>";
    deepXml += "</x></msg>";
    // The same depth with a parsererror element at the bottom: the search for that element must
    // reach any depth too, and finding it turns the whole body into one raw part.
    std::string buriedError = "<msg><x>";
    for (int i = 0; i < 150000; ++i)
        buriedError += "<a>";
    buriedError += "<parsererror/>";
    for (int i = 0; i < 150000; ++i)
        buriedError += "</a>";
    buriedError += "</x></msg>";
    struct Case {
        std::string body;
        HistoryBody kind;
        json parts;
    };
    // A share takes title before t, a cloud takes n before name, and an element without the wanted
    // attribute still gives a part with an empty string. Unknown elements give their c attribute
    // or their joined inner text, and vanish when both are missing. A notice uses comment, then
    // text if comment is empty, and a comment that is no string is dumped as JSON. A well-formed
    // message without children gives no parts, which differs from the raw part of a broken one.
    const std::vector<Case> cases = {
        {R"(<msg><text c="hello"/></msg>)", message, json::array({json::array({"text", "hello"})})},
        {R"(<msg><text c="&lt;img src=x onerror=alert(1)&gt;"/></msg>)", message,
         json::array({json::array({"text", "<img src=x onerror=alert(1)>"})})},
        {R"(<msg><text c="a&#10;b"/><face id="3" n="smile"/><img md5="ab12" t="png"/><cface md5="../x"/></msg>)",
         message,
         json::array({json::array({"text", "a\nb"}), json::array({"face", "3", "smile"}),
                      json::array({"img", "ab12"}), json::array({"cface", "../x"})})},
        {R"(<msg><file name="a.txt"/><cloud n="b.pdf" name="c"/><file/></msg>)", message,
         json::array({json::array({"file", "a.txt"}), json::array({"file", "b.pdf"}),
                      json::array({"file", ""})})},
        {R"(<msg><share t="short" title="Title"/><news t="News"/><share/></msg>)", message,
         json::array({json::array({"share", "Title"}), json::array({"share", "News"}),
                      json::array({"share", ""})})},
        {R"(<msg><voice c="[voice]"/><x>in <b>bold</b> and <i><u>under</u></i>.</x><empty/></msg>)",
         message,
         json::array({json::array({"other", "[voice]"}), json::array({"other", "in bold and under."})})},
        {R"(<other><text c="any root"/></other>)", message, json::array({json::array({"text", "any root"})})},
        {R"({"comment":"joined","text":"t"})", notice, json::array({json::array({"sys", "joined"})})},
        {R"({"comment":"","text":"only text"})", notice, json::array({json::array({"sys", "only text"})})},
        {R"({"comment":[1,[2]]})", notice, json::array({json::array({"sys", "[1,[2]]"})})},
        // A message whose body looks like a notice is no notice.
        {R"({"comment":"x"})", message, json::array({json::array({"raw", R"({"comment":"x"})"})})},
        {R"({not json)", notice, json::array({json::array({"raw", "{not json"})})},
        {deepJson, notice, json::array({json::array({"raw", deepJson})})},
        {deepJson, message, json::array({json::array({"raw", deepJson})})},
        {deepXml, message, json::array({json::array({"other", "deep"})})},
        {buriedError, message, json::array({json::array({"raw", buriedError})})},
        {"plain words with the needle", message, json::array({json::array({"raw", "plain words with the needle"})})},
        {R"(<msg><text c="open"></msg>)", message, json::array({json::array({"raw", R"(<msg><text c="open"></msg>)"})})},
        {R"(<msg><parsererror/></msg>)", message, json::array({json::array({"raw", "<msg><parsererror/></msg>"})})},
        {"<msg></msg>", message, json::array()},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters because some of these bodies are hundreds of thousands of
        // characters long.
        SCOPED_TRACE(c.body.substr(0, 80));
        EXPECT_EQ(historyBodyParts(c.body, c.kind), c.parts);
    }
    // Items get their parts beside the body; items without a text body get none.
    json items = json::array({{{"msgBody", "<msg><text c=\"x\"/></msg>"}}, {{"msgBody", 5}}, "odd"});
    // The array is changed in place. A number as msgBody and an element that is no object are both
    // passed over, so mixed input neither throws nor loses entries.
    addHistoryBodyParts(items);
    EXPECT_EQ(items[0]["parts"], json::array({json::array({"text", "x"})}));
    EXPECT_FALSE(items[1].contains("parts"));
    EXPECT_EQ(items[2], "odd");
}

// Signed out (no session history): both searches are refused with 400 and the request's tag.
TEST(HistoryRules, SignedOutSearchesAreRefusedWith400) {
    // The provider returns a null service, which is how the pane sees the signed-out state.
    V2ChatMessageMgrViewController pane([] { return std::shared_ptr<IHistoryService>(); }, nullptr,
                                        nullptr);
    pane.view()->resize(320, 400);
    pane.view()->show();
    auto* page = static_cast<WebViewEx*>(pane.view())->page();
    // The page's own scripts must have run before an event can be thrown; the presence of H is
    // taken as the sign of that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runJs(page, "typeof H").toString() == "object"; }, 20000));
    const json detail = raiseIn(page, "startSearchDetail",
                                "{word: 'w', page: 1, pagesize: 20, days: 30, uuid: 'u7', chatType: 2, chatId: '5'}");
    // The uuid and the word are echoed even in a refusal, so that the page can match the answer to
    // the search it sent.
    EXPECT_EQ(detail["code"], 400);
    EXPECT_EQ(detail["uuid"], "u7");
    EXPECT_EQ(detail["word"], "w");
    // "searchGlobal" is no event of the pane.
    runJs(page, "window.captured = []; KRHScript.ThrowEvent('searchGlobal', {word: 'w', page: 1, uuid: 'g'}, 'capture');");
    // An answer that never comes cannot be waited for. The round trip gives the page and the
    // application time to exchange messages first; without it the count of 0 would prove nothing.
    ASSERT_TRUE(quenda::test::pageRoundTrip(page));
    EXPECT_EQ(runJs(page, "window.captured.length").toInt(), 0);

    MessageManagerWindowController window([] { return std::shared_ptr<IHistoryService>(); }, nullptr);
    window.window()->show();
    window.setSearch("", nullptr);
    auto* web = window.viewController()->webViewEx();
    // The address is checked before H, so that the script is not answered by a document shown
    // before the search page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return web->url().fileName() == "zuMessageManager.html"; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return runJs(web->page(), "typeof H").toString() == "object"; }, 20000));
    const json global = raiseIn(web->page(), "searchGlobal", "{word: 'w', page: 1, days: 3, uuid: 'g9'}");
    // The whole object is compared, so the refusal may hold no keys beyond these three.
    EXPECT_EQ(global, (json{{"code", 400}, {"uuid", "g9"}, {"word", "w"}}));
}

}  // namespace
}  // namespace quenda::app
