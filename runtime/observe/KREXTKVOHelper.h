#pragma once

#include <memory>

#include "runtime/observe/KREXTKVOHelperDelegate.h"

namespace quenda {

// Makes adding and removing a delegate's property observers idempotent: add only when not
// observing, remove only when observing. Used from one thread; it keeps no lock.
class KREXTKVOHelper {
  public:
    static std::shared_ptr<KREXTKVOHelper> helperWithDelegate(
        std::weak_ptr<KREXTKVOHelperDelegate> delegate);
    explicit KREXTKVOHelper(std::weak_ptr<KREXTKVOHelperDelegate> delegate)
        : delegate_(std::move(delegate)) {}

    // When not observing: asks the delegate to add its observers, then marks observing (also
    // when the delegate is already gone).
    void addKVObserversSafely();
    // When observing: asks the delegate to remove its observers, then marks not observing.
    void removeKVObserversSafely();

    bool isObservering() const { return isObservering_; }
    std::shared_ptr<KREXTKVOHelperDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<KREXTKVOHelperDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

  private:
    std::weak_ptr<KREXTKVOHelperDelegate> delegate_;
    bool isObservering_ = false;
};

}  // namespace quenda
