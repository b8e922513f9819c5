/*
 * Adapts a std::function to IFinishListener, so that a lambda can receive the finish code on
 * whichever thread calls onFinish().
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/execution/IFinishListener.h"

namespace quenda {

class Block_IFinishListener : public IFinishListener {
  public:
    using Block = std::function<void(int64_t)>;

    static std::shared_ptr<Block_IFinishListener> create(Block block) {
        return std::make_shared<Block_IFinishListener>(std::move(block));
    }
    explicit Block_IFinishListener(Block block) : block_(std::move(block)) {}

    void onFinish(int64_t finishCode) override {
        // Calling an empty std::function would throw std::bad_function_call, so an empty block
        // ignores the code.
        if (block_) {
            block_(finishCode);
        }
    }

  private:
    const Block block_;
};

}  // namespace quenda
