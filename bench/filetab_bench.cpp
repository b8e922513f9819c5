// The transfer list pane of a chat's Files tab against a bare web page (prints figures and the
// ratio): pushing a chat's list of 100 transfers to the page, the main thread's time per push
// (the entries built from the transfers, the JSON text, the call into the page), against the
// same JSON text handed by runJavaScript to a bare page that holds the same page script
// (goal: at most 1.5 times, and under 5 ms). The figure that counts is the whole-list push:
// before each one (not timed) the oldest transfer goes and a new one comes, so every row moves
// and the list goes whole. Pushes of an unchanged list (which send nothing) are printed too.
// Each push is followed by a round trip to the page, not timed, so that the page has taken it
// before the next one, and each timed push starts once the page has drawn the last one (on both
// sides: the bare page is shown at the pane's size too), so that no push is charged with the
// drawing of the one before. The process runs with the application's allocator settings, made by
// the same start-up call.

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/chat/ChatUIContext.h"
#include "app/cloudfiles/CloudFileAgent.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/cloudfiles/V2ChatFileTransViewController.h"
#include "app/pagekit/WebViewEx.h"
#include "bench/BenchPage.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMUser.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessMemory.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/ScriptValue.h"
#include "tests/app/cloudfiles/RecordingChatLink.h"
#include "tests/support/TempDir.h"

using namespace quenda;
using namespace quenda::app;

namespace {

using quenda::bench::pageCall;

constexpr int kWait = 60000;
constexpr int kTransfers = 100;
constexpr int kPushes = 300;

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    quenda::tuneProcessAllocator();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::installMainQueuePump();

    // A group chat with 100 uploads of the Files tab, in every state a list shows.
    test::TempDir home("quenda-filetab-bench");
    auto env = std::make_shared<CloudFileEnv>();
    env->agent = std::make_shared<CloudFileAgent>(CloudFileAgent::Links{});
    env->chats = std::make_shared<test::RecordingChatLink>();
    auto me = std::make_shared<ZuBMUser>();
    me->setUid(10001);
    env->currentUser = [me] { return me; };
    env->newBaseMsgId = [] { return std::optional<uint64_t>(uint64_t(1) << 30); };
    env->storageSwitch = [] { return 0; };
    env->maxPicSize = [] { return int64_t{1024 * 1024}; };
    auto files = CloudFileManager::create(env, {}, (home.path() / "Downloads").string());
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(300);
    auto context = std::make_shared<ChatUIContext>(group);
    const auto chat = cloudFileChatOf(context);
    std::filesystem::create_directories(home.path() / "out");
    const char* kinds[] = {".pdf", ".png", ".mp3", ".mp4", ".zip", ".bin"};
    // Transfer number i, queued on the chat's list (the newest last).
    auto queue = [&](int i) -> std::shared_ptr<CloudFileRequest> {
        const auto path = home.path() / "out" /
                          ("transfer file number " + std::to_string(i) + kinds[i % 6]);
        std::ofstream(path) << std::string(1000 + i % 1000, 'x');
        auto request = files->buildUploadFileRequestWithFilePath(path.string(), chat);
        if (!request) {
            std::printf("no transfer for %s\n", path.c_str());
            return nullptr;
        }
        request->setStatus(i % 5);
        request->setProgress(i % 101);
        request->setSpeed(1234.5678 * i);
        return request;
    };
    for (int i = 0; i < kTransfers; ++i)
        if (!queue(i))
            return 1;

    QWidget host;
    host.resize(320, 480);
    V2ChatFileTransViewController pane(files, nullptr, &host);
    pane.view()->resize(320, 480);
    pane.setContext(context);
    host.show();
    QWebEnginePage* page = pane.view()->page();
    // The pane loads its page again half a second after it was made: the pushes go to the
    // page as it is after that.
    QTest::qWait(1000);
    if (!QTest::qWaitFor(
            [&] {
                return pageCall(page, QStringLiteral("typeof window.updateTask === 'function' && "
                                                     "document.readyState === 'complete'"))
                    .toBool();
            },
            kWait)) {
        std::printf("the transfer list page did not load\n");
        return 1;
    }
    const QString rows = QStringLiteral("document.querySelectorAll('.task').length");

    // Whole-list pushes: the oldest transfer goes and a new one comes before each.
    std::vector<double> ours;
    int next = kTransfers;
    for (int i = 0; i < kPushes; ++i) {
        const auto list = files->getCloudFileRequestListByContext(chat);
        files->deleteCloudFileRequestWithfileId(list.front()->fileId(), list.front()->fileName());
        if (!queue(next++))
            return 1;
        if (!quenda::bench::settlePage(page, kWait)) {
            std::printf("the transfer list page did not draw\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        pane.UpdateTasks();
        // A long list reaches the page in pieces on later turns of the main queue: their
        // time is the push's too.
        while (MainQueue::pendingCount() > 0)
            MainQueue::drain();
        ours.push_back(timer.nsecsElapsed() / 1e6);
        pageCall(page, rows);
    }
    const int shown = pageCall(page, rows).toInt();
    const QString newest = pageCall(page, QStringLiteral(
                                              "document.querySelector('.task') ? "
                                              "document.querySelector('.task').textContent : ''"))
                               .toString();
    if (!newest.contains(QStringLiteral("transfer file number %1").arg(next - 1)))
        std::printf("the page does not show the newest transfer first\n");
    // Pushes of an unchanged list.
    std::vector<double> unchanged;
    for (int i = 0; i < kPushes; ++i) {
        QElapsedTimer timer;
        timer.start();
        pane.UpdateTasks();
        while (MainQueue::pendingCount() > 0)
            MainQueue::drain();
        unchanged.push_back(timer.nsecsElapsed() / 1e6);
        pageCall(page, rows);
    }
    // Where the time goes: the list's text alone, and the page call with that text.
    std::vector<double> building;
    std::vector<double> calling;
    for (int i = 0; i < kPushes; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::string built = pane.listText();
        building.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        pane.view()->callWebScriptMethod("updateTask", nlohmann::json::array({built}));
        while (MainQueue::pendingCount() > 0)
            MainQueue::drain();
        calling.push_back(timer.nsecsElapsed() / 1e6);
        pageCall(page, rows);
    }

    // The floor: the same page script in a bare page, the same JSON text as an argument.
    // Shown at the pane's size, as a page that is not shown is never drawn.
    QWebEngineView bareView;
    bareView.resize(320, 480);
    bareView.show();
    QWebEnginePage& bare = *bareView.page();
    bool loaded = false;
    QObject::connect(&bare, &QWebEnginePage::loadFinished, [&] { loaded = true; });
    bare.load(QUrl(QStringLiteral("qrc:/pages/zuGroupFileTrans.html")));
    if (!QTest::qWaitFor([&] { return loaded; }, kWait)) {
        std::printf("the bare page did not load\n");
        return 1;
    }
    pageCall(&bare, QStringLiteral(
                        "window.KRHScript = window.KRHScript || { ThrowEvent: function () {} };"));
    const std::string text = pane.listText();
    std::vector<double> floor;
    std::vector<double> floorScript;
    for (int i = 0; i < kPushes; ++i) {
        if (!quenda::bench::settlePage(&bare, kWait)) {
            std::printf("the bare page did not draw\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        double made = 0;
        {
            // The push's script text is released within the push, as ours is.
            const QString script = QStringLiteral("updateTask(%1)")
                                       .arg(QString::fromStdString(nlohmann::json(text).dump()));
            made = timer.nsecsElapsed() / 1e6;
            bare.runJavaScript(script);
        }
        floor.push_back(timer.nsecsElapsed() / 1e6);
        floorScript.push_back(made);
        pageCall(&bare, rows);
    }
    const int bareShown = pageCall(&bare, rows).toInt();
    // The page call's own script in the bare page, without and with a result callback.
    const QString wrapped = QString::fromStdString(
        "(function () { var f = window[\"updateTask\"]; if (typeof f !== 'function') return "
        "undefined; return f.apply(window, [" + ui::scriptValue(nlohmann::json(text)) + "]); })()");
    std::vector<double> plain;
    std::vector<double> answered;
    for (int i = 0; i < kPushes; ++i) {
        QElapsedTimer timer;
        timer.start();
        bare.runJavaScript(wrapped);
        plain.push_back(timer.nsecsElapsed() / 1e6);
        pageCall(&bare, rows);
        timer.restart();
        bare.runJavaScript(wrapped, [](const QVariant&) {});
        answered.push_back(timer.nsecsElapsed() / 1e6);
        pageCall(&bare, rows);
    }
    std::vector<double> encoding;
    std::vector<double> converting;
    for (int i = 0; i < kPushes; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::string encoded = ui::scriptValue(nlohmann::json(text));
        encoding.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        const QString converted = QString::fromStdString(encoded);
        converting.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("  diagnostic: the bare push's script text median %.3f ms\n", quantile(floorScript, 0.5));
    std::printf("  diagnostic: encoding median %.3f ms, to QString median %.3f ms (%zu bytes)\n",
                quantile(encoding, 0.5), quantile(converting, 0.5), text.size());
    std::vector<double> onPane;
    for (int i = 0; i < kPushes; ++i) {
        QElapsedTimer timer;
        timer.start();
        page->runJavaScript(wrapped);
        onPane.push_back(timer.nsecsElapsed() / 1e6);
        pageCall(page, rows);
    }
    std::printf("  diagnostic: the wrapped script in the pane's page median %.3f ms\n",
                quantile(onPane, 0.5));
    std::printf("  diagnostic: the wrapped script in the bare page median %.3f ms, with a result "
                "callback median %.3f ms\n", quantile(plain, 0.5), quantile(answered, 0.5));

    const double oursMedian = quantile(ours, 0.5);
    const double floorMedian = quantile(floor, 0.5);
    std::printf("  an unchanged list pushed: median %.3f ms\n", quantile(unchanged, 0.5));
    std::printf("whole-list push of %d transfers (%d rows shown, %d in the bare page), main-thread "
                "time: ours median %.3f ms p99 %.3f ms, bare runJavaScript median %.3f ms p99 "
                "%.3f ms, ratio %.2f (goal <= 1.5 and under 5 ms)\n",
                kTransfers, shown, bareShown, oursMedian, quantile(ours, 0.99), floorMedian,
                quantile(floor, 0.99), oursMedian / floorMedian);
    std::printf("  of which: the list's text median %.3f ms, the page call median %.3f ms\n",
                quantile(building, 0.5), quantile(calling, 0.5));
    return 0;
}
