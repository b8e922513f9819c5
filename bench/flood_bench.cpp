// An open chat under a flood, in the whole application as main() puts it together, signed in as
// demo against the test peer in this process (offscreen): demo2 sends 3,000 lines of 518 bytes
// into demo's open chat. Prints the process's resident memory once settled before the flood
// (the floor, with the chat open and a few lines shown) and once settled after it, their ratio
// (goal: at most 1.3), the allocator's bytes in use before and after (per line), and the
// resident memory of the web engine's processes beside.
//
// Run it with the test keyring (the saved password goes to a real Secret Service):
//   scripts/with-test-keyring build/bench/flood_bench

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>
#include <memory>
#include <string>

#include "app/WindowsInstall.h"
#include "app/chat/ChatManager.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/toolkit/AppStrings.h"
#include "bench/BenchProcesses.h"
#include "peer/MessageAnswers.h"
#include "platform/foundation/ProcessMemory.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kWait;

// The flood's size (QUENDA_FLOOD_LINES may set another).
const int kLines = qEnvironmentVariableIsSet("QUENDA_FLOOD_LINES") ? qEnvironmentVariableIntValue("QUENDA_FLOOD_LINES") : 3000;
constexpr size_t kBodyBytes = 518;

const bool kFloodBenchSetup = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    // The allocator as the application's main sets it, before any thread runs.
    quenda::test::beforeApplication([] { (void)tuneProcessAllocator(); });
    return true;
}();

struct Figures {
    long rss = 0;          // this process, KiB
    long helpers = 0;      // the web engine's processes, KiB
    size_t heapInUse = 0;  // the allocator's bytes in use
};

Figures measure() {
    Figures f;
    f.rss = bench::statusKiB(::getpid(), "VmRSS:");
    for (const auto& below : bench::descendants())
        f.helpers += bench::statusKiB(below.first, "VmRSS:");
    f.heapInUse = mallinfo2().uordblks;
    return f;
}

// Once the resident size holds still (the engine's work after a burst is done).
Figures settled() {
    bench::settleResident([] { return bench::statusKiB(::getpid(), "VmRSS:"); });
    return measure();
}

// A text line whose message body is kBodyBytes long.
std::string floodBody(int i) {
    const std::string head = "<msg><text c=\"flood line " + std::to_string(i) + " ";
    const std::string tail = "\"/></msg>";
    return head + std::string(kBodyBytes - head.size() - tail.size(), 'x') + tail;
}

class FloodBench : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        test::ChatPeerFixture::SetUp();
    }
    // The windows main() installs, in its order.
    void installHooks(AppDelegate::Hooks& hooks) override { installWindows(hooks); }
    QString pageText(V2ChatWindowController& window) {
        // The page's place holds the web view once the page is made (it is made when first shown).
        QWidget* place = window.chatViewController().chatMessageViewController().view();
        auto* view = qobject_cast<QWebEngineView*>(place);
        if (!view && place)
            view = place->findChild<QWebEngineView*>();
        if (!view)
            return {};
        // The answer may come after the wait gave up (a page busy with a flood): it goes into
        // state of its own, never into this frame.
        struct Answer {
            bool done = false;
            QString text;
        };
        auto answer = std::make_shared<Answer>();
        view->page()->runJavaScript(
            QStringLiteral("(function () { var l = document.querySelectorAll('#list > .msg-set > *');"
                           " return l.length ? l[l.length - 1].textContent : ''; })()"),
            [answer](const QVariant& v) {
                answer->text = v.toString();
                answer->done = true;
            });
        (void)QTest::qWaitFor([&] { return answer->done; }, kWait);
        return answer->text;
    }
    // Sends lines [first, end) from demo2 and waits until the page shows the last one.
    bool flood(V2ChatWindowController& window, int first, int end) {
        for (int i = first; i < end; ++i)
            peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid, floodBody(i));
        const QString last = QStringLiteral("flood line %1 ").arg(end - 1);
        return QTest::qWaitFor([&] { return pageText(window).contains(last); }, 600000);
    }
};

TEST_F(FloodBench, ThreeThousandLinesIntoTheOpenChat) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    manager->startChat(friendCharacter());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait));
    // A few lines first, so that the page, the list and the road have all run once.
    constexpr int kFirst = 20;
    ASSERT_TRUE(flood(*window, 0, kFirst));
    std::fprintf(stderr, "the first lines are shown\n");
    const Figures before = settled();
    std::fprintf(stderr, "settled before the flood\n");
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(flood(*window, kFirst, kFirst + kLines));
    const double seconds = timer.elapsed() / 1000.0;
    std::fprintf(stderr, "the flood is shown\n");
    const Figures after = settled();
    std::printf("flood of %d lines of %zu bytes into the open chat (shown in %.1f s):\n", kLines,
                kBodyBytes, seconds);
    std::printf("  resident: before %ld KiB, after %ld KiB, ratio %.3f (goal <= 1.3)\n", before.rss,
                after.rss, static_cast<double>(after.rss) / static_cast<double>(before.rss));
    std::printf("  allocator in use: before %.1f MiB, after %.1f MiB (%.2f KB a line)\n",
                before.heapInUse / 1048576.0, after.heapInUse / 1048576.0,
                (static_cast<double>(after.heapInUse) - static_cast<double>(before.heapInUse)) /
                    1000.0 / kLines);
    std::printf("  the web engine's processes: before %ld KiB, after %ld KiB, ratio %.3f\n",
                before.helpers, after.helpers,
                before.helpers > 0 ? static_cast<double>(after.helpers) / static_cast<double>(before.helpers) : 0.0);
}

}  // namespace
}  // namespace quenda::app
