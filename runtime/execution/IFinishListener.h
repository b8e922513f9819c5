#pragma once

#include <cstdint>

namespace quenda {

// Finish codes: 0 the work ended normally (its result callback has run), 1 the work raised an
// exception (which went to the exception handler), 2 the task was cancelled.
class IFinishListener {
  public:
    virtual ~IFinishListener() = default;
    virtual void onFinish(int64_t finishCode) = 0;
};

}  // namespace quenda
