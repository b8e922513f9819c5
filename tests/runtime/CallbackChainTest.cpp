/*
 * Checks three helpers for callbacks: a join that runs one result when its started jobs have
 * signalled, a chain where each signal starts the next step, and a guard that forwards add and
 * remove calls to its delegate only when its state changes. The callbacks write to locals captured
 * by reference, and the tests compare the counts and orders found there. Where signals come from
 * other threads, those threads are joined before the locals are read, so the checks need no
 * waiting or locks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/execution/KREXTMultiCallback.h"
#include "runtime/execution/KREXTSerialCallback.h"
#include "runtime/observe/KREXTKVOHelper.h"
#include "platform/foundation/Completion.h"

namespace quenda {
namespace {

// --- join ------------------------------------------------------------------------------------

TEST(KREXTMultiCallback, ResultRunsOnceWhereTheJoinCompletes) {
    // A join can complete in two places: inside setResultCallback when no job is still out, or
    // else inside the last signal. The rows cover both, with zero jobs counting as complete.
    struct Case {
        const char* name;
        int jobs;               // jobs started
        int signalledBefore;    // of which signal before the result is set
        bool runsInsideSetter;  // the result runs inside setResultCallback
    };
    const Case cases[] = {
        {"no job at all", 0, 0, true},
        {"every job already ended", 2, 2, true},
        {"one job still out", 2, 1, false},
        {"no job ended yet", 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KREXTMultiCallback join;
        for (int i = 0; i < c.jobs; ++i) {
            // An empty job only raises the number of jobs started; its end is reported by the
            // separate signal calls below.
            join.asyncFunction([] {});
        }
        for (int i = 0; i < c.signalledBefore; ++i) {
            join.signal();
        }
        int runs = 0;
        join.setResultCallback([&] { ++runs; });
        EXPECT_EQ(runs, c.runsInsideSetter ? 1 : 0);
        // Sends the signals still owed. The result must not have run before any of them, so with
        // three jobs out it waits for the third. The loop is empty for the rows whose result
        // already ran in the setter.
        for (int i = c.signalledBefore; i < c.jobs; ++i) {
            EXPECT_EQ(runs, 0);
            join.signal();
        }
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(join.totalCallbackNum(), c.jobs);
        EXPECT_EQ(join.finishCallbackNum(), c.jobs);
    }
}

TEST(KREXTMultiCallback, JobsRunAtOnceAndLateJobsAreNeitherRunNorCounted) {
    KREXTMultiCallback join;
    std::vector<std::string> order;
    join.asyncFunction([&] { order.push_back("job"); });
    EXPECT_EQ(order, std::vector<std::string>{"job"});

    join.setResultCallback([&] { order.push_back("result"); });
    // Setting the result closes the join to new jobs. Were this one counted, the total would be 2
    // and the single signal below would leave the result waiting.
    join.asyncFunction([&] { order.push_back("late job"); });
    EXPECT_EQ(join.totalCallbackNum(), 1);
    join.signal();
    EXPECT_EQ(order, (std::vector<std::string>{"job", "result"}));
}

TEST(KREXTMultiCallback, ErrorFlagIsSharedWithTheResult) {
    KREXTMultiCallback join;
    EXPECT_FALSE(join.ERR());
    // Both jobs signal inside their own bodies, before there is a result. The join keeps count of
    // these early ends, so setResultCallback runs the result at once and sawError can be checked
    // on the next line.
    join.asyncFunction([&] {
        join.setERR(true);
        join.signal();
    });
    join.asyncFunction([&] { join.signal(); });
    bool sawError = false;
    join.setResultCallback([&] { sawError = join.ERR(); });
    EXPECT_TRUE(sawError);

    std::atomic<int64_t> counter{5};
    // The returned value is the one after the addition: 5 + 3 gives 8, then 8 - 8 gives 0.
    EXPECT_EQ(KREXTMultiCallback::atomicAdd(counter, 3), 8);
    EXPECT_EQ(KREXTMultiCallback::atomicAdd(counter, -8), 0);
}

// The result may carry its caller's completion: moved in, called once at the join, and told
// "lost" when the join goes without completing (a job that never signals).
TEST(KREXTMultiCallback, AResultCarriesItsCallersCompletion) {
    std::vector<ErrorPtr> heard;
    // Makes a new completion on each call, with each one reporting into the same list, so the two
    // blocks below add one entry apiece.
    auto completion = [&heard] {
        return Completion<void>([&heard](ErrorPtr error) { heard.push_back(std::move(error)); });
    };
    {
        KREXTMultiCallback join;
        join.asyncFunction([] {});
        join.setResultCallback([done = completion()]() mutable { done(nullptr); });
        EXPECT_TRUE(heard.empty());
        join.signal();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0], nullptr);
    }
    {
        // The one job here never signals, so the join is destroyed at the end of the block with
        // its result still unrun. The completion held by that result then reports the loss itself,
        // which gives the second entry in heard.
        KREXTMultiCallback join;
        join.asyncFunction([] {});
        join.setResultCallback([done = completion()]() mutable { done(nullptr); });
    }
    ASSERT_EQ(heard.size(), 2u);
    ASSERT_NE(heard[1], nullptr);
    EXPECT_EQ(heard[1]->code, kCompletionLostCode);
}

// Many jobs signal from their own threads while the result is being set: it runs exactly once.
TEST(KREXTMultiCallback, RacingSignalsRunTheResultOnce) {
    for (int round = 0; round < 50; ++round) {
        auto join = std::make_shared<KREXTMultiCallback>();
        std::vector<std::thread> threads;
        std::atomic<bool> go{false};
        for (int i = 0; i < 4; ++i) {
            // The job body runs at once on this thread, so adding to threads needs no lock. Only
            // the inner lambda runs elsewhere; it spins on go so that the four signals come close
            // together, and it holds the join by shared pointer.
            join->asyncFunction([&threads, &go, join] {
                threads.emplace_back([&go, join] {
                    while (!go.load()) {
                        std::this_thread::yield();
                    }
                    join->signal();
                });
            });
        }
        std::atomic<int> runs{0};
        go.store(true);
        // Set after the gate opens, so the signals may land before, during or after this call.
        // Either the setter or the last signal runs the result, and the two must not both do so.
        join->setResultCallback([&runs] { runs.fetch_add(1); });
        // After these joins no signal can still be on its way, so a second run of the result would
        // show in the count.
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(runs.load(), 1) << "round " << round;
    }
}

// --- chain -----------------------------------------------------------------------------------

TEST(KREXTSerialCallback, TasksRunInOrderEachStartedByTheSignalOfThePrevious) {
    KREXTSerialCallback chain;
    std::vector<std::string> order;
    for (const char* name : {"A", "B", "C"}) {
        chain.addTask([&order, name] { order.push_back(name); });
    }
    // run starts the first task itself, so three tasks need three signals: two to reach C and a
    // third to reach the result.
    chain.run([&] { order.push_back("R"); });
    EXPECT_EQ(order, std::vector<std::string>{"A"});
    chain.signal();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B"}));
    chain.signal();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C"}));
    chain.signal();
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "R"}));
    // The result stays: a further signal runs it again.
    chain.signal();
    EXPECT_EQ(order.back(), "R");
    // The last entry was R before the extra signal too; the size of five is what shows the second
    // run.
    EXPECT_EQ(order.size(), 5u);
}

// The first task's signal nests the second task inside the first. The second signals from a new
// thread, so the third task and the result run on that thread.
TEST(KREXTSerialCallback, TasksThatSignalInsideTheirBodyOrFromAnotherThread) {
    KREXTSerialCallback chain;
    std::vector<int> runs(3, 0);
    std::vector<std::thread> threads;
    chain.addTask([&] {
        ++runs[0];
        chain.signal();  // starts the next task before returning
        EXPECT_EQ(runs[1], 1);
    });
    chain.addTask([&] {
        ++runs[1];
        threads.emplace_back([&] { chain.signal(); });
    });
    chain.addTask([&] {
        ++runs[2];
        chain.signal();
    });
    std::atomic<bool> done{false};
    chain.run([&] { done.store(true); });
    // The only thread is added during run, on this thread, so the list is complete here. The join
    // must come before the checks: runs is a plain vector that the other thread writes to.
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
    }
    EXPECT_TRUE(done.load());
    EXPECT_EQ(runs, (std::vector<int>{1, 1, 1}));
}

// --- observer guard --------------------------------------------------------------------------

class CountingKVODelegate : public KREXTKVOHelperDelegate {
  public:
    void kvoHelperAddKVObservers(KREXTKVOHelper&) override { ++adds; }
    void kvoHelperRemoveKVObservers(KREXTKVOHelper&) override { ++removes; }
    int adds = 0;
    int removes = 0;
};

// The guard's flag decides whether the delegate is called: a remove before an add and the second
// of two equal calls stop at the guard. The counters are checked before the delegate is reset, as
// they go with it.
TEST(KREXTKVOHelper, AddAndRemoveAreIdempotent) {
    auto delegate = std::make_shared<CountingKVODelegate>();
    auto helper = KREXTKVOHelper::helperWithDelegate(delegate);

    helper->removeKVObserversSafely();  // before any add: nothing
    EXPECT_EQ(delegate->removes, 0);
    helper->addKVObserversSafely();
    helper->addKVObserversSafely();
    EXPECT_EQ(delegate->adds, 1);
    EXPECT_TRUE(helper->isObservering());
    helper->removeKVObserversSafely();
    helper->removeKVObserversSafely();
    EXPECT_EQ(delegate->removes, 1);
    EXPECT_FALSE(helper->isObservering());

    // The flag follows the calls even when the delegate is gone.
    helper->addKVObserversSafely();
    delegate.reset();
    helper->removeKVObserversSafely();
    EXPECT_FALSE(helper->isObservering());
}

}  // namespace
}  // namespace quenda
