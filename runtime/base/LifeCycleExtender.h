#pragma once

#include <memory>
#include <mutex>

namespace quenda {

// Keeps an object alive until told to let go (a running task holds itself this way).
class LifeCycleExtender {
  public:
    static std::shared_ptr<LifeCycleExtender> lifeCycleExtenderWithObject(
        std::shared_ptr<void> object) {
        return std::make_shared<LifeCycleExtender>(std::move(object));
    }
    explicit LifeCycleExtender(std::shared_ptr<void> object) : object_(std::move(object)) {}

    // Drops the reference.
    void terminate() { setObject(nullptr); }

    std::shared_ptr<void> object() const {
        std::lock_guard lock(mutex_);
        return object_;
    }
    void setObject(std::shared_ptr<void> object) {
        std::shared_ptr<void> old;  // released outside the lock: it may be the last reference
        std::lock_guard lock(mutex_);
        old.swap(object_);
        object_ = std::move(object);
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<void> object_;
};

}  // namespace quenda
