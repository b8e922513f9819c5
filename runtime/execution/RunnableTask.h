#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "runtime/execution/IRunnableTask.h"
#include "platform/foundation/UniqueFunction.h"

namespace quenda {

// One job of AsyncConcurrentTask: a callback that starts some asynchronous work, the time the
// job was made, and how long it may run before a sweep drops it. The time-out counts from
// `beginDate`, which is the time of creation unless someone sets it.
//
// Every field may be read and written from any thread.
class RunnableTask : public IRunnableTask {
  public:
    static constexpr double kDefaultTimeOut = 30.0;

    static std::shared_ptr<RunnableTask> create(UniqueFunction<void()> block = {}) {
        return std::make_shared<RunnableTask>(std::move(block));
    }
    explicit RunnableTask(UniqueFunction<void()> block = {});

    // Marks the job running, then calls its callback on the calling thread (when it has one)
    // and returns when the callback returns. The callback is taken out first: it runs once.
    void run();

    // True when more than `timeOut` seconds have passed since `beginDate`.
    bool isTimeout() const override;
    bool isRunning() const override { return running_; }
    void setIsRunning(bool running) override { running_ = running; }
    void setRunnableBlock(UniqueFunction<void()> block) override;
    double beginDate() const override { return beginDate_; }
    void setBeginDate(double date) override { beginDate_ = date; }
    double timeOut() const { return timeOut_; }
    void setTimeOut(double seconds) { timeOut_ = seconds; }

  private:
    std::atomic<bool> running_{false};
    mutable std::mutex blockMutex_;
    UniqueFunction<void()> block_;
    std::atomic<double> beginDate_;
    std::atomic<double> timeOut_{kDefaultTimeOut};
};

}  // namespace quenda
