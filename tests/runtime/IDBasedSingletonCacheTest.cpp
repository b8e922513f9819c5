#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/caches/IDBasedSingletonCache.h"
#include "platform/foundation/MainQueue.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

struct Item {
    explicit Item(std::string n) : name(std::move(n)) {}
    std::string name;
};
using Cache = IDBasedSingletonCache<Item>;

// A cache on a clock the test moves by hand, with the periodic check stopped unless a test
// starts it.
struct FakeClockCache {
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
    std::shared_ptr<Cache> cache;

    explicit FakeClockCache(uint64_t capacity = Cache::kDefaultCapacity) {
        cache = Cache::create(capacity, [now = now] { return now->load(); });
        cache->invalidateRefreshTimer();
    }
    void advance(double seconds) { *now = *now + seconds; }
};

TEST(IDBasedSingletonCacheTest, FirstObjectStoredForAnIdentifierWins) {
    auto cache = Cache::create();
    EXPECT_EQ(cache->maxCapacity(), 300u);
    EXPECT_EQ(Cache::cacheWithMaxCapacity(7)->maxCapacity(), 7u);
    auto a = std::make_shared<Item>("a");
    auto b = std::make_shared<Item>("b");
    EXPECT_EQ(cache->cacheObject(a, "id"), a);
    EXPECT_EQ(cache->cacheObject(b, "id"), a);
    EXPECT_EQ(cache->objectForKey("id"), a);
    EXPECT_EQ(cache->objectForKey("other"), nullptr);
    EXPECT_EQ(cache->cacheObject(nullptr, "id"), a);
    EXPECT_EQ(cache->cacheObject(nullptr, "none"), nullptr);
    EXPECT_EQ(cache->count(), 1u);

    cache->removeObjectForKey("id");
    cache->removeObjectForKey("id");
    EXPECT_EQ(cache->objectForKey("id"), nullptr);
    EXPECT_EQ(cache->cacheObject(b, "id"), b);
}

TEST(IDBasedSingletonCacheTest, UnusedEntryLivesSixHundredSecondsFromItsLastUse) {
    FakeClockCache f;
    auto& cache = *f.cache;
    cache.cacheObject(std::make_shared<Item>("unused"), "unused");
    auto held = cache.cacheObject(std::make_shared<Item>("held"), "held");

    f.advance(600);
    cache.refreshCache(false);
    EXPECT_NE(cache.objectForKey("unused"), nullptr) << "600 s is not more than 600 s";
    f.advance(0.5);
    cache.refreshCache(false);
    EXPECT_EQ(cache.objectForKey("unused"), nullptr);

    // In use elsewhere: never dropped, whatever its age; each check marks it as seen now.
    f.advance(100000);
    cache.refreshCache(false);
    EXPECT_EQ(cache.objectForKey("held"), held);
    held.reset();
    f.advance(599);
    cache.refreshCache(false);
    EXPECT_NE(cache.objectForKey("held"), nullptr);
    f.advance(2);
    cache.refreshCache(false);
    EXPECT_EQ(cache.objectForKey("held"), nullptr);
}

TEST(IDBasedSingletonCacheTest, ReleaseIdleDropsUnusedEntriesAtOnce) {
    FakeClockCache f;
    auto& cache = *f.cache;
    cache.cacheObject(std::make_shared<Item>("unused"), "unused");
    auto held = cache.cacheObject(std::make_shared<Item>("held"), "held");
    cache.releaseIdle();
    EXPECT_EQ(cache.objectForKey("unused"), nullptr);
    EXPECT_EQ(cache.objectForKey("held"), held);
    EXPECT_EQ(cache.count(), 1u);
}

TEST(IDBasedSingletonCacheTest, StoringPastCapacityKeepsAllUntilTheScheduledCheckRuns) {
    FakeClockCache f(2);
    auto& cache = *f.cache;
    auto one = cache.cacheObject(std::make_shared<Item>("1"), "1");
    auto two = cache.cacheObject(std::make_shared<Item>("2"), "2");
    auto three = std::make_shared<Item>("3");
    // Stored all the same, beyond the capacity. The check this schedules drops nothing while
    // the test holds every object.
    EXPECT_EQ(cache.cacheObject(three, "3"), three);
    EXPECT_EQ(cache.count(), 3u);
    two.reset();
    three.reset();
    // At capacity again (even for a known identifier): another check, which drops the unused.
    EXPECT_EQ(cache.cacheObject(std::make_shared<Item>("other"), "1"), one);
    ASSERT_TRUE(MainQueue::runUntil([&] { return cache.count() == 1; }, 10s));
    EXPECT_EQ(cache.objectForKey("1"), one);
}

TEST(IDBasedSingletonCacheTest, TimerChecksAtOnceAndDoesNotKeepTheCacheAlive) {
    FakeClockCache f;
    auto& cache = *f.cache;
    EXPECT_FALSE(cache.hasRefreshTimer());
    cache.cacheObject(std::make_shared<Item>("old"), "old");
    auto held = cache.cacheObject(std::make_shared<Item>("held"), "held");
    f.advance(601);
    cache.setupRefreshTimer();
    EXPECT_TRUE(cache.hasRefreshTimer());
    ASSERT_TRUE(MainQueue::runUntil([&] { return cache.objectForKey("old") == nullptr; }, 10s));
    EXPECT_EQ(cache.objectForKey("held"), held);

    std::weak_ptr<Cache> weak = f.cache;
    f.cache.reset();
    // A tick may still hold the cache for the length of one check; the timer itself does not.
    EXPECT_TRUE(MainQueue::runUntil([&] { return weak.expired(); }, 10s));
    EXPECT_EQ(held.use_count(), 1);
}

// An object whose destructor uses the cache: entries are released outside the lock.
TEST(IDBasedSingletonCacheTest, DroppedObjectMayUseTheCacheFromItsDestructor) {
    struct Reentrant {
        std::weak_ptr<IDBasedSingletonCache<Reentrant>> cache;
        ~Reentrant() {
            if (auto c = cache.lock()) {
                c->removeObjectForKey("other");
                c->objectForKey("x");
            }
        }
    };
    auto cache = IDBasedSingletonCache<Reentrant>::create();
    cache->invalidateRefreshTimer();
    for (const char* key : {"a", "other"}) {
        auto object = std::make_shared<Reentrant>();
        object->cache = cache;
        cache->cacheObject(object, key);
    }
    cache->releaseIdle();
    EXPECT_EQ(cache->count(), 0u);
    auto object = std::make_shared<Reentrant>();
    object->cache = cache;
    cache->cacheObject(object, "a");
    object.reset();
    cache->removeObjectForKey("a");
    EXPECT_EQ(cache->count(), 0u);
}

TEST(IDBasedSingletonCacheTest, ThreadsStoringTheSameIdentifiersAllGetOneObjectEach) {
    auto cache = IDBasedSingletonCache<Item, int64_t>::create(8);  // small: checks run meanwhile
    constexpr int kThreads = 8;
    constexpr int kKeys = 16;
    std::vector<std::vector<std::shared_ptr<Item>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                got[t].push_back(cache->cacheObject(std::make_shared<Item>(std::to_string(t)), k));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Every thread still holds what it got, so no entry could have been dropped in between.
    for (int k = 0; k < kKeys; ++k) {
        for (int t = 1; t < kThreads; ++t) {
            EXPECT_EQ(got[t][k], got[0][k]) << "key " << k;
        }
        EXPECT_EQ(cache->objectForKey(k), got[0][k]);
    }
}

}  // namespace
}  // namespace quenda
