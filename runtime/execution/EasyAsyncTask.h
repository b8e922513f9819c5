#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/events/EventPort.h"
#include "runtime/execution/IBackgroundRunnable.h"
#include "runtime/execution/IExceptionHandler.h"
#include "runtime/execution/IExecutionControl.h"
#include "runtime/execution/IFinishListener.h"
#include "runtime/execution/IProgressUpdateListener.h"
#include "runtime/base/LifeCycleExtender.h"
#include "runtime/events/ResourceHost.h"

namespace quenda {

// A background task: the work runs on ExecutionHelper's default queue and may answer a callback
// that runs on the main thread; progress, the exception handler and the finish code reach their
// listeners on the main thread, in the order they were made. Built with a chain of setters and
// started with execute():
//
//   EasyAsyncTask::asyncTaskWithBlock([](const auto& control) { ...; return nullptr; })
//       ->setFinishListenerBlock([](int64_t code) { ... })
//       ->execute();
//
// Listeners see either progress* then (handler, finish 1), or progress* then (result callback,
// finish 0), or finish 2 alone after cancel(). Cancellation is cooperative: the work polls its
// control. A running task keeps itself alive until its end has been reported.
class EasyAsyncTask : public ResourceHost, public std::enable_shared_from_this<EasyAsyncTask> {
  public:
    using Ptr = std::shared_ptr<EasyAsyncTask>;
    using BackgroundBlock = std::function<std::shared_ptr<ICallbackRunnable>(
        const std::shared_ptr<IExecutionControl>&)>;

    static constexpr int64_t kFinishNormal = 0;
    static constexpr int64_t kFinishException = 1;
    static constexpr int64_t kFinishCancelled = 2;

    static Ptr create();
    static Ptr asyncTaskWithBlock(BackgroundBlock block);

    Ptr setBackgroundRunnable(std::shared_ptr<IBackgroundRunnable> runner);
    Ptr setBackgroundRunnableBlock(BackgroundBlock block);
    Ptr setExceptionHandler(std::shared_ptr<IExceptionHandler> handler);
    Ptr setExceptionHandlerBlock(std::function<void(const ExceptionPtr&)> block);
    Ptr setProgressUpdateListener(std::shared_ptr<IProgressUpdateListener> listener);
    Ptr setProgressUpdateListenerBlock(std::function<void(const Dictionary&)> block);
    Ptr setFinishListener(std::shared_ptr<IFinishListener> listener);
    Ptr setFinishListenerBlock(std::function<void(int64_t)> block);
    // Kept for callers that set it; no time limit is applied to the work.
    Ptr setExecutionTimeout(int64_t timeout);

    // Starts the work (nothing happens without a runner). Running a task twice runs it twice.
    Ptr execute();
    // Raises the cancel flag of every control of the task.
    Ptr cancel();

    // Hands the data to the progress listener on the main thread.
    Dictionary publishProgressUpdate(const Dictionary& data);
    // The end of the background step; moves the outcome to the main thread.
    void postExecute(const std::shared_ptr<ICallbackRunnable>& result);
    // Hands the code to the finish listener on the main thread.
    void finishTask(int64_t code);
    // To the exception handler, or to the log without one.
    void handleException(const ExceptionPtr& exception);

    bool isCanceled() const { return isCanceled_; }
    ExceptionPtr exception() const;
    std::shared_ptr<IExecutionControl> taskControl() const { return taskControl_; }
    std::shared_ptr<EventPort> onCancel() const { return onCancel_; }
    int64_t timeout() const { return timeout_; }

    EasyAsyncTask();

  private:
    void setUp();
    std::shared_ptr<IBackgroundRunnable> runner() const;
    using ExtenderPtr = std::shared_ptr<LifeCycleExtender>;
    void runBackgroundStep(const ExtenderPtr& extender);
    void postExecute(const std::shared_ptr<ICallbackRunnable>& result, const ExtenderPtr& extender);
    void reportOnMainThread(const std::shared_ptr<ICallbackRunnable>& result);
    static void letGo(const ExtenderPtr& extender);

    // All set once in setUp().
    std::shared_ptr<EventPort> onCancel_;
    std::shared_ptr<IExecutionControl> taskControl_;

    std::atomic<bool> isCanceled_{false};
    std::atomic<int64_t> timeout_{30000};

    mutable std::mutex mutex_;  // guards the fields below
    ExceptionPtr exception_;
    std::shared_ptr<IBackgroundRunnable> runner_;
    std::shared_ptr<IExceptionHandler> exHandler_;
    std::shared_ptr<IProgressUpdateListener> progressListener_;
    std::shared_ptr<IFinishListener> finListener_;
    std::shared_ptr<LifeCycleExtender> lifeCycleExtender_;
};

}  // namespace quenda
