/*
 * Checks that `guarded`, `onMain` and `onMainNow` bring work to the GUI thread and drop it once
 * its guard, a window or a weakly held object, has gone. A test starts the hop from the GUI thread
 * or from a worker it joins, and may destroy the guard before or after. Where work may be dropped,
 * it then posts a marker to MainQueue and turns the Qt loop until the marker has run. The queue
 * keeps its order, so a count of zero then means dropped, not late.
 */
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
        // The unique_ptr owns the widget, so Qt must not delete it on close as well.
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
        // Joining at once keeps the cases apart: `done` has returned before the DuringTheHop
        // reset, and the window is never destroyed while the worker is still inside the call.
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
    // The caller is already on the GUI thread, yet the count must still be 0 when the call
    // returns; it becomes 1 only once qWaitFor turns the loop.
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
            // `done` is never called: leaving the block destroys it, and that alone must bring the
            // handler an error with kCompletionLostCode. With `closeFirst` the window goes while
            // `done` is still held, so the count stays 0.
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

// The two roads, from either thread, with a window or a shared object as the guard: `onMain`
// always posts; `onMainNow` runs at once on the GUI thread. Either way nothing runs once the
// guard has gone by the time the work's turn comes.
enum class Road { Posted, NowOnGuiThread };
enum class From { GuiThread, Worker };
enum class Guard { Window, SharedObject };

// Each row runs once per kind of guard. The guard goes only after the call has returned, so "now
// on the GUI thread" has no such row: its work has already run by then.
struct HopCase {
    const char* name;
    Road road;
    From from;
    bool guardGoesBeforeItsTurn;
    int ranBeforeTheLoop;  // how many times the work ran when the call returned
    // Includes the runs counted in `ranBeforeTheLoop`: 1 and 1 means a single run, inside the
    // call.
    int ranInAll;
};

const HopCase kHopCases[] = {
    {"posted from the GUI thread", Road::Posted, From::GuiThread, false, 0, 1},
    {"posted from the GUI thread, guard gone", Road::Posted, From::GuiThread, true, 0, 0},
    {"posted from a worker", Road::Posted, From::Worker, false, 0, 1},
    {"posted from a worker, guard gone", Road::Posted, From::Worker, true, 0, 0},
    {"now on the GUI thread", Road::NowOnGuiThread, From::GuiThread, false, 1, 1},
    {"now from a worker", Road::NowOnGuiThread, From::Worker, false, 0, 1},
    {"now from a worker, guard gone", Road::NowOnGuiThread, From::Worker, true, 0, 0},
};

TEST(OnMain, EachRoadRunsItsWorkOnTheGuiThreadOnlyWhileItsGuardLives) {
    for (Guard guardKind : {Guard::Window, Guard::SharedObject}) {
        for (const HopCase& c : kHopCases) {
            SCOPED_TRACE(std::string(c.name) +
                         (guardKind == Guard::Window ? " (window)" : " (shared object)"));
            auto window = std::make_unique<QWidget>();
            auto object = std::make_shared<int>(7);
            std::atomic<int> ran{0};
            // Starts true and is only ever and-ed, so one run on a wrong thread sticks; with no
            // run at all it stays true and the count decides.
            std::atomic<bool> onGuiThread{true};
            std::atomic<bool> heldWhileRunning{true};
            // `object` stays the only lasting owner, so resetting it below expires this pointer.
            std::weak_ptr<int> weakObject = object;
            auto work = [&] {
                onGuiThread = onGuiThread && MainQueue::isMainThread();
                if (guardKind == Guard::SharedObject)
                    heldWhileRunning = heldWhileRunning && !weakObject.expired();
                ++ran;
            };
            auto hop = [&] {
                const bool now = c.road == Road::NowOnGuiThread;
                if (guardKind == Guard::Window) {
                    QPointer<QWidget> guard(window.get());
                    now ? onMainNow(guard, work) : onMain(guard, work);
                } else {
                    now ? onMainNow(weakObject, work) : onMain(weakObject, work);
                }
            };
            if (c.from == From::GuiThread) {
                hop();
            } else {
                // The GUI thread is blocked in the join and cannot drain the queue, so even
                // `onMainNow` from a worker shows 0 runs here.
                std::thread worker(hop);
                worker.join();
            }
            EXPECT_EQ(ran.load(), c.ranBeforeTheLoop);
            if (c.guardGoesBeforeItsTurn) {
                window.reset();
                object.reset();
            }
            std::atomic<bool> drained{false};
            MainQueue::post([&] { drained = true; });
            ASSERT_TRUE(QTest::qWaitFor([&] { return drained.load(); }, 5000));
            EXPECT_EQ(ran.load(), c.ranInAll);
            EXPECT_TRUE(onGuiThread);
            EXPECT_TRUE(heldWhileRunning);
        }
    }
}

TEST(OnMain, NowOnTheGuiThreadRunsNothingForAGuardAlreadyGone) {
    int ran = 0;
    auto window = std::make_unique<QWidget>();
    QPointer<QWidget> guard(window.get());
    window.reset();
    onMainNow(guard, [&] { ++ran; });
    // The temporary shared_ptr is the sole owner, so `gone` has expired by the end of this
    // statement.
    std::weak_ptr<int> gone = std::make_shared<int>(1);
    onMainNow(gone, [&] { ++ran; });
    // Turning the loop also catches work that was queued instead of dropped.
    std::atomic<bool> drained{false};
    MainQueue::post([&] { drained = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return drained.load(); }, 5000));
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace quenda::ui
