#pragma once

#include <functional>

#include "platform/foundation/UniqueFunction.h"

namespace quenda {

// The process-wide elastic pool behind every queue. It starts a thread whenever work arrives
// and no thread is idle (work that blocks on other work must not starve it), and lets threads
// that stay idle for a while end.
class ThreadPool {
  public:
    static void submit(Task work);
    // Threads alive now (idle or busy).
    static size_t threadCount();
};

}  // namespace quenda
