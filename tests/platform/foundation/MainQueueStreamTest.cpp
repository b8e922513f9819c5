#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/MainQueueStream.h"

using namespace std::chrono_literals;

namespace quenda {
namespace {

// What reached the main thread, in order, from streams and plain work alike.
struct StreamHeard {
    std::mutex mutex;
    std::vector<std::string> items;
    std::atomic<bool> offMain{false};
    void add(std::string item) {
        if (!MainQueue::isMainThread())
            offMain = true;
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return items.size();
    }
};

// Empties what earlier tests may have left queued.
void settleMainQueueForStreams() {
    MainQueue::drain();
}

// Entries keep their place among all the queue's work, whoever posts it: each stream's run
// ends where other work (or another stream's entry) comes after it.
TEST(MainQueueStream, EntriesKeepTheirPlaceAmongOtherWork) {
    settleMainQueueForStreams();
    StreamHeard heard;
    MainQueueStream<std::string> a([&](std::string& e) { heard.add("a" + e); });
    MainQueueStream<std::string> b([&](std::string& e) { heard.add("b" + e); });
    std::thread teller([&] {
        a.post("1");
        a.post("2");
        MainQueue::post([&] { heard.add("work"); });
        a.post("3");
        b.post("1");
        a.post("4");
        a.post("5");
        b.post("2");
    });
    teller.join();
    ASSERT_TRUE(MainQueue::runUntil([&] { return heard.size() == 8; }, 5s));
    EXPECT_EQ(heard.items,
              (std::vector<std::string>{"a1", "a2", "work", "a3", "b1", "a4", "a5", "b2"}));
    EXPECT_FALSE(heard.offMain);
}

// The host may end a slice between two entries of one burst; the rest stay first in the queue,
// and what is told meanwhile comes after them.
TEST(MainQueueStream, ASliceMayEndBetweenTwoEntries) {
    settleMainQueueForStreams();
    StreamHeard heard;
    MainQueueStream<int> stream([&](int& e) { heard.add(std::to_string(e)); });
    for (int i = 1; i <= 3; ++i)
        stream.post(i);
    EXPECT_EQ(MainQueue::drainFor(0ns), 1u);
    EXPECT_EQ(heard.items, std::vector<std::string>{"1"});
    stream.post(4);
    MainQueue::post([&] { heard.add("work"); });
    stream.post(5);
    EXPECT_EQ(MainQueue::drain(), 5u);
    EXPECT_EQ(heard.items, (std::vector<std::string>{"1", "2", "3", "4", "work", "5"}));
    EXPECT_EQ(MainQueue::pendingCount(), 0u);
}

// A handler that turns a loop of its own (a modal dialog) delivers the burst's next entries in
// it, in order; the outer drain goes on after them without delivering any twice.
TEST(MainQueueStream, ANestedDrainGoesOnWithTheSameBurst) {
    settleMainQueueForStreams();
    StreamHeard heard;
    MainQueueStream<int> stream([&](int& e) {
        heard.add("start " + std::to_string(e));
        if (e == 1)
            MainQueue::drain();
        heard.add("end " + std::to_string(e));
    });
    for (int i = 1; i <= 3; ++i)
        stream.post(i);
    MainQueue::drain();
    EXPECT_EQ(heard.items, (std::vector<std::string>{"start 1", "start 2", "end 2", "start 3",
                                                     "end 3", "end 1"}));
}

// Entries told before the stream object goes are still delivered (the handler guards what it
// touches, as posted work does).
TEST(MainQueueStream, EntriesOutliveTheStreamObject) {
    settleMainQueueForStreams();
    StreamHeard heard;
    {
        MainQueueStream<int> stream([&](int& e) { heard.add(std::to_string(e)); });
        stream.post(1);
        stream.post(2);
    }
    MainQueue::drain();
    EXPECT_EQ(heard.items, (std::vector<std::string>{"1", "2"}));
}

// Several threads tell at once while the main thread drains: nothing is lost or delivered twice,
// each teller's entries come in its order, and a teller that mixes entries with plain work
// finds both in the order it posted them.
TEST(MainQueueStream, ConcurrentTellersLoseNothingAndKeepTheirOrder) {
    settleMainQueueForStreams();
    constexpr int kTellers = 3;
    constexpr int kEach = 5000;
    struct Told {
        int teller;
        int seq;
    };
    std::vector<std::vector<int>> perTeller(kTellers + 1);
    std::atomic<int> delivered{0};
    std::atomic<bool> offMain{false};
    MainQueueStream<Told> stream([&](Told& t) {
        if (!MainQueue::isMainThread())
            offMain = true;
        perTeller[static_cast<size_t>(t.teller)].push_back(t.seq);
        delivered.fetch_add(1);
    });
    std::vector<std::thread> tellers;
    for (int t = 0; t < kTellers; ++t) {
        tellers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                stream.post(Told{t, i});
        });
    }
    // The mixing teller: every third item is plain work, numbered in the same sequence.
    tellers.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
            if (i % 3 == 0) {
                MainQueue::post([&, i] {
                    perTeller[kTellers].push_back(i);
                    delivered.fetch_add(1);
                });
            } else {
                stream.post(Told{kTellers, i});
            }
        }
    });
    const int total = (kTellers + 1) * kEach;
    EXPECT_TRUE(MainQueue::runUntil([&] { return delivered.load() == total; }, 30s));
    for (auto& t : tellers)
        t.join();
    MainQueue::drain();
    EXPECT_EQ(delivered.load(), total);
    EXPECT_FALSE(offMain);
    std::vector<int> inOrder(kEach);
    for (int i = 0; i < kEach; ++i)
        inOrder[static_cast<size_t>(i)] = i;
    for (int t = 0; t <= kTellers; ++t)
        EXPECT_EQ(perTeller[static_cast<size_t>(t)], inOrder) << "teller " << t;
}

}  // namespace
}  // namespace quenda
