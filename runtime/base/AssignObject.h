#pragma once

#include <memory>
#include <mutex>

namespace quenda {

// Refers to an object without keeping it alive.
class AssignObject {
  public:
    AssignObject() = default;
    explicit AssignObject(const std::shared_ptr<void>& object) : object_(object) {}

    // The object, or null once it is gone.
    std::shared_ptr<void> object() const {
        std::lock_guard lock(mutex_);
        return object_.lock();
    }
    void setObject(const std::shared_ptr<void>& object) {
        std::lock_guard lock(mutex_);
        object_ = object;
    }

  private:
    mutable std::mutex mutex_;
    std::weak_ptr<void> object_;
};

}  // namespace quenda
