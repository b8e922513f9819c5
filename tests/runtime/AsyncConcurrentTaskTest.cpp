#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/execution/AsyncConcurrentTask.h"
#include "runtime/execution/Block_IExceptionHandler.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/GlobalExceptionHandler.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // upper bound for waits on real threads; never reached when green

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Records which jobs started, in order, and how many were in flight at most.
struct Recorder {
    std::mutex mutex;
    std::vector<int> started;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};

    void start(int id) {
        const int now = ++inFlight;
        int seen = maxInFlight;
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        std::lock_guard lock(mutex);
        started.push_back(id);
    }
    void end() { --inFlight; }
    std::vector<int> order() {
        std::lock_guard lock(mutex);
        return started;
    }
    size_t count() { return order().size(); }
};

bool waitFor(const std::function<bool()>& done) {
    return MainQueue::runUntil(done, kWait);
}

// Waits until every start pass scheduled so far has run.
void settle(const std::shared_ptr<AsyncConcurrentTask>& scheduler) {
    scheduler->queue()->waitUntilAllOperationsAreFinished();
}

TEST(RunnableTaskTest, TimesOutStrictlyAfterItsTimeOutFromBeginDate) {
    auto task = RunnableTask::create();
    EXPECT_FALSE(task->isRunning());
    EXPECT_DOUBLE_EQ(task->timeOut(), 30.0);
    EXPECT_NEAR(task->beginDate(), secondsSince1970(), 5.0);

    struct Case {
        double age;
        double timeOut;
        bool expired;
    };
    for (const Case& c : {Case{0, 30, false}, Case{29, 30, false}, Case{31, 30, true},
                          Case{2, 1, true}, Case{0.5, 1, false}}) {
        task->setTimeOut(c.timeOut);
        task->setBeginDate(secondsSince1970() - c.age);
        EXPECT_EQ(task->isTimeout(), c.expired) << "age " << c.age << " time-out " << c.timeOut;
    }

    int calls = 0;
    task->setRunnableBlock([&] { ++calls; });
    task->run();
    EXPECT_TRUE(task->isRunning());
    EXPECT_EQ(calls, 1);
    RunnableTask::create()->run();  // no callback: only marks running
}

TEST(AsyncConcurrentTaskTest, RunsAtMostItsLimitAndStartsTheRestInOrderAsJobsEnd) {
    auto scheduler = AsyncConcurrentTask::create(5);
    Recorder rec;
    std::vector<std::shared_ptr<RunnableTask>> jobs;
    for (int i = 0; i < 8; ++i) {
        auto job = scheduler->createRunnableTask();
        EXPECT_DOUBLE_EQ(job->timeOut(), 30.0);
        jobs.push_back(scheduler->addTask(job, [&rec, i] { rec.start(i); }));
    }
    EXPECT_TRUE(scheduler->hasTimer());
    ASSERT_TRUE(waitFor([&] { return rec.count() == 5; }));
    settle(scheduler);
    EXPECT_EQ(rec.order(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(scheduler->concurrentCount(), 5u);
    EXPECT_EQ(scheduler->requestTask().size(), 8u);
    EXPECT_FALSE(jobs[5]->isRunning());

    // Each reported end starts exactly one more, in the order added.
    for (int i = 0; i < 3; ++i) {
        rec.end();
        scheduler->finishRunnableTask(jobs[i]);
        ASSERT_TRUE(waitFor([&] { return rec.count() == static_cast<size_t>(6 + i); }));
        settle(scheduler);
        EXPECT_EQ(scheduler->concurrentCount(), 5u);
    }
    EXPECT_EQ(rec.order(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (int i = 3; i < 8; ++i) {
        scheduler->finishRunnableTask(jobs[i]);
    }
    settle(scheduler);
    EXPECT_EQ(scheduler->concurrentCount(), 0u);
    EXPECT_TRUE(scheduler->requestTask().empty());
    EXPECT_LE(rec.maxInFlight, 5);
}

// Jobs added from many threads whose work ends on other threads: the limit holds throughout.
TEST(AsyncConcurrentTaskTest, LimitHoldsWithJobsAddedAndFinishedOnManyThreads) {
    constexpr int kThreads = 6;
    constexpr int kJobsPerThread = 25;
    auto scheduler = AsyncConcurrentTask::create(3);
    Recorder rec;
    std::atomic<int> done{0};
    std::vector<std::thread> adders;
    for (int t = 0; t < kThreads; ++t) {
        adders.emplace_back([&, t] {
            for (int j = 0; j < kJobsPerThread; ++j) {
                auto job = scheduler->createRunnableTask();
                std::weak_ptr<RunnableTask> weakJob = job;
                scheduler->addTask(job, [&, weakJob, id = t * 100 + j] {
                    rec.start(id);
                    // The work ends later, on another thread.
                    DispatchQueue::global()->async([&, weakJob] {
                        std::this_thread::yield();
                        rec.end();
                        scheduler->finishRunnableTask(weakJob.lock());
                        ++done;
                    });
                });
            }
        });
    }
    for (auto& thread : adders) {
        thread.join();
    }
    ASSERT_TRUE(waitFor([&] { return done == kThreads * kJobsPerThread; }));
    settle(scheduler);
    EXPECT_LE(rec.maxInFlight, 3);
    EXPECT_GE(rec.maxInFlight, 1);
    auto order = rec.order();
    std::sort(order.begin(), order.end());
    EXPECT_EQ(std::adjacent_find(order.begin(), order.end()), order.end()) << "a job ran twice";
    EXPECT_EQ(order.size(), static_cast<size_t>(kThreads * kJobsPerThread));
    EXPECT_EQ(scheduler->concurrentCount(), 0u);
}

TEST(AsyncConcurrentTaskTest, SweepDropsStaleRunningJobAndLateEndDoesNotFreeASecondSlot) {
    auto scheduler = AsyncConcurrentTask::create(1);
    scheduler->stopTimer();  // the test sweeps by hand
    Recorder rec;
    auto stale = scheduler->addTask(scheduler->createRunnableTask(), [&] { rec.start(0); });
    auto next = scheduler->addTask(scheduler->createRunnableTask(), [&] { rec.start(1); });
    auto third = scheduler->addTask(scheduler->createRunnableTask(), [&] { rec.start(2); });
    ASSERT_TRUE(waitFor([&] { return rec.count() == 1; }));
    settle(scheduler);

    // Not yet stale: the sweep keeps it.
    scheduler->removeTimeoutTask();
    settle(scheduler);
    EXPECT_EQ(rec.count(), 1u);

    // The time-out counts from creation.
    stale->setBeginDate(secondsSince1970() - 31);
    // A queued job past its time-out is not dropped: only running jobs time out.
    third->setBeginDate(secondsSince1970() - 31);
    scheduler->removeTimeoutTask();
    ASSERT_TRUE(waitFor([&] { return rec.count() == 2; }));
    settle(scheduler);
    EXPECT_EQ(rec.order(), (std::vector<int>{0, 1}));
    EXPECT_EQ(scheduler->requestTask(), (std::vector<std::shared_ptr<RunnableTask>>{next, third}));
    EXPECT_EQ(scheduler->concurrentCount(), 1u);

    // The dropped job's work ends late: nothing changes, the third job still waits.
    scheduler->finishRunnableTask(stale);
    scheduler->finishRunnableTask(stale);
    settle(scheduler);
    EXPECT_EQ(scheduler->concurrentCount(), 1u);
    EXPECT_EQ(rec.count(), 2u);

    scheduler->finishRunnableTask(next);
    ASSERT_TRUE(waitFor([&] { return rec.count() == 3; }));
    // The third job waited past its time-out, so the first sweep after its start drops it.
    scheduler->removeTimeoutTask();
    settle(scheduler);
    EXPECT_TRUE(scheduler->requestTask().empty());
    EXPECT_EQ(scheduler->concurrentCount(), 0u);
}

// The sweep timer with a short period: it frees the stale job's slot by itself, stops once the
// list is empty, and starts again with the next job.
TEST(AsyncConcurrentTaskTest, SweepTimerFreesSlotsStopsWhenEmptyAndRestarts) {
    auto scheduler = AsyncConcurrentTask::create(1, 5ms);
    Recorder rec;
    EXPECT_FALSE(scheduler->hasTimer());
    auto stale = scheduler->createRunnableTask();
    stale->setTimeOut(0);  // stale as soon as it runs
    scheduler->addTask(stale, [&] { rec.start(0); });
    auto next = scheduler->addTask(scheduler->createRunnableTask(), [&] { rec.start(1); });
    EXPECT_TRUE(scheduler->hasTimer());

    // Added on the main thread, the timer ticks there: runUntil drains it.
    ASSERT_TRUE(waitFor([&] { return rec.count() == 2; }));
    EXPECT_EQ(scheduler->requestTask(), std::vector<std::shared_ptr<RunnableTask>>{next});
    EXPECT_TRUE(scheduler->hasTimer());

    scheduler->finishRunnableTask(next);
    ASSERT_TRUE(waitFor([&] { return !scheduler->hasTimer(); }));

    // A job added from a thread of no queue gets a timer ticking on the global queue.
    std::shared_ptr<RunnableTask> late;
    std::thread([&] {
        late = scheduler->addTask(scheduler->createRunnableTask(), [&] { rec.start(2); });
    }).join();
    EXPECT_TRUE(scheduler->hasTimer());
    ASSERT_TRUE(waitFor([&] { return rec.count() == 3; }));
    EXPECT_TRUE(scheduler->hasTimer());
    late->setBeginDate(secondsSince1970() - 31);
    ASSERT_TRUE(waitFor([&] { return !scheduler->hasTimer(); }));
    EXPECT_TRUE(scheduler->requestTask().empty());
    EXPECT_EQ(scheduler->concurrentCount(), 0u);
}

TEST(AsyncConcurrentTaskTest, MaximumOfZeroNeverStartsAndKeepsItsJobsAndTimer) {
    auto scheduler = AsyncConcurrentTask::create(0);
    Recorder rec;
    auto job = scheduler->addTask(scheduler->createRunnableTask(), [&] { rec.start(0); });
    job->setBeginDate(secondsSince1970() - 3600);
    for (int i = 0; i < 3; ++i) {
        scheduler->removeTimeoutTask();
        scheduler->doTask();
    }
    settle(scheduler);
    EXPECT_EQ(rec.count(), 0u);
    EXPECT_FALSE(job->isRunning());
    EXPECT_EQ(scheduler->requestTask().size(), 1u);
    EXPECT_TRUE(scheduler->hasTimer());
}

// A callback may queue further jobs (it runs under the scheduler's re-entrant lock), and a job
// that reports its end before its callback returns must not keep a slot forever.
TEST(AsyncConcurrentTaskTest, CallbacksMayAddJobsAndAnEarlyEndHoldsNoSlot) {
    auto scheduler = AsyncConcurrentTask::create(1);
    scheduler->stopTimer();
    Recorder rec;
    std::shared_ptr<RunnableTask> inner;
    auto outer = scheduler->createRunnableTask();
    scheduler->addTask(outer, [&] {
        rec.start(0);
        inner = scheduler->addTask(scheduler->createRunnableTask(), [&] { rec.start(1); });
        scheduler->finishRunnableTask(outer);  // ends at once
    });
    ASSERT_TRUE(waitFor([&] { return rec.count() == 2; }));
    settle(scheduler);
    EXPECT_EQ(rec.order(), (std::vector<int>{0, 1}));
    EXPECT_EQ(scheduler->concurrentCount(), 1u);
    EXPECT_EQ(scheduler->requestTask(), std::vector<std::shared_ptr<RunnableTask>>{inner});
    scheduler->finishRunnableTask(inner);
    settle(scheduler);
    EXPECT_EQ(scheduler->concurrentCount(), 0u);
}

// A callback that throws ends its pass at the global handler; the job holds no slot, so the next
// pass starts the next job, and the failed job's late end changes nothing.
TEST(AsyncConcurrentTaskTest, ThrowingCallbackReachesTheGlobalHandlerAndHoldsNoSlot) {
    std::mutex mutex;
    std::vector<ExceptionPtr> caught;
    auto global = GlobalExceptionHandler::sharedInstance();
    global->setHandler(
        Block_IExceptionHandler::exceptionHandlerWithBlock([&](const ExceptionPtr& e) {
            std::lock_guard lock(mutex);
            caught.push_back(e);
        }));
    auto scheduler = AsyncConcurrentTask::create(1);
    scheduler->stopTimer();
    Recorder rec;
    auto failing = scheduler->addTask(scheduler->createRunnableTask(),
                                      [] { throw Exception("AvatarFailure", "no avatar"); });
    settle(scheduler);
    auto next = scheduler->addTask(scheduler->createRunnableTask(), [&] { rec.start(1); });
    ASSERT_TRUE(waitFor([&] { return rec.count() == 1; }));
    settle(scheduler);
    scheduler->finishRunnableTask(failing);
    settle(scheduler);
    EXPECT_EQ(scheduler->concurrentCount(), 1u);
    EXPECT_EQ(scheduler->requestTask(), std::vector<std::shared_ptr<RunnableTask>>{next});
    global->setHandler(nullptr);

    std::lock_guard lock(mutex);
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_EQ(caught[0]->name(), "BlockOperationException");
    auto inner = ExceptionHelper::innerException(*caught[0]);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->name(), "AvatarFailure");
}

TEST(AsyncConcurrentTaskTest, PendingPassesAndTicksDoNothingOnceTheSchedulerIsGone) {
    auto scheduler = AsyncConcurrentTask::create(1, 1ms);
    std::atomic<int> runs{0};
    auto queue = scheduler->queue();
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    queue->addOperation([opened] { opened.wait(); });  // holds the passes back
    scheduler->addTask(scheduler->createRunnableTask(), [&] { ++runs; });
    std::weak_ptr<AsyncConcurrentTask> weak = scheduler;
    scheduler.reset();
    EXPECT_TRUE(weak.expired());
    gate.set_value();
    queue->waitUntilAllOperationsAreFinished();
    MainQueue::drain();
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace quenda
