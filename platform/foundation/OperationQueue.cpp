/*
 * Runs operations on the shared pool or the main thread while keeping the number in flight within
 * the queue's width. Adding an operation appends it to `waiting` and calls `pump`, which hands
 * over as many as the width allows; each one that ends gives its slot back and pumps again, so no
 * thread is kept to schedule. The queue's lock guards `waiting` and `running`, while each
 * operation has its own lock for its finished flag.
 */
#include "platform/foundation/OperationQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ThreadPool.h"

namespace quenda {
namespace {

thread_local OperationQueue* tCurrentOperationQueue = nullptr;

// Restores the previous value instead of null, so an operation run from within another on the same
// thread leaves the outer one's queue current.
class CurrentOperationQueueScope {
  public:
    explicit CurrentOperationQueueScope(OperationQueue* queue) : saved_(tCurrentOperationQueue) {
        tCurrentOperationQueue = queue;
    }
    ~CurrentOperationQueueScope() { tCurrentOperationQueue = saved_; }

  private:
    OperationQueue* saved_;
};

}  // namespace

struct Operation::Completion {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
};

std::shared_ptr<Operation::Completion> Operation::makeCompletion() {
    return std::make_shared<Completion>();
}

Operation::~Operation() = default;

bool Operation::isFinished() const {
    std::lock_guard lock(completion_->mutex);
    return completion_->finished;
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(completion_->mutex);
    completion_->cv.wait(lock, [this] { return completion_->finished; });
}

void Operation::start() {
    // This reference keeps the lock and condition variable alive through `notify_all`, even if a
    // waiter that sees the flag drops the operation.
    auto completion = completion_;
    if (!isCancelled()) {
        try {
            main();
        } catch (...) {
            reportUncaughtException(std::current_exception(), "operation");
        }
    }
    {
        std::lock_guard lock(completion->mutex);
        completion->finished = true;
    }
    completion->cv.notify_all();
}

struct OperationQueue::Impl {
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::deque<OperationPtr> waiting;
    size_t running = 0;

    // Starts waiting operations while the width allows. Called with the lock held.
    void pump(OperationQueue& queue, std::unique_lock<std::mutex>& lock) {
        const int width = queue.maxConcurrent_;
        // Zero or less means no bound. With width 2 and three operations added, `running` reaches
        // 2 and the third waits until an ending one brings it to 1.
        while (!waiting.empty() && (width <= 0 || running < static_cast<size_t>(width))) {
            OperationPtr op = std::move(waiting.front());
            waiting.pop_front();
            // Counted before the lock is released, so a concurrent `pump` sees the slot as taken.
            ++running;
            // Keeps the queue alive until the operation ends, even if its owner lets go; this
            // needs a queue held by a shared_ptr.
            auto self = queue.shared_from_this();
            lock.unlock();
            auto run = [self, op] {
                {
                    CurrentOperationQueueScope scope(self.get());
                    op->start();
                }
                std::unique_lock l(self->impl_->mutex);
                // The slot is freed before pumping so that the next operation can take it;
                // idleness is tested afterwards, once `running` includes what was just started.
                --self->impl_->running;
                self->impl_->pump(*self, l);
                if (self->impl_->running == 0 && self->impl_->waiting.empty()) {
                    self->impl_->idle.notify_all();
                }
            };
            if (queue.isMain_) {
                MainQueue::post(std::move(run));
            } else {
                ThreadPool::submit(std::move(run));
            }
            lock.lock();
        }
    }
};

OperationQueue::OperationQueue(std::string name, int maxConcurrent, bool isMain)
    : name_(std::move(name)),
      maxConcurrent_(maxConcurrent),
      isMain_(isMain),
      impl_(std::make_unique<Impl>()) {}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name, int maxConcurrent) {
    return std::shared_ptr<OperationQueue>(
        new OperationQueue(std::move(name), maxConcurrent, false));
}

const std::shared_ptr<OperationQueue>& OperationQueue::mainQueue() {
    // Never freed, so the main queue outlives the destruction of statics at exit.
    static const auto* queue = new std::shared_ptr<OperationQueue>(
        new OperationQueue("quenda.main-operation-queue", 1, true));
    return *queue;
}

OperationQueue* OperationQueue::current() {
    // Main-thread code outside any operation also gets the main queue; null is for other threads.
    if (tCurrentOperationQueue == nullptr && MainQueue::isMainThread()) {
        return mainQueue().get();
    }
    return tCurrentOperationQueue;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    if (isMain_) {
        return;
    }
    std::unique_lock lock(impl_->mutex);
    maxConcurrent_ = count;
    // A wider limit starts waiting operations now. A narrower one stops nothing: going from 4 to 2
    // with four running, three must end before another starts.
    impl_->pump(*this, lock);
}

void OperationQueue::addOperation(OperationPtr operation, std::source_location) {
    if (!operation) {
        return;
    }
    std::unique_lock lock(impl_->mutex);
    impl_->waiting.push_back(std::move(operation));
    impl_->pump(*this, lock);
}

void OperationQueue::addOperation(Task block, std::source_location from) {
    addOperation(BlockOperation::create(std::move(block)), from);
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->waiting.size() + impl_->running;
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard lock(impl_->mutex);
    // Cancelled operations stay queued and still pass through `start`, which skips `main` but
    // marks them finished, so their waiters wake. Those already handed over are not cancelled.
    for (auto& op : impl_->waiting) {
        op->cancel();
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(impl_->mutex);
    // Must not be called from one of this queue's own operations: that operation counts as
    // running, so the wait would never end.
    impl_->idle.wait(lock, [this] { return impl_->running == 0 && impl_->waiting.empty(); });
}

}  // namespace quenda
