#include "runtime/execution/AsyncConcurrentTask.h"

#include <algorithm>

#include "runtime/execution/ExecutionHelper.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

std::shared_ptr<AsyncConcurrentTask> AsyncConcurrentTask::create(uint64_t maxConcurrentCount,
                                                                 Duration sweepInterval) {
    return std::shared_ptr<AsyncConcurrentTask>(
        new AsyncConcurrentTask(maxConcurrentCount, sweepInterval));
}

AsyncConcurrentTask::AsyncConcurrentTask(uint64_t maxConcurrentCount, Duration sweepInterval)
    : maxConcurrentCount_(maxConcurrentCount),
      sweepInterval_(sweepInterval),
      queue_(OperationQueue::create("AsyncConcurrentTask", 1)) {}

AsyncConcurrentTask::~AsyncConcurrentTask() {
    std::lock_guard lock(lock_);
    stopTimerLocked();
}

std::shared_ptr<RunnableTask> AsyncConcurrentTask::createRunnableTask() {
    return RunnableTask::create();
}

std::shared_ptr<RunnableTask> AsyncConcurrentTask::addTask(
    const std::shared_ptr<RunnableTask>& task, UniqueFunction<void()> runnableBlock) {
    if (!task) {
        return task;
    }
    task->setRunnableBlock(std::move(runnableBlock));
    {
        std::lock_guard lock(lock_);
        requestTask_.push_back({task, false});
        // Under the same lock as the sweep's "list is empty, stop", so a job added while the
        // last tick stops the timer always gets a new one.
        startTimerLocked();
    }
    doTask();
    return task;
}

void AsyncConcurrentTask::finishRunnableTask(const std::shared_ptr<RunnableTask>& task) {
    {
        std::lock_guard lock(lock_);
        auto it = find(task);
        if (it != requestTask_.end()) {
            if (it->holdsSlot && concurrentCount_ > 0) {
                --concurrentCount_;
            }
            requestTask_.erase(it);
        }
    }
    doTask();
}

void AsyncConcurrentTask::doTask() {
    std::weak_ptr<AsyncConcurrentTask> weak = weak_from_this();
    ExecutionHelper::invoke(
        [weak] {
            ExecutionHelper::runGuarded([&weak] {
                if (auto self = weak.lock()) {
                    self->startPass();
                }
            });
        },
        queue_);
}

void AsyncConcurrentTask::startPass() {
    std::lock_guard lock(lock_);
    if (concurrentCount_ >= maxConcurrentCount_) {
        return;
    }
    // Walk a copy: a callback may queue jobs, or report the end of other jobs, while it runs.
    std::vector<std::shared_ptr<RunnableTask>> jobs;
    jobs.reserve(requestTask_.size());
    for (const auto& entry : requestTask_) {
        jobs.push_back(entry.task);
    }
    for (const auto& job : jobs) {
        auto it = find(job);
        if (it == requestTask_.end() || job->isRunning()) {
            continue;
        }
        job->run();
        // Count the job only if it is still listed: one that already reported its end must not
        // keep a slot that nothing would ever free.
        it = find(job);
        if (it != requestTask_.end() && !it->holdsSlot) {
            it->holdsSlot = true;
            ++concurrentCount_;
        }
        if (concurrentCount_ >= maxConcurrentCount_) {
            break;
        }
    }
}

void AsyncConcurrentTask::removeTimeoutTask() {
    std::lock_guard lock(lock_);
    for (auto it = requestTask_.begin(); it != requestTask_.end();) {
        if (it->task->isRunning() && it->task->isTimeout()) {
            if (it->holdsSlot && concurrentCount_ > 0) {
                --concurrentCount_;
            }
            it = requestTask_.erase(it);
        } else {
            ++it;
        }
    }
    if (!requestTask_.empty()) {
        doTask();
    } else {
        stopTimerLocked();
    }
}

void AsyncConcurrentTask::startTimer() {
    std::lock_guard lock(lock_);
    startTimerLocked();
}

void AsyncConcurrentTask::stopTimer() {
    std::lock_guard lock(lock_);
    stopTimerLocked();
}

void AsyncConcurrentTask::startTimerLocked() {
    if (timers_) {
        return;
    }
    // The sweep ticks where the job that started it was added: on the main thread when added
    // there (and only while the host drains the main queue), on the caller's dispatch queue when
    // it runs on one. A thread of no queue has nothing that would run the ticks, so they run on
    // the global queue rather than never.
    DispatchQueue* current = DispatchQueue::current();
    auto tickQueue = current != nullptr ? current->shared_from_this() : DispatchQueue::global();
    std::weak_ptr<AsyncConcurrentTask> weak = weak_from_this();
    timers_ = DispatchTimer::start(std::move(tickQueue), sweepInterval_, sweepInterval_, [weak] {
        ExecutionHelper::runGuarded([&weak] {
            if (auto self = weak.lock()) {
                self->removeTimeoutTask();
            }
        });
    });
}

void AsyncConcurrentTask::stopTimerLocked() {
    if (timers_) {
        timers_->cancel();
        timers_.reset();
    }
}

std::vector<std::shared_ptr<RunnableTask>> AsyncConcurrentTask::requestTask() const {
    std::lock_guard lock(lock_);
    std::vector<std::shared_ptr<RunnableTask>> jobs;
    jobs.reserve(requestTask_.size());
    for (const auto& entry : requestTask_) {
        jobs.push_back(entry.task);
    }
    return jobs;
}

uint64_t AsyncConcurrentTask::concurrentCount() const {
    std::lock_guard lock(lock_);
    return concurrentCount_;
}

bool AsyncConcurrentTask::hasTimer() const {
    std::lock_guard lock(lock_);
    return timers_ != nullptr;
}

std::vector<AsyncConcurrentTask::Entry>::iterator AsyncConcurrentTask::find(
    const std::shared_ptr<RunnableTask>& task) {
    return std::find_if(requestTask_.begin(), requestTask_.end(),
                        [&task](const Entry& entry) { return entry.task == task; });
}

}  // namespace quenda
