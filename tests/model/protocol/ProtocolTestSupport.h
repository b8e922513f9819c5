/*
 * Runs a real client against a peer in the same process and gives tests thread-safe means to drive
 * and observe it. ClientTest starts the peer first, because the configuration built at sign-in
 * takes its port and root key from it, and then creates the client with a hand-driven timer and a
 * scripted network status. Completions and server events arrive on other threads, so they are put
 * into a Collected, on which the test waits before it reads. Time-outs on the manual timer pass
 * only when a test calls advance.
 */
#pragma once

// The protocol client against the real engine and the wire peer over TCP on 127.0.0.1, with
// protobuf on. Reply time-outs run on a timer the test advances; every other wait is on a
// condition with a generous time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/Base64Code.h"
#include "core/engine/session/IMNetManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSNetworkMonitorMoudle.h"
#include "model/protocol/ZuIMSLoginInfo.h"
#include "peer/ProtocolAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::test {

using namespace std::chrono_literals;

// A timer that fires only when the test advances it.
class ManualRequestTimer : public RequestTimer {
  public:
    // The returned handle keeps the timer alive: the entry holds only a weak reference, so
    // dropping the handle cancels it. With the time at 100 ms, a delay of 50 ms falls due at 150
    // ms.
    std::shared_ptr<void> after(std::chrono::milliseconds delay,
                                std::function<void()> fire) override {
        auto handle = std::make_shared<int>(0);
        std::lock_guard lock(mutex_);
        entries_.push_back({now_ + delay, std::move(fire), handle});
        return handle;
    }
    // Moves the time on and fires what fell due, outside the lock.
    void advance(std::chrono::milliseconds by) {
        // Callbacks run after the lock is released, so they may call after again; what they
        // schedule waits for the next advance, even with no delay. They fire in the order they
        // were scheduled, not by due time. Handles are checked only while collecting, so one
        // dropped by an earlier callback of the same round does not stop its own.
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            now_ += by;
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->due <= now_) {
                    if (!it->handle.expired()) {
                        due.push_back(std::move(it->fire));
                    }
                    // Cancelled entries are removed here too, unfired. erase returns the next
                    // entry, which is why only the other branch steps on.
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& fire : due) {
            fire();
        }
    }
    // Counts the timers whose handles are still held. Cancelled ones stay in the list until their
    // time comes, so the list's size would be too high.
    size_t scheduled() const {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : entries_) {
            n += e.handle.expired() ? 0 : 1;
        }
        return n;
    }

  private:
    struct Entry {
        // A point on the scale of now_, not a remaining delay.
        std::chrono::milliseconds due;
        std::function<void()> fire;
        std::weak_ptr<void> handle;
    };
    mutable std::mutex mutex_;
    std::chrono::milliseconds now_{0};
    std::vector<Entry> entries_;
};

// Collects values from any thread and waits for them.
template <class T>
class Collected {
  public:
    void add(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }
    // Counts values that came before the call as well; false means the time ran out with fewer
    // than count.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return values_.size() >= count; });
    }
    // Returns a copy, so the caller can read it without the lock while other threads go on adding.
    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return values_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

// Stands in for the operating system's reachability reports, which a test cannot cause.
class ReportedReachability : public ReachabilitySource {
  public:
    explicit ReportedReachability(int64_t initial) : status_(initial) {}
    int64_t currentStatus() override { return status_; }
    // A manager released on another thread stops while the next one starts.
    void start(std::function<void(int64_t)> onChange) override {
        std::lock_guard lock(mutex_);
        onChange_ = std::move(onChange);
    }
    // Later reports only change the status. A report that has already copied the callback may
    // still call it after this returns.
    void stop() override {
        std::lock_guard lock(mutex_);
        onChange_ = nullptr;
    }
    // Stores the status first, so a callback that asks currentStatus gets the new one. The
    // callback is copied and called outside the lock, which lets it call start or stop without
    // blocking itself.
    void report(int64_t status) {
        status_ = status;
        std::function<void(int64_t)> onChange;
        {
            std::lock_guard lock(mutex_);
            onChange = onChange_;
        }
        if (onChange) {
            onChange(status);
        }
    }

  private:
    std::atomic<int64_t> status_;
    std::mutex mutex_;
    std::function<void(int64_t)> onChange_;
};

class EventRecorder : public ZUIMSObserver {
  public:
    void onServerEvent(const ZUIMSEventPtr& event) override { events.add(event); }
    Collected<ZUIMSEventPtr> events;
};

inline std::string base64Der(const std::vector<uint8_t>& der) {
    engine::Base64Code coder;
    int32_t length = static_cast<int32_t>(der.size());
    // length goes in as the size of the DER bytes and is read again below as the length of the
    // text.
    const char* text = coder.Base64Encode(der.data(), length);
    std::string out(text, static_cast<size_t>(length));
    // The key is placed inside a JSON string, where a raw line break is not allowed.
    std::erase(out, '\n');
    return out;
}

// Both values of one completion. The error is set on success as well, with code 200, so a sign-in
// is judged by the code and not by a null error.
struct LoginOutcome {
    ZuIMSLoginAnswer answer;
    ErrorPtr error;
};

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        // A static setting shared by the whole process, so TearDown puts it back to one second for
        // the tests that follow.
        engine::IMNetManager::setSocketSecond(50ms);
        ZUIMSClient::Options options;
        options.timer = timer_;
        options.reachability = source_;
        client_ = ZUIMSClient::create(options);
        client_->setObserver(observer_);
    }
    void TearDown() override {
        // The client is shut down and released while its peer is still running.
        client_->shutdown();
        client_.reset();
        peer_.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
    }

    // The client's configuration; `protobuf` false sends packets as text.
    std::string config(bool protobuf = true) const {
        // One key of the peer serves both root key entries.
        const std::string key = base64Der(peer_.rootPublicKeyDer());
        return std::string(R"({"debug": {"fastlogin": 1, "enablepb": )") + (protobuf ? "1" : "0") +
               R"(}, "host": {"host_name": ["127.0.0.1"],)"
               R"( "host_port": [)" +
               std::to_string(peer_.port()) + R"(]}, "security": {"root_key0": ")" + key +
               R"(", "root_key6": ")" + key +
               R"("}, "retry_login": {"interval": [1, 1, -1]}, "client": {"imversion": "6.0",)"
               R"( "client_type": "pc", "pc_code": "pc-1", "platform": "linux"}})";
    }

    // Configures the client and signs in; the outcome of the sign-in.
    std::optional<LoginOutcome> signIn(const std::string& password = "secret",
                                       bool protobuf = true) {
        client_->setConfig(config(protobuf));
        // Shared with the completion, so an answer that comes after the time-out still finds a
        // live collector. No value is returned when nothing came within 10 s.
        auto outcome = std::make_shared<Collected<LoginOutcome>>();
        client_->connectWithUsername(
            "alice", password, std::nullopt, 0, std::nullopt,
            Completion<ZuIMSLoginAnswer>([outcome](ZuIMSLoginAnswer answer, ErrorPtr error) {
                outcome->add({std::move(answer), std::move(error)});
            }));
        if (!outcome->waitFor(1)) {
            return std::nullopt;
        }
        return outcome->values().front();
    }

    // A failed assertion here leaves only this helper: the test is marked failed but goes on in
    // its caller.
    void signInOk() {
        const auto outcome = signIn();
        ASSERT_TRUE(outcome);
        ASSERT_TRUE(outcome->error);
        ASSERT_EQ(outcome->error->code, 200);
    }

    bool waitPeer(const std::function<bool()>& done) { return peer_.waitFor(done, 10s); }

    // Opens the public-account channel (after signing in).
    void openPublicAccountChannel() {
        auto opened = std::make_shared<Collected<ErrorPtr>>();
        client_->connectWithPublicAccountWithCookie(
            "cookie", Completion<>([opened](ErrorPtr e) { opened->add(e); }));
        ASSERT_TRUE(opened->waitFor(1));
        // This channel too reports success through the error object, by its own code.
        ASSERT_EQ(opened->values()[0]->code, kPublicAccountLoggedIn);
    }

    peer::WirePeer peer_;
    // The same timer the client is given in SetUp, so advancing it moves the client's reply
    // time-outs.
    std::shared_ptr<ManualRequestTimer> timer_ = std::make_shared<ManualRequestTimer>();
    std::shared_ptr<EventRecorder> observer_ = std::make_shared<EventRecorder>();
    // The network as the monitor sees it; reachable unless a test reports otherwise.
    std::shared_ptr<ReportedReachability> source_ = std::make_shared<ReportedReachability>(2);
    std::shared_ptr<ZUIMSClient> client_;
};

}  // namespace quenda::test
