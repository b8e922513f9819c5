#pragma once

#include "platform/foundation/UniqueFunction.h"

namespace quenda {

// A job that AsyncConcurrentTask can queue, start and drop when it has run too long.
class IRunnableTask {
  public:
    virtual ~IRunnableTask() = default;

    virtual bool isTimeout() const = 0;
    virtual bool isRunning() const = 0;
    virtual void setIsRunning(bool running) = 0;
    // The callback that starts the job's work: move-only, so it may carry a Completion.
    virtual void setRunnableBlock(UniqueFunction<void()> block) = 0;
    // Seconds since 1970.
    virtual double beginDate() const = 0;
    virtual void setBeginDate(double date) = 0;
};

}  // namespace quenda
