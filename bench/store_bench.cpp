// Encrypted store throughput: messages stored through the porch in the batch form against the
// same rows inserted with one prepared statement in one transaction on a bare keyed connection
// (same table, indexes and triggers), and text search over a chat of 100 000 messages.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDbPorch.h"

namespace {

using namespace quenda;

constexpr int64_t kRows = 100000;
constexpr int64_t kMe = 5;
constexpr int64_t kPeer = 7;

// Everything the benchmark writes goes to a fresh folder, never the user's own.
const std::string& dataRoot() {
    static const std::string root = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quenda-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        setenv("XDG_CACHE_HOME", pattern.c_str(), 1);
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
    std::vector<ZuBMDAOMessage> rows(static_cast<size_t>(n));
    const int64_t start = 1700000000000;
    for (int64_t i = 0; i < n; ++i) {
        auto& m = rows[static_cast<size_t>(i)];
        m.chatType = 2;
        m.from = i % 2 ? kPeer : kMe;
        m.to = i % 2 ? kMe : kPeer;
        m.s_basemsgid = static_cast<uint64_t>(start + i) << 20;
        m.s_msgid = static_cast<uint64_t>(i);
        m.c_basemsgid = m.s_basemsgid;
        m.c_msgid = static_cast<uint64_t>(i);
        m.status = 2;
        m.messageCTime = Date{static_cast<double>(start + i) / 1000.0};
        const std::string text = (i % 100 == 0 ? "needle " : "message ") + std::to_string(i);
        m.messageBody = "<msg><text c=\"" + text + "\"/></msg>";
        m.msgText = text;
        m.senderName = "Sender";
    }
    return rows;
}

void BM_PorchBatchInsert(benchmark::State& state) {
    dataRoot();
    const auto rows = makeRows(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto updater = std::make_unique<KRDatabaseUpdater>(nextUser());
        auto porch = std::make_shared<ZuBMDbPorch>(updater->databasePool());
        auto batch = rows;
        state.ResumeTiming();
        if (!MessageDAO(*porch).addMessages(batch))
            state.SkipWithError("batch failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RawInsertOneTransaction(benchmark::State& state) {
    dataRoot();
    const auto rows = makeRows(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto updater = std::make_unique<KRDatabaseUpdater>(nextUser());
        auto porch = std::make_shared<ZuBMDbPorch>(updater->databasePool());
        auto db = updater->databasePool()->getDatabaseWithError().valueOr(nullptr);
        MessageDAO(*porch).createTable(kPeer, ZUBMChatType::Person, *db);
        state.ResumeTiming();
        db->beginDeferredTransaction();
        for (const auto& m : rows) {
            db->executeUpdate(
                "insert into ZUMessage_2_7 "
                "(SUB_ID,NEXT_SUB_ID,CHAT_TYPE,FROM_CHAR,TO_CHAR,S_BASEMSGID,S_MSGID,"
                "S_MSGID2,C_BASEMSGID,C_MSGID,MESSAGE_BODY,MESSAGE_CTIME,STATUS,MSGTEXT,DELETEFLAG,"
                "SENDERNAME,"
                "CONTENTTYPE,RESERVEINT64,RESERVETEXT) values "
                "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                {sqlInt(m.subId), sqlInt(m.nextSubId), sqlInt(m.chatType), sqlInt(m.from),
                 sqlInt(m.to), sqlUnsigned(m.s_basemsgid), sqlUnsigned(m.s_msgid),
                 sqlUnsigned(m.s_msgid2), sqlUnsigned(m.c_basemsgid), sqlUnsigned(m.c_msgid),
                 sqlText(*m.messageBody), SqlValue{*m.messageCTime}, sqlInt(m.status),
                 sqlText(*m.msgText), sqlInt(0), sqlText(*m.senderName), sqlInt(0), sqlInt(0),
                 sqlText("")});
        }
        if (!db->commit())
            state.SkipWithError("commit failed");
        state.PauseTiming();
        db->free();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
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

}  // namespace

BENCHMARK(BM_PorchBatchInsert)
    ->Arg(kRows)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RawInsertOneTransaction)
    ->Arg(kRows)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SearchChat)->Arg(kRows)->Unit(benchmark::kMillisecond)->UseRealTime();
