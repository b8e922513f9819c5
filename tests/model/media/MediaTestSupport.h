#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "model/media/AsyncTcpSocket.h"

namespace quenda::test {

// A clock the test moves by hand: time-outs fire only when it is advanced past them.
class ManualClock {
  public:
    AsyncTcpSocket::Scheduler scheduler() {
        return [this](AsyncTcpSocket::Duration delay, std::function<void()> fire) {
            std::lock_guard lock(mutex_);
            auto timer = std::make_shared<Timer>(Timer{now_ + delay, std::move(fire), false});
            timers_.push_back(timer);
            ++armed_;
            delays_.push_back(delay);
            changed_.notify_all();
            return std::function<void()>([this, timer] {
                std::lock_guard lock(mutex_);
                timer->cancelled = true;
            });
        };
    }
    // Moves the clock on and fires what fell due, in order of their due times.
    void advance(AsyncTcpSocket::Duration by) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            now_ += by;
            std::stable_sort(timers_.begin(), timers_.end(),
                             [](const auto& a, const auto& b) { return a->at < b->at; });
            for (auto it = timers_.begin(); it != timers_.end();) {
                if ((*it)->cancelled) {
                    it = timers_.erase(it);
                } else if ((*it)->at <= now_) {
                    due.push_back(std::move((*it)->fire));
                    it = timers_.erase(it);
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
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return armed_ >= count; });
    }
    size_t liveTimers() {
        std::lock_guard lock(mutex_);
        size_t live = 0;
        for (auto& t : timers_)
            live += t->cancelled ? 0 : 1;
        return live;
    }
    std::vector<AsyncTcpSocket::Duration> armedDelays() {
        std::lock_guard lock(mutex_);
        return delays_;
    }
    AsyncTcpSocket::Duration now() {
        std::lock_guard lock(mutex_);
        return now_;
    }

  private:
    struct Timer {
        AsyncTcpSocket::Duration at;
        std::function<void()> fire;
        bool cancelled;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    AsyncTcpSocket::Duration now_{0};
    size_t armed_ = 0;
    std::vector<AsyncTcpSocket::Duration> delays_;
    std::vector<std::shared_ptr<Timer>> timers_;
};

}  // namespace quenda::test
