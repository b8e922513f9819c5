/*
 * Steps through a chain in which each signal takes one callback under the lock and runs it
 * unlocked.
 */
#include "runtime/execution/KREXTSerialCallback.h"

#include <utility>

namespace quenda {

void KREXTSerialCallback::addTask(Callback task) {
    if (!task) {
        return;
    }
    std::lock_guard lock(mutex_);
    tasks_.push_front(std::move(task));
}

void KREXTSerialCallback::run(Callback result) {
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    signal();
}

void KREXTSerialCallback::signal() {
    Callback next;
    {
        std::lock_guard lock(mutex_);
        if (!tasks_.empty()) {
            // New tasks enter at the front, so after adding A, B and C the list reads C, B, A and
            // A is taken first.
            next = std::move(tasks_.back());
            tasks_.pop_back();
        } else {
            next = result_;
        }
    }
    if (next) {
        next();
    }
}

}  // namespace quenda
