/*
 * Runs tasks on detached threads that share one queue under one mutex. submit either wakes an idle
 * worker or starts a new one; a worker takes tasks in order of arrival and ends after ten seconds
 * without any.
 */
#include "platform/foundation/ThreadPool.h"
#include "platform/foundation/Thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quenda {
namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(10);

class Pool {
  public:
    void submit(Task work) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(work));
        // A woken worker counts as idle until it gets the lock back, so idle_ is compared with the
        // queue's length: with one idle worker and two queued tasks, 1 >= 2 fails and a thread
        // starts.
        if (idle_ >= queue_.size()) {
            wake_.notify_one();
            return;
        }
        ++threads_;
        lock.unlock();
        startThread([this] { run(); }).detach();
    }

    size_t threadCount() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                ++idle_;
                const bool woke =
                    wake_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty(); });
                --idle_;
                if (!woke) {
                    --threads_;
                    return;
                }
            }
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            // Destroyed while unlocked: a captured object's destructor may itself submit, which
            // locks mutex_.
            work = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

// Never destroyed: detached workers may still touch it while the process exits.
Pool& pool() {
    static Pool* instance = new Pool;
    return *instance;
}

}  // namespace

void ThreadPool::submit(Task work) {
    pool().submit(std::move(work));
}

size_t ThreadPool::threadCount() {
    return pool().threadCount();
}

}  // namespace quenda
