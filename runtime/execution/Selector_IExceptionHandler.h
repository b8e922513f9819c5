#pragma once

#include <memory>

#include "runtime/execution/IExceptionHandler.h"
#include "runtime/base/WeakMethod.h"

namespace quenda {

// Calls a method of a target it does not keep alive; does nothing once the target is gone.
class Selector_IExceptionHandler : public IExceptionHandler {
  public:
    using Method = WeakMethod<void(const ExceptionPtr&)>;

    template <typename T>
    static std::shared_ptr<Selector_IExceptionHandler> create(
        void (T::*selector)(const ExceptionPtr&), const std::shared_ptr<T>& target) {
        return std::make_shared<Selector_IExceptionHandler>(Method(selector, target));
    }
    explicit Selector_IExceptionHandler(Method method) : method_(std::move(method)) {}

    void handleException(const ExceptionPtr& exception) override { method_(exception); }

  private:
    const Method method_;
};

}  // namespace quenda
