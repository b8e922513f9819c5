#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/ThreadPool.h"
#include "platform/foundation/UniqueFunction.h"
#include "tests/support/Rendezvous.h"

using namespace std::chrono_literals;

namespace quenda {
namespace {

TEST(DispatchQueue, SerialQueueRunsInOrderOneAtATime) {
    auto queue = DispatchQueue::create("serial");
    std::vector<int> seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 500; ++i) {
        queue->async([&, i] {
            if (inside.fetch_add(1) != 0) {
                overlapped = true;
            }
            seen.push_back(i);
            inside.fetch_sub(1);
        });
    }
    queue->sync([] {});
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(seen[i], i);
    }
}

TEST(DispatchQueue, CurrentIsTheQueueItselfNotItsLabelText) {
    auto a = DispatchQueue::create("same label");
    auto b = DispatchQueue::create("same label");
    bool onA = false;
    bool onB = true;
    bool sameStorage = true;
    a->sync([&] {
        onA = a->isCurrent();
        onB = b->isCurrent();
        sameStorage = &DispatchQueue::current()->label() == &b->label();
    });
    EXPECT_TRUE(onA);
    EXPECT_FALSE(onB);
    EXPECT_FALSE(sameStorage);
    EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main().get());  // the test thread is main
}

TEST(DispatchQueue, WorkThatThrowsDoesNotStopTheQueue) {
    std::mutex m;
    std::vector<std::string> reported;
    setUncaughtExceptionHook([&](std::exception_ptr, const std::string& where) {
        std::lock_guard lock(m);
        reported.push_back(where);
    });
    auto queue = DispatchQueue::create("throwing");
    bool ranAfter = false;
    queue->async([] { throw std::runtime_error("boom"); });
    queue->sync([&] { ranAfter = true; });
    setUncaughtExceptionHook(nullptr);
    EXPECT_TRUE(ranAfter);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("QueuesTest.cpp"), std::string::npos);
}

TEST(DispatchQueue, SyncOnABlockedPoolStillProgresses) {
    // Every pool thread blocks on a later item: the pool must grow instead of deadlocking.
    auto gate = DispatchQueue::create("gate");
    constexpr int kWaiters = 16;
    std::atomic<int> done{0};
    for (int i = 0; i < kWaiters; ++i) {
        DispatchQueue::global()->async([&] {
            gate->sync([] {});
            ++done;
        });
    }
    EXPECT_TRUE(MainQueue::runUntil([&] { return done == kWaiters; }, 10s));
}

// An idle serial queue runs work on the caller's thread as one of its items: work submitted
// meanwhile waits behind it; a busy queue, or the queue itself, leaves the work unrun.
TEST(DispatchQueue, AnIdleSerialQueueRunsWorkOnTheCallersThread) {
    auto queue = DispatchQueue::create("idle");
    std::vector<std::string> order;
    const std::thread::id caller = std::this_thread::get_id();
    bool onCaller = false;
    bool current = false;
    Task here = [&] {
        onCaller = std::this_thread::get_id() == caller;
        current = queue->isCurrent();
        queue->async([&] { order.push_back("posted meanwhile"); });
        std::this_thread::sleep_for(20ms);
        order.push_back("here");
    };
    ASSERT_TRUE(queue->runHereIfIdle(here));
    EXPECT_TRUE(onCaller);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue->isCurrent());
    queue->sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"here", "posted meanwhile"}));

    // Busy: an item is running.
    std::promise<void> release;
    std::promise<void> started;
    queue->async([&] {
        started.set_value();
        release.get_future().wait();
    });
    started.get_future().wait();
    bool ran = false;
    Task refused = [&] { ran = true; };
    EXPECT_FALSE(queue->runHereIfIdle(refused));
    release.set_value();
    queue->sync([&] {
        Task inside = [&] { ran = true; };
        EXPECT_FALSE(queue->runHereIfIdle(inside));
    });
    EXPECT_FALSE(ran);
    Task onConcurrent = [&] { ran = true; };
    EXPECT_FALSE(DispatchQueue::global()->runHereIfIdle(onConcurrent));
    EXPECT_FALSE(ran);
}

TEST(MainQueue, PostedWorkRunsOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    auto worker = DispatchQueue::create("poster");
    worker->sync([&] {
        EXPECT_FALSE(MainQueue::isMainThread());
        for (int i = 0; i < 3; ++i) {
            DispatchQueue::main()->async([&, i] {
                allOnMain = allOnMain && MainQueue::isMainThread();
                order.push_back(i);
            });
        }
    });
    EXPECT_TRUE(MainQueue::runUntil([&] { return order.size() == 3; }, 5s));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(allOnMain);
}

TEST(OperationQueue, NeverRunsMoreThanItsWidth) {
    auto queue = OperationQueue::create("bounded", 3);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<bool> groupFilled{true};
    // Operations wait inside until three run together: the queue must reach its width (or
    // the wait times out) and never pass it.
    test::Rendezvous together(3, 40);
    for (int i = 0; i < 40; ++i) {
        queue->addOperation([&] {
            const int now = ++running;
            int seen = peak;
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            if (!together.arriveAndWait()) {
                groupFilled = false;
            }
            --running;
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(groupFilled);
    EXPECT_EQ(peak.load(), 3);
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, CurrentNamesTheRunningQueueAndCancelledOperationsSkip) {
    auto queue = OperationQueue::create("named", 1);
    std::string name;
    auto blocker = BlockOperation::create([&] { name = OperationQueue::current()->name(); });
    bool skippedRan = false;
    auto skipped = BlockOperation::create([&] { skippedRan = true; });
    skipped->cancel();
    queue->addOperation(blocker);
    queue->addOperation(skipped);
    skipped->waitUntilFinished();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(name, "named");
    EXPECT_FALSE(skippedRan);
    EXPECT_TRUE(skipped->isFinished());
}

TEST(DispatchTimer, RepeatsOnItsQueueUntilCancelled) {
    auto queue = DispatchQueue::create("timer queue");
    std::atomic<int> ticks{0};
    std::atomic<bool> onQueue{true};
    auto timer = DispatchTimer::start(queue, 1ms, 1ms, [&] {
        onQueue = onQueue && queue->isCurrent();
        ++ticks;
    });
    EXPECT_TRUE(MainQueue::runUntil([&] { return ticks >= 3; }, 5s));
    timer->cancel();
    queue->sync([] {});
    const int after = ticks;
    // Timers post in the order of their due times and the queue runs in order, so once a
    // one-shot due after several more intervals has run, any tick the cancelled timer could
    // still have made would have run before it.
    std::atomic<bool> sentinel{false};
    auto later = DispatchTimer::after(queue, 5ms, [&] { sentinel = true; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return sentinel.load(); }, 5s));
    EXPECT_EQ(ticks, after);
    EXPECT_TRUE(onQueue);
}

// Counts how many live copies of a captured value exist, so a test sees a held callable
// destroyed exactly once whether it sits inline or on the heap.
struct Tracked {
    explicit Tracked(std::shared_ptr<int> alive) : alive(std::move(alive)) { ++*this->alive; }
    Tracked(Tracked&& other) noexcept : alive(other.alive) { ++*alive; }
    Tracked(const Tracked&) = delete;
    ~Tracked() { --*alive; }
    std::shared_ptr<int> alive;
};

TEST(UniqueFunction, HoldsMoveOnlyStateAndReleasesItOnceWhereverItSits) {
    struct Case {
        const char* name;
        bool large;  // captures more than fits inside the object
    };
    for (const Case& c : {Case{"inline", false}, Case{"heap", true}}) {
        SCOPED_TRACE(c.name);
        auto alive = std::make_shared<int>(0);
        int result = 0;
        {
            auto owned = std::make_unique<int>(41);
            std::array<char, 200> big{};
            UniqueFunction<int(int)> f;
            if (!c.large) {
                f = [t = Tracked(alive), owned = std::move(owned)](int add) { return *owned + add; };
            } else {
                f = [t = Tracked(alive), owned = std::move(owned), big](int add) {
                    return *owned + add + big[0];
                };
            }
            EXPECT_EQ(*alive, 1);
            UniqueFunction<int(int)> moved = std::move(f);
            EXPECT_FALSE(f);
            EXPECT_EQ(*alive, 1);
            std::vector<UniqueFunction<int(int)>> table;
            table.push_back(std::move(moved));
            table.emplace_back();
            table.resize(40);  // relocates the held callable
            EXPECT_EQ(*alive, 1);
            result = table.front()(1);
            table.front() = nullptr;
            EXPECT_EQ(*alive, 0);
        }
        EXPECT_EQ(result, 42);
        EXPECT_EQ(*alive, 0);
    }
    // an empty std::function or function pointer makes an empty one
    EXPECT_FALSE(UniqueFunction<void()>(std::function<void()>()));
    EXPECT_FALSE(UniqueFunction<void()>(static_cast<void (*)()>(nullptr)));
    EXPECT_TRUE(UniqueFunction<void()>(std::function<void()>([] {})));
}

TEST(UniqueFunction, AnEmptyOneThrowsLikeStdFunctionAndAQueueReportsIt) {
    Task empty;
    EXPECT_THROW(empty(), std::bad_function_call);
    // posted to a queue, it is reported as uncaught and the queue goes on
    std::promise<std::string> reported;
    setUncaughtExceptionHook([&](std::exception_ptr, const std::string& where) {
        reported.set_value(where);
    });
    auto queue = DispatchQueue::create("empty task");
    queue->async(Task{});
    bool after = false;
    queue->sync([&] { after = true; });
    setUncaughtExceptionHook(nullptr);
    EXPECT_NE(reported.get_future().get().find("QueuesTest.cpp"), std::string::npos);
    EXPECT_TRUE(after);
}

// Every road a task takes moves the completion it carries: no shared slot, called once where
// the task runs, and reported lost (not stranded) where the task is dropped unrun.
TEST(Task, QueuesTimersAndThePoolCarryACompletionByMove) {
    using Post = std::function<void(Task)>;
    auto serial = DispatchQueue::create("serial carrier");
    auto operations = OperationQueue::create("operation carrier", 1);
    std::vector<DispatchTimerPtr> timers;
    struct Road {
        const char* name;
        Post post;
    };
    const std::vector<Road> roads = {
        {"serial queue", [&](Task t) { serial->async(std::move(t)); }},
        {"concurrent queue", [](Task t) { DispatchQueue::global()->async(std::move(t)); }},
        {"main queue", [](Task t) { DispatchQueue::main()->async(std::move(t)); }},
        {"main queue post", [](Task t) { MainQueue::post(std::move(t)); }},
        {"thread pool", [](Task t) { ThreadPool::submit(std::move(t)); }},
        {"operation queue", [&](Task t) { operations->addOperation(std::move(t)); }},
        {"one-shot timer",
         [&](Task t) { timers.push_back(DispatchTimer::after(serial, 1ms, std::move(t))); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        std::mutex m;
        std::vector<std::string> answers;
        Completion<std::string> done([&](std::string value, ErrorPtr error) {
            std::lock_guard lock(m);
            answers.push_back(error ? "error" : value);
        });
        road.post([done = std::move(done)]() mutable { done.succeed("ran"); });
        EXPECT_TRUE(MainQueue::runUntil(
            [&] {
                std::lock_guard lock(m);
                return !answers.empty();
            },
            5s));
        std::lock_guard lock(m);
        EXPECT_EQ(answers, std::vector<std::string>{"ran"});
    }

    // A timer cancelled before its tick drops the task it held: its completion hears "lost",
    // and may start another timer from there (the task is not released under the timers' lock).
    std::atomic<int64_t> code{0};
    DispatchTimerPtr next;
    {
        Completion<> done([&](ErrorPtr error) {
            next = DispatchTimer::after(serial, 0ms, [&, error] { code = error ? error->code : 1; });
        });
        auto timer = DispatchTimer::after(serial, 1ms, [done = std::move(done)]() mutable {
            done.succeed();
        });
        timer->cancel();
    }
    EXPECT_TRUE(MainQueue::runUntil([&] { return code != 0; }, 5s));
    EXPECT_EQ(code, kCompletionLostCode);
}

TEST(Threads, WorkOnEveryThreadWeStartHasAnAlternateSignalStack) {
    // The crash handler runs on that stack: without it a thread whose stack overflowed dies
    // without a report.
    using Run = std::function<void(std::function<void()>)>;
    struct Road {
        const char* name;
        Run run;
        bool expected;
    };
    std::shared_ptr<DispatchTimer> timer;  // kept until its tick ran
    const Road roads[] = {
        {"a started thread", [](auto work) { startThread(std::move(work)).join(); }, true},
        {"the thread pool", [](auto work) { ThreadPool::submit(std::move(work)); }, true},
        {"the global queue", [](auto work) { DispatchQueue::global()->async(std::move(work)); },
         true},
        {"a serial queue",
         [](auto work) { DispatchQueue::create("threads-test")->async(std::move(work)); }, true},
        {"a timer",
         [&timer](auto work) {
             timer = DispatchTimer::after(DispatchQueue::create("threads-timer"),
                                          std::chrono::milliseconds(1), std::move(work));
         },
         true},
        // A thread made directly has none: the reason every thread goes through startThread.
        {"a bare std::thread", [](auto work) { std::thread(std::move(work)).join(); }, false},
    };
    for (const Road& road : roads) {
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> has = answer->get_future();
        road.run([answer] { answer->set_value(AlternateSignalStack::onThisThread()); });
        ASSERT_EQ(has.wait_for(std::chrono::seconds(5)), std::future_status::ready) << road.name;
        EXPECT_EQ(has.get(), road.expected) << road.name;
    }
}

TEST(Exception, CarriesNameReasonUserInfoAndStack) {
    try {
        throw Exception("Name", "Reason", {{"key", std::string("value")}});
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "Name");
        EXPECT_EQ(e.reason(), "Reason");
        ASSERT_NE(dictionaryValue<std::string>(e.userInfo(), "key"), nullptr);
        EXPECT_EQ(*dictionaryValue<std::string>(e.userInfo(), "key"), "value");
        EXPECT_EQ(dictionaryValue<int>(e.userInfo(), "key"), nullptr);
        EXPECT_FALSE(e.callStackSymbols().empty());
        EXPECT_STREQ(e.what(), "Name: Reason");
    }
}

struct Registered {
    int value = 42;
};
QUENDA_REGISTER_CLASS(Registered);

TEST(ClassRegistry, MakesRegisteredClassesByName) {
    auto made = ClassRegistry::shared().make<Registered>("Registered");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->value, 42);
    EXPECT_EQ(ClassRegistry::shared().find("NoSuchClass"), nullptr);
}

}  // namespace
}  // namespace quenda
