#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace quenda {

// A chain of tasks that run one after another: run() starts the oldest task, and each task
// calls signal() when its work is done (inside its body or later, from any thread), which
// starts the next one. After the last task, signal() runs the result callback; the result stays
// stored, so a further signal() after the chain has ended runs it again.
class KREXTSerialCallback {
  public:
    using Callback = std::function<void()>;

    KREXTSerialCallback() = default;
    KREXTSerialCallback(const KREXTSerialCallback&) = delete;
    KREXTSerialCallback& operator=(const KREXTSerialCallback&) = delete;

    // Queues the task behind those already waiting. A null task is ignored.
    void addTask(Callback task);
    // Stores the result callback and starts the chain.
    void run(Callback result);
    // Starts the oldest waiting task, or runs the result when none waits.
    void signal();

  private:
    // Guards the list only; no lock is held while a task or the result runs.
    std::mutex mutex_;
    std::deque<Callback> tasks_;  // newest first: the oldest waiting task is the last element
    Callback result_;
};

}  // namespace quenda
