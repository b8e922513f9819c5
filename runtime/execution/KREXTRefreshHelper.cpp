/*
 * Collects refresh tasks in a waiting list and offers them to the delegate one batch at a time. A
 * new task or a timer continuation enters schedule, which copies the list, calls the delegate
 * unlocked and then plans the next continuation. The running flag stays set over that whole span,
 * so tasks added meanwhile wait for the continuation. The cycle rests when a continuation finds
 * the list empty, and the next addRefreshTask wakes it.
 */
#include "runtime/execution/KREXTRefreshHelper.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

namespace {

// Runs the work on a timer that posts to the queue of the calling thread, or to the main queue
// when the thread runs no queue (a plain thread has no loop that could run it).
std::shared_ptr<void> scheduleOnCurrentQueue(double delaySeconds, std::function<void()> work) {
    DispatchQueue* current = DispatchQueue::current();
    std::shared_ptr<DispatchQueue> queue =
        current != nullptr ? current->shared_from_this() : DispatchQueue::main();
    const auto delay = std::chrono::duration_cast<DispatchTimer::Duration>(
        std::chrono::duration<double>(std::max(delaySeconds, 0.0)));
    return DispatchTimer::after(std::move(queue), delay, std::move(work));
}

}  // namespace

std::shared_ptr<KREXTRefreshHelper> KREXTRefreshHelper::helperWithDelegate(
    std::weak_ptr<KREXTRefreshHelperDelegate> delegate, Scheduler scheduler) {
    // The constructor is private, so make_shared cannot reach it. A shared owner is needed because
    // schedule relies on weak_from_this, which would otherwise be empty and turn each continuation
    // into a no-op.
    return std::shared_ptr<KREXTRefreshHelper>(
        new KREXTRefreshHelper(std::move(delegate), std::move(scheduler)));
}

KREXTRefreshHelper::KREXTRefreshHelper(std::weak_ptr<KREXTRefreshHelperDelegate> delegate,
                                       Scheduler scheduler)
    : delegate_(std::move(delegate)),
      scheduler_(scheduler ? std::move(scheduler) : Scheduler(&scheduleOnCurrentQueue)) {}

KREXTRefreshHelper::~KREXTRefreshHelper() {
    // Declared outside the block so that the handle is released after the mutex is unlocked.
    std::shared_ptr<void> pending;
    {
        std::lock_guard lock(helperMutex_);
        pending = std::move(pendingContinuation_);
    }
    // Dropping the handle cancels the continuation.
}

void KREXTRefreshHelper::addRefreshTask(TaskPtr task) {
    if (task) {
        std::lock_guard lock(tasksMutex_);
        // The earlier of two equal tasks keeps its place. Tasks under offer stay in the list until
        // the delegate accepts them, so they count here too.
        const bool duplicate =
            std::any_of(refreshTasks_.begin(), refreshTasks_.end(),
                        [&](const TaskPtr& waiting) { return waiting->isDuplicateOf(*task); });
        if (!duplicate) {
            refreshTasks_.push_back(std::move(task));
        }
    }
    schedule();
}

void KREXTRefreshHelper::schedule() {
    std::unique_lock lock(helperMutex_);
    if (isRunningTask_) {
        return;
    }
    // A handle found here belongs to a continuation that has already begun, because the flag
    // tested above is cleared nowhere else.
    std::shared_ptr<void> cancelled = std::move(pendingContinuation_);
    TaskList batch;
    {
        std::lock_guard tasksLock(tasksMutex_);
        batch = refreshTasks_;
    }
    // Returning with the flag still false means a task added later is offered at once, without
    // waiting for an interval.
    if (batch.empty()) {
        return;
    }
    // Marked running before the delegate is asked, so requests arriving meanwhile only queue.
    isRunningTask_ = true;
    auto delegate = delegate_.lock();
    lock.unlock();

    // An expired delegate counts as a refusal: the tasks stay in the list and are offered again
    // every 1.0 s until a delegate accepts them.
    const bool accepted = delegate && delegate->refreshHelper(*this, batch);

    lock.lock();
    if (accepted) {
        // Exactly the tasks handed out leave the list; those added meanwhile stay.
        std::lock_guard tasksLock(tasksMutex_);
        std::erase_if(refreshTasks_, [&](const TaskPtr& waiting) {
            return std::find(batch.begin(), batch.end(), waiting) != batch.end();
        });
    }
    // The pause starts when the delegate returns: with the default 3.0 s, a delegate that takes 2
    // s to accept is asked again about 5 s after its previous call began.
    const double delay = accepted ? refreshTimeInterval_ : kDeclinedRetryInterval;
    std::weak_ptr<KREXTRefreshHelper> weakSelf = weak_from_this();
    // The scheduler is called with helperMutex_ held and must not run the work before returning,
    // as continuation locks the same mutex. The weak pointer keeps a planned continuation from
    // prolonging the helper's life.
    pendingContinuation_ = scheduler_(delay, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->continuation();
        }
    });
}

void KREXTRefreshHelper::continuation() {
    {
        std::lock_guard lock(helperMutex_);
        // Must be cleared before schedule, which returns at once while the flag is set.
        isRunningTask_ = false;
    }
    schedule();
}

double KREXTRefreshHelper::refreshTimeInterval() const {
    std::lock_guard lock(helperMutex_);
    return refreshTimeInterval_;
}

void KREXTRefreshHelper::setRefreshTimeInterval(double seconds) {
    std::lock_guard lock(helperMutex_);
    refreshTimeInterval_ = seconds;
}

std::shared_ptr<KREXTRefreshHelperDelegate> KREXTRefreshHelper::delegate() const {
    std::lock_guard lock(helperMutex_);
    return delegate_.lock();
}

void KREXTRefreshHelper::setDelegate(std::weak_ptr<KREXTRefreshHelperDelegate> delegate) {
    std::lock_guard lock(helperMutex_);
    delegate_ = std::move(delegate);
}

bool KREXTRefreshHelper::isRunningTask() const {
    std::lock_guard lock(helperMutex_);
    return isRunningTask_;
}

KREXTRefreshHelper::TaskList KREXTRefreshHelper::refreshTasks() const {
    std::lock_guard lock(tasksMutex_);
    return refreshTasks_;
}

}  // namespace quenda
