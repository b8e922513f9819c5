// The hand-over of received packets from the I/O thread to the data queue: order, bound,
// handlers that wait for a later packet, and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "model/protocol/PacketInbox.h"
#include "platform/foundation/OperationQueue.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

using namespace std::chrono_literals;

// Packs a number into the first three bytes, low byte first, so it must stay below 2^24 to come
// back unchanged from numberOf. For example 2000 is 0x7D0 and becomes D0 07 00 00.
PacketInbox::Packet packetOf(uint32_t n) {
    return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            0};
}

// Reverses packetOf and ignores the fourth byte: D0 07 00 gives 208 + 7 * 256 = 2000.
uint32_t numberOf(const PacketInbox::Packet& p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

// What the handlers saw, and a way to wait for it.
struct Seen {
    // Guards numbers. It is not recursive, so a thread that holds it directly must not call add,
    // waitFor or has.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> numbers;

    void add(uint32_t n) {
        std::lock_guard lock(mutex);
        numbers.push_back(n);
        changed.notify_all();
    }
    // True as soon as at least count numbers are in, also when they came before the call; false
    // once the limit has passed.
    bool waitFor(size_t count, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return numbers.size() >= count; });
    }
    bool has(uint32_t n) {
        std::lock_guard lock(mutex);
        return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
    }
};

TEST(PacketInboxTest, HandlesEveryPacketInArrivalOrderWithinItsBound) {
    constexpr uint32_t kPackets = 3000;
    constexpr size_t kCapacity = 8;
    Seen seen;
    std::atomic<size_t> mostQueued{0};
    // Declared before it is created because the handler captures it by reference and asks it for
    // its length. The first push comes after the assignment, so the handler never meets a null
    // pointer.
    std::shared_ptr<PacketInbox> inbox;
    inbox = PacketInbox::create(
        OperationQueue::create("inbox-test"), std::make_shared<ManualRequestTimer>(),
        [&](const PacketInbox::Packet& p) {
            const size_t queued = inbox->queued();
            size_t most = mostQueued.load();
            // Raises the recorded maximum. A failed exchange reloads most, so the loop ends once
            // the stored value is at least queued: with 3 stored and 5 queued it writes 5, and
            // with 6 stored it writes nothing.
            while (queued > most && !mostQueued.compare_exchange_weak(most, queued)) {
            }
            // Recorded before the throw below, so packet 7 is in the expected list too, and the
            // full count is reached only if the packets behind it are still handled.
            seen.add(numberOf(p));
            // A handler that throws costs its own packet only.
            if (numberOf(p) == 7) {
                throw std::runtime_error("a bad packet");
            }
        },
        {.capacity = kCapacity, .stall = std::chrono::minutes(1)});
    std::thread io([&] {
        for (uint32_t n = 0; n < kPackets; ++n) {
            inbox->push(packetOf(n));
        }
    });
    // Joined before the first assertion that can leave the test, because destroying a thread that
    // is still joinable ends the process.
    io.join();
    ASSERT_TRUE(seen.waitFor(kPackets));
    std::vector<uint32_t> expected(kPackets);
    for (uint32_t n = 0; n < kPackets; ++n) {
        expected[n] = n;
    }
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.numbers, expected);
    EXPECT_LE(mostQueued.load(), kCapacity);
}

// A handler that waits for a packet behind its own (a synchronous request waiting for its
// answer) gets it: with room to spare once the watchdog sees no progress, and with the inbox
// full once the waiting push sees none.
TEST(PacketInboxTest, AHandlerWaitingForALaterPacketGetsIt) {
    struct Case {
        const char* name;
        size_t capacity;
        std::chrono::milliseconds stall;
        uint32_t packetsBetween;
    };
    // With 64 places the three packets between and the answer all fit behind the waiter. With one
    // place the pushes themselves run into the full inbox.
    const Case cases[] = {
        {"room to spare", 64, 250ms, 3},
        {"inbox full", 1, 20ms, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both numbers lie clear of the packets between, which are numbered 0 to 2.
        constexpr uint32_t kWaiter = 1000;
        constexpr uint32_t kAnswer = 2000;
        Seen seen;
        std::promise<void> waiting;
        auto timer = std::make_shared<ManualRequestTimer>();
        auto inbox = PacketInbox::create(
            OperationQueue::create("inbox-test"), timer,
            [&](const PacketInbox::Packet& p) {
                const uint32_t n = numberOf(p);
                if (n == kWaiter) {
                    // Tells the test that the handler is now occupied. A promise can be set only
                    // once, so this number must be pushed only once.
                    waiting.set_value();
                    std::unique_lock lock(seen.mutex);
                    // The wait gives up the mutex, which lets another thread record the answer.
                    // After 20 s without one the waiter is recorded anyway, and the check of the
                    // last number fails. The lock ends with this block, before add takes the same
                    // mutex.
                    seen.changed.wait_for(lock, 20s, [&] {
                        return std::find(seen.numbers.begin(), seen.numbers.end(), kAnswer) !=
                               seen.numbers.end();
                    });
                }
                seen.add(n);
            },
            {.capacity = c.capacity, .stall = c.stall});
        inbox->push(packetOf(kWaiter));
        ASSERT_EQ(waiting.get_future().wait_for(20s), std::future_status::ready);
        // The timer has not been advanced yet, so in the full case these pushes must get through
        // without it.
        for (uint32_t n = 0; n < c.packetsBetween; ++n) {
            inbox->push(packetOf(n));
        }
        inbox->push(packetOf(kAnswer));
        // The watchdog's time passes until the answer is through (a few rounds at most).
        for (int round = 0; round < 200 && !seen.has(kAnswer); ++round) {
            timer->advance(c.stall);
            // Waits for the three packets between and the answer, four in all, for at most 50 ms a
            // round; 200 rounds bound the loop at about 10 s.
            seen.waitFor(c.packetsBetween + 1, 50ms);
        }
        ASSERT_TRUE(seen.waitFor(c.packetsBetween + 2));
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.numbers.back(), kWaiter) << "the waiter ends after its answer";
    }
}

TEST(PacketInboxTest, CloseReleasesAPushWaitingForRoomAndDropsNothing) {
    Seen seen;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto inbox = PacketInbox::create(OperationQueue::create("inbox-test"),
                                     std::make_shared<ManualRequestTimer>(),
                                     [&](const PacketInbox::Packet& p) {
                                         if (numberOf(p) == 0) {
                                             released.wait_for(20s);
                                         }
                                         seen.add(numberOf(p));
                                     },
                                     {.capacity = 1, .stall = std::chrono::minutes(1)});
    // Declared after the inbox it uses: the future's destructor waits for the task, so the inbox
    // outlives the pushes even when an assertion leaves the test early.
    auto io = std::async(std::launch::async, [&] {
        for (uint32_t n = 0; n < 3; ++n) {
            inbox->push(packetOf(n));
        }
    });
    // Packet 0 is being handled, 1 fills the inbox, 2 waits for room.
    for (int i = 0; i < 2000 && inbox->queued() < 1; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(inbox->queued(), 1u);
    inbox->close();
    // The handler is still held here. The 10 s limit is shorter than its 20 s wait and the
    // one-minute stall, so it is the closing that lets the push return.
    EXPECT_EQ(io.wait_for(10s), std::future_status::ready);
    release.set_value();
    // Closing loses neither the packet already queued nor the one whose push was waiting; both are
    // handled after packet 0.
    ASSERT_TRUE(seen.waitFor(3));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.numbers, (std::vector<uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace quenda::test
