#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/execution/RunnableTask.h"
#include "platform/foundation/UniqueFunction.h"

namespace quenda {

class DispatchTimer;
class OperationQueue;

// Limits how many asynchronous jobs of one kind are in flight at once. A caller makes a job
// (createRunnableTask), queues it with a callback that only starts the work (addTask), and
// reports the end of the work later, from any thread (finishRunnableTask). Queued jobs start in
// the order added while fewer than the maximum run. While jobs are queued, a sweep every
// second drops running jobs that are past their time-out, which frees their slots; dropping a
// job does not stop its work and tells nobody.
//
// A job's callback runs on the scheduler's own queue while the scheduler's lock is held: it
// must not wait for anything that needs the scheduler, and must not report its own end before
// it returns. It may queue further jobs.
class AsyncConcurrentTask : public std::enable_shared_from_this<AsyncConcurrentTask> {
  public:
    using Duration = std::chrono::steady_clock::duration;
    static constexpr Duration kSweepInterval = std::chrono::seconds(1);

    // `sweepInterval` is the period of the time-out sweep; only tests change it.
    static std::shared_ptr<AsyncConcurrentTask> create(uint64_t maxConcurrentCount,
                                                       Duration sweepInterval = kSweepInterval);
    ~AsyncConcurrentTask();
    AsyncConcurrentTask(const AsyncConcurrentTask&) = delete;
    AsyncConcurrentTask& operator=(const AsyncConcurrentTask&) = delete;

    // A new job without callback, timing out 30 s from now.
    std::shared_ptr<RunnableTask> createRunnableTask();
    // Gives the job its callback, queues it, starts the sweep when none runs and schedules a
    // start pass. Answers the job.
    std::shared_ptr<RunnableTask> addTask(const std::shared_ptr<RunnableTask>& task,
                                          UniqueFunction<void()> runnableBlock);
    // The job's work has ended: the job leaves the list, its slot is freed and a start pass
    // runs. A job that already left (finished before, or dropped by the sweep) changes nothing.
    void finishRunnableTask(const std::shared_ptr<RunnableTask>& task);
    // Schedules a start pass.
    void doTask();
    // The sweep: drops running jobs past their time-out, then schedules a start pass while
    // jobs remain, or stops the sweep timer when none do.
    void removeTimeoutTask();
    void startTimer();
    void stopTimer();

    // Queued and running jobs, in the order added.
    std::vector<std::shared_ptr<RunnableTask>> requestTask() const;
    // Jobs started and neither finished nor dropped.
    uint64_t concurrentCount() const;
    uint64_t maxConcurrentCount() const { return maxConcurrentCount_; }
    // Whether the sweep timer runs.
    bool hasTimer() const;
    // The one-at-a-time queue where start passes run.
    const std::shared_ptr<OperationQueue>& queue() const { return queue_; }

  private:
    AsyncConcurrentTask(uint64_t maxConcurrentCount, Duration sweepInterval);

    struct Entry {
        std::shared_ptr<RunnableTask> task;
        // Whether this job was counted in concurrentCount_ when it started. A job whose
        // callback failed, or that ended before its callback returned, holds no slot.
        bool holdsSlot = false;
    };
    std::vector<Entry>::iterator find(const std::shared_ptr<RunnableTask>& task);
    void startPass();
    void startTimerLocked();
    void stopTimerLocked();

    const uint64_t maxConcurrentCount_;
    const Duration sweepInterval_;
    const std::shared_ptr<OperationQueue> queue_;

    // Guards everything below. Re-entrant, because a job's callback runs under it and may queue
    // further jobs.
    mutable std::recursive_mutex lock_;
    std::vector<Entry> requestTask_;
    uint64_t concurrentCount_ = 0;
    std::shared_ptr<DispatchTimer> timers_;
};

}  // namespace quenda
