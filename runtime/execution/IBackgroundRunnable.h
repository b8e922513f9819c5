#pragma once

#include <memory>

#include "runtime/execution/ICallbackRunnable.h"

namespace quenda {

class IExecutionControl;

// The work of a task. It runs on a background thread and may answer a callback that the task
// then runs on the main thread (or null).
class IBackgroundRunnable {
  public:
    virtual ~IBackgroundRunnable() = default;
    virtual std::shared_ptr<ICallbackRunnable> runOnBackgroundThread(
        const std::shared_ptr<IExecutionControl>& control) = 0;
};

}  // namespace quenda
