/*
 * Lets a callable serve as background work: it receives the execution control, and the callback
 * runnable it returns goes back to the caller.
 */
#pragma once

#include <functional>
#include <memory>

#include "runtime/execution/IBackgroundRunnable.h"

namespace quenda {

class Block_IBackgroundRunnable : public IBackgroundRunnable {
  public:
    using Block = std::function<std::shared_ptr<ICallbackRunnable>(
        const std::shared_ptr<IExecutionControl>&)>;

    static std::shared_ptr<Block_IBackgroundRunnable> create(Block block) {
        return std::make_shared<Block_IBackgroundRunnable>(std::move(block));
    }
    explicit Block_IBackgroundRunnable(Block block) : block_(std::move(block)) {}

    // The callback's result, or null when no callback is set.
    std::shared_ptr<ICallbackRunnable> runOnBackgroundThread(
        const std::shared_ptr<IExecutionControl>& control) override {
        // Calling an empty std::function throws std::bad_function_call, so an empty one gives null
        // and callers must be ready for a null result.
        return block_ ? block_(control) : nullptr;
    }

  private:
    const Block block_;
};

}  // namespace quenda
