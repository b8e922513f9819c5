#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <source_location>
#include <string>

#include "platform/foundation/UniqueFunction.h"

namespace quenda {

// One unit of work for an OperationQueue. Subclasses override main(); BlockOperation wraps a
// callback. An exception that escapes main() is reported as uncaught; the queue goes on.
class Operation {
  public:
    virtual ~Operation();
    virtual void main() = 0;

    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const;
    // Blocks until the operation has run (or was skipped because it was cancelled).
    void waitUntilFinished();

    // Runs main() unless cancelled, then marks the operation finished. Called by the queue.
    void start();

  private:
    std::atomic<bool> cancelled_{false};
    struct Completion;
    std::shared_ptr<Completion> completion_ = makeCompletion();
    static std::shared_ptr<Completion> makeCompletion();
};

class BlockOperation : public Operation {
  public:
    static std::shared_ptr<BlockOperation> create(Task block) {
        return std::make_shared<BlockOperation>(std::move(block));
    }
    explicit BlockOperation(Task block) : block_(std::move(block)) {}
    void main() override {
        if (block_) {
            block_();
        }
    }

  private:
    Task block_;
};

using OperationPtr = std::shared_ptr<Operation>;

// A named queue of operations that runs at most `maxConcurrentOperationCount` at a time on the
// shared thread pool (no bound when it is kUnbounded). The main operation queue runs its
// operations one at a time, in order, on the main thread (see MainQueue).
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
  public:
    static constexpr int kUnbounded = -1;

    static std::shared_ptr<OperationQueue> create(std::string name, int maxConcurrent = kUnbounded);
    static const std::shared_ptr<OperationQueue>& mainQueue();
    // The operation queue whose operation runs on this thread now, or nullptr.
    static OperationQueue* current();

    ~OperationQueue();

    const std::string& name() const { return name_; }
    int maxConcurrentOperationCount() const { return maxConcurrent_; }
    void setMaxConcurrentOperationCount(int count);

    void addOperation(OperationPtr operation,
                      std::source_location from = std::source_location::current());
    void addOperation(Task block,
                      std::source_location from = std::source_location::current());
    // Operations queued or running.
    size_t operationCount() const;
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();

    struct Impl;

  private:
    OperationQueue(std::string name, int maxConcurrent, bool isMain);
    std::string name_;
    std::atomic<int> maxConcurrent_;
    bool isMain_;
    std::unique_ptr<Impl> impl_;
};

using OperationQueuePtr = std::shared_ptr<OperationQueue>;

}  // namespace quenda
