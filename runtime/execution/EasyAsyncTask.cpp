/*
 * Runs one piece of work on a background queue and brings its outcome back to the main thread.
 * execute() queues runBackgroundStep(), which stores a caught exception or takes the runner's
 * callback and goes on to postExecute(). That moves to the main thread, where reportOnMainThread()
 * picks the ending and finishTask() sends the code. Each run carries its own extender along this
 * path until letGo() terminates it. The runner, handler and listeners are shared under mutex_ and
 * copied out before they are called, so they can call back into the task without a deadlock.
 */
#include "runtime/execution/EasyAsyncTask.h"

#include "runtime/execution/Block_IBackgroundRunnable.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/execution/Block_IExceptionHandler.h"
#include "runtime/execution/Block_IFinishListener.h"
#include "runtime/execution/Block_IProgressUpdateListener.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/ExecutionControl.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

EasyAsyncTask::EasyAsyncTask() = default;

// Tasks must be made here: setUp() needs shared_from_this(), which works only once a shared_ptr
// owns the object, so the constructor cannot call it. Without setUp() the cancel port and the
// control stay null.
EasyAsyncTask::Ptr EasyAsyncTask::create() {
    auto task = std::make_shared<EasyAsyncTask>();
    task->setUp();
    return task;
}

EasyAsyncTask::Ptr EasyAsyncTask::asyncTaskWithBlock(BackgroundBlock block) {
    return create()->setBackgroundRunnableBlock(std::move(block));
}

void EasyAsyncTask::setUp() {
    auto self = shared_from_this();
    onCancel_ = EventPort::create(self);
    taskControl_ = ExecutionControl::create(onCancel_);
    // The task owns the control, and the control's progress port holds this callback. A strong
    // capture would close a circle that keeps the task alive.
    std::weak_ptr<EasyAsyncTask> weak = self;
    taskControl_->onProgressUpdate()->bindEventListener(
        Block_IEventListener::create([weak](const EventObject&, const std::any& data) {
            ExecutionHelper::runGuarded([&] {
                if (auto task = weak.lock()) {
                    // The pointer form of any_cast gives null for another type instead of
                    // throwing, so such an event is published as an empty dictionary.
                    const Dictionary* report = std::any_cast<Dictionary>(&data);
                    task->publishProgressUpdate(report ? *report : Dictionary{});
                }
            });
        }),
        this);
}

EasyAsyncTask::Ptr EasyAsyncTask::setBackgroundRunnable(
    std::shared_ptr<IBackgroundRunnable> runner) {
    std::lock_guard lock(mutex_);
    runner_ = std::move(runner);
    return shared_from_this();
}

EasyAsyncTask::Ptr EasyAsyncTask::setBackgroundRunnableBlock(BackgroundBlock block) {
    return setBackgroundRunnable(Block_IBackgroundRunnable::create(std::move(block)));
}

EasyAsyncTask::Ptr EasyAsyncTask::setExceptionHandler(std::shared_ptr<IExceptionHandler> handler) {
    std::lock_guard lock(mutex_);
    exHandler_ = std::move(handler);
    return shared_from_this();
}

EasyAsyncTask::Ptr EasyAsyncTask::setExceptionHandlerBlock(
    std::function<void(const ExceptionPtr&)> block) {
    return setExceptionHandler(
        Block_IExceptionHandler::exceptionHandlerWithBlock(std::move(block)));
}

EasyAsyncTask::Ptr EasyAsyncTask::setProgressUpdateListener(
    std::shared_ptr<IProgressUpdateListener> listener) {
    std::lock_guard lock(mutex_);
    progressListener_ = std::move(listener);
    return shared_from_this();
}

EasyAsyncTask::Ptr EasyAsyncTask::setProgressUpdateListenerBlock(
    std::function<void(const Dictionary&)> block) {
    return setProgressUpdateListener(Block_IProgressUpdateListener::create(std::move(block)));
}

EasyAsyncTask::Ptr EasyAsyncTask::setFinishListener(std::shared_ptr<IFinishListener> listener) {
    std::lock_guard lock(mutex_);
    finListener_ = std::move(listener);
    return shared_from_this();
}

EasyAsyncTask::Ptr EasyAsyncTask::setFinishListenerBlock(std::function<void(int64_t)> block) {
    return setFinishListener(Block_IFinishListener::create(std::move(block)));
}

EasyAsyncTask::Ptr EasyAsyncTask::setExecutionTimeout(int64_t timeout) {
    timeout_ = timeout;
    return shared_from_this();
}

EasyAsyncTask::Ptr EasyAsyncTask::execute() {
    auto self = shared_from_this();
    if (!runner()) {
        return self;
    }
    // Each run lets go of its own extender, so a second run keeps the task alive for itself.
    ExtenderPtr extender = LifeCycleExtender::lifeCycleExtenderWithObject(self);
    {
        std::lock_guard lock(mutex_);
        lifeCycleExtender_ = extender;
    }
    std::weak_ptr<EasyAsyncTask> weak = self;
    // The null queue selects the default queue. The extender travels with the lambda, so the task,
    // reached through a weak pointer here, still exists when the step starts.
    ExecutionHelper::invoke(
        [weak, extender] {
            if (auto task = weak.lock()) {
                task->runBackgroundStep(extender);
            }
        },
        nullptr, std::source_location::current());
    return self;
}

void EasyAsyncTask::runBackgroundStep(const ExtenderPtr& extender) {
    std::shared_ptr<ICallbackRunnable> result;
    try {
        auto work = runner();
        // The runner is read when the step starts, not in execute(), so one set in between is
        // used. After an early cancel the work is skipped, but postExecute() still follows and
        // reports the cancelled code.
        if (work && !taskControl_->isCancelled()) {
            result = work->runOnBackgroundThread(taskControl_);
        }
    } catch (const Exception& e) {
        // The failure is only stored here; reportOnMainThread() passes it on, so that the handler
        // runs on the main thread and before the finish code.
        std::lock_guard lock(mutex_);
        exception_ = ExceptionHelper::capture(e);
        result = nullptr;
    }
    postExecute(result, extender);
}

EasyAsyncTask::Ptr EasyAsyncTask::cancel() {
    auto self = shared_from_this();
    // Raised before the port fires, so a listener on the port already sees isCanceled() as true.
    isCanceled_ = true;
    EventPort::fireEvent(onCancel_, self, std::any());
    return self;
}

Dictionary EasyAsyncTask::publishProgressUpdate(const Dictionary& data) {
    std::shared_ptr<IProgressUpdateListener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = progressListener_;
    }
    if (listener) {
        // The weak pointer drops an update whose task has ended by the time the main thread
        // reaches it. The listener is the one set at the time of publishing; a later change does
        // not affect updates already queued.
        std::weak_ptr<EasyAsyncTask> weak = shared_from_this();
        ExecutionHelper::invokeOnMainThread(
            [weak, listener, data] {
                if (weak.lock()) {
                    listener->onProgressUpdate(data);
                }
            },
            std::source_location::current());
    }
    return data;
}

// Uses the extender of the latest execute(), whereas a background step passes its own to the
// overload below. With two overlapping runs this one therefore ends the second run's extender.
void EasyAsyncTask::postExecute(const std::shared_ptr<ICallbackRunnable>& result) {
    ExtenderPtr extender;
    {
        std::lock_guard lock(mutex_);
        extender = lifeCycleExtender_;
    }
    postExecute(result, extender);
}

void EasyAsyncTask::postExecute(const std::shared_ptr<ICallbackRunnable>& result,
                                const ExtenderPtr& extender) {
    // Without a runner nothing is reported, neither callback nor finish code, but the extender
    // must still go or it would keep the task alive.
    if (!runner()) {
        letGo(extender);
        return;
    }
    std::weak_ptr<EasyAsyncTask> weak = shared_from_this();
    ExecutionHelper::invokeOnMainThread(
        [weak, result, extender] {
            if (auto task = weak.lock()) {
                task->reportOnMainThread(result);
            }
            letGo(extender);
        },
        std::source_location::current());
}

void EasyAsyncTask::reportOnMainThread(const std::shared_ptr<ICallbackRunnable>& result) {
    // Checked before anything else: a cancel that arrives after the work has ended, but before
    // this step, still gives code 2 and drops both the callback and a stored exception.
    if (taskControl_->isCancelled()) {
        finishTask(kFinishCancelled);
        return;
    }
    if (ExceptionPtr failure = exception()) {
        handleException(failure);
        finishTask(kFinishException);
        return;
    }
    // A runner may answer null when it has nothing to do on the main thread; that is still a
    // normal finish.
    if (!result) {
        finishTask(kFinishNormal);
        return;
    }
    try {
        result->runOnMainThread();
        finishTask(kFinishNormal);
    } catch (const Exception& e) {
        handleException(ExceptionHelper::capture(e));
    }
}

// The extender is null when postExecute() is called from outside before any execute().
void EasyAsyncTask::letGo(const ExtenderPtr& extender) {
    // The extender may hold the last reference to the task, which then ends here.
    if (extender) {
        extender->terminate();
    }
}

void EasyAsyncTask::finishTask(int64_t code) {
    std::shared_ptr<IFinishListener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = finListener_;
    }
    if (!listener) {
        return;
    }
    std::weak_ptr<EasyAsyncTask> weak = shared_from_this();
    // On the main thread this runs at once, so the listener has its code before postExecute() lets
    // go of the extender. Catching here keeps a throwing listener from cutting that sequence
    // short.
    ExecutionHelper::invokeOnMainThread([weak, listener, code] {
        if (!weak.lock()) {
            return;
        }
        try {
            listener->onFinish(code);
        } catch (const Exception& e) {
            LogHelper::logException(e);
        }
    });
}

void EasyAsyncTask::handleException(const ExceptionPtr& exception) {
    std::shared_ptr<IExceptionHandler> handler;
    {
        std::lock_guard lock(mutex_);
        handler = exHandler_;
    }
    // Runs on the calling thread. A handler also receives a null exception as it is; only the log
    // branch filters null out.
    if (handler) {
        handler->handleException(exception);
    } else if (exception) {
        LogHelper::logException(*exception);
    }
}

ExceptionPtr EasyAsyncTask::exception() const {
    std::lock_guard lock(mutex_);
    return exception_;
}

std::shared_ptr<IBackgroundRunnable> EasyAsyncTask::runner() const {
    std::lock_guard lock(mutex_);
    return runner_;
}

}  // namespace quenda
