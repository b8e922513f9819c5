/*
 * Adapts a std::function to IProgressUpdateListener, passing it the caller's dictionary by
 * reference, on the calling thread.
 */
#pragma once

#include <functional>
#include <memory>

#include "runtime/execution/IProgressUpdateListener.h"

namespace quenda {

class Block_IProgressUpdateListener : public IProgressUpdateListener {
  public:
    using Block = std::function<void(const Dictionary&)>;

    static std::shared_ptr<Block_IProgressUpdateListener> create(Block block) {
        return std::make_shared<Block_IProgressUpdateListener>(std::move(block));
    }
    explicit Block_IProgressUpdateListener(Block block) : block_(std::move(block)) {}

    void onProgressUpdate(const Dictionary& data) override {
        // An empty block drops the update, as calling an empty std::function would throw
        // std::bad_function_call.
        if (block_) {
            block_(data);
        }
    }

  private:
    const Block block_;
};

}  // namespace quenda
