#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/execution/KREXTRefreshHelperDelegate.h"
#include "runtime/execution/KREXTRefreshTask.h"

namespace quenda {

// A batching throttle for refresh requests. Tasks are collected without duplicates and handed
// to the delegate in batches: a batch holds every distinct task waiting when it is formed; after
// an accepted batch the next comes no sooner than refreshTimeInterval (3.0 s by default), and a
// declined batch is offered again after 1.0 s. Releasing the helper cancels its pending
// continuation. The delegate is asked on the thread that formed the batch, with no lock held.
class KREXTRefreshHelper : public std::enable_shared_from_this<KREXTRefreshHelper> {
  public:
    using TaskPtr = std::shared_ptr<KREXTRefreshTask>;
    using TaskList = std::vector<TaskPtr>;
    // Plans `work` to run once after `delaySeconds`; dropping the returned handle cancels it.
    using Scheduler =
        std::function<std::shared_ptr<void>(double delaySeconds, std::function<void()> work)>;

    // The pause before a declined batch is offered again, in seconds.
    static constexpr double kDeclinedRetryInterval = 1.0;

    // Without a scheduler, continuations run on a timer posting to the queue that formed the
    // batch (the main queue when that thread runs no queue).
    static std::shared_ptr<KREXTRefreshHelper> helperWithDelegate(
        std::weak_ptr<KREXTRefreshHelperDelegate> delegate, Scheduler scheduler = {});

    ~KREXTRefreshHelper();
    KREXTRefreshHelper(const KREXTRefreshHelper&) = delete;
    KREXTRefreshHelper& operator=(const KREXTRefreshHelper&) = delete;

    // Queues the task unless a duplicate waits (a null task is not queued), then hands out a
    // batch when none is running.
    void addRefreshTask(TaskPtr task);

    double refreshTimeInterval() const;
    void setRefreshTimeInterval(double seconds);
    std::shared_ptr<KREXTRefreshHelperDelegate> delegate() const;
    void setDelegate(std::weak_ptr<KREXTRefreshHelperDelegate> delegate);
    // True from the moment a batch is handed out until the following continuation.
    bool isRunningTask() const;
    // A copy of the waiting tasks, in arrival order.
    TaskList refreshTasks() const;

  private:
    KREXTRefreshHelper(std::weak_ptr<KREXTRefreshHelperDelegate> delegate, Scheduler scheduler);
    void schedule();
    void continuation();

    // Lock order: helperMutex_ before tasksMutex_.
    mutable std::mutex helperMutex_;  // state and batch hand-out
    mutable std::mutex tasksMutex_;   // the waiting list
    std::weak_ptr<KREXTRefreshHelperDelegate> delegate_;
    Scheduler scheduler_;
    double refreshTimeInterval_ = 3.0;
    bool isRunningTask_ = false;
    std::shared_ptr<void> pendingContinuation_;
    TaskList refreshTasks_;
};

}  // namespace quenda
