#pragma once

#include <chrono>
#include <functional>

#include "platform/foundation/UniqueFunction.h"

namespace quenda {

// The main thread's FIFO of work. The host drains it: the Qt event loop in the application
// (through the wake-up hook), `runUntil` in tests and tools. The main thread is the thread that
// loaded the library, unless the host binds another one.
class MainQueue {
  public:
    // Appends work; it runs on the main thread when the host drains the queue.
    static void post(Task work);
    static bool isMainThread();
    // Makes the calling thread the main thread.
    static void bindToCurrentThread();

    // Runs everything queued now (and what that work queues), on the calling thread, which must
    // be the main thread. Returns how many items ran.
    static size_t drain();
    // Runs queued work in order until the queue is empty or `budget` has passed (at least one
    // item when any is queued); what is left stays queued, in order, for the next call. Returns
    // how many items ran.
    static size_t drainFor(std::chrono::steady_clock::duration budget);
    // Drains until `done` answers true or `timeout` passes; returns the last answer of `done`.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Called (on any thread) whenever work is posted to an empty queue, so a host loop can wake up.
    static void setWakeup(std::function<void()> wakeup);
    static size_t pendingCount();
};

}  // namespace quenda
