/*
 * Couples a replaceable callback with its creation time, so a job can be run and its age checked.
 */
#include "model/runtime/execution/RunnableTask.h"

#include <chrono>

namespace quenda {
namespace {

double secondsSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

RunnableTask::RunnableTask(std::function<void()> block)
    : block_(std::move(block)), beginDate_(secondsSince1970()) {}

void RunnableTask::run() {
    running_ = true;
    // Called without the field's lock, so the callback may replace its own job's callback.
    auto block = runnableBlock();
    if (block) {
        block();
    }
}

bool RunnableTask::isTimeout() const {
    // Age counts from construction, not from run(); an age exactly equal to timeOut_ is not a
    // timeout yet.
    return secondsSince1970() - beginDate_ > timeOut_;
}

std::function<void()> RunnableTask::runnableBlock() const {
    std::lock_guard lock(blockMutex_);
    // Hands out a copy, so a block that is running outlives its replacement.
    return block_;
}

void RunnableTask::setRunnableBlock(std::function<void()> block) {
    std::lock_guard lock(blockMutex_);
    block_ = std::move(block);
}

}  // namespace quenda
