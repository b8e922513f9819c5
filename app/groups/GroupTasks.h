#pragma once

// How the groups' windows run core operations: in a background task, with the follow-up and
// the failure on the main thread, dropped once the window that asked is gone.

#include <QObject>
#include <QPointer>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "model/groups/OperationResult.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"

namespace quenda {
class BaseExceptionHandler;
}  // namespace quenda

namespace quenda::app {

// Where a failed operation's error goes on the main thread: to `failed` while the guard lives
// (else to the log), or, without `failed`, to `handler`'s error form (a user's alert), else to
// the log.
struct GroupFailure {
    GroupFailure() = default;
    GroupFailure(std::function<void(const ErrorPtr&)> onFailure) : failed(std::move(onFailure)) {}
    GroupFailure(std::shared_ptr<BaseExceptionHandler> errorHandler)
        : handler(std::move(errorHandler)) {}

    std::function<void(const ErrorPtr&)> failed;
    std::shared_ptr<BaseExceptionHandler> handler;
};

namespace group_task_detail {
// What the work gave: its error, or the follow-up with the value bound (may be empty).
struct Outcome {
    ErrorPtr error;
    std::function<void()> next;
};
void runGroupSteps(QPointer<QObject> guard, std::function<Outcome()> work, GroupFailure failure);

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// The work's answer as a Result: an operation's own, or a look-up's plain value (what it raises
// becomes the error).
template <class Work>
auto answerOf(Work& work) {
    if constexpr (IsResult<std::invoke_result_t<Work&>>::value)
        return work();
    else
        return userOperationResult(work);
}
}  // namespace group_task_detail

// `work` answers a Result (an operation), or a plain value (a look-up, which raises what stops
// it), in the background; `then` gets the value on the main thread while `guard` lives (pass {}
// for none). An error, or an exception that escaped `work` (as ExceptionHelper::errorOf gives
// it), goes where `failure` says.
template <class Work, class Then = std::nullptr_t>
void runGroupOperation(QPointer<QObject> guard, Work work, Then then = nullptr,
                       GroupFailure failure = {}) {
    group_task_detail::runGroupSteps(
        guard,
        [work = std::move(work), then = std::move(then)]() mutable -> group_task_detail::Outcome {
            auto result = group_task_detail::answerOf(work);
            if (!result.ok())
                return {result.error(), {}};
            if constexpr (std::is_null_pointer_v<Then>) {
                return {};
            } else if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
                return {nullptr, then};
            } else {
                return {nullptr, [then, value = std::move(result).value()] { then(value); }};
            }
        },
        std::move(failure));
}

// The server's code of a refused operation: `otherwise` for no error and for a refusal made on
// this side.
int64_t serverCodeOf(const ErrorPtr& error, int64_t otherwise = 0);

}  // namespace quenda::app
