// The Qt event loop's drain of the main queue, on a real QApplication (offscreen): a flood of
// queued work runs in order without keeping timers and painting waiting until its end, work
// still queued when the loop ends is run, not lost, and an alert that work asks for once the
// application quits is not shown.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPaintEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/MainQueueHost.h"
#include "platform/ui/Alert.h"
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
        QCoreApplication::processEvents();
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
        // An item run twice would come before a last one posted after the flood.
        bool last = false;
        MainQueue::post([&] { last = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return last; }, 30000));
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

// Work posted while a drain runs needs no wake-up: the drain takes it. A stream from another
// thread whose items come closer than the linger is taken in the one drain; without a linger the
// drain ends when the queue runs dry, and the next post wakes the host. A post after a drain
// wakes the host once.
TEST(MainQueuePump, ADrainTakesWhatIsPostedWhileItRunsWithoutAWakeUp) {
    uninstallMainQueuePump();  // the test drains by hand and counts the wake-ups
    std::atomic<int> wakeups{0};
    MainQueue::setWakeup([&wakeups] { ++wakeups; });
    struct Case {
        const char* name;
        bool postedByTheRunningItem;  // else: a stream while the drain lingers (or not)
        std::chrono::milliseconds linger;
        size_t ranInTheDrain;
        bool woken;
    };
    for (const Case c : {Case{"posted while an item runs", true, 0ms, 6, false},
                         Case{"a stream within the linger", false, 2000ms, 6, false},
                         Case{"a stream without a linger", false, 0ms, 2, true}}) {
        SCOPED_TRACE(c.name);
        std::vector<int> order;
        std::thread worker;
        auto stream = [&order] {
            for (int n = 2; n < 6; ++n) {
                std::this_thread::sleep_for(5ms);
                MainQueue::post([&order, n] { order.push_back(n); });
            }
        };
        MainQueue::post([&] {
            order.push_back(0);
            if (c.postedByTheRunningItem) {
                std::thread inside(stream);
                inside.join();
            }
        });
        MainQueue::post([&] {
            order.push_back(1);
            if (!c.postedByTheRunningItem)
                worker = std::thread(stream);
        });
        wakeups = 0;  // the two posts above woke the host: the queue was empty
        EXPECT_EQ(MainQueueHost::drainStream(10s, c.linger), c.ranInTheDrain);
        if (worker.joinable())
            worker.join();
        EXPECT_EQ(wakeups.load() > 0, c.woken);
        MainQueue::drain();
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    }
    wakeups = 0;
    std::thread([] { MainQueue::post([] {}); }).join();
    EXPECT_EQ(wakeups.load(), 1);
    MainQueue::drain();
    installMainQueuePump();
}

// A queued item runs a loop of its own (a modal dialog) while a thread posts work: that loop
// runs the work (the post came during the drain of the item, so it sent no wake-up; the loop's
// turns ask for it).
TEST(MainQueuePump, WorkPostedWhileAQueuedItemRunsANestedLoopRunsInThatLoop) {
    bool itemDone = false;
    bool ranInTheNestedLoop = false;
    MainQueue::post([&] {
        QEventLoop loop;
        bool inLoop = false;
        std::thread poster([&] {
            MainQueue::post([&] {
                ranInTheNestedLoop = inLoop;
                loop.quit();
            });
        });
        poster.join();
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        inLoop = true;
        loop.exec();
        inLoop = false;
        itemDone = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return itemDone; }, 30000));
    EXPECT_TRUE(ranInTheNestedLoop) << "the nested loop waited for its time-out";
}

// Work that runs once the application quits may ask for an alert (the failure of an operation
// the quit cut short): nobody is left to answer it, and its loop would keep the process from
// ending. It is not shown and answers as closed (the alternate button), whether the work was
// queued on the quit, asked for it on the quit itself, or was still queued when the pump is
// removed without a loop that ended (as a test program's end removes it).
TEST(MainQueuePump, AnAlertAskedForOnceTheApplicationQuitsIsNotShownAndAnswersAsClosed) {
    enum class Road { QueuedOnTheQuit, OnTheQuitItself, QueuedWhenThePumpIsRemoved };
    struct Case {
        const char* name;
        Road road;
    };
    const Case cases[] = {
        {"queued on the quit", Road::QueuedOnTheQuit},
        {"on the quit itself", Road::OnTheQuitItself},
        {"queued when the pump is removed", Road::QueuedWhenThePumpIsRemoved},
    };
    AlertTexts texts;
    texts.message = QStringLiteral("Tip");
    texts.alternateButton = QStringLiteral("Cancel");
    texts.informative = QStringLiteral("The operation failed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> answers;
        auto ask = [&answers, &texts] { answers.push_back(Alert::runModal(texts)); };
        // Should a dialog's own loop run, this closes the dialog, so that the test ends.
        int shown = 0;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&shown] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                ++shown;
                dialog->reject();
            }
        });
        watch.start();
        QObject context;
        if (c.road == Road::QueuedWhenThePumpIsRemoved) {
            MainQueue::post(ask);
        } else {
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [&] {
                if (c.road == Road::QueuedOnTheQuit)
                    MainQueue::post(ask);
                else
                    ask();
            });
            QTimer::singleShot(0, [] { QCoreApplication::quit(); });
            QApplication::exec();
        }
        uninstallMainQueuePump();
        installMainQueuePump();
        EXPECT_EQ(shown, 0) << "an alert showed after the quit";
        EXPECT_EQ(answers, (std::vector<int>{kAlertAlternateReturn}));
    }
    // The application runs again: an alert shows.
    bool shownAgain = false;
    QTimer::singleShot(0, [&shownAgain] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shownAgain = dialog->isVisible();
            dialog->reject();
        }
    });
    EXPECT_EQ(Alert::runModal(texts), kAlertAlternateReturn);
    EXPECT_TRUE(shownAgain);
}

}  // namespace
}  // namespace quenda::ui
