#pragma once

#include <cstdint>
#include <memory>

#include "runtime/execution/IFinishListener.h"
#include "runtime/base/WeakMethod.h"

namespace quenda {

// Calls a method of a target it does not keep alive; does nothing once the target is gone.
class Selector_IFinishListener : public IFinishListener {
  public:
    using Method = WeakMethod<void(int64_t)>;

    template <typename T>
    static std::shared_ptr<Selector_IFinishListener> create(void (T::*selector)(int64_t),
                                                            const std::shared_ptr<T>& target) {
        return std::make_shared<Selector_IFinishListener>(Method(selector, target));
    }
    explicit Selector_IFinishListener(Method method) : method_(std::move(method)) {}

    void onFinish(int64_t finishCode) override { method_(finishCode); }

  private:
    const Method method_;
};

}  // namespace quenda
