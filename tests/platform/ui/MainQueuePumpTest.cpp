// The Qt event loop's drain of the main queue, on a real QApplication (offscreen): a flood of
// queued work runs in order without keeping timers and painting waiting until its end, and work
// still queued when the loop ends is run, not lost.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"

namespace quenda::ui {
namespace {

using namespace std::chrono_literals;

// Keeps the main thread busy for `length`, as a heavy piece of queued work does.
void busyFor(std::chrono::microseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
    }
}

class PaintCounter : public QWidget {
  public:
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

// What happens around a flood of 400 queued items of 1 ms each, posted from the GUI thread or
// from a worker thread: a 1 ms timer and the repaint a queued item asks for each get their turn
// before the flood is over, and the items run exactly once each, in the order posted.
TEST(MainQueuePump, AFloodOfQueuedWorkKeepsItsOrderAndLeavesTimersAndPaintingTheirTurn) {
    struct Case {
        const char* name;
        bool fromWorker;
    };
    for (const Case c : {Case{"posted on the GUI thread", false}, Case{"posted by a worker", true}}) {
        SCOPED_TRACE(c.name);
        constexpr int kItems = 400;
        PaintCounter widget;
        widget.resize(80, 40);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget, 5000));
        QTest::qWait(20);
        const int paintsBefore = widget.paints;

        std::vector<int> order;
        int ticksDuringFlood = 0;
        int paintsDuringFlood = -1;
        bool flooding = false;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            if (flooding)
                ++ticksDuringFlood;
        });
        ticker.start();
        auto item = [&](int n) {
            return [&, n] {
                if (n == 0)
                    flooding = true;
                if (n == 10)
                    widget.update();
                busyFor(1ms);
                order.push_back(n);
                if (n == kItems - 1) {
                    flooding = false;
                    paintsDuringFlood = widget.paints - paintsBefore;
                }
            };
        };
        if (c.fromWorker) {
            std::thread worker([&] {
                for (int n = 0; n < kItems; ++n)
                    MainQueue::post(item(n));
            });
            worker.join();
        } else {
            for (int n = 0; n < kItems; ++n)
                MainQueue::post(item(n));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == kItems; }, 30000));
        ticker.stop();
        QTest::qWait(10);
        ASSERT_EQ(order.size(), size_t(kItems)) << "an item ran twice";
        for (int n = 0; n < kItems; ++n)
            ASSERT_EQ(order[n], n);
        // The flood lasts 400 ms; the loop gives the timer its turn between slices.
        EXPECT_GE(ticksDuringFlood, 5);
        EXPECT_GE(paintsDuringFlood, 1) << "the repaint waited for the whole flood";
    }
}

// The loop ends while a flood is still queued (the quit comes between two slices): removing the
// pump runs the rest, in order, before the application goes away.
TEST(MainQueuePump, WorkStillQueuedWhenTheLoopEndsRunsWhenThePumpIsRemoved) {
    constexpr int kItems = 300;
    std::vector<int> order;
    for (int n = 0; n < kItems; ++n)
        MainQueue::post([&order, n] {
            busyFor(1ms);
            order.push_back(n);
        });
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QApplication::exec();
    const size_t ranInTheLoop = order.size();
    EXPECT_LT(ranInTheLoop, size_t(kItems)) << "the quit did not come between two slices";
    uninstallMainQueuePump();
    EXPECT_EQ(MainQueue::pendingCount(), 0u);
    installMainQueuePump();
    ASSERT_EQ(order.size(), size_t(kItems));
    for (int n = 0; n < kItems; ++n)
        ASSERT_EQ(order[n], n);
}

// A bounded drain runs at least one item, stops once the budget is spent and leaves the rest
// queued in order; an unbounded one runs everything, including what the work queues meanwhile.
TEST(MainQueuePump, ABoundedDrainLeavesTheRestQueuedInOrder) {
    uninstallMainQueuePump();  // the test drains by hand
    std::vector<int> order;
    for (int n = 0; n < 5; ++n)
        MainQueue::post([&order, n] {
            busyFor(2ms);
            order.push_back(n);
        });
    EXPECT_EQ(MainQueue::drainFor(0ms), 1u);
    EXPECT_EQ(MainQueue::pendingCount(), 4u);
    const size_t ran = MainQueue::drainFor(3ms);
    EXPECT_GE(ran, 1u);
    EXPECT_LE(ran, 2u);
    MainQueue::post([&order] { MainQueue::post([&order] { order.push_back(99); }); });
    MainQueue::drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
    EXPECT_EQ(MainQueue::pendingCount(), 0u);
    installMainQueuePump();
}

}  // namespace
}  // namespace quenda::ui
