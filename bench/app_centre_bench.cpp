// The app centre with 500 apps (offscreen, real web engine): from the page call `getAppList`
// with the list's JSON text until the page has laid the tiles out (a read of the page's height
// after the call); floor: a bare web page given the same JSON in one runJavaScript that parses
// it and puts each name into a block, then the same read. Ratio printed after the report (floor
// time / our time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <nlohmann/json.hpp>

#include "app/chat/panes/AppCenterViewController.h"
#include "app/pagekit/WebViewEx.h"
#include "app/toolkit/AppStrings.h"
#include "bench/BenchPage.h"
#include "bench/BenchRatio.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/ScriptValue.h"

namespace quenda::app {
namespace {

// What the page may take to load, and to answer one call. A run that waits longer stops with
// the reason instead of waiting as long again for each iteration left.
constexpr int kWait = 30000;
constexpr int kApps = 500;

// The list as the public-account manager writes it.
const std::string& listText() {
    static const std::string text = [] {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < kApps; ++i) {
            list.push_back({{"appId", 100000 + i},
                            {"corpId", i % 3 == 0 ? 0 : 35},
                            {"type", 1},
                            {"name", "Application number " + std::to_string(i)},
                            {"order", i},
                            {"path", "null"},
                            {"tip_count", i % 7 == 0 ? 2 : 0}});
        }
        return list.dump();
    }();
    return text;
}

QVariant run(QWebEnginePage* page, const QString& script) {
    return bench::pageCall(page, script, kWait);
}

void BM_AppCentreList500(benchmark::State& state) {
    QWidget host;
    host.resize(900, 640);
    AppCenterViewController centre(ChatSlotDeps{nullptr, nullptr, &host, nullptr});
    centre.view()->resize(900, 640);
    host.show();
    WebViewEx* view = centre.appCenterWebView();
    if (!QTest::qWaitFor(
            [&] {
                return run(view->page(), QStringLiteral("typeof window.getAppList")).toString() ==
                       QStringLiteral("function");
            },
            kWait)) {
        state.SkipWithError("the page did not load");
        return;
    }
    const nlohmann::json arguments = nlohmann::json::array({listText()});
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bool done = false;
        int shown = 0;
        view->callWebScriptMethod("getAppList", arguments, [&](std::optional<nlohmann::json> r) {
            shown = r && r->is_number() ? r->get<int>() : 0;
            done = true;
        });
        if (!bench::waitUntil([&] { return done; }, kWait)) {
            state.SkipWithError("the page did not answer the list");
            break;
        }
        run(view->page(), QStringLiteral("document.body.offsetHeight"));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (shown != kApps) {
            state.SkipWithError("the page did not show every app");
            break;
        }
    }
}
BENCHMARK(BM_AppCentreList500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BarePageList500Floor(benchmark::State& state) {
    QWebEngineView view;
    view.resize(900, 640);
    view.show();
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    view.setHtml(QStringLiteral("<!DOCTYPE html><html><body><div id=\"apps\"></div></body></html>"));
    if (!QTest::qWaitFor([&] { return loaded; }, kWait)) {
        state.SkipWithError("the bare page did not load");
        return;
    }
    const QString script =
        QStringLiteral(
            "(function (text) { var list = JSON.parse(text); var f = document.createDocumentFragment();"
            " list.forEach(function (e) { var d = document.createElement('div');"
            " d.textContent = e.name; f.appendChild(d); });"
            " document.getElementById('apps').replaceChildren(f); return list.length; })(") +
        QString::fromStdString(ui::scriptValue(nlohmann::json(listText()))) + QStringLiteral(")");
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const int shown = run(view.page(), script).toInt();
        run(view.page(), QStringLiteral("document.body.offsetHeight"));
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (shown != kApps) {
            state.SkipWithError("the bare page did not take the list");
            break;
        }
    }
}
BENCHMARK(BM_BarePageList500Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace quenda::app

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    quenda::MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    // The page's calls with long arguments go in pieces through the main queue.
    quenda::ui::installMainQueuePump();
    quenda::app::installAppStrings(QStringLiteral("en"));
    return quenda::bench::runWithRatios(argc, argv,
                                        std::vector<quenda::bench::RatioReporter::Pair>{
                                            {"BM_AppCentreList500", "BM_BarePageList500Floor"}});
}
