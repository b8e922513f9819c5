#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/engine/RelayQueue.h"

namespace quenda::engine {

// The engine's relay thread: a worker with its own event queue on which the login logic, the
// retry follow-up and every send run, one handler at a time and strictly in posting order.
// Handlers posted before start() wait and run once the thread starts. A timer's "second" is
// `second` long (tests shorten it).
class RelayThread : public RelayQueue {
  public:
    explicit RelayThread(std::chrono::milliseconds second = std::chrono::seconds(1));
    ~RelayThread() override;
    RelayThread(const RelayThread&) = delete;
    RelayThread& operator=(const RelayThread&) = delete;

    // Starts the thread unless it runs already.
    void start();
    // Stops the queue (handlers not yet run are dropped, the running one finishes) and waits up
    // to `joinTimeout` for the thread; a thread that does not end in time is detached.
    void stop(std::chrono::milliseconds joinTimeout = std::chrono::seconds(5));

    void post(std::function<void()> handler) override;
    std::unique_ptr<RelayTimer> startTimer(int32_t seconds, std::function<void()> handler) override;

    // True on the relay thread itself.
    bool isCurrent() const;

    // The queue's state, shared with its timers and its thread.
    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quenda::engine
