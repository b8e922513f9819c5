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
    // how many items ran. When the queue runs dry after more than one item (work streaming in
    // from another thread), the drain waits up to `linger` (within the budget) for the next
    // item before it returns, so that a stream is taken in one drain instead of one wake-up per
    // item. While a drain runs, work posted to an empty queue sends no wake-up: the drain takes
    // it, or, when a piece of work runs a nested event loop, the host hears of it through
    // `takeOwedWakeup`.
    static size_t drainFor(std::chrono::steady_clock::duration budget,
                           std::chrono::steady_clock::duration linger = {});
    // Drains until `done` answers true or `timeout` passes; returns the last answer of `done`.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Called (on any thread) whenever work is posted to an empty queue while no drain runs, so
    // a host loop can wake up.
    static void setWakeup(std::function<void()> wakeup);
    // True (once) when work was posted during a drain without a wake-up and is still queued: a
    // host whose loop runs nested inside a piece of work (a modal loop) asks this as it turns,
    // and drains when told.
    static bool takeOwedWakeup();
    static size_t pendingCount();
};

}  // namespace quenda
