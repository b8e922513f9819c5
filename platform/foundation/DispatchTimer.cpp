/*
 * Keeps pending timers in a map sorted by deadline, which one detached thread waits on. start puts
 * a shared State into the map and returns a handle to the same State. When a deadline passes, the
 * thread puts a repeating timer back and posts the tick to the timer's queue, so handlers run
 * there and not on the timer thread.
 */
#include "platform/foundation/DispatchTimer.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Thread.h"

namespace quenda {

struct DispatchTimer::State {
    std::shared_ptr<DispatchQueue> queue;
    Duration interval;
    Task handler;
    std::atomic<bool> cancelled{false};
};

namespace {

using Clock = std::chrono::steady_clock;
using StatePtr = std::shared_ptr<DispatchTimer::State>;

// One thread keeps every timer's next deadline and posts due ticks to their queues.
class TimerThread {
  public:
    TimerThread() {
        startThread([this] { run(); }).detach();
    }

    void schedule(Clock::time_point due, StatePtr state) {
        {
            std::lock_guard lock(mutex_);
            due_.emplace(due, std::move(state));
        }
        changed_.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (due_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto first = due_.begin();
            if (first->first > Clock::now()) {
                // A notify also ends this wait, and the loop then looks at the first entry again,
                // since a newly added timer may be due sooner.
                changed_.wait_until(lock, first->first);
                continue;
            }
            StatePtr state = std::move(first->second);
            const auto dueAt = first->first;
            due_.erase(first);
            if (state->cancelled) {
                // The handler may own state whose release calls back (a dropped completion
                // reports itself lost), so it is let go outside the lock.
                lock.unlock();
                state.reset();
                lock.lock();
                continue;
            }
            if (state->interval > DispatchTimer::Duration::zero()) {
                // Counts from the planned deadline, not from now, so late wake-ups do not add up:
                // a delay of 100 ms and an interval of 50 ms give 100, 150, 200 even if the first
                // tick is posted at 103.
                due_.emplace(dueAt + state->interval, state);
            }
            lock.unlock();
            state->queue->async([state] {
                if (!state->cancelled) {
                    state->handler();
                }
            });
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<Clock::time_point, StatePtr> due_;
};

TimerThread& timerThread() {
    static TimerThread* thread = new TimerThread;  // lives to the end of the process
    return *thread;
}

}  // namespace

std::shared_ptr<DispatchTimer> DispatchTimer::start(std::shared_ptr<DispatchQueue> queue,
                                                    Duration delay, Duration interval,
                                                    Task handler) {
    auto state = std::make_shared<State>();
    state->queue = queue ? std::move(queue) : DispatchQueue::main();
    state->interval = interval;
    state->handler = std::move(handler);
    timerThread().schedule(Clock::now() + delay, state);
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(state)));
}

DispatchTimer::~DispatchTimer() {
    cancel();
}

void DispatchTimer::cancel() {
    // Just sets a flag: the entry stays in the map until its deadline, and so does the handler
    // with whatever it holds. A 30-second timer cancelled after 1 second is let go about 29
    // seconds later.
    state_->cancelled = true;
}

bool DispatchTimer::isCancelled() const {
    return state_->cancelled;
}

}  // namespace quenda
