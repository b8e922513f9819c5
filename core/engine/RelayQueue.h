#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quenda::engine {

// A one-shot timer armed on the relay queue; cancelling (or destroying) it means its handler
// never runs.
class RelayTimer {
  public:
    virtual ~RelayTimer() = default;
    virtual void cancel() = 0;
};

// The relay thread's queue as the state machines see it: handlers run one at a time, strictly
// in posting order, on the relay thread.
class RelayQueue {
  public:
    virtual ~RelayQueue() = default;
    virtual void post(std::function<void()> handler) = 0;
    // After `seconds` (0: at once) runs `handler` on the relay thread unless cancelled first.
    virtual std::unique_ptr<RelayTimer> startTimer(int32_t seconds,
                                                   std::function<void()> handler) = 0;
};

}  // namespace quenda::engine
