#include "platform/foundation/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/MainQueueHost.h"
#include "platform/foundation/MainQueueStream.h"

namespace quenda {
namespace {

// One item of the queue: a piece of work, or a run of a stream's entries (delivered one at a
// time, each as an item of its own would be).
struct MainQueueItem {
    Task work;
    std::shared_ptr<detail::MainQueueRun> run;
};

struct State {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<MainQueueItem> items;
    // Every item appended gets a new stamp; the last one's (tailStamp) is readable without the
    // lock (a stream's entry joins its run only while that run is the last item).
    uint64_t stamps = 0;
    std::function<void()> wakeup;
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
    // A drain is running on the main thread (nested drains count each).
    int draining = 0;
    // Work went in during a drain without a wake-up (read without the lock by the host's turns).
    std::atomic<bool> owed{false};
    // How many items are queued, for a lingering drain to watch without taking the lock.
    std::atomic<size_t> queued{0};
    // The last item's stamp, on a cache line of its own (the last member, so the rest of the
    // line is padding): tellers read it for every entry while the main thread takes the lock and
    // counts the items beside the fields above.
    alignas(64) std::atomic<uint64_t> tailStamp{0};
};

State& state() {
    static State* s = new State;  // never destroyed: other threads may post during exit
    return *s;
}

// The thread that loads the library is the main thread, as on the platform it replaces.
[[maybe_unused]] const bool kBoundAtLoad = (state(), true);

// A short pause while a drain watches for the next item of a stream.
inline void pauseForMainQueue() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

// Takes the queue's lock, trying for a moment before sleeping on it: it is held only for a push
// or a pop, and a poster put to sleep behind the draining thread waits for the scheduler
// (milliseconds on a busy machine) where a few hundred nanoseconds would have done.
void lockMainQueue(std::mutex& mutex) {
    for (int attempt = 0; attempt < 128; ++attempt) {
        if (mutex.try_lock()) {
            return;
        }
        pauseForMainQueue();
    }
    mutex.lock();
}

// Appends an item, under the queue's lock; the wake-up the host needs, if any, goes to `wakeup`
// (called once the lock is released).
void appendMainQueueItem(State& s, MainQueueItem item, std::function<void()>& wakeup) {
    const bool wasEmpty = s.items.empty();
    s.items.push_back(std::move(item));
    s.tailStamp.store(++s.stamps, std::memory_order_release);
    s.queued.store(s.items.size(), std::memory_order_release);
    if (wasEmpty) {
        // A running drain takes it without a wake-up (a wake-up costs the poster a system
        // call and the loop a turn).
        if (s.draining > 0) {
            s.owed.store(true, std::memory_order_relaxed);
        } else {
            wakeup = s.wakeup;
        }
    }
}

}  // namespace

void MainQueue::post(Task work) {
    State& s = state();
    std::function<void()> wakeup;
    {
        lockMainQueue(s.mutex);
        std::lock_guard lock(s.mutex, std::adopt_lock);
        appendMainQueueItem(s, MainQueueItem{std::move(work), nullptr}, wakeup);
    }
    s.posted.notify_all();
    if (wakeup) {
        wakeup();
    }
}

void detail::lockBriefly(std::mutex& mutex) {
    lockMainQueue(mutex);
}

uint64_t detail::mainQueueTailStamp() {
    return state().tailStamp.load(std::memory_order_acquire);
}

void detail::postMainQueueRun(std::shared_ptr<MainQueueRun> run,
                              void (*queued)(void* context, uint64_t stamp), void* context) {
    State& s = state();
    std::function<void()> wakeup;
    {
        lockMainQueue(s.mutex);
        std::lock_guard lock(s.mutex, std::adopt_lock);
        appendMainQueueItem(s, MainQueueItem{Task(), std::move(run)}, wakeup);
        queued(context, s.tailStamp.load(std::memory_order_relaxed));
    }
    s.posted.notify_all();
    if (wakeup) {
        wakeup();
    }
}

bool MainQueue::isMainThread() {
    return state().mainThread == std::this_thread::get_id();
}

void MainQueue::bindToCurrentThread() {
    state().mainThread = std::this_thread::get_id();
}

size_t MainQueue::drain() {
    return drainFor(std::chrono::steady_clock::duration::max());
}

size_t MainQueue::drainFor(std::chrono::steady_clock::duration budget) {
    return MainQueueHost::drainStream(budget, {});
}

size_t MainQueueHost::drainStream(std::chrono::steady_clock::duration budget,
                                  std::chrono::steady_clock::duration linger) {
    using Clock = std::chrono::steady_clock;
    State& s = state();
    const auto start = Clock::now();
    const bool bounded = budget != Clock::duration::max();
    size_t ran = 0;
    // Once the queue ran dry after a stream: when the wait for its next item ends.
    bool drying = false;
    Clock::time_point dryUntil;
    // Taken and given back by hand: nothing below throws while it is held (the work runs
    // without it).
    lockMainQueue(s.mutex);
    ++s.draining;
    for (;;) {
        if (s.items.empty()) {
            const auto now = Clock::now();
            const bool wait = ran > 1 && linger > Clock::duration::zero() &&
                              (!bounded || now - start < budget) && (!drying || now < dryUntil);
            if (!wait) {
                break;
            }
            if (!drying) {
                drying = true;
                dryUntil = now + linger;
            }
            // Watched without the lock, which the posting thread needs.
            s.mutex.unlock();
            for (int spin = 0; spin < 64 && s.queued.load(std::memory_order_acquire) == 0; ++spin) {
                pauseForMainQueue();
            }
            lockMainQueue(s.mutex);
            continue;
        }
        drying = false;
        MainQueueItem& front = s.items.front();
        Task work;
        std::shared_ptr<detail::MainQueueRun> run;
        if (front.run != nullptr) {
            // One entry of a run: the run stays first until it has none left and is closed.
            if (!front.run->take()) {
                s.items.pop_front();
                s.queued.store(s.items.size(), std::memory_order_release);
                if (s.items.empty()) {
                    s.owed.store(false, std::memory_order_relaxed);
                }
                continue;
            }
            run = front.run;
        } else {
            work = std::move(front.work);
            s.items.pop_front();
        }
        s.queued.store(s.items.size(), std::memory_order_release);
        if (s.items.empty()) {
            s.owed.store(false, std::memory_order_relaxed);
        }
        s.mutex.unlock();
        try {
            if (run != nullptr) {
                run->deliverTaken();
            } else {
                work();
            }
        } catch (...) {
            reportUncaughtException(std::current_exception(), "main queue");
        }
        work = nullptr;
        run.reset();
        ++ran;
        lockMainQueue(s.mutex);
        if (bounded && Clock::now() - start >= budget) {
            break;
        }
    }
    --s.draining;
    if (s.items.empty()) {
        s.owed.store(false, std::memory_order_relaxed);
    }
    s.mutex.unlock();
    return ran;
}

bool MainQueueHost::takeOwedWakeup() {
    State& s = state();
    if (!s.owed.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard lock(s.mutex);
    const bool owed = s.owed.exchange(false, std::memory_order_relaxed);
    return owed && !s.items.empty();
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    State& s = state();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain();
        if (done()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        // Wake on new work, and poll now and then for conditions that other threads change.
        const auto slice = std::min(deadline, now + std::chrono::milliseconds(5));
        std::unique_lock lock(s.mutex);
        s.posted.wait_until(lock, slice, [&] { return !s.items.empty(); });
    }
}

void MainQueue::setWakeup(std::function<void()> wakeup) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.wakeup = std::move(wakeup);
}

size_t MainQueue::pendingCount() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.items.size();
}

}  // namespace quenda
