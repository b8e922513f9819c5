/*
 * Runs posted work in one of three ways: main work goes to MainQueue, concurrent work goes
 * straight to ThreadPool, and serial work waits in the queue's own deque. For a serial queue the
 * scheduled flag is the right to run items: whoever turns it from false to true, async or
 * runHereIfIdle, must see that waiting items get run and the flag is cleared in the end. Posted
 * items go through runItem, which marks the thread's current queue and sends exceptions to the
 * hook.
 */
#include "platform/foundation/DispatchQueue.h"

#include <cstdio>
#include <deque>
#include <future>
#include <mutex>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ThreadPool.h"

namespace quenda {
namespace {

// Null outside work items; current() then falls back to the main queue on the main thread.
thread_local DispatchQueue* tCurrent = nullptr;

// Sets the thread's current queue for the duration of one work item.
class CurrentQueueScope {
  public:
    // Saves the previous queue instead of clearing it, because items nest: runHereIfIdle on queue
    // B inside an item of queue A must leave A current afterwards.
    explicit CurrentQueueScope(DispatchQueue* queue) : saved_(tCurrent) { tCurrent = queue; }
    ~CurrentQueueScope() { tCurrent = saved_; }

  private:
    DispatchQueue* saved_;
};

std::string where(const std::source_location& from) {
    return std::string(from.file_name()) + ":" + std::to_string(from.line());
}

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

UncaughtExceptionHook& hookStorage() {
    static UncaughtExceptionHook hook;
    return hook;
}

// The place of the post is formatted only when the work throws: a queue under load posts far
// more often than anything fails.
void runItem(DispatchQueue* queue, Task& work,
             const std::source_location& from) {
    CurrentQueueScope scope(queue);
    try {
        work();
    } catch (...) {
        reportUncaughtException(std::current_exception(), where(from));
    }
}

// A serial queue drains this many items before yielding its pool thread to other queues.
constexpr int kDrainBatch = 64;

}  // namespace

struct DispatchQueue::Impl {
    struct Item {
        Task work;
        std::source_location from;
    };
    std::mutex mutex;
    std::deque<Item> items;
    // True while a drain is submitted or running, or while runHereIfIdle holds the queue; guarded
    // by mutex. It keeps two threads from running items at once.
    bool scheduled = false;

    static void drain(const std::shared_ptr<DispatchQueue>& queue) {
        Impl& impl = *queue->impl_;
        for (int i = 0; i < kDrainBatch; ++i) {
            Item item;
            {
                std::lock_guard lock(impl.mutex);
                if (impl.items.empty()) {
                    // Cleared under the same lock as the empty check. Otherwise async could push
                    // in between, see the flag still true and submit no drain, leaving its item
                    // stranded.
                    impl.scheduled = false;
                    return;
                }
                item = std::move(impl.items.front());
                impl.items.pop_front();
            }
            runItem(queue.get(), item.work, item.from);
        }
        // The flag stays true here, so async adds no second drain. With 100 items queued and no
        // more coming, this drain runs 64; the next runs 36 and then finds the deque empty.
        ThreadPool::submit([queue] { drain(queue); });
    }
};

DispatchQueue::DispatchQueue(std::string label, Kind kind)
    : label_(std::move(label)), kind_(kind), impl_(std::make_unique<Impl>()) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Kind kind) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), kind));
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::global() {
    static const auto* queue =
        new std::shared_ptr<DispatchQueue>(create("quenda.global-queue", Kind::Concurrent));
    return *queue;
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::main() {
    static const auto* queue =
        new std::shared_ptr<DispatchQueue>(create("quenda.main-thread", Kind::Main));
    return *queue;
}

DispatchQueue* DispatchQueue::current() {
    if (tCurrent == nullptr && MainQueue::isMainThread()) {
        return main().get();
    }
    return tCurrent;
}

void DispatchQueue::async(Task work, std::source_location from) {
    auto self = shared_from_this();
    switch (kind_) {
        case Kind::Main:
            MainQueue::post(
                [self, work = std::move(work), from]() mutable { runItem(self.get(), work, from); });
            return;
        case Kind::Concurrent:
            ThreadPool::submit(
                [self, work = std::move(work), from]() mutable { runItem(self.get(), work, from); });
            return;
        case Kind::Serial: {
            bool schedule = false;
            {
                std::lock_guard lock(impl_->mutex);
                impl_->items.push_back({std::move(work), from});
                schedule = !impl_->scheduled;
                impl_->scheduled = true;
            }
            if (schedule) {
                ThreadPool::submit([self] { Impl::drain(self); });
            }
            return;
        }
    }
}

bool DispatchQueue::runHereIfIdle(Task& work, std::source_location from) {
    if (kind_ != Kind::Serial || isCurrent())
        return false;
    {
        // Taken as if a drain were scheduled: whatever is submitted meanwhile waits.
        std::lock_guard lock(impl_->mutex);
        if (impl_->scheduled)
            return false;
        impl_->scheduled = true;
    }
    runItem(this, work, from);
    bool schedule = false;
    {
        std::lock_guard lock(impl_->mutex);
        schedule = !impl_->items.empty();
        // Posts made during the run saw the flag true and submitted nothing, so this call must
        // start the drain if items are waiting, or release the queue if none are.
        impl_->scheduled = schedule;
    }
    if (schedule) {
        auto self = shared_from_this();
        ThreadPool::submit([self] { Impl::drain(self); });
    }
    return true;
}

void DispatchQueue::sync(const std::function<void()>& work) {
    // Waiting here for the main thread to run a posted item would block it forever, so the work
    // runs inline and its exceptions pass straight to the caller.
    if (kind_ == Kind::Main && MainQueue::isMainThread()) {
        CurrentQueueScope scope(this);
        work();
        return;
    }
    std::promise<void> done;
    std::exception_ptr failure;
    async([&] {
        try {
            work();
        } catch (...) {
            // Kept for the caller to rethrow, so it does not reach the hook; set_value follows on
            // both paths, or the wait would not end.
            failure = std::current_exception();
        }
        done.set_value();
    });
    done.get_future().wait();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void setUncaughtExceptionHook(UncaughtExceptionHook hook) {
    std::lock_guard lock(hookMutex());
    hookStorage() = std::move(hook);
}

void reportUncaughtException(std::exception_ptr error, const std::string& where) {
    UncaughtExceptionHook hook;
    {
        std::lock_guard lock(hookMutex());
        // Copied so that the hook runs without the lock and may itself call
        // setUncaughtExceptionHook.
        hook = hookStorage();
    }
    if (hook) {
        hook(error, where);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "uncaught exception in work posted at %s: %s\n", where.c_str(),
                     e.what());
    } catch (...) {
        std::fprintf(stderr, "uncaught exception in work posted at %s\n", where.c_str());
    }
}

}  // namespace quenda
