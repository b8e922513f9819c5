// The compose area's picker and paste against their floors (offscreen, real web engine):
//  - opening the emoticon picker again with 178 custom emoticons, from the click until the page
//    has run the refreshed custom section; floor: the page's first load with the same store
//    (a new picker each time), until its sets are in;
//  - pasting 1 MB of HTML into the compose editor until inserted; floor: QTextDocument::setHtml
//    of the same data.
// Ratios are printed after the report (floor time / our time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QWebEnginePage>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/chat/compose/EditorPasteDrop.h"
#include "app/chat/emotion/ChatEmotionWindow.h"
#include "app/chat/emotion/ComposeEmotions.h"
#include "app/kernel/CustomEmoticons.h"
#include "app/pagekit/WebViewEx.h"
#include "app/toolkit/AppStrings.h"
#include "bench/BenchPage.h"
#include "bench/BenchRatio.h"
#include "model/media/ZuBMEmontionManager.h"
#include "platform/foundation/MainQueue.h"

namespace quenda::app {
namespace {

// QTest::qWaitFor takes this as milliseconds, so a page gets up to 30 seconds to load.
constexpr int kWait = 30000;

// Made on first use. store() calls this while its own static is still being built, so the folder
// is finished first and, as statics go in reverse order, is removed only after the store is
// released.
QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// The store of a user with 178 custom emoticons (small PNG pictures).
std::shared_ptr<ZuBMEmontionManager> store() {
    // Built once per process and shared by both picker benchmarks, so reopening and first load
    // work on the same emoticons.
    static std::shared_ptr<ZuBMEmontionManager> made = [] {
        ZuBMEmontionManager::Dependencies deps;
        deps.userId = 4242;
        deps.customFolder = folder().filePath(QStringLiteral("emotions")).toStdString();
        deps.oldFolder = folder().filePath(QStringLiteral("old")).toStdString();
        auto manager = std::make_shared<ZuBMEmontionManager>(deps);
        // The end depends on the manager's count, not on i: a picture that doesn't raise the count
        // is followed by another with a new name and colour. The colours differ because i * 7919
        // shifts the value, from 0x102030 for i = 0 to 0x103F1F for i = 1.
        for (int i = 0; manager->emtionsCount() < 178; ++i) {
            QImage image(24, 24, QImage::Format_RGB32);
            image.fill(QColor::fromRgb(static_cast<QRgb>(0x102030 + i * 7919)));
            const QString path = folder().filePath(QStringLiteral("p%1.png").arg(i));
            image.save(path);
            manager->addToCustonEmotions(path.toStdString(), nullptr);
        }
        return manager;
    }();
    return made;
}

// Waits until every script sent to the page so far has run.
void drain(ChatEmotionView* view) {
    // The script's value doesn't matter. Its answer can come only after the scripts queued before
    // it, so waiting for it waits for them too.
    bench::pageCall(view->webview()->page(), QStringLiteral("1"), kWait);
}

int customItems(ChatEmotionView* view) {
    const QVariant count = bench::pageCall(
        view->webview()->page(), QStringLiteral("document.querySelectorAll('#set-custom .item').length"), kWait);
    // -1 stands for no usable answer, which keeps it apart from 0, a section without items.
    return count.isValid() ? count.toInt() : -1;
}

// Callers declare the host widget before the returned object, so the widget is destroyed after it.
std::shared_ptr<ComposeEmotions> composeSide(QWidget* view) {
    ComposeEmotions::Area area;
    area.view = view;
    return ComposeEmotions::create(area);
}

void BM_PickerReopen178(benchmark::State& state) {
    CustomEmoticons::setSource([] { return std::static_pointer_cast<IZuBMEmoticons>(store()); });
    QWidget host;
    auto side = composeSide(&host);
    // This first opening is not timed: it pays for the page load, leaving only reopenings to the
    // loop.
    side->onEmotionButtonClick(QPoint(600, 500));
    ChatEmotionView* view = ChatEmotionWindowController::shareInstance().chatEmotionView();
    // SkipWithError does not return from the function. The loop below then runs no iterations, and
    // the controller is still destroyed at the end.
    if (!QTest::qWaitFor([&] { return view->isLoaded(); }, kWait))
        state.SkipWithError("the picker did not load");
    drain(view);
    // The complete section holds one item more than the store's 178 emoticons. The check also
    // catches the -1 of a failed count.
    if (customItems(view) != 179)
        state.SkipWithError("the custom section is not complete");
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        side->onEmotionButtonClick(QPoint(600, 500));
        drain(view);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        // Closed after the time is taken, so closing costs nothing in the figure and the next
        // click opens the picker again.
        side->closeEmotionWindow();
    }
    // Leaves no loaded picker behind for the floor benchmark, whose first click must start from
    // nothing.
    ChatEmotionWindowController::destroy();
}
BENCHMARK(BM_PickerReopen178)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PickerFirstLoadFloor(benchmark::State& state) {
    CustomEmoticons::setSource([] { return std::static_pointer_cast<IZuBMEmoticons>(store()); });
    QWidget host;
    auto side = composeSide(&host);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        side->onEmotionButtonClick(QPoint(600, 500));
        // Fetched anew in each round, since the destroy below ends the controller the previous
        // view came from.
        ChatEmotionView* view = ChatEmotionWindowController::shareInstance().chatEmotionView();
        bench::waitUntil([&] { return view->isLoaded(); }, kWait);
        drain(view);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        // Makes the next click load the page again; it comes after SetIterationTime, so the
        // teardown is not counted.
        ChatEmotionWindowController::destroy();
    }
}
BENCHMARK(BM_PickerFirstLoadFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// 1 MB of ordinary rich text: paragraphs with bold runs and links.
const QString& megabyteOfHtml() {
    // The size is counted in UTF-16 units, and the text ends with a whole paragraph, slightly past
    // 1,048,576. One arg() call fills both %1 places with the same number.
    static const QString html = [] {
        QString text;
        int i = 0;
        while (text.size() < 1024 * 1024)
            text += QStringLiteral("<p>Line %1 with <b>bold words</b> and a <a href='http://a.example/%1'>"
                                   "link</a> in <span style='color:#c33'>colour</span>.</p>")
                        .arg(i++);
        return text;
    }();
    return html;
}

void BM_PasteHtml1MB(benchmark::State& state) {
    QTextEdit text;
    EditorPasteDrop::Editor editor;
    editor.text = &text;
    QMimeData data;
    data.setText(QStringLiteral("plain"));
    data.setHtml(megabyteOfHtml());
    for (auto _ : state) {
        // Emptying the editor stays off the clock. Without it each paste would land in a document
        // already holding the earlier ones, and the times would grow with the iterations.
        state.PauseTiming();
        text.clear();
        state.ResumeTiming();
        EditorPasteDrop::paste(&data, editor);
        benchmark::DoNotOptimize(text.document()->characterCount());
    }
}
BENCHMARK(BM_PasteHtml1MB)->Unit(benchmark::kMillisecond);

void BM_SetHtml1MBFloor(benchmark::State& state) {
    for (auto _ : state) {
        QTextDocument document;
        document.setHtml(megabyteOfHtml());
        benchmark::DoNotOptimize(document.characterCount());
    }
}
BENCHMARK(BM_SetHtml1MBFloor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quenda::app

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    quenda::MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    quenda::app::installAppStrings(QStringLiteral("en"));
    // The status is held back so that the emoticon source can be cleared after the last benchmark,
    // while the application object still exists.
    const int status =
        quenda::bench::runWithRatios(argc, argv,
                                     {{"BM_PickerReopen178", "BM_PickerFirstLoadFloor"},
                                      {"BM_PasteHtml1MB", "BM_SetHtml1MBFloor"}});
    quenda::app::CustomEmoticons::setSource({});
    return status;
}
