#pragma once

#include <memory>

#include "runtime/execution/ICallbackRunnable.h"
#include "runtime/base/WeakMethod.h"

namespace quenda {

// Calls a method without arguments of a target it does not keep alive; does nothing once the
// target is gone.
class Selector_ICallbackRunnable : public ICallbackRunnable {
  public:
    using Method = WeakMethod<void()>;

    template <typename T>
    static std::shared_ptr<Selector_ICallbackRunnable> create(void (T::*selector)(),
                                                              const std::shared_ptr<T>& target) {
        return std::make_shared<Selector_ICallbackRunnable>(Method(selector, target));
    }
    explicit Selector_ICallbackRunnable(Method method) : method_(std::move(method)) {}

    void runOnMainThread() override { method_(); }

  private:
    const Method method_;
};

}  // namespace quenda
