#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quenda::test {

// Holds the threads of concurrent work in groups: each arrival waits until `parties` arrivals
// (or, for the last group, all that remain of `total`) are inside together, then the group goes
// on. Work that must overlap then overlaps by construction, without sleeping; a group that
// never fills (the code under test ran less at once than expected) ends the wait with false
// after the time-out instead of hanging the test.
class Rendezvous {
  public:
    Rendezvous(int parties, int total) : parties_(parties), remaining_(total) {}

    bool arriveAndWait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        const long generation = generation_;
        if (++arrived_ == std::min(parties_, remaining_)) {
            remaining_ -= arrived_;
            arrived_ = 0;
            ++generation_;
            changed_.notify_all();
            return true;
        }
        return changed_.wait_for(lock, timeout, [&] { return generation_ != generation; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int parties_;
    int remaining_;
    int arrived_ = 0;
    long generation_ = 0;
};

}  // namespace quenda::test
