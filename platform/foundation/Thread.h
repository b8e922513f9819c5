#pragma once

#include <cstddef>
#include <thread>
#include <utility>

namespace quenda {

// Gives the calling thread an alternate signal stack while it lives, unless it has one
// already. The crash handler runs on that stack, so a thread whose own stack overflowed still
// leaves its report.
class AlternateSignalStack {
  public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    // Whether the calling thread has an alternate signal stack.
    static bool onThisThread();

  private:
    void* memory_ = nullptr;
    size_t size_ = 0;
};

// Starts a thread that runs `body` with an alternate signal stack of its own. Every thread the
// program creates itself starts here.
template <class Body>
std::thread startThread(Body&& body) {
    return std::thread([body = std::forward<Body>(body)]() mutable {
        AlternateSignalStack stack;
        body();
    });
}

}  // namespace quenda
