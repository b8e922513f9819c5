#include "platform/foundation/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/foundation/DispatchQueue.h"

namespace quenda {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<Task> items;
    std::function<void()> wakeup;
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
};

State& state() {
    static State* s = new State;  // never destroyed: other threads may post during exit
    return *s;
}

// The thread that loads the library is the main thread, as on the platform it replaces.
[[maybe_unused]] const bool kBoundAtLoad = (state(), true);

}  // namespace

void MainQueue::post(Task work) {
    State& s = state();
    std::function<void()> wakeup;
    {
        std::lock_guard lock(s.mutex);
        const bool wasEmpty = s.items.empty();
        s.items.push_back(std::move(work));
        if (wasEmpty) {
            wakeup = s.wakeup;
        }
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
    State& s = state();
    const auto start = std::chrono::steady_clock::now();
    const bool bounded = budget != std::chrono::steady_clock::duration::max();
    size_t ran = 0;
    for (;;) {
        Task work;
        {
            std::lock_guard lock(s.mutex);
            if (s.items.empty()) {
                return ran;
            }
            work = std::move(s.items.front());
            s.items.pop_front();
        }
        try {
            work();
        } catch (...) {
            reportUncaughtException(std::current_exception(), "main queue");
        }
        ++ran;
        if (bounded && std::chrono::steady_clock::now() - start >= budget) {
            return ran;
        }
    }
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
