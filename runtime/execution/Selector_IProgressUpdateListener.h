#pragma once

#include <memory>

#include "runtime/execution/IProgressUpdateListener.h"
#include "runtime/base/WeakMethod.h"

namespace quenda {

// Calls a method of a target it does not keep alive; does nothing once the target is gone.
class Selector_IProgressUpdateListener : public IProgressUpdateListener {
  public:
    using Method = WeakMethod<void(const Dictionary&)>;

    template <typename T>
    static std::shared_ptr<Selector_IProgressUpdateListener> create(
        void (T::*selector)(const Dictionary&), const std::shared_ptr<T>& target) {
        return std::make_shared<Selector_IProgressUpdateListener>(Method(selector, target));
    }
    explicit Selector_IProgressUpdateListener(Method method) : method_(std::move(method)) {}

    void onProgressUpdate(const Dictionary& data) override { method_(data); }

  private:
    const Method method_;
};

}  // namespace quenda
