#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/foundation/UniqueFunction.h"

namespace quenda {

class DispatchQueue;

// A timer source: after `delay`, and then every `interval` when the interval is above zero, posts
// `handler` to its queue. It keeps running until cancelled or destroyed; a tick already posted
// when it is cancelled does not run.
class DispatchTimer {
  public:
    using Duration = std::chrono::steady_clock::duration;

    static std::shared_ptr<DispatchTimer> start(std::shared_ptr<DispatchQueue> queue,
                                                Duration delay, Duration interval,
                                                Task handler);
    // A one-shot timer.
    static std::shared_ptr<DispatchTimer> after(std::shared_ptr<DispatchQueue> queue,
                                                Duration delay, Task handler) {
        return start(std::move(queue), delay, Duration::zero(), std::move(handler));
    }

    ~DispatchTimer();
    void cancel();
    bool isCancelled() const;

    struct State;

  private:
    explicit DispatchTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

using DispatchTimerPtr = std::shared_ptr<DispatchTimer>;

}  // namespace quenda
