/*
 * Lets a callable serve as an exception handler, for example for a guarded block operation.
 */
#pragma once

#include <functional>
#include <memory>

#include "runtime/execution/IExceptionHandler.h"

namespace quenda {

class Block_IExceptionHandler : public IExceptionHandler {
  public:
    using Block = std::function<void(const ExceptionPtr&)>;

    static std::shared_ptr<Block_IExceptionHandler> exceptionHandlerWithBlock(Block block) {
        return std::make_shared<Block_IExceptionHandler>(std::move(block));
    }
    explicit Block_IExceptionHandler(Block block) : block_(std::move(block)) {}

    void handleException(const ExceptionPtr& exception) override {
        // With an empty callable the exception is dropped; a null exception is passed on as it is,
        // unlike in BaseExceptionHandler.
        if (block_) {
            block_(exception);
        }
    }

  private:
    const Block block_;
};

}  // namespace quenda
