#include "app/groups/GroupTasks.h"

#include "model/runtime/base/ExceptionHelper.h"
#include "model/runtime/execution/Block_ICallbackRunnable.h"
#include "model/runtime/execution/EasyAsyncTask.h"
#include "model/runtime/execution/IExceptionHandler.h"
#include "model/runtime/log/LogHelper.h"

namespace quenda::app {

void runGroupTask(QPointer<QObject> guard, std::function<void()> work, std::function<void()> then,
                  std::function<void(const ExceptionPtr&)> failed,
                  std::shared_ptr<IExceptionHandler> handler) {
    auto task = EasyAsyncTask::asyncTaskWithBlock(
        [guard, work = std::move(work), then = std::move(then)](
            const std::shared_ptr<IExecutionControl>&) -> std::shared_ptr<ICallbackRunnable> {
            if (work)
                work();
            return Block_ICallbackRunnable::callbackRunnableWithBlock([guard, then] {
                if (guard && then)
                    then();
            });
        });
    if (failed) {
        task->setExceptionHandlerBlock([guard, failed](const ExceptionPtr& exception) {
            if (guard)
                failed(exception);
            else if (exception)
                LogHelper::logException(*exception);
        });
    } else if (handler) {
        task->setExceptionHandler(std::move(handler));
    }
    task->execute();
}

int64_t serverCodeOf(const ExceptionPtr& exception, int64_t otherwise) {
    const ErrorPtr error = exception ? ExceptionHelper::rawError(*exception) : nullptr;
    return error ? error->code : otherwise;
}

}  // namespace quenda::app
