/*
 * Lets a callable with no arguments and no result serve as the step that runs on the main thread.
 */
#pragma once

#include <functional>
#include <memory>

#include "runtime/execution/ICallbackRunnable.h"

namespace quenda {

class Block_ICallbackRunnable : public ICallbackRunnable {
  public:
    using Block = std::function<void()>;

    static std::shared_ptr<Block_ICallbackRunnable> callbackRunnableWithBlock(Block block) {
        return std::make_shared<Block_ICallbackRunnable>(std::move(block));
    }
    explicit Block_ICallbackRunnable(Block block) : block_(std::move(block)) {}

    void runOnMainThread() override {
        // An empty callable makes this a no-op instead of throwing std::bad_function_call.
        if (block_) {
            block_();
        }
    }

  private:
    const Block block_;
};

}  // namespace quenda
