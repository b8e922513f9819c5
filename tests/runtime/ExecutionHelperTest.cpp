/*
 * Checks where an exception ends up when a block throws on a queue, on the main thread or in a
 * batch: wrapped, passed to a handler, logged or rethrown. A fixture puts a recording handler on
 * the process-wide sink, and the tests throw inside a block, wait until the recorder has seen the
 * exception and then inspect it. Ordering between threads comes from promises, joins and empty
 * sync calls used as barriers, not from sleeping. Global state such as the sink's handler and the
 * uncaught-exception hook is put back, because later tests share it. The remaining tests cover
 * building exceptions from errors, class lookup by name and the shared handler instance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/ExceptionHelper.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/execution/BlockOperationHelper.h"
#include "runtime/execution/Block_IExceptionHandler.h"
#include "runtime/execution/ExecutionControl.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/execution/GlobalExceptionHandler.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/MainQueue.h"
#include "tests/support/Rendezvous.h"

using namespace std::chrono_literals;

namespace quenda {
namespace {

constexpr auto kThreadWait =
    10s;  // an upper bound for real threads, never reached when all is well

// Its own typeName lets a test see whether an exception kept its dynamic type: a copy sliced to
// Exception would report the base name instead.
class NamedException : public Exception {
  public:
    using Exception::Exception;
    std::string typeName() const override { return "NamedException"; }
};

// Called on whichever thread the block failed and read from the test thread, so each access to the
// list takes the mutex.
class RecordingHandler : public IExceptionHandler {
  public:
    void handleException(const ExceptionPtr& exception) override {
        std::lock_guard lock(mutex_);
        seen_.push_back(exception);
    }
    // Returns a copy made under the lock, so the caller can go through it while further exceptions
    // arrive.
    std::vector<ExceptionPtr> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Waits for at least count exceptions and runs the main queue meanwhile. Simply blocking would
    // hang the tests whose failing block is itself queued for the main thread.
    bool waitFor(size_t count) const {
        return MainQueue::runUntil(
            [&] { return seen().size() >= count; },
            std::chrono::duration_cast<std::chrono::milliseconds>(kThreadWait));
    }

  private:
    mutable std::mutex mutex_;
    std::vector<ExceptionPtr> seen_;
};

// Puts a recording handler on the shared sink for the test, and the old one back after it.
class WithRecordingSink : public testing::Test {
  protected:
    void SetUp() override {
        // The old handler has to be read before the next line replaces it.
        saved_ = GlobalExceptionHandler::sharedInstance()->handler();
        GlobalExceptionHandler::sharedInstance()->setHandler(sink_);
    }
    void TearDown() override {
        // The order matters: operations still running may report to the sink or queue work for the
        // main thread, so the queue is finished first, then the main queue, and only then is the
        // old handler put back. Otherwise a late exception would reach the wrong handler.
        ExecutionHelper::defaultQueue()->waitUntilAllOperationsAreFinished();
        MainQueue::drain();
        GlobalExceptionHandler::sharedInstance()->setHandler(saved_);
    }
    std::shared_ptr<RecordingHandler> sink_ = std::make_shared<RecordingHandler>();

  private:
    std::shared_ptr<IExceptionHandler> saved_;
};

using GuardedBlocks = WithRecordingSink;

TEST_F(GuardedBlocks, DefaultQueueFailureReachesSinkWrapped) {
    std::atomic<bool> onDefaultQueue{false};
    ExecutionHelper::invoke(
        [&] {
            onDefaultQueue = OperationQueue::current() == ExecutionHelper::defaultQueue().get();
            throw NamedException("X", "R", Dictionary{{"k", std::string("v")}});
        },
        nullptr, "Origin.cpp", 42);
    // The flag is set before the throw, so once the exception has been recorded onDefaultQueue has
    // its final value.
    ASSERT_TRUE(sink_->waitFor(1));
    EXPECT_TRUE(onDefaultQueue);
    EXPECT_EQ(ExecutionHelper::defaultQueue()->name(), "defaultExecutionHelperQueue");
    EXPECT_EQ(ExecutionHelper::defaultQueue()->maxConcurrentOperationCount(), 20);

    const ExceptionPtr e = sink_->seen().at(0);
    EXPECT_EQ(e->name(), "BlockOperationException");
    EXPECT_EQ(e->reason(), "Exception caught in block. File name: Origin.cpp, near line: 42");
    const ExceptionPtr inner = ExceptionHelper::innerException(*e);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->name(), "X");
    EXPECT_EQ(inner->reason(), "R");
    EXPECT_EQ(inner->typeName(), "NamedException");  // the original object, not a sliced copy
    const std::string* detail = dictionaryValue<std::string>(e->userInfo(), kAdditionalDetailKey);
    ASSERT_NE(detail, nullptr);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The call stack after it differs from run to run and is not compared.
    EXPECT_EQ(detail->rfind("NamedException: X\nReason: R\nCall Stack:\n", 0), 0u) << *detail;
    // The wrapper's user info also carries the entries of the original exception, so "k" is found
    // without going to the inner one.
    const std::string* copied = dictionaryValue<std::string>(e->userInfo(), "k");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(*copied, "v");
}

TEST_F(GuardedBlocks, SourceLocationFormNamesThisFileAndLine) {
    // Taken once and passed explicitly, so the expected line number is known even though the call
    // stands on another line.
    const auto here = std::source_location::current();
    ExecutionHelper::invoke([] { throw Exception("X", "R"); }, nullptr, here);
    ASSERT_TRUE(sink_->waitFor(1));
    EXPECT_EQ(sink_->seen().at(0)->reason(),
              "Exception caught in block. File name: ExecutionHelperTest.cpp, near line: " +
                  std::to_string(here.line()));
}

TEST_F(GuardedBlocks, PlainFormsPassTheExceptionUnchangedAndForeignThrowsPassThrough) {
    std::promise<void> foreignSeen;
    setUncaughtExceptionHook(
        [&](std::exception_ptr, const std::string&) { foreignSeen.set_value(); });
    ExecutionHelper::invoke([] { throw std::runtime_error("not ours"); }, nullptr);
    // Must finish before the hook is cleared and the test goes on, because the hook refers to the
    // local promise.
    ASSERT_EQ(foreignSeen.get_future().wait_for(kThreadWait), std::future_status::ready);
    setUncaughtExceptionHook(nullptr);

    ExecutionHelper::invoke([] { throw Exception("queued", "r"); }, nullptr);
    ASSERT_TRUE(sink_->waitFor(1));
    std::thread worker(
        [] { ExecutionHelper::invokeOnMainThread([] { throw Exception("main", "r"); }); });
    // After the join the block is only queued. It runs on the main thread while waitFor below
    // pumps the main queue.
    worker.join();
    ASSERT_TRUE(sink_->waitFor(2));
    const auto seen = sink_->seen();
    // Exactly two: the std::runtime_error went to the hook and never reached the sink. The order
    // is fixed because the second block is sent only after the first exception was seen.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]->name(), "queued");
    EXPECT_EQ(seen[1]->name(), "main");
}

TEST_F(GuardedBlocks, MainThreadHops) {
    // On the main thread the handler form runs at once and lets the exception reach the caller.
    EXPECT_THROW(ExecutionHelper::invokeOnMainThreadWithExceptionHandler(
                     sink_, [] { throw Exception("now", "r"); }, "F.cpp", 1),
                 Exception);
    // From elsewhere it is queued, guarded with the given handler, and runs on the main thread.
    auto own = std::make_shared<RecordingHandler>();
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        ExecutionHelper::invokeOnMainThreadWithExceptionHandler(
            own,
            [&] {
                ranOnMain = MainQueue::isMainThread();
                throw Exception("later", "r");
            },
            "F.cpp", 2);
    });
    worker.join();
    ASSERT_TRUE(own->waitFor(1));
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(own->seen().at(0)->name(), "BlockOperationException");
    // Covers both halves: the exception thrown at once went to the caller although sink_ was the
    // given handler, and the queued one went to own alone.
    EXPECT_TRUE(sink_->seen().empty());
}

TEST(BlockOperationHelper, WithoutHandlerThrowsWrappedWithoutInner) {
    auto op = BlockOperationHelper::blockOperationWithBlock([] { throw Exception("X", "R"); },
                                                            "G.cpp", 7);
    try {
        // Runs the operation directly on this thread without a queue, so its exception arrives in
        // the catch below.
        op->main();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "BlockOperationException");
        EXPECT_EQ(e.reason(), "Exception caught in block. File name: G.cpp, near line: 7");
        // The original is not attached as an inner exception here, though its details are still
        // present as text.
        EXPECT_EQ(ExceptionHelper::innerException(e), nullptr);
        EXPECT_NE(dictionaryValue<std::string>(e.userInfo(), kAdditionalDetailKey), nullptr);
    }
}

using InvokeQueue = WithRecordingSink;

TEST_F(InvokeQueue, InlineOnlyOnTheVeryQueue) {
    auto target = DispatchQueue::create("worker");
    auto twin = DispatchQueue::create("worker");  // same label text, another queue
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    twin->async([opened] { opened.wait(); });  // keeps the twin busy until the gate opens

    // Both flags start with the value that would fail, so the test cannot pass if the block below
    // never sets them.
    bool inlineOnTarget = false;
    bool inlineOnTwin = true;
    std::atomic<bool> twinRan{false};
    target->sync([&] {
        bool ran = false;
        ExecutionHelper::invokeQueue(target, [&] { ran = true; });
        inlineOnTarget = ran;
        // The twin is stuck behind the gate, so this block cannot have run by the next line unless
        // it was run in place. That makes the false result certain and not a matter of timing.
        ExecutionHelper::invokeQueue(twin, [&] { twinRan = true; });
        inlineOnTwin = twinRan;
    });
    EXPECT_TRUE(inlineOnTarget);
    EXPECT_FALSE(inlineOnTwin);
    // The gate has to open before the sync below, which waits for the earlier blocks of the twin
    // and would otherwise never return.
    gate.set_value();
    twin->sync([] {});
    EXPECT_TRUE(twinRan);

    // A null queue runs the block on the calling thread.
    bool ranHere = false;
    ExecutionHelper::invokeQueue(nullptr, [&] { ranHere = true; });
    EXPECT_TRUE(ranHere);
}

// The block is move-only: a completion moves in (no shared copy) and is called once, on the
// queue, whether the block runs inline or later.
TEST_F(InvokeQueue, ACompletionMovesOntoTheQueue) {
    for (const bool fromTheQueue : {true, false}) {
        SCOPED_TRACE(fromTheQueue ? "inline" : "queued");
        auto queue = DispatchQueue::create("worker");
        std::vector<ErrorPtr> answers;
        std::atomic<bool> onQueue{false};
        Completion<void> done([&](ErrorPtr error) {
            onQueue = queue->isCurrent();
            answers.push_back(std::move(error));
        });
        // Can be used once per turn, because calling it moves the completion away.
        auto hand = [&] {
            ExecutionHelper::invokeQueue(queue,
                                         [done = std::move(done)]() mutable { done(nullptr); });
        };
        if (fromTheQueue)
            queue->sync(hand);
        else
            hand();
        // Acts as a barrier for the queued case: when it returns, the earlier block is done, so
        // answers can be read without a lock.
        queue->sync([] {});
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], nullptr);  // called, not dropped as lost
        EXPECT_TRUE(onQueue);
    }
}

TEST_F(InvokeQueue, FailuresAreOnlyLogged) {
    auto queue = DispatchQueue::create("q");
    ExecutionHelper::invokeQueue(queue, [] { throw Exception("async", "r"); });
    // Lets the failing block finish first, so that the empty sink checked at the end says
    // something about it.
    queue->sync([] {});
    EXPECT_NO_THROW(ExecutionHelper::invokeSynQueue(queue, [] { throw Exception("sync", "r"); }));
    int value = 0;
    ExecutionHelper::invokeSynQueue(queue, [&] { value = 1; });
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(sink_->seen().empty());
}

// A control on a cancel port of its own, and the means to cancel it.
struct ControlledBatch {
    std::shared_ptr<int> owner = std::make_shared<int>(0);
    std::shared_ptr<EventPort> cancelPort = EventPort::create(owner);
    std::shared_ptr<ExecutionControl> control = ExecutionControl::create(cancelPort);
    void cancel() { EventPort::fireEvent(cancelPort, owner, std::any()); }
};

TEST(ExecuteMultiBlocks, FailuresAfterAllEnded) {
    std::atomic<int> ran{0};
    auto ok = [&] { ++ran; };
    try {
        ExecutionHelper::executeMultiBlocks(
            {ok, [] { throw Exception("f1", "r"); }, ok, [] { throw Exception("f2", "r"); }}, 4,
            nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "MultiOperationFailedException");
        EXPECT_EQ(e.reason(), "Exception found in multiple block operations.");
        const auto* list =
            dictionaryValue<std::vector<ExceptionPtr>>(e.userInfo(), kExceptionListKey);
        ASSERT_NE(list, nullptr);
        // A set, because the order in which the two failures are collected depends on the threads.
        std::set<std::string> names;
        for (const auto& x : *list) {
            names.insert(x->name());
        }
        EXPECT_EQ(names, (std::set<std::string>{"f1", "f2"}));
    }
    // Both good blocks ran although the others failed, so one failure does not stop the batch.
    EXPECT_EQ(ran, 2);

    try {
        // With a single failure there is no collecting exception: the caller can catch the block's
        // own type.
        ExecutionHelper::executeMultiBlocks({ok, [] { throw NamedException("only", "r"); }}, 2,
                                            nullptr);
        FAIL() << "no exception";
    } catch (const NamedException& e) {  // the block's own exception, rethrown as itself
        EXPECT_EQ(e.name(), "only");
    }
}

TEST(ExecuteMultiBlocks, NeverMoreAtOnceThanAllowed) {
    struct Case {
        int64_t maxThreads;
        int expectedLimit;
    };
    // Limits of 0 and -3 both count as 1, while 3 is taken as it is.
    for (const Case& c : {Case{0, 1}, Case{-3, 1}, Case{3, 3}}) {
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        std::atomic<int> ran{0};
        std::atomic<bool> groupFilled{true};
        // Each block waits inside until the limit is reached, so the batch must run exactly
        // that many at once: fewer times out, more shows in `most`.
        test::Rendezvous together(c.expectedLimit, 12);
        // Twelve blocks divide evenly into groups of 1 or 3, so no block is left waiting in a
        // group that cannot fill.
        std::vector<ExecutionHelper::Block> blocks(12, [&] {
            int now = ++inside;
            int seen = most.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
            // once the stored value is at least now. With now 3 and most 1, the exchange stores 3;
            // if another thread stored 3 first, nothing is left to do.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            if (!together.arriveAndWait()) {
                groupFilled = false;
            }
            // Comes after the wait, so all members of a full group are counted as inside at the
            // same time.
            --inside;
            ++ran;
        });
        ExecutionHelper::executeMultiBlocks(blocks, c.maxThreads, nullptr);
        EXPECT_EQ(ran, 12) << c.maxThreads;
        EXPECT_TRUE(groupFilled) << c.maxThreads;
        EXPECT_EQ(most, c.expectedLimit) << c.maxThreads;
    }
}

TEST(ExecuteMultiBlocks, ControlGivesProgressAndCancellation) {
    ControlledBatch batch;
    std::mutex mutex;
    std::vector<double> percentages;
    // Declared after the mutex and the vector, so it is destroyed first and ends the binding
    // before they go.
    ResourceHost host;
    batch.control->onProgressUpdate()->bindEventListener(
        Block_IEventListener::create([&](const EventObject&, const std::any& data) {
            std::lock_guard lock(mutex);
            percentages.push_back(*dictionaryValue<double>(std::any_cast<Dictionary>(data),
                                                           ExecutionControl::kPercentageKey));
        }),
        &host);
    std::vector<ExecutionHelper::Block> blocks(4, [] {});
    ExecutionHelper::executeMultiBlocks(blocks, 2, batch.control);
    // Four blocks give steps of 100 / 4 = 25, reported in rising order even with two blocks
    // running at once.
    EXPECT_EQ(percentages, (std::vector<double>{25, 50, 75, 100}));

    // Cancelled on the way: no block starts after the cancellation.
    std::atomic<int> ran{0};
    // With one block at a time, the first raises ran to 1, the second raises it to 2 and cancels,
    // and the other four never start.
    std::vector<ExecutionHelper::Block> cancelling(6, [&] {
        if (++ran == 2) {
            batch.cancel();
        }
    });
    ExecutionHelper::executeMultiBlocks(cancelling, 1, batch.control);
    EXPECT_EQ(ran, 2);
    // Cancelled before: nothing runs.
    ExecutionHelper::executeMultiBlocks(cancelling, 1, batch.control);
    EXPECT_EQ(ran, 2);
}

TEST(ExceptionHelper, FromErrorsAndInnerExceptions) {
    const ErrorPtr error = makeError("D", 7, "desc");
    // Without a given name the error's domain becomes the name.
    Exception fromError = ExceptionHelper::exceptionWithError(error, std::nullopt);
    EXPECT_EQ(fromError.name(), "D");
    EXPECT_EQ(fromError.reason(), "Error code 7: Domain: D Description: desc");
    EXPECT_EQ(ExceptionHelper::rawError(fromError), error);

    Exception withReason =
        ExceptionHelper::exceptionWithError(error, "N", "why", Dictionary{{"k", 1}});
    // A given name replaces the domain, and a given reason is put on its own line before the error
    // text.
    EXPECT_EQ(withReason.name(), "N");
    EXPECT_EQ(withReason.reason(), "why\nError code 7: Domain: D Description: desc");
    EXPECT_EQ(withReason.userInfo().count("k"), 1u);

    Exception noError = ExceptionHelper::exceptionWithError(nullptr, "N", "why", std::nullopt);
    EXPECT_EQ(noError.name(), "N");
    EXPECT_EQ(noError.reason(), "why");
    EXPECT_EQ(ExceptionHelper::rawError(noError), nullptr);
    // With no error, the two-argument form gives an empty name even though "N" was passed.
    EXPECT_EQ(ExceptionHelper::exceptionWithError(nullptr, "N").name(), "");

    auto inner = std::make_shared<const Exception>(fromError);
    // Name and reason are left open, so both are taken over from the inner exception.
    Exception outer =
        ExceptionHelper::exceptionWithName(std::nullopt, std::nullopt, std::nullopt, inner);
    EXPECT_EQ(outer.name(), "D");
    EXPECT_EQ(outer.reason(), fromError.reason());
    EXPECT_EQ(ExceptionHelper::innerException(outer), inner);
    EXPECT_EQ(ExceptionHelper::rawError(outer), error);  // carried up from the inner exception
    Exception plain = ExceptionHelper::exceptionWithName("A", "B", std::nullopt, nullptr);
    EXPECT_EQ(plain.name(), "A");
    EXPECT_TRUE(plain.userInfo().empty());
}

struct LookedUp {};
QUENDA_REGISTER_CLASS(LookedUp);

TEST(ExecutionHelper, ClassByName) {
    const auto* entry = ExecutionHelper::getClassByName("LookedUp");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "LookedUp");
    // The same pointer comes back for a repeated lookup, so entries can be compared by address.
    EXPECT_EQ(ExecutionHelper::getClassByName("LookedUp"), entry);
    EXPECT_EQ(ExecutionHelper::getClassByName("NoSuchClass"), nullptr);
    EXPECT_EQ(ExecutionHelper::getClassByName(""), nullptr);
}

TEST(GlobalExceptionHandler, SharedOnceAndDefaultSinkLogs) {
    std::vector<std::thread> threads;
    std::vector<GlobalExceptionHandler*> seen(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(
            [&seen, i] { seen[i] = GlobalExceptionHandler::sharedInstance().get(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), seen[0]), 8);
    // Without a handler the base handler writes the exception to the log and returns.
    auto saved = GlobalExceptionHandler::sharedInstance()->handler();
    // This test has no fixture, so it saves the handler itself and restores it on the last line.
    // The EXPECT checks in between let the test run on to that line even when they fail.
    GlobalExceptionHandler::sharedInstance()->setHandler(nullptr);
    EXPECT_NO_THROW(GlobalExceptionHandler::sharedInstance()->handleException(
        std::make_shared<const Exception>("X", "R")));
    EXPECT_NO_THROW(GlobalExceptionHandler::sharedInstance()->handleException(nullptr));
    GlobalExceptionHandler::sharedInstance()->setHandler(saved);
}

}  // namespace
}  // namespace quenda
