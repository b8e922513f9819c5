#pragma once

#include <memory>

#include "runtime/execution/IBackgroundRunnable.h"
#include "runtime/base/WeakMethod.h"

namespace quenda {

// Calls a method of a target it does not keep alive; answers null once the target is gone.
class Selector_IBackgroundRunnable : public IBackgroundRunnable {
  public:
    using Method =
        WeakMethod<std::shared_ptr<ICallbackRunnable>(const std::shared_ptr<IExecutionControl>&)>;

    template <typename T>
    static std::shared_ptr<Selector_IBackgroundRunnable> create(
        std::shared_ptr<ICallbackRunnable> (T::*selector)(
            const std::shared_ptr<IExecutionControl>&),
        const std::shared_ptr<T>& target) {
        return std::make_shared<Selector_IBackgroundRunnable>(Method(selector, target));
    }
    explicit Selector_IBackgroundRunnable(Method method) : method_(std::move(method)) {}

    std::shared_ptr<ICallbackRunnable> runOnBackgroundThread(
        const std::shared_ptr<IExecutionControl>& control) override {
        return method_(control);
    }

  private:
    const Method method_;
};

}  // namespace quenda
