// The messaging services against the wire peer on 127.0.0.1, each figure with its floor:
//  - the receive road: the peer pushes 10 000 msg_notify envelopes (protobuf, one connection) to
//    B; until every one is converted, acknowledged, stored and counted in B's conversation.
//    Floor: parsing the same envelopes with protobuf and inserting the same rows with SQLCipher
//    in one transaction.
//  - offline sync of 10 000 messages into B's store (pages of 200, the 5 s pause taken out),
//    against a raw bulk insert of the same rows; and against a second floor that keeps what the
//    sync cannot drop: the same rows inserted raw into a chat table as the store makes it (its
//    six indexes), in the store's keyed write-ahead-log file, with one durable commit per page
//    of 200 (each page is on disk before the next is asked for, as the server forgets a page
//    once it has served it).
//  - send latency from sendMessage to status 2 for 200 texts to one peer, one after the other
//    (the send loop looks every 60 ms): p50 and p99 as counters, in milliseconds.
// Run with --benchmark_repetitions=3 for medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/MessageTableFloor.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "core/schema/krim.pb.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/message/ZuBMChatContext.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSClient.h"
#include "runtime/log/LogHelper.h"
#include "model/store/DBCipherKeyManager.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/SqliteDatabase.h"
#include "peer/LocalClient.h"
#include "peer/LoginAnswers.h"
#include "peer/MessageAnswers.h"
#include "peer/WirePeer.h"
#include "platform/foundation/DispatchQueue.h"

namespace {

using namespace quenda;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 10000;
constexpr int kSends = 200;
constexpr int64_t kAlice = 7001;

// Each run signs in as a user of its own, so that every run starts with an empty store.
std::atomic<int64_t> nextUser{8000};

// Fires at once, on a queue of its own (the offline pause taken out of the measure; a thread
// started per page would charge its start to the sync).
class ImmediateTimer : public RequestTimer {
  public:
    std::shared_ptr<void> after(std::chrono::milliseconds, std::function<void()> fire) override {
        queue_->async(std::move(fire));
        return std::make_shared<int>(0);
    }

  private:
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::create("bench-offline-pause");
};

// Counts new messages and wakes a waiter.
class Counter : public IMessageListener {
  public:
    void onMessageReceived(const ZuBMMessagePtr&, const std::string& source) override {
        if (source == ZuBMMessageService::kSourceSend) {
            return;
        }
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
    bool waitFor(int n, std::chrono::seconds timeout = std::chrono::seconds(120)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// The stores of the runs live in a home of their own, removed at the end.
void useTemporaryHome() {
    static const std::string home = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "messaging-bench-XXXXXX").string();
        const std::string made = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            ::setenv(name, made.c_str(), 1);
        }
        // Not `home` itself: that string is gone by the time the handler runs (its destructor
        // was registered after the handler, so it runs before it).
        static const std::string* removeAtExit = new std::string(made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*removeAtExit, ignored);
        });
        return made;
    }();
}

// A peer whose message server keeps its state in memory, and one signed-in user.
struct World {
    peer::WirePeer peer;
    int64_t user = nextUser++;
    std::shared_ptr<ZUIMSClient> client;
    std::unique_ptr<HeadlessMessagingSession> session;
    std::shared_ptr<ZuBMMessageService> service;
    std::shared_ptr<ConversationManager> conversations;
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();

    World() {
        useTemporaryHome();
        LogHelper::setOutputLevel(3);
        peer.start();
        peer::PeerLoginScript script;
        script.accounts = {{"alice", std::to_string(kAlice)}, {"bob", std::to_string(user)}};
        peer.setLoginScript(script);
        peer::openMessageStore(peer, ":memory:");
    }

    bool signIn(const std::string& account, std::shared_ptr<RequestTimer> timer = nullptr) {
        client = ZUIMSClient::create();
        client->setConfig(
            peer::localClientConfig(peer.port(), peer::base64Der(peer.rootPublicKeyDer())));
        if (peer::signInAndWait(*client, account) != 200) {
            return false;
        }
        HeadlessMessagingSession::Options options;
        options.timer = std::move(timer);
        session = std::make_unique<HeadlessMessagingSession>(client, client->getCurrentUserID(),
                                                             std::move(options));
        service = session->service;
        conversations = session->conversations;
        service->addMessageListener(counter);
        return true;
    }

    ~World() {
        service.reset();
        conversations.reset();
        session.reset();
        if (client) {
            client->shutdown();
        }
        peer.stop();
    }
};

// One message from alice to `to` as the live notice carries it, as a protobuf envelope.
std::string notifyEnvelope(int64_t to, int n) {
    const std::string body = "<msg><text c=\"message number " + std::to_string(n) + "\"/></msg>";
    const uint64_t base = (uint64_t{1'800'000'000'000} + static_cast<uint64_t>(n)) << 20;
    std::string text =
        "msg 1.1 N " + std::to_string(n + 1) +
        "\r\nmethod:msg_notify\r\ntype:1\r\nfrom:" + std::to_string(kAlice) +
        "\r\nto:" + std::to_string(to) + "\r\ntime:" + std::to_string(1'800'000'000'000 + n) +
        "\r\nsubid:0\r\nnextsubid:0\r\n" + "basemsgid:" + std::to_string(base + 1) +
        "\r\nmsgid:" + std::to_string(base + 1) + "\r\ns_basemsgid:" + std::to_string(base) +
        "\r\ns_msgid:" + std::to_string(n + 1) + "\r\ns_msgid2:" + std::to_string(n + 1) +
        "\r\nwaitack:1\r\ncontent-length:" + std::to_string(body.size()) +
        "\r\ncontent-type:text\r\n\r\n" + body;
    std::string envelope;
    engine::xml2pb(text.data(), static_cast<uint32_t>(text.size()), envelope, false);
    return envelope;
}

// The same rows inserted with SQLCipher into a keyed file, one transaction.
double rawInsertSeconds(int rows) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("messaging-floor-" + std::to_string(::getpid()) + ".sqlite"))
                                 .string();
    std::filesystem::remove(path);
    SqliteDatabase db(path);
    db.setCipherKeyValue(databaseCipherKeyForUser(1));
    db.open();
    db.executeUpdate(
        "CREATE TABLE m (MESSAGE_ID integer primary key autoincrement, CHAT_TYPE integer, "
        "FROM_CHAR integer, TO_CHAR integer, S_BASEMSGID integer, S_MSGID integer, S_MSGID2 "
        "integer, C_BASEMSGID integer, C_MSGID integer, MESSAGE_BODY text, MESSAGE_CTIME date, "
        "STATUS integer, MSGTEXT text)");
    const auto start = Clock::now();
    db.beginExclusiveTransaction();
    for (int n = 0; n < rows; ++n) {
        const auto base = static_cast<int64_t>((uint64_t{1'800'000'000'000} + n) << 20);
        db.executeUpdate(
            "INSERT INTO m (CHAT_TYPE, FROM_CHAR, TO_CHAR, S_BASEMSGID, S_MSGID, S_MSGID2, "
            "C_BASEMSGID, C_MSGID, MESSAGE_BODY, MESSAGE_CTIME, STATUS, MSGTEXT) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            SqlArgs{
                int64_t{2}, kAlice, int64_t{2}, base, int64_t{n}, int64_t{n}, base + 1, base + 1,
                std::string("<msg><text c=\"message number ") + std::to_string(n) + "\"/></msg>",
                Date{1'800'000'000.0 + n}, int64_t{2},
                std::string("message number ") + std::to_string(n)});
    }
    db.commit();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    db.close();
    std::filesystem::remove(path);
    return seconds;
}

void BM_ReceiveRoad(benchmark::State& state) {
    for (auto _ : state) {
        World world;
        if (!world.signIn("bob")) {
            state.SkipWithError("sign-in failed");
            return;
        }
        std::vector<std::vector<uint8_t>> envelopes;
        for (int n = 0; n < kMessages; ++n) {
            const std::string e = notifyEnvelope(world.user, n);
            envelopes.emplace_back(e.begin(), e.end());
        }
        const auto start = Clock::now();
        for (const auto& e : envelopes) {
            world.peer.sendData(e, 0, 1);
        }
        const bool all =
            world.counter->waitFor(kMessages) &&
            world.peer.waitFor(
                [&] { return peer::peerRequestCount(world.peer, "msg_ack") >= kMessages; },
                std::chrono::seconds(120));
        world.service->serviceQueue()->sync([] {});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        auto c = world.conversations->conversationOf(ChatKey{ZUBMChatType::Person, kAlice});
        if (!all || !c || c->unReadCount() != kMessages) {
            std::fprintf(stderr, "received %d, acknowledged %d, unread %lld\n",
                         world.counter->count, peer::peerRequestCount(world.peer, "msg_ack"),
                         c ? static_cast<long long>(c->unReadCount()) : -1LL);
            state.SkipWithError("not every message arrived");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReceiveRoad)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReceiveFloor(benchmark::State& state) {
    std::vector<std::string> envelopes;
    for (int n = 0; n < kMessages; ++n) {
        envelopes.push_back(notifyEnvelope(9, n));
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        size_t parsed = 0;
        for (const auto& e : envelopes) {
            schema::KRIMProtocol envelope;
            parsed += envelope.ParseFromString(e) ? 1 : 0;
        }
        benchmark::DoNotOptimize(parsed);
        const double parse = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(parse + rawInsertSeconds(kMessages));
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReceiveFloor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OfflineSync(benchmark::State& state) {
    for (auto _ : state) {
        World world;
        for (int n = 0; n < kMessages; ++n) {
            peer::injectPeerMessage(
                world.peer, kAlice, world.user,
                "<msg><text c=\"message number " + std::to_string(n) + "\"/></msg>");
        }
        if (!world.signIn("bob", std::make_shared<ImmediateTimer>())) {
            state.SkipWithError("sign-in failed");
            return;
        }
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        const auto start = Clock::now();
        world.service->prepareLoginReady(Completion<void>([&](ErrorPtr) {
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        }));
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(300), [&] { return done; });
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (world.counter->count != kMessages) {
            state.SkipWithError("not every message arrived");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_OfflineSync)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RawBulkInsert(benchmark::State& state) {
    for (auto _ : state) {
        state.SetIterationTime(rawInsertSeconds(kMessages));
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_RawBulkInsert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The offline pages' rows straight into B's chat table with alice, a commit per page.
void BM_PagedIndexedInsert(benchmark::State& state) {
    useTemporaryHome();
    std::vector<ZuBMDAOMessage> rows(kMessages);
    for (int n = 0; n < kMessages; ++n) {
        auto& m = rows[static_cast<size_t>(n)];
        m.chatType = 2;
        m.from = kAlice;
        m.to = 2;
        m.s_basemsgid = (uint64_t{1'800'000'000'000} + static_cast<uint64_t>(n)) << 20;
        m.s_msgid = m.s_msgid2 = static_cast<uint64_t>(n + 1);
        m.c_basemsgid = m.c_msgid = m.s_basemsgid + 1;
        m.status = 2;
        m.messageCTime = Date{1'800'000'000.0 + n};
        m.messageBody = "<msg><text c=\"message number " + std::to_string(n) + "\"/></msg>";
        m.msgText = "message number " + std::to_string(n);
    }
    for (auto _ : state) {
        auto updater = std::make_unique<KRDatabaseUpdater>(nextUser++);
        const double seconds = bench::indexedTableInsertSeconds(
            updater->databasePool(), kAlice, rows, peer::MessageServerSettings{}.offlinePageSize);
        if (seconds <= 0) {
            state.SkipWithError("an insert failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_PagedIndexedInsert)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SendLatency(benchmark::State& state) {
    std::vector<double> latencies;
    for (auto _ : state) {
        World world;
        if (!world.signIn("alice")) {
            state.SkipWithError("sign-in failed");
            return;
        }
        auto bob = std::make_shared<ZuBMBaseCharacter>();
        bob->setUid(world.user);
        bob->setType(ZuBMCharacterType::Person);
        auto context = world.service->getChatContextByCharacter(bob);
        const auto whole = Clock::now();
        for (int i = 0; i < kSends; ++i) {
            auto content = std::make_shared<ZuBMMessageContentText>();
            content->text = "latency " + std::to_string(i);
            auto part = context->buildParts({content}, world.client->getTime()).front();
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            const auto start = Clock::now();
            world.service->sendMessage(part, std::nullopt,
                                       Completion<MsgRequestAck>([&](MsgRequestAck, ErrorPtr) {
                                           std::lock_guard lock(m);
                                           done = true;
                                           cv.notify_all();
                                       }));
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
            if (part->status() != ZuBMMessageStatus::Sent) {
                state.SkipWithError("a message was not sent");
                return;
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - whole).count());
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(BM_SendLatency)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

QUENDA_BENCH_MAIN_WITH_RATIOS({"BM_ReceiveRoad", "BM_ReceiveFloor"},
                              {"BM_OfflineSync", "BM_RawBulkInsert"},
                              {"BM_OfflineSync", "BM_PagedIndexedInsert"},
                              {"BM_PagedIndexedInsert", "BM_RawBulkInsert"})
