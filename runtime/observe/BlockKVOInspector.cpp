#include "runtime/observe/BlockKVOInspector.h"

#include <utility>

namespace quenda {

BlockKVOInspector::BlockKVOInspector(const std::shared_ptr<ObservableObject>& target,
                                     std::string keyPath, Operation operation)
    : target_(target), keyPath_(std::move(keyPath)) {
    if (!target) {
        return;
    }
    // The observation holds its own copy of the operation, so a change racing the inspector's
    // release never reaches a destroyed inspector.
    token_ = target->addPropertyObserver(
        keyPath_,
        [operation = std::move(operation)](ObservableObject& object, const Dictionary& change) {
            if (operation) {
                operation(object, change);
            }
        });
}

BlockKVOInspector::~BlockKVOInspector() {
    if (auto target = target_.lock()) {
        target->removePropertyObserver(token_);
    }
}

}  // namespace quenda
