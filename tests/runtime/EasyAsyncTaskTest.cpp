/*
 * Drives background tasks and the progress controls handed to their work. A task runs its work off
 * the main thread and delivers progress, the result callback and the finish code on the main
 * thread, so a test has to pump the main queue with runUntil or drain to see them. The finish
 * codes met here are 0 for success, 1 for a failure in the work and 2 for a cancel. The later
 * tests use controls without a task: splits take shares of their parent's 100 percent, reports add
 * up at the root, and firing the cancel port marks the whole tree.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "runtime/execution/Block_ICallbackRunnable.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/execution/EasyAsyncTask.h"
#include "runtime/execution/ExecutionControl.h"
#include "runtime/execution/Selector_IFinishListener.h"
#include "platform/foundation/MainQueue.h"
#include "tests/support/HeldCancelFiring.h"

using namespace std::chrono_literals;

namespace quenda {
namespace {

// What a task's listeners saw, in order, all checked to run on the main thread.
struct Journal {
    std::vector<std::string> entries;
    // Sticky: one entry added off the main thread keeps it true whatever follows. The vector has
    // no lock and relies on that rule being kept.
    bool offMain = false;
    bool finished = false;

    void add(std::string entry) {
        offMain = offMain || !MainQueue::isMainThread();
        entries.push_back(std::move(entry));
    }
    // The listeners capture this journal by raw pointer, so it must outlive their callbacks; the
    // tests wait for the last expected entry before it goes out of scope. The task is handed back
    // so that execute or cancel can be chained.
    EasyAsyncTask::Ptr attach(const EasyAsyncTask::Ptr& task) {
        return task
            ->setProgressUpdateListenerBlock([this](const Dictionary& data) {
                // The cast to int gives "progress 30" where to_string on a double would add
                // decimals. The dereference needs every report to carry the percentage as a
                // double.
                add("progress " + std::to_string(static_cast<int>(*dictionaryValue<double>(
                                      data, ExecutionControl::kPercentageKey))));
            })
            ->setExceptionHandlerBlock(
                [this](const ExceptionPtr& e) { add("handler " + e->name()); })
            ->setFinishListenerBlock([this](int64_t code) {
                add("finish " + std::to_string(code));
                finished = true;
            });
    }
    // Pumps the main queue until the finish code arrives. The ten-second limit turns a lost
    // callback into a failed assertion instead of a hang.
    bool waitForFinish() {
        return MainQueue::runUntil([this] { return finished; }, 10s);
    }
};

TEST(EasyAsyncTask, SplitProgressInOrderThenResultThenFinish) {
    Journal journal;
    // Atomic because the work writes it on its own thread while the test reads it on the main one.
    std::atomic<bool> workOffMain{false};
    auto task =
        EasyAsyncTask::asyncTaskWithBlock([&](const std::shared_ptr<IExecutionControl>& control)
                                              -> std::shared_ptr<ICallbackRunnable> {
            workOffMain = !MainQueue::isMainThread();
            // The splits own 60 and 40 of the total. Half of the first is 30, all of it is 60, and
            // the whole of the second adds 40 to reach 100.
            auto first = control->getSplitControl(60);
            auto second = control->getSplitControl(40);
            first->publishProgress(50, {});                              // 30
            first->publishProgress(100, {});                             // 60
            second->publishProgress(100, {{"file", std::string("b")}});  // 100
            return Block_ICallbackRunnable::callbackRunnableWithBlock(
                [&] { journal.add("result"); });
        });
    journal.attach(task)->execute();
    task.reset();  // the running task keeps itself alive
    ASSERT_TRUE(journal.waitForFinish());
    EXPECT_TRUE(workOffMain);
    EXPECT_FALSE(journal.offMain);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"progress 30", "progress 60",
                                                         "progress 100", "result", "finish 0"}));
}

TEST(EasyAsyncTask, CancelWhileRunningGivesOnlyFinish2) {
    Journal journal;
    std::promise<void> started;
    auto task =
        EasyAsyncTask::asyncTaskWithBlock([&](const std::shared_ptr<IExecutionControl>& control)
                                              -> std::shared_ptr<ICallbackRunnable> {
            auto child = control->getSplitControl(50);
            // Signalled once the split exists, so the cancel from the main thread lands while the
            // work is in its loop, which has no other way out.
            started.set_value();
            while (!child->isCancelled()) {  // cooperative: the work polls its control
                std::this_thread::yield();
            }
            EXPECT_TRUE(control->isCancelled());
            // The work still returns a callback after the cancel, and the task must drop it: the
            // journal may hold no "result" entry.
            return Block_ICallbackRunnable::callbackRunnableWithBlock(
                [&] { journal.add("result"); });
        });
    journal.attach(task)->execute();
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    task->cancel();
    EXPECT_TRUE(task->isCanceled());
    ASSERT_TRUE(journal.waitForFinish());
    EXPECT_EQ(journal.entries, std::vector<std::string>{"finish 2"});
}

TEST(EasyAsyncTask, CancelBeforeStartNeverRunsTheWork) {
    Journal journal;
    std::atomic<bool> ran{false};
    auto task = EasyAsyncTask::asyncTaskWithBlock([&](const auto&) {
        ran = true;
        return std::shared_ptr<ICallbackRunnable>();
    });
    // The cancel precedes execute, so it is execute that must skip the work and still deliver the
    // finish code.
    journal.attach(task)->cancel()->execute();
    ASSERT_TRUE(journal.waitForFinish());
    EXPECT_FALSE(ran);
    EXPECT_EQ(journal.entries, std::vector<std::string>{"finish 2"});
}

TEST(EasyAsyncTask, FailuresGoToTheHandlerThenFinish1) {
    struct Case {
        const char* what;
        // True throws inside the work, before there is a result; false lets the work succeed and
        // throws later, from the callback it returned.
        bool failInWork;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"work throws", true, {"handler boom", "finish 1"}},
        {"result callback throws", false, {"handler late"}},  // no finish code follows
    };
    for (const Case& c : cases) {
        Journal journal;
        auto task = EasyAsyncTask::asyncTaskWithBlock(
            [&](const auto&) -> std::shared_ptr<ICallbackRunnable> {
                if (c.failInWork) {
                    throw Exception("boom", "r");
                }
                return Block_ICallbackRunnable::callbackRunnableWithBlock(
                    [] { throw Exception("late", "r"); });
            });
        journal.attach(task)->execute();
        // Waits for the number of entries and not for a finish code, because the second case gets
        // none and would run into the time limit.
        ASSERT_TRUE(
            MainQueue::runUntil([&] { return journal.entries.size() >= c.expected.size(); }, 10s))
            << c.what;
        // Runs what is still queued, so that a surplus entry, such as a finish code after "handler
        // late", would show in the comparison.
        MainQueue::drain();
        EXPECT_EQ(journal.entries, c.expected) << c.what;
        if (c.failInWork) {
            EXPECT_EQ(task->exception()->name(), "boom");
        }
    }
}

TEST(EasyAsyncTask, NullResultAndNoHandler) {
    // A null result gives finish 0 alone; a failure without a handler is logged, still 1.
    for (bool fail : {false, true}) {
        std::vector<int64_t> codes;
        auto task = EasyAsyncTask::asyncTaskWithBlock([fail](const auto&) {
            if (fail) {
                throw Exception("unhandled", "r");
            }
            return std::shared_ptr<ICallbackRunnable>();
        });
        task->setFinishListenerBlock([&](int64_t code) { codes.push_back(code); })->execute();
        ASSERT_TRUE(MainQueue::runUntil([&] { return !codes.empty(); }, 10s));
        EXPECT_EQ(codes, std::vector<int64_t>{fail ? 1 : 0});
    }
}

TEST(EasyAsyncTask, ExecutingTwiceRunsTwiceEvenWhenReleased) {
    // Counted off the main thread, hence atomic; codes is filled by the finish listener on the
    // main thread and needs no such care.
    std::atomic<int> runs{0};
    std::vector<int64_t> codes;
    // The test keeps no pointer to this task, so once the chain ends the pending runs must hold it
    // alive themselves. Both runs share one task object, and each execute yields its own finish
    // code.
    EasyAsyncTask::asyncTaskWithBlock([&](const auto&) {
        ++runs;
        return std::shared_ptr<ICallbackRunnable>();
    })
        ->setFinishListenerBlock([&](int64_t code) { codes.push_back(code); })
        ->execute()
        ->execute();
    ASSERT_TRUE(MainQueue::runUntil([&] { return codes.size() == 2; }, 10s));
    EXPECT_EQ(runs, 2);
}

// Takes finish codes through a pointer to its member function. The tests keep their own shared_ptr
// to it, so it is still there when the codes are compared.
struct FinishTarget {
    std::vector<int64_t> codes;
    void onFinish(int64_t code) { codes.push_back(code); }
};

TEST(EasyAsyncTask, NoRunnerCallsNoListenerAndSelectorListenerHearsFinish) {
    auto target = std::make_shared<FinishTarget>();
    // This task has no work at all. Executing it must report no code, which is why the shared
    // target ends up with a single 0 although two tasks were executed.
    auto idle = EasyAsyncTask::create();
    idle->setFinishListener(Selector_IFinishListener::create(&FinishTarget::onFinish, target))
        ->execute();
    EXPECT_EQ(idle->timeout(), 30000);

    auto task = EasyAsyncTask::asyncTaskWithBlock(
        [](const auto&) { return std::shared_ptr<ICallbackRunnable>(); });
    task->setFinishListener(Selector_IFinishListener::create(&FinishTarget::onFinish, target))
        ->execute();
    ASSERT_TRUE(MainQueue::runUntil([&] { return !target->codes.empty(); }, 10s));
    // Gives a late code from the idle task the chance to surface before the comparison.
    MainQueue::drain();
    EXPECT_EQ(target->codes, std::vector<int64_t>{0});  // only the task that had work
}

// A control on a cancel port of its own.
struct Tree {
    // The order of these members matters: each initializer uses the member above it. The tests
    // fire the port with this same owner as the sender.
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::shared_ptr<EventPort> cancelPort = EventPort::create(owner);
    std::shared_ptr<ExecutionControl> root = ExecutionControl::create(cancelPort);
};

TEST(ExecutionControl, SplitsShareWhatIsLeft) {
    Tree tree;
    std::vector<double> seen;
    std::shared_ptr<IExecutionControl> lastSender;
    ResourceHost host;
    tree.root->onProgressUpdate()->bindEventListener(
        Block_IEventListener::create([&](const EventObject& event, const std::any& data) {
            // Casting to a const reference reads the dictionary in place; a payload of another
            // type would throw bad_any_cast.
            const auto& report = std::any_cast<const Dictionary&>(data);
            seen.push_back(*dictionaryValue<double>(report, ExecutionControl::kPercentageKey));
            lastSender = *dictionaryValue<std::shared_ptr<IExecutionControl>>(
                report, ExecutionControl::kSenderKey);
            EXPECT_EQ(event.get(), static_cast<void*>(tree.root.get()));
        }),
        &host);

    // The root starts with 100. The first split takes 60, and the request for 50 is cut to the
    // remaining 40, which leaves the root 0.
    auto first = tree.root->getSplitControl(60);
    auto second = tree.root->getSplitControl(50);  // only 40 is left
    EXPECT_EQ(tree.root->totalPortionLeft(), 0);
    // The root has an entry of its own beside those of the two splits.
    EXPECT_EQ(tree.root->progressMap().count(), 3);
    second->publishProgress(50, {});     // 50 % of 40
    tree.root->publishProgress(50, {});  // nothing left of its own: adds 0
    first->publishProgress(50, {});      // 50 % of 60
    // The sums run 0.5 × 40 = 20, then 20 + 0 = 20, then 20 + 0.5 × 60 = 50. The repeated 20 shows
    // that a report which adds nothing is still sent.
    EXPECT_EQ(seen, (std::vector<double>{20, 20, 50}));
    // The last report was published on the first split, yet the sender named is the root, as is
    // the event's source: listeners on the root see the combined progress as its own.
    EXPECT_EQ(lastSender, std::static_pointer_cast<IExecutionControl>(tree.root));

    // A parent that gave 60 away and reports 50 contributes 20.
    Tree other;
    // The returned split is dropped at once, but its 60 stays taken. The parent's 50 percent
    // therefore applies to the remaining 40.
    other.root->getSplitControl(60);
    other.root->publishProgress(50, {});
    auto map = other.root->progressMap();
    EXPECT_EQ(map.valueForKey(other.root.get()), 20.0);
}

TEST(ExecutionControl, CancellationReachesTheWholeTree) {
    Tree tree;
    auto child = tree.root->getSplitControl(30);
    auto grandchild = child->getSplitControl(10);
    EXPECT_FALSE(grandchild->isCancelled());
    // The root alone was given the port explicitly, so this one firing must get past it to the
    // child and on to the grandchild.
    EventPort::fireEvent(tree.cancelPort, tree.owner, std::any());
    EXPECT_TRUE(tree.root->isCancelled());
    EXPECT_TRUE(child->isCancelled());
    EXPECT_TRUE(grandchild->isCancelled());
}

// A share made once the cancel has fired (a task's step that starts after its cancel) is
// cancelled too, as are the shares made from it.
TEST(ExecutionControl, ASplitMadeAfterTheCancelIsCancelled) {
    Tree tree;
    auto before = tree.root->getSplitControl(30);
    EventPort::fireEvent(tree.cancelPort, tree.owner, std::any());
    // The firing is already over, so no later event will tell a new split about it; the split must
    // take the cancelled state from its parent when it is made or asked.
    auto after = tree.root->getSplitControl(30);
    auto fromBefore = before->getSplitControl(10);
    auto fromAfter = after->getSplitControl(10);
    EXPECT_TRUE(after->isCancelled());
    EXPECT_TRUE(fromBefore->isCancelled());
    EXPECT_TRUE(fromAfter->isCancelled());
}

// A control counts as cancelled from the moment its port begins to fire, before the firing
// reaches the controls' flags (a listener bound ahead of the root holds it there): the root and
// a share made meanwhile are both cancelled.
TEST(ExecutionControl, AControlIsCancelledOnceItsPortBeginsToFire) {
    test::HeldCancelFiring firing;
    auto root = ExecutionControl::create(firing.port);
    firing.begin();
    auto share = root->getSplitControl(5);
    // Both answers are stored while the firing is still held. Asking after the release would prove
    // nothing about this stage, since the flags may have been reached by then.
    const bool rootCancelled = root->isCancelled();
    const bool shareCancelled = share->isCancelled();
    firing.release();
    EXPECT_TRUE(rootCancelled);
    EXPECT_TRUE(shareCancelled);
    // Asked again after the release: a share made in the middle of the firing must stay cancelled.
    EXPECT_TRUE(share->isCancelled());
}

TEST(ExecutionControl, ChildrenEndWithTheirParent) {
    Tree tree;
    // A weak pointer, so the test itself does not keep the split alive and expiry shows who does.
    std::weak_ptr<IExecutionControl> child = tree.root->getSplitControl(30);
    EXPECT_FALSE(child.expired());  // kept by the parent's binding
    // The tree still holds the cancel port, so dropping the root must both free the child and take
    // the root's listener off the port; a binding left behind would show up in listeners.
    tree.root.reset();
    EXPECT_TRUE(child.expired());
    EXPECT_TRUE(std::static_pointer_cast<EventPort>(tree.cancelPort)->listeners().empty());
}

}  // namespace
}  // namespace quenda
