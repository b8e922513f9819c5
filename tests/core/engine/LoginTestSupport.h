#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/CFSM.h"
#include "core/engine/RelayQueue.h"
#include "core/engine/ServerLink.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda::engine::test {

// A relay queue on a real serial queue (its own thread). Its timers never fire by themselves:
// the test fires them, which stands in for the passing of time.
class TestRelay : public RelayQueue {
  public:
    struct Timer {
        int32_t seconds = 0;
        std::function<void()> handler;
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };

    void post(std::function<void()> handler) override {
        posted_.fetch_add(1);
        queue_->async(std::move(handler));
    }
    std::unique_ptr<RelayTimer> startTimer(int32_t seconds,
                                           std::function<void()> handler) override {
        Timer timer{seconds, std::move(handler)};
        std::lock_guard lock(mutex_);
        timers_.push_back(timer);
        return std::make_unique<Handle>(timer.cancelled);
    }

    // Runs `work` on the relay thread and waits for it.
    void run(const std::function<void()>& work) { queue_->sync(work); }
    // Waits until everything posted so far, and everything that posted in turn, has run.
    void drain() {
        int before = -1;
        while (before != posted_.load()) {
            before = posted_.load();
            queue_->sync([] {});
        }
    }
    std::vector<Timer> timers() const {
        std::lock_guard lock(mutex_);
        return timers_;
    }
    // Lets timer `index` expire: its handler runs on the relay thread unless it was cancelled
    // (or, with `evenIfCancelled`, in any case, as a late expiry racing the cancel would).
    void fire(size_t index, bool evenIfCancelled = false) {
        const Timer timer = timers().at(index);
        if (!*timer.cancelled || evenIfCancelled) {
            post(timer.handler);
        }
        drain();
    }

  private:
    class Handle : public RelayTimer {
      public:
        explicit Handle(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
        ~Handle() override { cancel(); }
        void cancel() override { *flag_ = true; }

      private:
        std::shared_ptr<std::atomic<bool>> flag_;
    };

    DispatchQueuePtr queue_ = DispatchQueue::create("RelayThread");
    std::atomic<int> posted_{0};
    mutable std::mutex mutex_;
    std::vector<Timer> timers_;
};

// Stands in for the engine's server manager, which is not part of these machines: records what
// the machines ask of it, in order.
class RecordingLink : public ServerLink {
  public:
    struct Send {
        std::string text;
        int32_t destination;
    };

    bool connect() override {
        std::lock_guard lock(mutex_);
        events_.push_back("connect");
        return connectResult;
    }
    void disconnect() override {
        std::lock_guard lock(mutex_);
        events_.push_back("disconnect");
    }
    void sendData(const uint8_t* data, size_t length, int32_t destination) override {
        std::lock_guard lock(mutex_);
        events_.push_back("send:" + std::to_string(destination));
        sends_.push_back({std::string(reinterpret_cast<const char*>(data), length), destination});
    }
    void getKeySeed(uint8_t* out) override {
        for (int i = 0; i < 16; ++i) {
            out[i] = static_cast<uint8_t>(0xA0 + i);
        }
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Send> sends() const {
        std::lock_guard lock(mutex_);
        return sends_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        sends_.clear();
    }

    std::atomic<bool> connectResult{true};

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<Send> sends_;
};

// A machine's transition table written out by hand: (state, action) -> target state.
using TransitionTable = std::map<std::pair<int32_t, int32_t>, int32_t>;

// Walks every state and action of a machine against `expected`: a fresh Harness per pair puts
// its machine in the state silently and runs the action once on the relay thread, before any
// follow-up a handler posts. A listed pair moves to its target; any other pair is refused and
// leaves the state and the observers alone. The Harness has `relay`, `fsm` and `observed()`
// (the observer calls so far). Answers how many pairs moved.
template <typename Harness>
int walkTransitionTable(const TransitionTable& expected, int32_t states, int32_t actions,
                        const std::function<std::string(int32_t state, int32_t action)>& name) {
    int moved = 0;
    for (int32_t from = 0; from < states; ++from) {
        for (int32_t action = 0; action < actions; ++action) {
            SCOPED_TRACE(name(from, action));
            Harness h;
            h.relay.run([&] { h.fsm->resetWithoutNotify(from); });
            h.relay.drain();
            const size_t before = h.observed();
            int32_t result = -1;
            int32_t after = -1;
            h.relay.run([&] {
                result = h.fsm->doAction(action);
                after = h.fsm->currentStateId();
            });
            const auto row = expected.find({from, action});
            if (row == expected.end()) {
                EXPECT_EQ(result, kActionNoTransition);
                EXPECT_EQ(after, from);
                EXPECT_EQ(h.observed(), before);
            } else {
                ++moved;
                EXPECT_EQ(result, kActionDone);
                EXPECT_EQ(after, row->second);
            }
        }
    }
    return moved;
}

}  // namespace quenda::engine::test
