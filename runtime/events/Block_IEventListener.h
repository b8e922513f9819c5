/*
 * Adapts a std::function to the listener interface, with a mutex guarding the stored callback so
 * that it can be replaced while events are fired.
 */
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/events/IEventListener.h"

namespace quenda {

// A listener made of a callback, which may also be set after the listener was bound.
class Block_IEventListener : public IEventListener {
  public:
    using Block = std::function<void(const EventObject& event, const std::any& data)>;

    static std::shared_ptr<Block_IEventListener> create(Block block = nullptr) {
        return std::make_shared<Block_IEventListener>(std::move(block));
    }
    explicit Block_IEventListener(Block block = nullptr) : block_(std::move(block)) {}

    void setBlock(Block block) {
        std::lock_guard lock(mutex_);
        block_ = std::move(block);
    }
    Block block() const {
        std::lock_guard lock(mutex_);
        return block_;
    }

    void processEvent(const EventObject& event, const std::any& data) override {
        // Calls a copy with the mutex released, so the callback may itself call setBlock without
        // deadlock. A call already under way keeps the callback it started with, and an empty one
        // is skipped.
        Block block = this->block();
        if (block) {
            block(event, data);
        }
    }

  private:
    mutable std::mutex mutex_;
    Block block_;
};

}  // namespace quenda
