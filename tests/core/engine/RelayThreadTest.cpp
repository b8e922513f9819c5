// The relay thread's queue and timers, and the engine's small log and key helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/engine/EngineUtil.h"
#include "core/engine/session/RelayThread.h"
#include "core/engine/UserQueryKey.h"
#include "tests/core/engine/EngineLogCapture.h"

namespace quenda::engine::test {
namespace {

using namespace std::chrono_literals;

// The first handler is posted while no thread is running, so it has to wait in the queue and still
// come out first. The others follow from the test's thread, and the vector must end up as 0, 1, 2
// up to 99.
TEST(RelayThread, RunsHandlersInPostingOrderIncludingThosePostedBeforeStart) {
    RelayThread relay(10ms);
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    relay.post([&] {
        std::lock_guard lock(mutex);
        order.push_back(0);
    });
    relay.start();
    for (int i = 1; i < 100; ++i) {
        relay.post([&, i] {
            EXPECT_TRUE(relay.isCurrent());
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
    }
    // Posted last, so with the order kept its run means that the hundred handlers before it are
    // through and the vector is complete.
    relay.post([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
    // The counterpart of the check inside the handlers: the test's own thread is not the relay
    // thread.
    EXPECT_FALSE(relay.isCurrent());
}

// Each timer adds a different amount, so the sum tells which ones ran: 1 is the kept timer alone,
// 101 would mean that cancel() had no effect, 1001 that dropping the handle had none.
TEST(RelayThread, TimersFireOnTheRelayThreadUnlessCancelled) {
    RelayThread relay(5ms);
    relay.start();
    std::atomic<int> fired{0};
    std::promise<void> done;
    auto cancelled = relay.startTimer(1, [&] { fired += 100; });
    cancelled->cancel();
    auto dropped = relay.startTimer(1, [&] { fired += 1000; });
    dropped.reset();  // destroying the handle cancels too
    // The handle must stay in a variable until the timer has fired, since destroying it would
    // cancel this timer as well.
    auto kept = relay.startTimer(2, [&] {
        EXPECT_TRUE(relay.isCurrent());
        fired += 1;
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    // The cancelled timers were due earlier than the kept one: they would have fired by now.
    EXPECT_EQ(fired.load(), 1);
}

// The promises are shared and the gate is copied into the handler because the blocked thread
// outlives both the RelayThread object and the inner block.
TEST(RelayThread, StopGivesUpOnAHandlerThatDoesNotEnd) {
    EngineLogCapture log;
    auto release = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    std::shared_future<void> gate = release->get_future().share();
    {
        RelayThread relay;
        relay.start();
        relay.post([gate, started] {
            started->set_value();
            gate.wait();
        });
        // Queued behind the blocked handler, this one must be dropped by stop(). It refers to a
        // local of the inner block, which is gone by the time the gate opens.
        std::atomic<bool> ranLater{false};
        relay.post([&ranLater] { ranLater = true; });
        // Without this wait stop() could come before the handler has begun, and the join would
        // have nothing to time out on.
        ASSERT_EQ(started->get_future().wait_for(10s), std::future_status::ready);
        relay.stop(50ms);
        EXPECT_TRUE(log.contains("RelayThread join: timeout"));
        EXPECT_TRUE(log.contains("RelayThread terminated"));
        EXPECT_FALSE(ranLater.load());
    }
    release->set_value();  // the detached thread ends on its own
}

TEST(EngineUtil, StateNamesAndHexDump) {
    const std::vector<std::string> names = {"UNLOGIN", "LOGGEDIN", "RETRYING", "RETRYCOUNTING",
                                            "OFFLINE", "NULL",     "LOGGING"};
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(GetLoginStateString(i), names[static_cast<size_t>(i)]);
    }
    // Output stops after 512 bytes. Each takes three characters, two lower-case digits and a
    // space, so 600 bytes give 1536 characters and not 1800.
    std::vector<uint8_t> bytes(600, 0xAB);
    const std::string dump = HexDump(bytes.data(), 600);
    EXPECT_EQ(dump.size(), 512u * 3);
    EXPECT_EQ(dump.substr(0, 3), "ab ");
    // A length of zero or below yields an empty string.
    EXPECT_EQ(HexDump(bytes.data(), 0), "");
    EXPECT_EQ(HexDump(bytes.data(), -4), "");
    // The lowest byte comes first: 0x78 is the low byte and 0x12 the high one.
    const uint8_t le[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(Get4ByteIntFromBuffer(le), 0x12345678u);
}

TEST(EngineUtil, LoginTrafficIsLoggedByItsFirstLineOnly) {
    const std::string login = "login 4.9 A 3\r\ncode:200\r\n\r\n<login sessionid=\"s3cr3t\"/>";
    const std::string shown = LoggableText(login.data(), login.size());
    EXPECT_EQ(shown.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(shown.rfind("login 4.9 A 3", 0), 0u);
    const std::string other = "msg 1.0 N 4\r\n\r\nhello";
    EXPECT_EQ(LoggableText(other.data(), other.size()), other);
}

TEST(UserQueryKey, SecondFormDecodesToTheFirst) {
    for (const std::string key :
         {"", "a", "ab", "abc", "k3y-0f-user-query", "0123456789abcdefXYZ"}) {
        SCOPED_TRACE(key);
        const std::string key0 = EncodeKey_M0(key);
        EXPECT_EQ(key0.size(), key.size());
        // The one- and two-character keys are left out of this check; for them nothing is claimed
        // about a change.
        if (key.size() >= 3) {
            EXPECT_NE(key0, key);
        }
        const std::string key1 = EncodeKey_M1(key0);
        if (key0.empty()) {
            EXPECT_EQ(key1, "");
            continue;
        }
        // The second form is four characters longer than the first and starts with a digit from 1
        // to 8.
        ASSERT_EQ(key1.size(), key0.size() + 4);
        EXPECT_GE(key1[0], '1');
        EXPECT_LE(key1[0], '8');
        EXPECT_EQ(DecodeKey_M1(key1), key0);
        // Room enough: the longest key has 19 characters, so its second form has 23.
        uint8_t out[64] = {};
        const int32_t n = GlobaldecryptData(reinterpret_cast<const uint8_t*>(key1.data()),
                                            static_cast<int32_t>(key1.size()), 10, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), key0);
    }
    // Text that does not start with such a digit is not taken for the second form and comes back
    // unchanged.
    EXPECT_EQ(DecodeKey_M1("abcd"), "abcd");
    uint8_t out[8] = {};
    EXPECT_EQ(GlobaldecryptData(reinterpret_cast<const uint8_t*>("5QzKab"), 6, 0, out), 0);
}

}  // namespace
}  // namespace quenda::engine::test
