#pragma once

#include <chrono>
#include <memory>
#include <thread>

namespace quenda::test {

// Drops the test's reference to `object` and waits (bounded) until the threads that still hold
// it for a moment let it go: true when it is gone.
template <class T>
bool releaseAndWaitGone(std::shared_ptr<T>& object,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::weak_ptr<T> gone = object;
    object.reset();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!gone.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return gone.expired();
}

}  // namespace quenda::test
