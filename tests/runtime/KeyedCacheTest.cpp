/*
 * Pins the behaviour of three in-memory containers: a cache keyed by integer id or string, a cache
 * of lists that act as sets, and a map that keeps insertion order. Each test builds its own
 * container, so nothing carries over from one to the next. The single-threaded tests take a
 * container through a chain of edits, and later expectations depend on the edits above them. The
 * threaded tests join their workers before counting, so the totals are exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/ArrayMap.h"
#include "runtime/caches/DictionaryCache.h"
#include "runtime/caches/ListDictionaryCache.h"

namespace quenda {
namespace {

using Strings = std::vector<std::string>;

std::shared_ptr<std::string> cachedText(const char* s) {
    return std::make_shared<std::string>(s);
}

TEST(DictionaryCache, IdsAndKeysAreSeparateEntries) {
    DictionaryCache<std::string> cache;
    cache.cacheData(cachedText("by id"), 5);
    cache.cacheValue(cachedText("by key"), "5");
    cache.cacheValue(cachedText("ignored"), "");  // an empty key stores nothing
    EXPECT_EQ(*cache.getDataById(5), "by id");
    EXPECT_EQ(*cache.getValueByKey("5"), "by key");
    EXPECT_EQ(cache.getValueByKey(""), nullptr);
    EXPECT_EQ(cache.getDataIdList().size(), 2u);

    cache.cacheValue(nullptr, "");  // removes nothing either
    cache.cacheData(cachedText("replaced"), 5);
    EXPECT_EQ(*cache.getDataById(5), "replaced");
    // Taken while id 5 and key "5" are both stored, so it still has two entries after the null
    // value below removes one from the cache.
    auto snapshot = cache.snapshot();

    cache.cacheData(nullptr, 5);
    EXPECT_FALSE(cache.containsId(5));
    EXPECT_EQ(snapshot.size(), 2u);  // a snapshot does not change afterwards
    EXPECT_EQ(cache.getValueList().size(), 1u);

    cache.resetCache();
    EXPECT_TRUE(cache.getDataIdList().empty());
}

TEST(DictionaryCache, EnumerationHoldsTheReentrantLockAndStops) {
    DictionaryCache<std::string> cache;
    for (int64_t id = 1; id <= 5; ++id) {
        cache.cacheData(cachedText("v"), id);
    }
    int visited = 0;
    cache.enumerateKeysAndObjectsUsingBlock([&](const auto& key, const auto&, bool& stop) {
        ++visited;
        // The callback reads the cache it is enumerating; with a lock that one thread cannot take
        // twice, this call would hang.
        EXPECT_TRUE(cache.containsId(std::get<int64_t>(key)));  // re-entrant read
        stop = visited == 3;
    });
    EXPECT_EQ(visited, 3);
}

TEST(DictionaryCache, ManyThreads) {
    DictionaryCache<int> cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int64_t i = 0; i < 500; ++i) {
                // The ranges do not overlap: thread 1 uses ids 1000 to 1499, thread 2 uses 2000 to
                // 2499.
                cache.cacheData(std::make_shared<int>(t), t * 1000 + i);
                cache.getValueList();
                if (i % 2 == 0) {
                    cache.cacheData(nullptr, t * 1000 + i);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Each thread stores 500 entries and removes the 250 with even i, so 4 * 250 remain.
    EXPECT_EQ(cache.getDataIdList().size(), 1000u);
}

TEST(ListDictionaryCache, SetLikeAddAndRemove) {
    ListDictionaryCache<std::string> cache;
    cache.addDataListToList({"a", "b", "a"}, 1);
    EXPECT_EQ(*cache.getListById(1), (Strings{"a", "b"}));
    auto handedOut = cache.getListById(1);
    cache.addDataListToList({"b", "c"}, 1);
    EXPECT_EQ(*cache.getListById(1), (Strings{"a", "b", "c"}));
    EXPECT_EQ(*handedOut, (Strings{"a", "b"}));  // lists handed out never change

    // The list goes in with "a" at both ends, and removing "a" once must leave no copy behind.
    cache.cacheList(Strings{"a", "b", "a"}, 2);
    cache.removeDataListFromList({"a"}, 2);
    EXPECT_EQ(*cache.getListById(2), Strings{"b"});
    cache.removeDataFromList("b", 2);
    ASSERT_NE(cache.getListById(2), nullptr);  // an emptied list stays, empty
    EXPECT_TRUE(cache.getListById(2)->empty());

    cache.removeDataFromList("a", 3);  // no list: no entry is made
    EXPECT_EQ(cache.getListById(3), nullptr);
    cache.addDataListToList({}, 4);
    EXPECT_EQ(cache.getListById(4), nullptr);
    cache.addDataToList("z", 4);
    EXPECT_EQ(*cache.getListById(4), Strings{"z"});

    cache.cacheList(std::nullopt, 1);
    EXPECT_EQ(cache.getListById(1), nullptr);
    // Ids 2 and 4 are left: 2 with its emptied list, 4 with "z".
    EXPECT_EQ(cache.snapshot().size(), 2u);
    cache.resetCache();
    EXPECT_TRUE(cache.snapshot().empty());
}

TEST(ListDictionaryCache, ConcurrentAddsLoseNothing) {
    ListDictionaryCache<int64_t> cache;
    std::vector<std::thread> threads;
    for (int64_t t = 0; t < 4; ++t) {
        threads.emplace_back([&cache, t] {
            for (int64_t i = 0; i < 100; ++i) {
                // All 400 values differ, so the set-like add has no duplicates to drop. A total
                // below 400 would mean that two threads extended the same old list and one result
                // was lost.
                cache.addDataToList(t * 100 + i, 7);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(cache.getListById(7)->size(), 400u);
}

TEST(ArrayMap, InsertionOrderReplaceAndRemove) {
    int k1 = 0, k2 = 0, k3 = 0, absent = 0;
    ArrayMap<const int*, std::string> map;
    EXPECT_EQ(map.getEntryIndexByKey(&k1), std::numeric_limits<int64_t>::max());
    map.setValue("1", &k1);
    map.setValue("2", &k2);
    map.setValue("3", &k3);
    // Replacing a value keeps the key's place, so "two" stays second.
    map.setValue("two", &k2);
    map.setValue("null key", nullptr);
    EXPECT_EQ(map.getKeys(), (std::vector<const int*>{&k1, &k2, &k3}));
    EXPECT_EQ(map.getValues(), (Strings{"1", "two", "3"}));
    EXPECT_EQ(map.valueForKey(nullptr), std::nullopt);

    map.setValue(std::nullopt, &k1);
    map.setValue(std::nullopt, &absent);
    EXPECT_EQ(map.getKeys(), (std::vector<const int*>{&k2, &k3}));
    EXPECT_EQ(map.count(), 2);
    // Removing the first key moves the later ones down, so k3 goes from index 2 to 1.
    EXPECT_EQ(map.getEntryIndexByKey(&k3), 1);
    EXPECT_EQ(map.valueForKey(&k2), "two");
    EXPECT_EQ(map.valueForKey(&absent), std::nullopt);
}

}  // namespace
}  // namespace quenda
