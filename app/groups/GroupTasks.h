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

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"

namespace quenda {
class BaseExceptionHandler;
class IExceptionHandler;
}  // namespace quenda

namespace quenda::app {

// `work` runs in the background; `then` runs on the main thread after it while `guard` lives.
// An exception of `work` goes to `failed` on the main thread (also only while `guard` lives),
// else to `handler` when one is given, else to the log.
void runGroupTask(QPointer<QObject> guard, std::function<void()> work, std::function<void()> then,
                  std::function<void(const ExceptionPtr&)> failed = {},
                  std::shared_ptr<IExceptionHandler> handler = nullptr);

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
}  // namespace group_task_detail

// `work` answers a Result in the background; `then` gets its value on the main thread while
// `guard` lives (pass {} for none). An error, or an exception that escaped `work` (as
// ExceptionHelper::errorOf gives it), goes where `failure` says.
template <class Work, class Then = std::nullptr_t>
void runGroupOperation(QPointer<QObject> guard, Work work, Then then = nullptr,
                       GroupFailure failure = {}) {
    group_task_detail::runGroupSteps(
        guard,
        [work = std::move(work), then = std::move(then)]() mutable -> group_task_detail::Outcome {
            auto result = work();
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

// The server's code of a refused request (the raw error's code), or `otherwise`.
int64_t serverCodeOf(const ExceptionPtr& exception, int64_t otherwise = 0);
// The same for an operation's error: `otherwise` for none and for a refusal made on this side.
int64_t serverCodeOf(const ErrorPtr& error, int64_t otherwise = 0);

}  // namespace quenda::app
