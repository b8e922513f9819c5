/*
 * Tests an array that logs each change under a rising stamp, so that a reader with an older copy
 * can catch up from the log. The replay helper plays that reader: it applies entries to a copy,
 * which the tests then compare with the array's current items. Small hand-made cases pin down
 * order, the size bound and the logged indices. Random operations then check the same promise on
 * one thread, and writers and readers check it on several. A last test covers the holder for one
 * page of results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/observe/KREXTKVOMutableArray.h"
#include "runtime/observe/KREXTPageableResultObj.h"

namespace quenda {
namespace {

struct ArrayItem {
    std::string name;
    int key = 0;  // the sort key of the sorted arrays; it may change
    // Only the name decides equality, so two objects with the same name count as one item even
    // when their sort keys differ.
    bool operator==(const ArrayItem& other) const { return name == other.name; }
};
using ItemPtr = std::shared_ptr<ArrayItem>;
using Array = KREXTKVOMutableArray<ArrayItem>;
using Log = std::vector<Array::LogItem>;
// Marks the missing side of a log entry: no old index means an insertion, no new index a removal,
// and both indices present a move.
constexpr uint64_t kNone = kKVOMutableArrayNoIndex;

ItemPtr item(const std::string& name, int key = 0) {
    return std::make_shared<ArrayItem>(ArrayItem{name, key});
}

std::string names(const std::vector<ItemPtr>& items) {
    std::string out;
    for (const auto& i : items) {
        // A replayed copy can hold null where the logged object no longer exists.
        out += i ? i->name : "?";
    }
    return out;
}

// Applies log entries (up to stamp `upTo`) to a reader's copy, checking each entry against it.
void replay(std::vector<ItemPtr>& copy, const Log& log, uint64_t upTo = UINT64_MAX) {
    for (const auto& entry : log) {
        // Stopping at the first later entry relies on the log being in ascending stamp order.
        if (entry.timeStamp > upTo) {
            break;
        }
        // The removal has to come first, because nowIndex refers to the array without the moved
        // item. Moving a from 2 to 0 in cba gives cb and then acb.
        if (entry.oldIndex != kNone) {
            ASSERT_LT(entry.oldIndex, copy.size());
            // Entries hold weak references, so the identity check is skipped once the object is
            // gone, while the index still applies.
            if (auto object = entry.object.lock()) {
                ASSERT_EQ(*copy[entry.oldIndex], *object) << "stamp " << entry.timeStamp;
            }
            copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(entry.oldIndex));
        }
        if (entry.nowIndex != kNone) {
            // An index equal to the size is valid and appends.
            ASSERT_LE(entry.nowIndex, copy.size());
            copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(entry.nowIndex),
                        entry.object.lock());
        }
    }
}

bool byKey(const ItemPtr& a, const ItemPtr& b) {
    return a->key < b->key;
}

TEST(KREXTKVOMutableArray, UnsortedUpdatesMoveToTheFront) {
    Array array(10);
    auto a = item("a"), b = item("b"), c = item("c");
    // Items go to the front one at a time, a, ba, cba, which is why each logged index below is 0.
    array.updateObjects({a, b, c});
    EXPECT_EQ(names(array.array()), "cba");
    Log log = array.getHistoryLogWithTS(0);
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].timeStamp, i + 1);
        EXPECT_EQ(log[i].oldIndex, kNone);
        EXPECT_EQ(log[i].nowIndex, 0u);
    }
    EXPECT_EQ(log[0].object.lock(), a);

    array.updateObjects({c});  // already first: nothing logged
    array.updateObjects({});
    EXPECT_EQ(array.opTimeStamp(), 3u);
    EXPECT_TRUE(array.getHistoryLogWithTS(array.opTimeStamp()).empty());

    array.updateObjects({item("a")});  // an equal object counts as the same item
    EXPECT_EQ(names(array.array()), "acb");
    log = array.getHistoryLogWithTS(3);
    ASSERT_EQ(log.size(), 1u);
    // A move is logged as one entry with both indices, not as a removal plus an insertion.
    EXPECT_EQ(log[0].oldIndex, 2u);
    EXPECT_EQ(log[0].nowIndex, 0u);
    EXPECT_EQ(array.count(), 3u);
}

TEST(KREXTKVOMutableArray, BoundRemovesTheTail) {
    Array array(2);
    array.updateObjects({item("a"), item("b"), item("c")});
    EXPECT_EQ(names(array.array()), "cb");
    Log log = array.getHistoryLogWithTS(0);
    // Three insertions come first and the trimming after them, so a is removed from index 2 of
    // cba.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].oldIndex, 2u);
    EXPECT_EQ(log[3].nowIndex, kNone);
    EXPECT_EQ(array.opTimeStamp(), 4u);

    Array none(0);  // keeps no item
    // The item is still inserted and then removed, which accounts for the two log entries.
    none.updateObjects({item("a")});
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(none.getHistoryLogWithTS(0).size(), 2u);
}

TEST(KREXTKVOMutableArray, RemoveAndCompare) {
    Array array(10);
    array.updateObjects({item("a"), item("b"), item("c"), item("d")});  // dcba
    uint64_t stamp = 0;
    // The unknown x and the second b change nothing, so only one entry is logged and the stamp
    // goes from 4 to 5.
    array.removeObjects({item("b"), item("x"), item("b")});
    EXPECT_EQ(names(array.array(&stamp)), "dca");
    EXPECT_EQ(stamp, 5u);
    EXPECT_EQ(array.getHistoryLogWithTS(4).at(0).nowIndex, kNone);

    // The argument is treated as a set: d and a keep their places although they are listed in
    // another order. The two changes take stamps 6 and 7.
    array.compare({item("a"), item("e"), item("d")});  // c leaves, e arrives in front
    EXPECT_EQ(names(array.array()), "eda");
    array.compare({item("a"), item("e"), item("d")});  // already equal as a set
    EXPECT_EQ(array.opTimeStamp(), 7u);

    array.compare({});  // everything leaves, one removal each
    EXPECT_EQ(array.count(), 0u);
    Log log = array.getHistoryLogWithTS(7);
    ASSERT_EQ(log.size(), 3u);
    for (const auto& entry : log) {
        EXPECT_EQ(entry.nowIndex, kNone);
    }
    EXPECT_EQ(array.opTimeStamp(), 10u);
}

TEST(KREXTKVOMutableArray, SortedArrayPlacesItemsByTheComparator) {
    Array array(10, byKey);
    auto a = item("a", 3), b = item("b", 1), c = item("c", 2);
    array.updateObjects({a, b, c});
    EXPECT_EQ(names(array.array()), "bca");
    uint64_t stamp = 0;
    // Copy and stamp come from the same call, so the history after that stamp starts exactly where
    // the copy ends.
    auto copy = array.array(&stamp);

    // A changed sort key moves the item when it is updated, even though it is not new.
    a->key = 0;
    array.updateObjects({a});
    EXPECT_EQ(names(array.array()), "abc");
    replay(copy, array.getHistoryLogWithTS(stamp));
    EXPECT_EQ(names(copy), "abc");

    // These are two objects with equal names, so the second counts as the first. Key 2 ties with
    // c, and the new item goes behind it.
    array.updateObjects({item("d", 2), item("d", 2)});  // listed twice: added once
    EXPECT_EQ(names(array.array()), "abcd");            // stable for equal keys
}

// Whatever sequence of operations: a reader's copy plus the history since its stamp equals the
// array. The log keeps its stamps dense, and the state stamp follows every change.
TEST(KREXTKVOMutableArray, RandomOperationsReplayToTheCurrentItems) {
    // Variants 0 and 2 are unsorted, 1 and 3 sorted. With a pool of 16 items, the bound of 8
    // forces trimming and 1000 never does.
    for (int variant = 0; variant < 4; ++variant) {
        const bool sorted = variant % 2 == 1;
        const uint64_t bound = variant < 2 ? 8 : 1000;
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE("variant " + std::to_string(variant) + " seed " + std::to_string(seed));
            // Fixed seeds make a failure repeatable, and the trace above names the pair to rerun.
            std::mt19937 random(seed * 7919 + variant);
            std::vector<ItemPtr> pool;
            for (int i = 0; i < 16; ++i) {
                pool.push_back(item(std::string(1, static_cast<char>('A' + i)), i));
            }
            auto pick = [&] {
                std::vector<ItemPtr> list;
                // Lists have zero to five items and may name the same item twice.
                const int n = static_cast<int>(random() % 6);
                for (int i = 0; i < n; ++i) {
                    list.push_back(pool[random() % pool.size()]);
                }
                return list;
            };
            Array array(bound, sorted ? Array::Comparator(byKey) : Array::Comparator());
            struct Reader {
                std::vector<ItemPtr> copy;
                uint64_t stamp;
            };
            std::vector<Reader> readers;
            for (int step = 0; step < 200; ++step) {
                switch (random() % 5) {
                    case 0:
                    case 1:
                        // The key changes without the array being told, and the item need not be
                        // in the list updated next, so the array may hold items whose place no
                        // longer fits their key.
                        if (sorted && random() % 2 == 0) {
                            pool[random() % pool.size()]->key = static_cast<int>(random() % 20);
                        }
                        array.updateObjects(pick());
                        break;
                    case 2:
                        array.removeObjects(pick());
                        break;
                    case 3:
                        // An empty list empties the array, a case that random picks alone would
                        // hit less often.
                        array.compare(random() % 8 == 0 ? std::vector<ItemPtr>{} : pick());
                        break;
                    case 4:
                        array.checkMaxCount();
                        break;
                }
                ASSERT_EQ(array.opTimeStamp(), array.timeStamp());
                ASSERT_LE(array.count(), bound);
                if (random() % 4 == 0) {
                    // A handful of readers of various ages.
                    Reader reader;
                    reader.copy = array.array(&reader.stamp);
                    if (readers.size() < 6) {
                        readers.push_back(std::move(reader));
                    } else {
                        // Slot 0 is never replaced, so one early reader has to replay an ever
                        // longer history to the end of the run.
                        readers[1 + random() % 5] = std::move(reader);
                    }
                }
                uint64_t now = 0;
                const auto current = array.array(&now);
                for (const Reader& reader : readers) {
                    auto copy = reader.copy;
                    const Log history = array.getHistoryLogWithTS(reader.stamp);
                    // History must be empty exactly when nothing has changed since the reader's
                    // stamp.
                    ASSERT_TRUE(history.empty() == (reader.stamp == now));
                    replay(copy, history);
                    // This compares pointers, so the replay must yield the very same objects. The
                    // pool keeps them alive, and the log's weak references therefore resolve.
                    ASSERT_EQ(copy, current) << "reader at stamp " << reader.stamp;
                }
            }
            const Log all = array.getHistoryLogWithTS(0);
            // Asking from stamp 0 returns the whole log, so entry i must carry stamp i + 1 without
            // gaps.
            for (size_t i = 0; i < all.size(); ++i) {
                ASSERT_EQ(all[i].timeStamp, i + 1);
            }
        }
    }
}

// Writers on several threads; readers take copies and check that the entries between two of
// their copies turn the older into the newer.
TEST(KREXTKVOMutableArray, ConcurrentReadersReplayBetweenTheirCopies) {
    // The pool outlives all the threads and is not modified after this loop, so the threads can
    // share its items without a lock.
    std::vector<ItemPtr> pool;
    for (int i = 0; i < 12; ++i) {
        pool.push_back(item(std::string(1, static_cast<char>('a' + i))));
    }
    // Twelve items against a bound of 8 let trimming happen during the race as well.
    Array array(8);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (uint32_t w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            std::mt19937 random(w + 1);
            for (int step = 0; step < 2000; ++step) {
                std::vector<ItemPtr> list{pool[random() % pool.size()],
                                          pool[random() % pool.size()]};
                switch (random() % 3) {
                    case 0:
                        array.updateObjects(list);
                        break;
                    case 1:
                        array.removeObjects(list);
                        break;
                    default:
                        array.compare(list);
                        break;
                }
            }
        });
    }
    std::atomic<int> mismatches{0};
    std::atomic<int> checks{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            // At least one check even when the writers finish before a reader is scheduled.
            do {
                uint64_t older = 0;
                auto copy = array.array(&older);
                std::this_thread::yield();
                uint64_t newer = 0;
                const auto current = array.array(&newer);
                // Writers may add entries between the second copy and this call, so the replay
                // stops at the second copy's stamp.
                replay(copy, array.getHistoryLogWithTS(older), newer);
                // Counted in an atomic and judged on the main thread once every thread has been
                // joined.
                if (copy != current) {
                    mismatches.fetch_add(1);
                }
                checks.fetch_add(1);
            } while (!stop.load());
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    // Set only after the writers have been joined, so the readers keep checking for as long as
    // anything changes.
    stop.store(true);
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(checks.load(), 0);
}

TEST(KREXTPageableResultObj, HoldsTotalAndList) {
    KREXTPageableResultObj<ItemPtr> page;
    EXPECT_EQ(page.total(), 0);
    EXPECT_TRUE(page.list().empty());
    page.setTotal(3);
    page.setList({item("a"), item("b")});
    // Reads back through the KREXTPageableResult type, to show that the values set on the object
    // are visible there.
    const KREXTPageableResult<ItemPtr>& result = page;
    EXPECT_EQ(result.total(), 3);
    EXPECT_EQ(names(result.list()), "ab");
}

}  // namespace
}  // namespace quenda
