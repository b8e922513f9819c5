#pragma once

#include <chrono>
#include <cstddef>

namespace quenda {

// The host's side of MainQueue: what the loop that drains it (the Qt event loop's pump) calls.
// While any drain of the queue runs, work posted to an empty queue sends no wake-up: the drain
// takes it; when a piece of work runs a loop of its own (a modal dialog), that loop hears of it
// through `takeOwedWakeup`.
class MainQueueHost {
  public:
    // MainQueue::drainFor(budget), except that when the queue runs dry after more than one item
    // (work streaming in from another thread) the drain waits up to `linger` (within the
    // budget) for the next item before it returns: a stream is taken in one drain instead of
    // one wake-up per item.
    static size_t drainStream(std::chrono::steady_clock::duration budget,
                              std::chrono::steady_clock::duration linger);
    // True (once) when work was posted during a drain without a wake-up and is still queued: a
    // host whose loop turns nested inside a piece of work asks this at its turns and drains
    // when told.
    static bool takeOwedWakeup();
};

}  // namespace quenda
