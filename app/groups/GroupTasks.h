#pragma once

// How the groups' windows run core operations: in a background task, with the follow-up and
// the failure on the main thread, dropped once the window that asked is gone.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "platform/foundation/Exception.h"

namespace quenda {
class IExceptionHandler;
}

namespace quenda::app {

// `work` runs in the background; `then` runs on the main thread after it while `guard` lives.
// An exception of `work` goes to `failed` on the main thread (also only while `guard` lives),
// else to `handler` when one is given, else to the log.
void runGroupTask(QPointer<QObject> guard, std::function<void()> work, std::function<void()> then,
                  std::function<void(const ExceptionPtr&)> failed = {},
                  std::shared_ptr<IExceptionHandler> handler = nullptr);

// The server's code of a refused request (the raw error's code), or `otherwise`.
int64_t serverCodeOf(const ExceptionPtr& exception, int64_t otherwise = 0);

}  // namespace quenda::app
