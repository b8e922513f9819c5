#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace quenda {

template <typename Signature>
class WeakMethod;

// A member function bound to a target that it does not keep alive: calling it does nothing
// (and answers a default value) once the target is gone or when no method was given. The
// Selector_ adapters are built on it.
template <typename R, typename... Args>
class WeakMethod<R(Args...)> {
  public:
    WeakMethod() = default;

    template <typename T>
    WeakMethod(R (T::*method)(Args...), const std::shared_ptr<T>& target) : target_(target) {
        if (method != nullptr) {
            call_ = [method](void* t, Args... args) -> R {
                return (static_cast<T*>(t)->*method)(std::forward<Args>(args)...);
            };
        }
    }

    R operator()(Args... args) const {
        if (!call_) {
            return R();
        }
        std::shared_ptr<void> target = target_.lock();
        if (!target) {
            return R();
        }
        return call_(target.get(), std::forward<Args>(args)...);
    }

    bool hasMethod() const { return static_cast<bool>(call_); }
    std::shared_ptr<void> target() const { return target_.lock(); }

  private:
    std::weak_ptr<void> target_;
    std::function<R(void*, Args...)> call_;
};

}  // namespace quenda
