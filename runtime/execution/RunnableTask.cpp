/*
 * Holds a callback that runs at most once per stored block, and measures the job's age by the
 * system clock.
 */
#include "runtime/execution/RunnableTask.h"

#include <chrono>
#include <utility>

namespace quenda {
namespace {

double secondsSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

RunnableTask::RunnableTask(UniqueFunction<void()> block)
    : block_(std::move(block)), beginDate_(secondsSince1970()) {}

void RunnableTask::run() {
    // Nothing in run clears this flag when the callback returns; that takes setIsRunning(false).
    running_ = true;
    // Called without the field's lock, so the callback may replace its own job's callback.
    UniqueFunction<void()> block;
    {
        std::lock_guard lock(blockMutex_);
        block = std::exchange(block_, nullptr);
    }
    if (block) {
        block();
    }
}

bool RunnableTask::isTimeout() const {
    // The comparison is strict: with a begin date of 100 and a time-out of 30, the job is in time
    // at 130 and late at 130.5.
    return secondsSince1970() - beginDate_ > timeOut_;
}

void RunnableTask::setRunnableBlock(UniqueFunction<void()> block) {
    std::lock_guard lock(blockMutex_);
    block_ = std::move(block);
}

}  // namespace quenda
