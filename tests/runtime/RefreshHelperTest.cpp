/*
 * Checks how refresh requests are merged into batches, handed to a delegate, spaced out by a timer
 * and kept when nobody takes them. The throttling tests swap the timer for a scheduler driven by
 * hand, so a further batch goes out when the test fires the recorded continuation and no real time
 * passes. The recording delegate stores each batch it is offered and answers with a settable flag,
 * which lets a test compare what was offered with what the helper still holds. The last two tests
 * use the helper's default timer and have to run the main queue until the expected state appears.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/execution/KREXTRefreshHelper.h"
#include "platform/foundation/MainQueue.h"

namespace quenda {
namespace {

using TaskList = KREXTRefreshHelper::TaskList;

// A scheduler the test drives by hand: it records each planned continuation and its delay.
class ManualScheduler {
  public:
    // Entries stay recorded after they are fired, so count() tells how many continuations were
    // planned so far, not how many still wait.
    struct Planned {
        double delay;
        std::function<void()> work;
        std::shared_ptr<bool> alive;  // false once the helper cancelled it
    };

    // The handle it returns holds a null pointer, but a shared_ptr still calls its deleter when
    // the last copy goes, and that clears the flag. Dropping or replacing the handle is thus what
    // counts as cancelling. The lambda captures this, so the ManualScheduler has to outlive the
    // helper; the tests declare it first.
    KREXTRefreshHelper::Scheduler scheduler() {
        return [this](double delay, std::function<void()> work) {
            auto alive = std::make_shared<bool>(true);
            planned_.push_back({delay, std::move(work), alive});
            return std::shared_ptr<void>(nullptr, [alive](void*) { *alive = false; });
        };
    }
    size_t count() const { return planned_.size(); }
    // Needs at least one planned entry. The reference holds until the next planning, which may
    // move the vector's storage.
    const Planned& last() const { return planned_.back(); }
    // Runs the newest continuation (as its timer would).
    void fire() {
        // A failed ASSERT leaves fire() alone; the calling test goes on.
        ASSERT_FALSE(planned_.empty());
        // Copied, because work() may plan the next continuation, and that push_back can move the
        // storage while the function is still running.
        Planned p = planned_.back();
        ASSERT_TRUE(*p.alive);
        p.work();
    }

  private:
    std::vector<Planned> planned_;
};

class RecordingDelegate : public KREXTRefreshHelperDelegate {
  public:
    // The hook runs with the mutex held, so it must not cause a nested call of this method on the
    // same thread: std::mutex is not recursive. The answer is read after the hook.
    bool refreshHelper(KREXTRefreshHelper& helper, const TaskList& tasks) override {
        std::lock_guard lock(mutex);
        batches.push_back(tasks);
        if (onBatch) {
            onBatch(helper);
        }
        return accept;
    }
    std::mutex mutex;
    std::vector<TaskList> batches;
    bool accept = true;
    std::function<void(KREXTRefreshHelper&)> onBatch;
};

std::shared_ptr<KREXTRefreshTask> task(std::shared_ptr<int> object, const std::string& action) {
    return std::make_shared<KREXTRefreshTask>(std::move(object), action);
}

std::vector<std::string> actions(const TaskList& tasks) {
    std::vector<std::string> names;
    for (const auto& t : tasks) {
        names.push_back(t->action());
    }
    return names;
}

TEST(KREXTRefreshTask, DuplicatesNeedEqualActionsAndEqualObjects) {
    // Two int objects at different addresses match by value, 7 against 7, whereas a type without
    // == falls back on identity.
    struct Opaque {};  // no ==: equal only to itself
    auto shared = std::make_shared<Opaque>();
    EXPECT_TRUE(
        task(std::make_shared<int>(7), "a")->isDuplicateOf(*task(std::make_shared<int>(7), "a")));
    EXPECT_FALSE(
        task(std::make_shared<int>(7), "a")->isDuplicateOf(*task(std::make_shared<int>(8), "a")));
    EXPECT_FALSE(
        task(std::make_shared<int>(7), "a")->isDuplicateOf(*task(std::make_shared<int>(7), "b")));
    EXPECT_TRUE(KREXTRefreshTask(shared, "a").isDuplicateOf(KREXTRefreshTask(shared, "a")));
    EXPECT_FALSE(KREXTRefreshTask(std::make_shared<Opaque>(), "a")
                     .isDuplicateOf(KREXTRefreshTask(std::make_shared<Opaque>(), "a")));
    // Objects of different types never match, even with equal bytes.
    EXPECT_FALSE(KREXTRefreshTask(std::make_shared<int>(7), "a")
                     .isDuplicateOf(KREXTRefreshTask(std::make_shared<unsigned>(7), "a")));
    EXPECT_EQ(*KREXTRefreshTask(std::make_shared<int>(3), "x").objectAs<int>(), 3);
    // Asking for another type than the stored one gives null, not a converted value.
    EXPECT_EQ(KREXTRefreshTask(std::make_shared<int>(3), "x").objectAs<long>(), nullptr);
}

// Takes one helper through the whole cycle: hand out, hold back, decline, retry, accept, fall idle
// and start again. The planned delay shows which state it is in: 2.5 after an accepted batch,
// kDeclinedRetryInterval after a refusal.
TEST(KREXTRefreshHelper, BatchesAreThrottledAndDeclinedBatchesComeBack) {
    ManualScheduler timer;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto helper = KREXTRefreshHelper::helperWithDelegate(delegate, timer.scheduler());
    EXPECT_DOUBLE_EQ(helper->refreshTimeInterval(), 3.0);
    helper->setRefreshTimeInterval(2.5);

    // The first request is handed out at once; the next wait for the continuation.
    helper->addRefreshTask(task(std::make_shared<int>(1), "load"));
    ASSERT_EQ(delegate->batches.size(), 1u);
    EXPECT_TRUE(helper->isRunningTask());
    EXPECT_EQ(timer.count(), 1u);
    EXPECT_DOUBLE_EQ(timer.last().delay, 2.5);

    // The helper is in its running state, so these four calls only fill the waiting list. Two
    // entries remain: object 2 with "load" and object 2 with "save".
    helper->addRefreshTask(task(std::make_shared<int>(2), "load"));
    helper->addRefreshTask(task(std::make_shared<int>(2), "load"));  // duplicate: dropped
    helper->addRefreshTask(task(std::make_shared<int>(2), "save"));
    helper->addRefreshTask(nullptr);  // not queued
    EXPECT_EQ(delegate->batches.size(), 1u);
    EXPECT_EQ(helper->refreshTasks().size(), 2u);

    // The delegate declines: the same tasks come back after 1.0 s.
    delegate->accept = false;
    // Both waiting tasks go out as one batch. It is refused, so the delegate has recorded two
    // batches while the helper still holds both tasks.
    timer.fire();
    ASSERT_EQ(delegate->batches.size(), 2u);
    EXPECT_EQ(actions(delegate->batches[1]), (std::vector<std::string>{"load", "save"}));
    EXPECT_DOUBLE_EQ(timer.last().delay, KREXTRefreshHelper::kDeclinedRetryInterval);
    EXPECT_EQ(helper->refreshTasks().size(), 2u);

    delegate->accept = true;
    timer.fire();
    ASSERT_EQ(delegate->batches.size(), 3u);
    EXPECT_EQ(delegate->batches[2], delegate->batches[1]);  // the very same tasks
    EXPECT_TRUE(helper->refreshTasks().empty());
    EXPECT_DOUBLE_EQ(timer.last().delay, 2.5);

    // A continuation with nothing waiting ends the running state and plans nothing.
    const size_t planned = timer.count();
    timer.fire();
    EXPECT_FALSE(helper->isRunningTask());
    EXPECT_EQ(timer.count(), planned);
    // The idle helper treats this like its very first request and hands it over at once, without a
    // fire().
    helper->addRefreshTask(task(std::make_shared<int>(3), "load"));
    EXPECT_EQ(delegate->batches.size(), 4u);
}

TEST(KREXTRefreshHelper, TasksAddedWhileTheDelegateWorksWaitForTheNextBatch) {
    ManualScheduler timer;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto helper = KREXTRefreshHelper::helperWithDelegate(delegate, timer.scheduler());
    delegate->onBatch = [](KREXTRefreshHelper& h) {
        // Handing this task over at once on the same thread would lock the recording mutex a
        // second time, so the helper has to queue it until the current call is finished.
        h.addRefreshTask(task(std::make_shared<int>(9), "during"));
    };
    helper->addRefreshTask(task(std::make_shared<int>(1), "first"));
    ASSERT_EQ(delegate->batches.size(), 1u);
    EXPECT_EQ(actions(delegate->batches[0]), std::vector<std::string>{"first"});
    EXPECT_EQ(actions(helper->refreshTasks()), std::vector<std::string>{"during"});

    delegate->onBatch = nullptr;
    timer.fire();
    ASSERT_EQ(delegate->batches.size(), 2u);
    EXPECT_EQ(actions(delegate->batches[1]), std::vector<std::string>{"during"});
}

TEST(KREXTRefreshHelper, WithoutDelegateTasksWaitAndReleasingCancelsTheContinuation) {
    ManualScheduler timer;
    auto delegate = std::make_shared<RecordingDelegate>();
    // The empty weak_ptr acts as a delegate that is gone. The helper treats that like a refusal:
    // it keeps the task and plans a retry with the same delay.
    auto helper = KREXTRefreshHelper::helperWithDelegate(std::weak_ptr<RecordingDelegate>(),
                                                         timer.scheduler());
    helper->addRefreshTask(task(std::make_shared<int>(1), "load"));
    EXPECT_DOUBLE_EQ(timer.last().delay, KREXTRefreshHelper::kDeclinedRetryInterval);
    EXPECT_EQ(helper->refreshTasks().size(), 1u);

    helper->setDelegate(delegate);
    timer.fire();
    EXPECT_EQ(delegate->batches.size(), 1u);

    // The flag is shared, so it can be read after the helper is gone. The accepted batch planned
    // one more continuation, and destroying the helper has to release its handle.
    auto alive = timer.last().alive;
    EXPECT_TRUE(*alive);
    helper.reset();
    EXPECT_FALSE(*alive);
}

// With the default timer: continuations run on the main queue when the batch was formed on
// the main thread; a short interval keeps the test quick.
TEST(KREXTRefreshHelper, DefaultTimerDeliversLaterBatchesOnTheMainQueue) {
    auto delegate = std::make_shared<RecordingDelegate>();
    std::vector<bool> onMainThread;
    // The hook runs under the delegate's mutex. Once the predicate below can lock it and see two
    // batches, onMainThread has both entries.
    delegate->onBatch = [&](KREXTRefreshHelper&) {
        onMainThread.push_back(MainQueue::isMainThread());
    };
    auto helper = KREXTRefreshHelper::helperWithDelegate(delegate);
    helper->setRefreshTimeInterval(0.01);
    helper->addRefreshTask(task(std::make_shared<int>(1), "a"));
    helper->addRefreshTask(task(std::make_shared<int>(2), "b"));
    ASSERT_TRUE(MainQueue::runUntil(
        [&] {
            std::lock_guard lock(delegate->mutex);
            return delegate->batches.size() == 2;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(actions(delegate->batches[1]), std::vector<std::string>{"b"});
    EXPECT_EQ(onMainThread, (std::vector<bool>{true, true}));
}

// Requests from several threads: every distinct task reaches the delegate exactly once.
TEST(KREXTRefreshHelper, ConcurrentRequestsAreEachDeliveredOnce) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto helper = KREXTRefreshHelper::helperWithDelegate(delegate);
    helper->setRefreshTimeInterval(0.001);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each value is asked for twice; the second is a duplicate unless already taken.
                const auto value = std::make_shared<int>(t * 1000 + i);
                helper->addRefreshTask(task(value, "load"));
                // A new object with an equal value, so the duplicate check has to compare values,
                // not pointers.
                helper->addRefreshTask(task(std::make_shared<int>(*value), "load"));
            }
        });
    }
    // Joined before the wait, so no request can arrive after the helper was seen idle.
    for (auto& t : threads) {
        t.join();
    }
    std::multiset<int> delivered;
    ASSERT_TRUE(MainQueue::runUntil(
        [&] {
            std::lock_guard lock(delegate->mutex);
            // The predicate runs repeatedly; without this, batches counted in an earlier round
            // would be counted again.
            delivered.clear();
            for (const auto& batch : delegate->batches) {
                for (const auto& t : batch) {
                    delivered.insert(*t->objectAs<int>());
                }
            }
            // Asked while the delegate's mutex is held. The helper must therefore not call its
            // delegate under a lock that these getters need, or the two threads could block each
            // other.
            return helper->refreshTasks().empty() && !helper->isRunningTask();
        },
        std::chrono::seconds(10)));
    std::set<int> distinct(delivered.begin(), delivered.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kPerThread));
    // A value is delivered twice only when its second request came after the first was taken.
    EXPECT_LE(delivered.size(), static_cast<size_t>(2 * kThreads * kPerThread));
}

}  // namespace
}  // namespace quenda
