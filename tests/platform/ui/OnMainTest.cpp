#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/ui/OnMain.h"

namespace quenda::ui {
namespace {

// When the window goes, relative to the hop.
enum class Close { Never, BeforeTheCall, DuringTheHop };

struct Case {
    const char* name;
    Close close;
    bool runs;
};

const Case kCases[] = {
    {"window alive", Close::Never, true},
    {"window closed before the completion", Close::BeforeTheCall, false},
    {"window closed during the hop", Close::DuringTheHop, false},
};

// A core completion arriving on a worker thread, adapted by `guarded` on the GUI thread.
TEST(OnMain, ACompletionReachesItsWindowOnlyWhileTheWindowLives) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        std::atomic<int> ran{0};
        std::atomic<bool> onGuiThread{false};
        std::string got;
        Completion<std::string> done =
            guarded<std::string>(window.get(), [&](const std::string& value, ErrorPtr error) {
                onGuiThread = MainQueue::isMainThread();
                got = error ? "error" : value;
                ++ran;
            });
        if (c.close == Close::BeforeTheCall)
            window.reset();
        std::thread core([&] { done("rows", nullptr); });
        core.join();
        // The hop is queued now; the window may still go before the loop takes it.
        if (c.close == Close::DuringTheHop)
            window.reset();
        // A marker posted after the hop: once it ran, the hop had its turn.
        std::atomic<bool> drained{false};
        MainQueue::post([&] { drained = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return drained.load(); }, 5000));
        EXPECT_EQ(ran.load(), c.runs ? 1 : 0);
        if (c.runs) {
            EXPECT_TRUE(onGuiThread);
            EXPECT_EQ(got, "rows");
        }
    }
}

TEST(OnMain, WorkFromTheGuiThreadIsPostedNotRunInline) {
    QWidget window;
    int ran = 0;
    onMain(&window, [&] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 1; }, 5000));
}

TEST(OnMain, ADroppedCompletionReportsLostToALiveWindowAndNothingToAClosedOne) {
    for (bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "closed" : "alive");
        auto window = std::make_unique<QWidget>();
        std::atomic<int> lost{0};
        {
            Completion<void> done = guarded<void>(window.get(), [&](ErrorPtr error) {
                if (error && error->code == kCompletionLostCode)
                    ++lost;
            });
            if (closeFirst)
                window.reset();
        }  // dropped unrun
        std::atomic<bool> drained{false};
        MainQueue::post([&] { drained = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return drained.load(); }, 5000));
        EXPECT_EQ(lost.load(), closeFirst ? 0 : 1);
    }
}

}  // namespace
}  // namespace quenda::ui
