#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/foundation/UniqueFunction.h"

namespace quenda {

// Fan-out and join: start several asynchronous jobs with asyncFunction, let each call signal()
// once when it ends, and set the result callback last. The result runs exactly once, on the
// thread that completes the join: inside setResultCallback when every job has already ended
// (or none was started), else inside the last signal(). Any job may raise the shared ERR flag
// for the result callback to read. Share the object (std::shared_ptr) with the jobs.
class KREXTMultiCallback {
  public:
    using Callback = std::function<void()>;
    // Move-only: the result may hold a Completion.
    using ResultCallback = UniqueFunction<void()>;

    KREXTMultiCallback() = default;
    KREXTMultiCallback(const KREXTMultiCallback&) = delete;
    KREXTMultiCallback& operator=(const KREXTMultiCallback&) = delete;

    // Counts the job as started and runs it at once on the calling thread, unless a result
    // callback is already stored: then the job is neither counted nor run. A null job is ignored.
    void asyncFunction(const Callback& function);
    // Counts one job as ended, then runs the result when the join is complete.
    void signal();
    // Stores the result callback, then runs it when the join is complete.
    void setResultCallback(ResultCallback result);

    void setERR(bool err) { err_.store(err); }
    bool ERR() const { return err_.load(); }

    int64_t totalCallbackNum() const { return totalCallbackNum_.load(); }
    int64_t finishCallbackNum() const { return finishCallbackNum_.load(); }

    // Adds `amount` to the counter atomically; returns the new value.
    static int64_t atomicAdd(std::atomic<int64_t>& counter, int64_t amount) {
        return counter.fetch_add(amount) + amount;
    }

  private:
    // Runs and clears the stored result when every started job has signalled. The test and the
    // clearing are one step, so racing signals cannot run the result twice.
    void testFinish();

    std::atomic<int64_t> totalCallbackNum_{0};
    std::atomic<int64_t> finishCallbackNum_{0};
    std::atomic<bool> err_{false};
    std::mutex mutex_;  // guards innerResultCallback_ and the start count's test
    ResultCallback innerResultCallback_;
};

}  // namespace quenda
