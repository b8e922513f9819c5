/*
 * Joins asynchronous jobs by comparing a started count with a finished count, tested after each
 * signal and when the result callback is stored.
 */
#include "runtime/execution/KREXTMultiCallback.h"

#include <utility>

namespace quenda {

void KREXTMultiCallback::asyncFunction(const Callback& function) {
    if (!function) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (innerResultCallback_) {
            return;
        }
        // Counted before the job runs, so a job that signals inside its own body finds itself
        // already included.
        atomicAdd(totalCallbackNum_, 1);
    }
    function();
}

void KREXTMultiCallback::signal() {
    atomicAdd(finishCallbackNum_, 1);
    testFinish();
}

void KREXTMultiCallback::setResultCallback(ResultCallback result) {
    {
        std::lock_guard lock(mutex_);
        innerResultCallback_ = std::move(result);
    }
    testFinish();
}

void KREXTMultiCallback::testFinish() {
    ResultCallback result;
    {
        std::lock_guard lock(mutex_);
        if (!innerResultCallback_ || totalCallbackNum_.load() != finishCallbackNum_.load()) {
            return;
        }
        result = std::exchange(innerResultCallback_, nullptr);
    }
    // Runs unlocked, so the result may call back into this object.
    result();
}

}  // namespace quenda
