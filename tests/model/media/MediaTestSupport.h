#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/media/AsyncTcpSocket.h"
#include "model/media/WireBytes.h"
#include "runtime/crypto/Md5Stream.h"

namespace quenda::test {

// MD5 of bytes as 32 hexadecimal digits.
inline std::string md5Hex(const std::vector<uint8_t>& data, bool upper) {
    Md5Stream digest;
    digest.update(data.data(), data.size());
    const auto md5 = digest.finish();
    return wire::toHex(md5.data(), md5.size(), upper);
}
inline std::string md5Upper(const std::vector<uint8_t>& data) {
    return md5Hex(data, true);
}
inline std::string md5Lower(const std::vector<uint8_t>& data) {
    return md5Hex(data, false);
}

// n bytes of a pattern that differs by seed.
inline std::vector<uint8_t> patternBytes(size_t n, int seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i * 31 + seed);
    return out;
}

// Waits for a condition that other threads make true.
template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A clock the test moves by hand: time-outs fire only when it is advanced past them. Its state
// outlives it, so objects that cancel their timers late (from their own threads) stay safe.
class ManualClock {
  public:
    AsyncTcpSocket::Scheduler scheduler() {
        return [state = state_](AsyncTcpSocket::Duration delay, std::function<void()> fire) {
            std::lock_guard lock(state->mutex);
            auto timer = std::make_shared<Timer>(Timer{state->now + delay, std::move(fire), false});
            state->timers.push_back(timer);
            ++state->armed;
            state->delays.push_back(delay);
            state->changed.notify_all();
            return std::function<void()>([state, timer] {
                std::lock_guard lock(state->mutex);
                timer->cancelled = true;
            });
        };
    }
    // Moves the clock on and fires what fell due, in order of their due times.
    void advance(AsyncTcpSocket::Duration by) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(state_->mutex);
            state_->now += by;
            auto& timers = state_->timers;
            std::stable_sort(timers.begin(), timers.end(),
                             [](const auto& a, const auto& b) { return a->at < b->at; });
            for (auto it = timers.begin(); it != timers.end();) {
                if ((*it)->cancelled) {
                    it = timers.erase(it);
                } else if ((*it)->at <= state_->now) {
                    due.push_back(std::move((*it)->fire));
                    it = timers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& fire : due)
            fire();
    }
    // Waits until `count` timers have been armed since the start, cancelled ones included.
    bool waitForArmed(size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->armed >= count; });
    }
    size_t liveTimers() {
        std::lock_guard lock(state_->mutex);
        size_t live = 0;
        for (auto& t : state_->timers)
            live += t->cancelled ? 0 : 1;
        return live;
    }
    std::vector<AsyncTcpSocket::Duration> armedDelays() {
        std::lock_guard lock(state_->mutex);
        return state_->delays;
    }

  private:
    struct Timer {
        AsyncTcpSocket::Duration at;
        std::function<void()> fire;
        bool cancelled;
    };
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        AsyncTcpSocket::Duration now{0};
        size_t armed = 0;
        std::vector<AsyncTcpSocket::Duration> delays;
        std::vector<std::shared_ptr<Timer>> timers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quenda::test
