/*
 * Runs a piece of work as an asynchronous task and hands its outcome to a callback: the follow-up
 * when it succeeded, the failure route when it returned an error. An exception that leaves the
 * work is turned into an error and takes the same route.
 */
#include "app/groups/GroupTasks.h"

#include "runtime/base/ExceptionHelper.h"
#include "runtime/execution/BaseExceptionHandler.h"
#include "runtime/execution/Block_ICallbackRunnable.h"
#include "runtime/execution/EasyAsyncTask.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

namespace group_task_detail {

namespace {

// A set `failed` wins over `handler`, and when its guard is gone the error is logged, not passed
// to `handler`. The handler itself does not depend on the guard.
void groupTaskReportFailure(const QPointer<QObject>& guard, const GroupFailure& failure,
                            const ErrorPtr& error) {
    if (failure.failed) {
        if (guard)
            failure.failed(error);
        else if (error)
            LogHelper::logError(*error);
    } else if (failure.handler) {
        failure.handler->handleError(error, nullptr);
    } else if (error) {
        LogHelper::logError(*error);
    }
}

}  // namespace

void runGroupSteps(QPointer<QObject> guard, std::function<Outcome()> work, GroupFailure failure) {
    auto task = EasyAsyncTask::asyncTaskWithBlock(
        [guard, work = std::move(work),
         failure](const std::shared_ptr<IExecutionControl>&) -> std::shared_ptr<ICallbackRunnable> {
            Outcome outcome = work();
            return Block_ICallbackRunnable::callbackRunnableWithBlock(
                [guard, failure, outcome = std::move(outcome)] {
                    // The guard is tested here and not before the work, since the window can close
                    // while the work runs.
                    if (outcome.error)
                        groupTaskReportFailure(guard, failure, outcome.error);
                    else if (guard && outcome.next)
                        outcome.next();
                });
        });
    // An exception that escaped the work answers as its error.
    task->setExceptionHandlerBlock([guard, failure](const ExceptionPtr& exception) {
        if (exception)
            groupTaskReportFailure(guard, failure, ExceptionHelper::errorOf(*exception));
    });
    task->execute();
}

}  // namespace group_task_detail

// An error of code 451 from a server domain gives 451; a null error, or one in the exception
// domain, gives `otherwise`, because its code is not the server's.
int64_t serverCodeOf(const ErrorPtr& error, int64_t otherwise) {
    if (!error || error->domain == kExceptionErrorDomain)
        return otherwise;
    return error->code;
}

}  // namespace quenda::app
