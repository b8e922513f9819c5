// Opening a received 20 MB video in the main window's preview panel (made once, as the window
// keeps it), from the request to the first frame on show (on Qt's offscreen platform); floor: a
// bare QMediaPlayer with a video sink on the same file. The ratio is printed after the report (floor time / our time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaPlayer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <filesystem>

#include "app/chat/FilePreviewPanel.h"
#include "bench/BenchRatio.h"
#include "platform/foundation/MainQueue.h"
#include "tests/app/chat/WebmClip.h"

namespace quenda::app {
namespace {

constexpr int kTimeoutMs = 20000;

// A 20 MB clip, made once.
const QString& clip() {
    static const QString path = [] {
        const auto file = std::filesystem::temp_directory_path() / "quenda-preview-bench.webm";
        std::error_code error;
        if (std::filesystem::file_size(file, error) < 20u * 1000 * 1000 || error)
            test::writeWebmClip(file.string(), 520, 640, 480, true);
        return QString::fromStdString(file.string());
    }();
    return path;
}

// Waits until the sink gets its first frame; false after the time-out.
bool firstFrame(QVideoSink* sink) {
    QEventLoop loop;
    bool shown = false;
    auto connection = QObject::connect(sink, &QVideoSink::videoFrameChanged, &loop,
                                       [&](const QVideoFrame& frame) {
                                           if (frame.isValid()) {
                                               shown = true;
                                               loop.quit();
                                           }
                                       });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return shown;
}

void BM_PreviewPanelFirstFrame(benchmark::State& state) {
    // The clip is made before any timing.
    const QString& video = clip();
    // The window keeps one panel and opens every video in it.
    FilePreviewPanel panel;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        panel.showFile(video, QRect());
        const bool shown = firstFrame(panel.videoWidget()->videoSink());
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        panel.orderOut();
        if (!shown) {
            state.SkipWithError("no frame");
            break;
        }
    }
}
BENCHMARK(BM_PreviewPanelFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PreviewPlayerFloor(benchmark::State& state) {
    // The clip is made before any timing.
    const QString& video = clip();
    for (auto _ : state) {
        QMediaPlayer player;
        QVideoSink sink;
        player.setVideoSink(&sink);
        QElapsedTimer timer;
        timer.start();
        player.setSource(QUrl::fromLocalFile(video));
        player.play();
        const bool shown = firstFrame(&sink);
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        player.stop();
        if (!shown) {
            state.SkipWithError("no frame");
            break;
        }
    }
}
BENCHMARK(BM_PreviewPlayerFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace quenda::app

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    quenda::MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    return quenda::bench::runWithRatios(
        argc, argv,
        std::vector<quenda::bench::RatioReporter::Pair>{
            {"BM_PreviewPanelFirstFrame", "BM_PreviewPlayerFloor"}});
}
