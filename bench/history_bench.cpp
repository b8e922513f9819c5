// The history pages against bare store work, on a real encrypted store of 300 chats and 100,000
// messages (prints figures and ratios):
// 1. the history pane's "getMsg" of 40 messages, from the page's asking until the frame that drew
//    them (in the page's clock), against a bare page of the same size and style sheet rendering
//    the same 40 rows from the same JSON until its frame drew them (goal: at most 3 times, p99 at
//    most 100 ms); the store's read of the rows into that JSON is printed beside;
// 2. the local stage of the search over all chats until the page has the answer, against raw
//    SQL LIKE over the same rows (goal: at most 1.5 times, on the store's search index once the
//    indexer caught up, as after a sign-in; the road before it did is printed first), and the
//    longest time the GUI thread was busy at once meanwhile (goal: never over 16 ms).

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/chat/ChatUIContext.h"
#include "app/chatpage/HistoryBodyParts.h"
#include "app/chatpage/HistoryWindows.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/pagekit/WebViewEx.h"
#include "app/services/HistoryService.h"
#include "bench/BenchClock.h"
#include "bench/BenchPage.h"
#include "model/entity/ZuBMPerson.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/MessageManager.h"
#include "model/messaging/MessageSearchIndexer.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDAOMessage.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/ui/MainLoop.h"

using namespace quenda;
using namespace quenda::app;
using nlohmann::json;

namespace {

using quenda::bench::pageCall;
using quenda::bench::percentile;
using quenda::bench::waitUntil;

constexpr int kWait = 120000;
constexpr int64_t kMe = 7001;
constexpr int64_t kFirstChat = 20000;
constexpr int kChats = 300;
constexpr int kMessages = 100000;

std::shared_ptr<ZuBMPerson> person(int64_t uid) {
    auto p = std::make_shared<ZuBMPerson>();
    p->setUid(uid);
    p->setType(ZuBMCharacterType::Person);
    p->setNickName("Chat " + std::to_string(uid));
    p->setUserName("user" + std::to_string(uid));
    return p;
}

// The signed-in user's history over the real message manager; the caches name every chat, no
// cloud search is allowed, so the search over all chats runs its local stage.
class StoreHistory : public CoreHistoryService {
  public:
    using CoreHistoryService::CoreHistoryService;
    std::shared_ptr<ZuBMBaseCharacter> cachedCharacter(const ChatKey& chat) override {
        return person(chat.id());
    }
    bool isLogin() override { return true; }
    double serverTime() override {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    int32_t searchDays() override { return 0; }
    bool searchPermission() override { return false; }
    void searchLimitTime(std::function<void()> done) override {
        if (done)
            done();
    }
    std::shared_ptr<IEventSource> onSearchLimitChange() override { return nullptr; }
    void searchMessageFromCloud(const std::string&, const std::string&, int64_t, int64_t,
                                const std::string&, Completion<SearchAnswer> callback) override {
        callback(std::make_shared<const json>(json{{"code", 0}, {"msgArray", json::array()}}), nullptr);
    }
};

// The bare page's rows: the same elements the pane builds for a text (name, time, check box,
// the body's text parts), from the same JSON, into the same list; it reports by its title when
// the frame that drew them is done, and keeps the span in its clock.
const char* kBareRows = R"JS(
window.__spans = []; window.__pages = 0;
function bareTime(id) {
  var d = new Date(Number(BigInt(id) >> 20n));
  function p(v) { return (v < 10 ? '0' : '') + v; }
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate()) + ' ' +
         p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds());
}
function bareEl(tag, cls, text) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = String(text);
  return e;
}
window.showRows = function (text) {
  var start = performance.now();
  var a = JSON.parse(text);
  var list = document.getElementById('messages');
  list.textContent = '';
  a.msgArray.forEach(function (item) {
    var row = bareEl('div', 'row');
    row.dataset.id = String(item.sBaseMsgId);
    var head = bareEl('div', 'head');
    head.appendChild(bareEl('span', 'name', item.displayName));
    head.appendChild(bareEl('span', 'time', bareTime(item.sBaseMsgId)));
    var check = bareEl('input', 'pick');
    check.type = 'checkbox';
    head.appendChild(check);
    row.appendChild(head);
    var body = bareEl('div', 'body');
    (item.parts || []).forEach(function (part) {
      if (part[0] === 'text') body.appendChild(bareEl('span', 'text', part[1]));
    });
    row.appendChild(body);
    list.appendChild(row);
  });
  list.scrollTop = a.action === 'lastPage' ? list.scrollHeight : 0;
  requestAnimationFrame(function () { setTimeout(function () {
    window.__spans.push(performance.now() - start); ++window.__pages;
    document.title = 'bare ' + window.__pages; }, 0); });
  return 1;
};
0
)JS";

}  // namespace

int main(int argc, char** argv) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    // As main() does: the history page's stored pictures have their scheme before the application.
    app::registerStoredPictureScheme();
    QApplication app(argc, argv);
    ui::installMainQueuePump();

    auto session = std::make_unique<HeadlessMessagingSession>(nullptr, kMe);
    auto manager = std::make_shared<MessageManager>();
    manager->attachMessageService(session->service);

    // The store: 300 chats, 100,000 texts over the last twelve days; every 50th holds "needle".
    const int64_t now = static_cast<int64_t>(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    QElapsedTimer seeding;
    seeding.start();
    for (int c = 0; c < kChats; ++c) {
        const int count = kMessages / kChats + (c < kMessages % kChats ? 1 : 0);
        std::vector<ZuBMDAOMessage> rows;
        rows.reserve(count);
        for (int n = 0; n < count; ++n) {
            ZuBMDAOMessage m;
            m.chatType = 2;
            m.from = n % 2 ? kMe : kFirstChat + c;
            m.to = n % 2 ? kFirstChat + c : kMe;
            const int64_t seconds = now - (count - n) * 3000;
            m.s_basemsgid = static_cast<uint64_t>(seconds * 1000 + c) << 20;
            m.s_msgid2 = static_cast<uint64_t>(n + 1);
            m.c_basemsgid = m.s_basemsgid + 1;
            m.c_msgid = m.s_basemsgid + 1;
            m.status = 2;
            m.messageCTime = Date{static_cast<double>(seconds)};
            m.msgText = "message " + std::to_string(n) + " of chat " + std::to_string(c) +
                        (n % 50 == 0 ? " with the needle in it" : " about other things");
            m.messageBody = "<msg><text c=\"" + *m.msgText + "\"/></msg>";
            rows.push_back(std::move(m));
        }
        if (!MessageDAO(*session->porch).addMessages(rows).ok())
            std::printf("seeding chat %d failed\n", c);
    }
    std::printf("seeded %d messages in %d chats in %.1f s\n", kMessages, kChats, seeding.elapsed() / 1000.0);

    CoreHistoryService::Managers managers;
    managers.messages = manager;
    auto history = std::make_shared<StoreHistory>(managers);
    MessageJsController::HistoryProvider provider = [history] { return history; };

    // 1. getMsg of 40 messages in the history pane.
    {
        auto pane = std::make_unique<V2ChatMessageMgrViewController>(provider, nullptr, nullptr);
        auto context = std::make_shared<ChatUIContext>(person(kFirstChat));
        pane->setContext(context);
        pane->view()->resize(320, 700);
        pane->view()->show();
        pane->refrushLastPage();
        QWebEnginePage* page = static_cast<WebViewEx*>(pane->view())->page();
        if (!QTest::qWaitFor(
                [&] {
                    return pageCall(page,
                                    QStringLiteral("document.querySelectorAll('.row').length"))
                               .toInt() > 0;
                },
                kWait))
            std::printf("the history pane showed no page\n");
        // The span is the page's own, from asking for the page to the frame that drew its rows:
        // the trips that start a run and report its end are no part of it. Where the page's time
        // goes: asked to answered, answered to shown (rows built and placed), shown to drawn.
        pageCall(
            page,
            QStringLiteral(
                "window.__pages = 0; window.__split = []; window.__spans = [];"
                " ['firstPage', 'lastPage'].forEach(function (n) { var ask = H[n];"
                " H[n] = function () { window.__asked = performance.now(); return ask(); }; });"
                " window.__answers = [];"
                " var answer = window.onGetMsg; window.onGetMsg = function (t) {"
                " var at = performance.now(); var r = answer(t); var shown = performance.now();"
                " window.__answers.push(t);"
                " var asked = window.__asked;"
                " requestAnimationFrame(function () { setTimeout(function () {"
                " var drawn = performance.now();"
                " window.__split.push([at - asked, shown - at, drawn - shown]);"
                " window.__spans.push(drawn - asked); ++window.__pages;"
                " document.title = 'page ' + window.__pages + ' ' +"
                " document.querySelectorAll('.row').length; }, 0); }); return r; };"));
        int pages = 0;
        int rows = 0;
        QObject::connect(page, &QWebEnginePage::titleChanged, [&](const QString& title) {
            const QStringList parts = title.split(QLatin1Char(' '));
            if (parts.size() == 3 && parts[0] == QStringLiteral("page")) {
                pages = parts[1].toInt();
                rows = parts[2].toInt();
            }
        });
        for (int run = 0; run < 60; ++run) {
            page->runJavaScript(run % 2 ? QStringLiteral("H.lastPage()") : QStringLiteral("H.firstPage()"));
            if (!waitUntil([&] { return pages >= run + 1; }, kWait))
                std::printf("a page did not come\n");
        }
        std::vector<double> ours;
        for (const QVariant& span : pageCall(page, QStringLiteral("window.__spans")).toList())
            ours.push_back(span.toDouble());
        // The floor: a bare page of the pane's size and style sheet, shown, handed each JSON text
        // the pane was answered with, builds the same rows (name, time, check box, the body's
        // texts) and draws them; timed in its clock from the call to the frame that drew them.
        std::vector<double> bare;
        {
            QWebEngineView bareView;
            bareView.resize(320, 700);
            bareView.show();
            bool loaded = false;
            QObject::connect(bareView.page(), &QWebEnginePage::loadFinished, [&] { loaded = true; });
            bareView.page()->setHtml(
                QStringLiteral("<link rel=\"stylesheet\" href=\"history.css\"><body class=\"pane\">"
                               "<div id=\"messages\"></div></body>"),
                QUrl(QStringLiteral("qrc:/pages/")));
            (void)QTest::qWaitFor([&] { return loaded; }, kWait);
            QWebEnginePage* barePage = bareView.page();
            pageCall(barePage, QString::fromLatin1(kBareRows));
            const QVariantList answers = pageCall(page, QStringLiteral("window.__answers")).toList();
            int barePages = 0;
            QObject::connect(barePage, &QWebEnginePage::titleChanged, [&](const QString& title) {
                if (title.startsWith(QStringLiteral("bare ")))
                    barePages = title.mid(5).toInt();
            });
            for (int run = 0; run < answers.size(); ++run) {
                if (!quenda::bench::settlePage(barePage, kWait))
                    std::printf("the bare page did not draw\n");
                barePage->runJavaScript(
                    QStringLiteral("showRows(%1)")
                        .arg(QString::fromStdString(json(answers[run].toString().toStdString()).dump())));
                if (!waitUntil([&] { return barePages >= run + 1; }, kWait))
                    std::printf("the bare page did not answer\n");
            }
            for (const QVariant& span : pageCall(barePage, QStringLiteral("window.__spans")).toList())
                bare.push_back(span.toDouble());
            const int bareRows =
                pageCall(barePage, QStringLiteral("document.querySelectorAll('.row').length")).toInt();
            if (bareRows != 40)
                std::printf("the bare page shows %d rows\n", bareRows);
        }
        std::vector<double> floor;
        for (int run = 0; run < 60; ++run) {
            QElapsedTimer t;
            t.start();
            auto read = MessageDAO(*session->porch)
                            .getLocalMessageListByChatType(ZUBMChatType::Person, kFirstChat, MessageId(0), 40, run % 2 == 0);
            // The same JSON as the page's answer: the stored body and its parts for each row.
            json items = json::array();
            if (read.ok() && *read) {
                for (const auto& row : **read) {
                    auto from = person(row.from);
                    const std::string body = row.messageBody.value_or(std::string());
                    items.push_back(
                        json{{"displayName", from->displayName().value_or(std::string())},
                             {"msgBody", body},
                             {"parts", historyBodyParts(body, HistoryBody::Message)},
                             {"sBaseMsgId", std::to_string(row.s_basemsgid)},
                             {"account", from->userName().value_or(std::string())},
                             {"chatType", 2},
                             {"chatId", std::to_string(kFirstChat)}});
                }
            }
            const std::string text = json{{"action", run % 2 ? "lastPage" : "firstPage"},
                                          {"startMsgID", run % 2 ? "9223372036854775807" : "0"},
                                          {"direction", run % 2 ? "forward" : "backward"},
                                          {"hasForwardMsg", run % 2 == 0},
                                          {"hasBackwardMsg", run % 2 == 1},
                                          {"msgArray", items},
                                          {"chatType", 2},
                                          {"chatId", std::to_string(kFirstChat)},
                                          {"uuid", "q" + std::to_string(run + 1)}}
                                         .dump();
            floor.push_back(t.nsecsElapsed() / 1e6);
            if (text.size() < 100)
                std::printf("the store read no rows\n");
        }
        // Where the time goes: the manager's answer alone.
        std::vector<double> managerAlone;
        for (int run = 0; run < 20; ++run) {
            QElapsedTimer t;
            t.start();
            std::atomic<bool> done{false};
            manager->getMsgForMgrView({ZUBMChatType::Person, kFirstChat, 0, 40, 1},
                                      Completion<ZuIMSGetMsgForMsgMgrResult>(
                                          [&done](ZuIMSGetMsgForMsgMgrResult, ErrorPtr) { done = true; }));
            while (!done)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            managerAlone.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("  of which the message manager's answer: median %.2f ms\n", percentile(managerAlone, 0.5));
        const QVariant split = pageCall(
            page, QStringLiteral("(function (s) { function m(i) { var v = s.map(function (x) {"
                                 " return x[i]; }).sort(function (a, b) { return a - b; });"
                                 " return v[Math.floor(v.length / 2)]; } return m(0).toFixed(1) +"
                                 " ' ms asked to answered, ' + m(1).toFixed(1) +"
                                 " ' ms answered to shown, ' + m(2).toFixed(1) + ' ms shown to "
                                 "drawn'; })(window.__split)"));
        std::printf("  in the page (medians): %s\n", split.toString().toUtf8().constData());
        std::vector<std::pair<double, int>> slowest;
        for (size_t i = 0; i < ours.size(); ++i)
            slowest.emplace_back(ours[i], static_cast<int>(i));
        std::sort(slowest.rbegin(), slowest.rend());
        std::printf("  slowest runs (ms, run):");
        for (size_t i = 0; i < std::min<size_t>(4, slowest.size()); ++i)
            std::printf(" %.1f #%d", slowest[i].first, slowest[i].second);
        std::printf("\n");
        std::printf("  the store read into the same JSON: median %.2f ms\n", percentile(floor, 0.5));
        std::printf("getMsg of 40 (%d rows shown): ours median %.2f ms p99 %.2f ms, bare page of the same"
                    " rows median %.2f ms p99 %.2f ms, ratio %.2f (goal <= 3, p99 <= 100 ms)\n",
                    rows, percentile(ours, 0.5), percentile(ours, 0.99), percentile(bare, 0.5),
                    percentile(bare, 0.99), percentile(ours, 0.5) / percentile(bare, 0.5));
    }

    // 2. The local stage of the search over all chats.
    {
        MessageManagerWindowController window(provider, nullptr);
        auto* controller = window.viewController();
        window.window()->resize(860, 600);
        window.window()->show();
        controller->setSearch("", nullptr);
        if (!QTest::qWaitFor([&] { return controller->isHtmlLoaded(); }, kWait))
            std::printf("the history window's page did not load\n");
        QWebEnginePage* page = controller->webViewEx()->page();
        if (!QTest::qWaitFor(
                [&] {
                    return pageCall(page,
                                    QStringLiteral(
                                        "location.pathname.indexOf('zuMessageManager.html') >= 0 &&"
                                        " document.readyState === 'complete'"))
                        .toBool();
                },
                kWait))
            std::printf("the history window's page is not the manager's\n");
        QTest::qWait(500);
        pageCall(page, QStringLiteral(
                           "window.__progress = []; window.searchGlobalProgress = function (t) {"
                           " if (!window.__first) window.__first = performance.now();"
                           " window.__progress.push(JSON.parse(t).progress); return 1; };"
                           " window.onBenchDone = function (t) { var a = JSON.parse(t);"
                           " window.__spans.push(performance.now() - window.__first); window.__first = 0;"
                           " document.title = 'done ' + a.uuid + ' ' + (a.localMsgArray || "
                           "[]).length; return 1; }; window.__spans = [];"));
        QString title;
        QElapsedTimer timer;
        double at = 0;
        QObject::connect(page, &QWebEnginePage::titleChanged, [&](const QString& t) {
            if (t.startsWith(QStringLiteral("done "))) {
                title = t;
                at = timer.nsecsElapsed() / 1e6;
            }
        });
        // The GUI thread's longest stretch without running its timer.
        QElapsedTimer beat;
        double longest = 0;
        bool watching = false;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (watching)
                longest = std::max(longest, beat.nsecsElapsed() / 1e6);
            beat.restart();
        });
        // The floor: the same rows found by raw SQL LIKE, table by table.
        std::vector<double> floor;
        const auto tables = MessageDAO(*session->porch).getAllMessageTable();
        const uint64_t begin = static_cast<uint64_t>((now - 30 * 86400) * 1000) << 20;
        const uint64_t end = static_cast<uint64_t>((now + 86400) * 1000) << 20;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer t;
            t.start();
            size_t found = 0;
            (void)session->porch->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
                if (db == nullptr || !tables.ok())
                    return;
                for (const auto& table : *tables) {
                    auto rows = db->executeQuery(
                        "select S_BASEMSGID, MSGTEXT, FROM_CHAR from " + table +
                            " where MSGTEXT like ? escape '\\' and S_BASEMSGID > ? and S_BASEMSGID < ?"
                            " order by S_BASEMSGID desc",
                        {sqlText("%needle%"), sqlInt(static_cast<int64_t>(begin)), sqlInt(static_cast<int64_t>(end))});
                    while (rows && rows->next())
                        ++found;
                }
            });
            floor.push_back(t.nsecsElapsed() / 1e6);
            if (found == 0)
                std::printf("raw SQL found nothing\n");
        }
        // Five searches in the page and five of the store alone, printed for the road they took.
        int searches = 0;
        const auto searchRuns = [&](const char* road, bool judged) {
            std::vector<double> ours;
            longest = 0;
            pageCall(page, QStringLiteral("window.__spans = []"));
            ticker.start();
            for (int run = 0; run < 5; ++run) {
                const std::string uuid = "u" + std::to_string(++searches);
                title.clear();
                QTest::qWait(50);
                beat.restart();
                watching = true;
                timer.start();
                controller->jscallStartSearch(
                    json{{"word", "needle"}, {"page", 1}, {"pagesize", 20}, {"days", 30}, {"uuid", uuid}},
                    json("onBenchDone"));
                if (!waitUntil([&] { return title.startsWith(QString::fromStdString("done " + uuid + " ")); }, kWait))
                    std::printf("the search did not answer\n");
                watching = false;
                ours.push_back(at);
            }
            ticker.stop();
            const QString chats = title.section(QLatin1Char(' '), 2);
            // Where the time goes: the store's search over all chats alone, until its last report.
            std::vector<double> storeAlone;
            for (int run = 0; run < 5; ++run) {
                QElapsedTimer t;
                t.start();
                auto reports = std::make_shared<std::atomic<size_t>>(0);
                auto chatsCounted = std::make_shared<std::atomic<long>>(-1);
                history->searchAllChatsFromLocal(
                    "needle", begin, end, [chatsCounted](size_t n) { *chatsCounted = static_cast<long>(n); },
                    [reports](const json&) { ++*reports; });
                while (*chatsCounted < 0 || *reports < static_cast<size_t>(*chatsCounted))
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                storeAlone.push_back(t.nsecsElapsed() / 1e6);
            }
            std::printf("  %s: of which the store's search over all chats: median %.1f ms; in the"
                        " page, from the first progress report to the answer: %s ms\n",
                        road, percentile(storeAlone, 0.5),
                        pageCall(page, QStringLiteral("window.__spans.map(Math.round).join(',')"))
                            .toString()
                            .toUtf8()
                            .constData());
            const QVariant progress =
                pageCall(page, QStringLiteral("window.__progress.slice(-3).join(',')"));
            std::printf("local stage, %s, over %d chats and %d messages (%s chats found): ours median"
                        " %.1f ms, raw SQL LIKE median %.1f ms, ratio %.2f%s; GUI thread busy at most"
                        " %.1f ms at once (goal <= 16); last progress %s\n",
                        road, kChats, kMessages, chats.toUtf8().constData(), percentile(ours, 0.5),
                        percentile(floor, 0.5), percentile(ours, 0.5) / percentile(floor, 0.5),
                        judged ? " (goal <= 1.5)" : " (no goal: the road before the index caught up)",
                        longest, progress.toString().toUtf8().constData());
            std::fflush(stdout);
        };
        // The store as it is before its index caught up (a new store, or rows stored since),
        // then as a sign-in leaves it: the indexer started and caught up.
        searchRuns("unindexed", false);
        const auto& indexer = session->service->searchIndexer();
        QElapsedTimer indexing;
        indexing.start();
        indexer->start();
        indexer->catchUp();
        if (!indexer->waitUntilIdleForTesting(std::chrono::minutes(10)))
            std::printf("the search index did not catch up\n");
        std::printf("the search index caught up with %lld rows in %.1f s\n",
                    static_cast<long long>(indexer->figures().rows), indexing.elapsed() / 1000.0);
        searchRuns("indexed", true);
    }
    history.reset();
    manager.reset();
    session.reset();
    return 0;
}
