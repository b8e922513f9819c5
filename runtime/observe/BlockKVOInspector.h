#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/observe/ObservableObject.h"

namespace quenda {

// Observes one property of one object while it lives: the operation runs with the object and
// the change dictionary (new and old values) on the thread that changed the property. No call
// is made at creation. Releasing the inspector stops the observation when the object still
// exists.
class BlockKVOInspector {
  public:
    using Operation = std::function<void(ObservableObject& object, const Dictionary& change)>;

    BlockKVOInspector(const std::shared_ptr<ObservableObject>& target, std::string keyPath,
                      Operation operation);
    ~BlockKVOInspector();
    BlockKVOInspector(const BlockKVOInspector&) = delete;
    BlockKVOInspector& operator=(const BlockKVOInspector&) = delete;

    std::shared_ptr<ObservableObject> target() const { return target_.lock(); }
    const std::string& keyPath() const { return keyPath_; }

  private:
    std::weak_ptr<ObservableObject> target_;
    std::string keyPath_;
    uint64_t token_ = 0;
};

}  // namespace quenda
