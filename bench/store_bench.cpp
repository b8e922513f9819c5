// Encrypted store throughput: messages stored through the porch in the batch form against their
// floor, the same rows inserted with one prepared statement in one transaction into a plain table
// with the same columns (no index, no trigger) of a keyed database, both in the same run; single
// messages through addMessage; text search over a chat of 100 000 messages; and the search over
// all chats (300 chats) through the search index against the scan of every chat, in one run, with
// the index's first catching up (its time and longest hold of the write lock) and its size. A
// second floor, the same raw insert into a chat table as the store makes it (its six indexes),
// shows how much of the gap to the plain table is the table's own shape. The index's longest hold
// has its own floor from the same run: the holds of single messages stored into the same file
// while the index catches up, as received messages are (every write pays the commit's sync).
// The stores go under TMPDIR (e.g. TMPDIR=/dev/shm for a store in memory).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/messaging/MessageSearchIndexer.h"
#include "model/store/MessageDAO.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDbPorch.h"

#include "bench/BenchChatRows.h"
#include "bench/MessageTableFloor.h"

namespace {

using namespace quenda;

constexpr int64_t kRows = 100000;
constexpr int64_t kMe = bench::kChatMe;
constexpr int64_t kPeer = bench::kChatPeer;
using bench::SignedInAsMe;

// Everything the benchmark writes goes to a fresh folder, never the user's own.
const std::string& dataRoot() {
    static const std::string root = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quenda-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
        StoreServices::install(std::make_shared<SignedInAsMe>());
        static const std::string* removeAtExit = new std::string(pattern);
        std::atexit([] { std::filesystem::remove_all(*removeAtExit); });
        return pattern;
    }();
    return root;
}

int64_t nextUser() {
    static int64_t user = 100;
    return ++user;
}

std::vector<ZuBMDAOMessage> makeRows(int64_t n) {
    return bench::chatRows(n, [](int64_t i) {
        return (i % 100 == 0 ? "needle " : "message ") + std::to_string(i);
    });
}

// The message table's columns as a plain table: no index, no trigger.
constexpr const char* kPlainTable =
    "CREATE TABLE plain_messages (MESSAGE_ID integer NOT NULL primary key autoincrement,SUB_ID "
    "integer,NEXT_SUB_ID integer,CHAT_TYPE integer,FROM_CHAR integer,TO_CHAR integer,S_BASEMSGID "
    "integer,S_MSGID integer,S_MSGID2 integer,C_BASEMSGID integer,C_MSGID integer,MID integer NOT "
    "NULL default 0,LAST_MID integer NOT NULL default 0,MESSAGE_BODY text,MESSAGE_CTIME "
    "date,STATUS "
    "integer,MSGTEXT text,DELETEFLAG integer,SENDERNAME text,CONTENTTYPE integer,RESERVEINT64 "
    "integer,RESERVETEXT text,SUMMARYDATE date)";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The floor: the rows inserted with one prepared statement in one transaction into a plain table
// of a fresh keyed database. Answers the seconds taken, or a negative number on a failure.
double rawInsertSeconds(const std::vector<ZuBMDAOMessage>& rows) {
    auto updater = std::make_unique<KRDatabaseUpdater>(nextUser());
    auto db = updater->databasePool()->getDatabaseWithError().valueOr(nullptr);
    if (!db || !db->executeUpdate(kPlainTable))
        return -1;
    const auto start = std::chrono::steady_clock::now();
    bool ok = db->beginDeferredTransaction();
    for (const auto& m : rows) {
        ok = db->executeUpdate(
                 "insert into plain_messages "
                 "(SUB_ID,NEXT_SUB_ID,CHAT_TYPE,FROM_CHAR,TO_CHAR,S_BASEMSGID,S_MSGID,"
                 "S_MSGID2,C_BASEMSGID,C_MSGID,MESSAGE_BODY,MESSAGE_CTIME,STATUS,MSGTEXT,"
                 "DELETEFLAG,SENDERNAME,CONTENTTYPE,RESERVEINT64,RESERVETEXT) values "
                 "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                 {sqlInt(m.subId), sqlInt(m.nextSubId), sqlInt(m.chatType), sqlInt(m.from),
                  sqlInt(m.to), sqlUnsigned(m.s_basemsgid), sqlUnsigned(m.s_msgid),
                  sqlUnsigned(m.s_msgid2), sqlUnsigned(m.c_basemsgid), sqlUnsigned(m.c_msgid),
                  sqlText(*m.messageBody), SqlValue{*m.messageCTime}, sqlInt(m.status),
                  sqlText(*m.msgText), sqlInt(0), sqlText(*m.senderName), sqlInt(0), sqlInt(0),
                  sqlText("")}) &&
             ok;
    }
    ok = db->commit() && ok;
    const double seconds = secondsSince(start);
    db->free();
    return ok ? seconds : -1;
}

// The porch's batch insert of the same rows into a fresh keyed database (duplicate test, table
// with its indexes, summary date and all).
double porchBatchSeconds(const std::vector<ZuBMDAOMessage>& rows) {
    auto updater = std::make_unique<KRDatabaseUpdater>(nextUser());
    auto porch = std::make_shared<ZuBMDbPorch>(updater->databasePool());
    auto batch = rows;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = MessageDAO(*porch).addMessages(batch).ok();
    const double seconds = secondsSince(start);
    return ok ? seconds : -1;
}

// The same rows straight into a chat table of a fresh keyed database, one transaction.
double indexedRawInsertSeconds(const std::vector<ZuBMDAOMessage>& rows) {
    auto updater = std::make_unique<KRDatabaseUpdater>(nextUser());
    return bench::indexedTableInsertSeconds(updater->databasePool(), kPeer, rows);
}

// All in one run: rows per second of each, the porch's share of the plain floor ("ratio") and
// of the floor with the message table's indexes ("ratio_to_indexed").
void BM_MessageInserts(benchmark::State& state) {
    dataRoot();
    const auto rows = makeRows(state.range(0));
    for (auto _ : state) {
        const double raw = rawInsertSeconds(rows);
        const double porch = porchBatchSeconds(rows);
        const double indexed = indexedRawInsertSeconds(rows);
        if (raw <= 0 || porch <= 0 || indexed <= 0) {
            state.SkipWithError("an insert failed");
            break;
        }
        const double n = static_cast<double>(rows.size());
        state.counters["raw_rows_per_s"] = n / raw;
        state.counters["porch_rows_per_s"] = n / porch;
        state.counters["indexed_raw_rows_per_s"] = n / indexed;
        state.counters["ratio"] = raw / porch;
        state.counters["ratio_to_indexed"] = indexed / porch;
        state.SetIterationTime(raw + porch);
    }
}

// One message at a time through addMessage (its own lock, connection and statement each), into
// a chat that already holds rows: microseconds per stored message.
void BM_SingleAddMessage(benchmark::State& state) {
    dataRoot();
    auto updater = std::make_unique<KRDatabaseUpdater>(nextUser());
    auto porch = std::make_shared<ZuBMDbPorch>(updater->databasePool());
    MessageDAO dao(*porch);
    auto rows = makeRows(state.range(0) + 1000);
    std::vector<ZuBMDAOMessage> fill(rows.begin(), rows.begin() + 1000);
    if (!dao.addMessages(fill))
        state.SkipWithError("fill failed");
    size_t next = 1000;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int64_t i = 0; i < state.range(0); ++i) {
            if (!dao.addMessage(rows[next++]).valueOr(false)) {
                state.SkipWithError("a message was not stored");
                break;
            }
        }
        const double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        state.counters["us_per_message"] = seconds * 1e6 / static_cast<double>(state.range(0));
    }
}

void BM_SearchChat(benchmark::State& state) {
    dataRoot();
    auto updater = std::make_unique<KRDatabaseUpdater>(nextUser());
    auto porch = std::make_shared<ZuBMDbPorch>(updater->databasePool());
    MessageDAO dao(*porch);
    {
        auto db = updater->databasePool()->getDatabaseWithError().valueOr(nullptr);
        dao.createTable(kPeer, ZUBMChatType::Person, *db);
        db->free();
    }
    auto rows = makeRows(state.range(0));
    // Filled with the porch's batch (the duplicate test of each row included).
    if (!dao.addMessages(rows))
        state.SkipWithError("fill failed");
    size_t found = 0;
    for (auto _ : state) {
        auto result =
            dao.getLocalMessageListBySearchText(ZUBMChatType::Person, kPeer, "needle 9", -1);
        found = result.ok() && result->has_value() ? (*result)->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = static_cast<double>(found);
}

// A store of `messages` messages in kChats chats: "needle" in 2% of them, "新年快乐" in 1%, "message"
// in all the others, each with a number and some Chinese. Its index is caught up as the client
// does it, in slices: how long that took, its longest hold of the write lock, and what the index
// adds to the store file are kept with it.
constexpr int64_t kChats = 300;
struct SearchStore {
    std::unique_ptr<KRDatabaseUpdater> updater;
    std::shared_ptr<ZuBMDbPorch> porch;
    double catchUpSeconds = 0;
    MessageSearchIndexer::Figures figures;
    // The holds of the write lock of single messages stored during the catching up, sorted.
    std::vector<double> messageHoldsMs;
    double storeBytes = 0;  // the store file without the index
    double indexBytes = 0;  // what the index added to it
};

// The file's bytes with its write-ahead log folded in.
double storeFileBytes(KRDatabaseUpdater& updater) {
    auto pool = updater.databasePool();
    (void)pool->getDatabase([](SqliteDatabase* db, ErrorPtr) {
        if (db != nullptr)
            (void)db->executeQuery("PRAGMA wal_checkpoint(TRUNCATE)");
    });
    std::error_code error;
    const auto bytes = std::filesystem::file_size(pool->DBPath(), error);
    return error ? 0 : static_cast<double>(bytes);
}

SearchStore& searchStore(int64_t messages) {
    static std::map<int64_t, SearchStore> stores;
    auto& store = stores[messages];
    if (!store.porch) {
        store.updater = std::make_unique<KRDatabaseUpdater>(nextUser());
        store.porch = std::make_shared<ZuBMDbPorch>(store.updater->databasePool());
        auto rows = makeRows(messages);
        for (int64_t i = 0; i < messages; ++i) {
            auto& m = rows[static_cast<size_t>(i)];
            const int64_t peer = 1000 + i % kChats;
            m.from = i % 2 ? peer : kMe;
            m.to = i % 2 ? kMe : peer;
            std::string text = i % 50 == 0    ? "the needle " + std::to_string(i)
                               : i % 100 == 1 ? "新年快乐 " + std::to_string(i)
                                              : "message " + std::to_string(i) + " 你好，今天见";
            m.messageBody = "<msg><text c=\"" + text + "\"/></msg>";
            m.msgText = text;
        }
        if (!MessageDAO(*store.porch).addMessages(rows))
            std::abort();
        store.storeBytes = storeFileBytes(*store.updater);
        // The client's own catching up, on its thread, slices, pauses and all, while a message
        // is stored every 20 ms (each through addMessage, chat after chat, saying "ok" and its
        // number): how long each held the write lock.
        MessageSearchIndexer indexer(store.porch);
        std::atomic<bool> caughtUp{false};
        auto more = makeRows(messages + 10000);
        std::thread received([&] {
            MessageDAO dao(*store.porch);
            for (int64_t i = messages; !caughtUp && i < messages + 10000; ++i) {
                auto& m = more[static_cast<size_t>(i)];
                const int64_t peer = 1000 + i % kChats;
                m.from = peer;
                m.to = kMe;
                m.msgText = "ok " + std::to_string(i);
                m.messageBody = "<msg><text c=\"" + *m.msgText + "\"/></msg>";
                {
                    std::lock_guard lock(ZuBMDbPorch::writeDbMutex());
                    const auto held = std::chrono::steady_clock::now();
                    if (!dao.addMessage(m).valueOr(false))
                        std::abort();
                    store.messageHoldsMs.push_back(secondsSince(held) * 1000);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        indexer.start();
        const auto start = std::chrono::steady_clock::now();
        indexer.catchUp();
        const bool idle = indexer.waitUntilIdleForTesting(std::chrono::minutes(10));
        store.catchUpSeconds = secondsSince(start);
        caughtUp = true;
        received.join();
        if (!idle || store.messageHoldsMs.empty())
            std::abort();
        std::sort(store.messageHoldsMs.begin(), store.messageHoldsMs.end());
        store.figures = indexer.figures();
        // The messages stored since are caught up as the client does after a message: the
        // searches read no chat's rows past the index.
        indexer.catchUp();
        if (!indexer.waitUntilIdleForTesting(std::chrono::minutes(10)))
            std::abort();
        store.indexBytes = storeFileBytes(*store.updater) - store.storeBytes;
    }
    return store;
}

std::vector<std::pair<ZUBMChatType, int64_t>> searchChats() {
    std::vector<std::pair<ZUBMChatType, int64_t>> chats;
    for (int64_t c = 0; c < kChats; ++c)
        chats.emplace_back(ZUBMChatType::Person, 1000 + c);
    return chats;
}

double ms(std::chrono::microseconds time) {
    return static_cast<double>(time.count()) / 1000;
}

// Arguments: messages; the word: in 2% of messages ("needle", the two letters "ne", the one
// letter "d"), nowhere ("zebra"), in 1% ("新年", the one character "乐"), in most ("message",
// "e", "你"). Through the index and by the scan of every chat as before the index, taken in turns in
// the same run: p50 and p95 of 20 of each, and the ratio of their p50s. The catching up of the
// store's index, made before, is reported with them: its time, its longest hold of the write
// lock beside the floor of the single messages' holds (their p50 and longest, and by how much the
// index's longest passed theirs), what that longest hold was made of (processor time, the time
// after the slice's work, of that the processor time: the rest waited, mostly for the disk's
// sync), the most processor time a slice used, and the index's share of the store file.
void BM_SearchAllChats(benchmark::State& state) {
    dataRoot();
    static const char* const words[] = {"needle", "zebra", "message", "新年", "ne",
                                        "乐",     "e",     "你",      "d"};
    const std::string word = words[state.range(1)];
    const SearchStore& store = searchStore(state.range(0));
    MessageDAO dao(*store.porch);
    const auto chats = searchChats();
    size_t hits = 0;
    size_t scanHits = 0;
    const auto indexed = [&] {
        hits = 0;
        auto found = dao.searchMessageTextsIndexed(chats, word, 0, 0);
        if (found.ok())
            for (const auto& chat : *found)
                hits += chat.size();
    };
    const auto scan = [&] {
        scanHits = 0;
        for (const auto& [type, id] : chats) {
            auto found = dao.searchMessageTexts(type, id, word, 0, 0);
            if (found.ok())
                scanHits += found->size();
        }
    };
    const auto timed = [](const auto& search) {
        const auto start = std::chrono::steady_clock::now();
        search();
        return secondsSince(start) * 1000;
    };
    for (auto _ : state) {
        std::vector<double> index;
        std::vector<double> scanned;
        for (int i = 0; i < 20; ++i) {
            index.push_back(timed(indexed));
            scanned.push_back(timed(scan));
        }
        std::sort(index.begin(), index.end());
        std::sort(scanned.begin(), scanned.end());
        state.counters["p50_ms"] = index[index.size() / 2];
        state.counters["p95_ms"] = index[index.size() * 95 / 100];
        state.counters["scan_p50_ms"] = scanned[scanned.size() / 2];
        state.counters["ratio_to_scan"] = index[index.size() / 2] / scanned[scanned.size() / 2];
        state.counters["hits"] = static_cast<double>(hits);
        if (hits != scanHits)
            state.SkipWithError("the index and the scan found different rows");
        state.counters["catch_up_ms"] = store.catchUpSeconds * 1000;
        const auto& figures = store.figures;
        const auto& floor = store.messageHoldsMs;
        state.counters["longest_hold_ms"] = ms(figures.longestHold);
        state.counters["floor_p50_ms"] = floor[floor.size() / 2];
        state.counters["floor_max_ms"] = floor.back();
        state.counters["hold_over_floor_ms"] = ms(figures.longestHold) - floor.back();
        state.counters["hold_cpu_ms"] = ms(figures.longestHoldCpu);
        state.counters["hold_commit_ms"] = ms(figures.longestHoldCommit);
        state.counters["hold_commit_cpu_ms"] = ms(figures.longestHoldCommitCpu);
        state.counters["most_cpu_ms"] = ms(figures.mostCpu);
        state.counters["slices"] = static_cast<double>(figures.slices);
        state.counters["index_share"] = store.indexBytes / store.storeBytes;
        state.SetIterationTime(index[index.size() / 2] / 1000);
    }
}

}  // namespace

// Three repetitions in one go: the median of each figure and of the ratio are reported.
BENCHMARK(BM_MessageInserts)
    ->Arg(kRows)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SingleAddMessage)
    ->Arg(2000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SearchChat)->Arg(kRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchAllChats)
    ->ArgsProduct({{10000, kRows}, {0, 1, 2, 3, 4, 5, 6, 7, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
