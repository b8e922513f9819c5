// Acknowledged requests per second through ZUIMSClient (sequence numbers, the pending table with
// its time-outs, parsing and matching on the data queue) to the wire peer with 64 requests in
// flight, against the engine's own send-and-answer round trip of the same packets on the same
// connection, with the same 64 in flight. Both run with protobuf on.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/engine/Base64Code.h"
#include "core/engine/ZuCoreTypes.h"
#include "core/engine/session/ZuCoreSession.h"
#include "model/protocol/ZUIMSClient.h"
#include "runtime/log/LogHelper.h"
#include "peer/WirePeer.h"

namespace {

using namespace std::chrono_literals;
using quenda::ZUIMSClient;
using quenda::ZUIMSPacket;
using quenda::ZUIMSPacketPtr;

// Posted by hand to open a batch; from then on each counted answer sends one more, which keeps 64
// in flight until the batch runs out.
constexpr int kInFlight = 64;
constexpr int kPerIteration = 1024;

// Counts answers and tells when a batch is complete.
struct Batch {
    std::mutex mutex;
    std::condition_variable done;
    // Requests out so far: reset() counts the opening ones, answer() the later ones. With a target
    // of 1024, the first 960 answers return true and the last 64 return false, so 1024 are sent
    // and 1024 answered.
    int sent = 0;
    int answered = 0;
    int target = 0;

    // Records one answer; whether another request should go out.
    bool answer() {
        std::lock_guard lock(mutex);
        ++answered;
        if (answered >= target) {
            done.notify_all();
        }
        if (sent < target) {
            ++sent;
            return true;
        }
        return false;
    }
    bool wait() {
        std::unique_lock lock(mutex);
        // The test runs under the lock before any sleep, so a batch completed before this call
        // returns true at once; after 30 s without enough answers the result is false.
        return done.wait_for(lock, 30s, [&] { return answered >= target; });
    }
    // Must run before the first send, or an early answer is wiped out by the zeroing. sent already
    // includes the callers' opening kInFlight requests, so count must not be below kInFlight.
    void reset(int count) {
        std::lock_guard lock(mutex);
        sent = std::min(count, kInFlight);
        answered = 0;
        target = count;
    }
};

// One peer and one signed-in client, shared by both benchmarks so that they run over the same
// connection.
struct World {
    quenda::peer::WirePeer peer;
    std::shared_ptr<ZUIMSClient> client;
    std::atomic<bool> tapping{false};
    Batch batch;
    bool ready = false;

    World() {
        quenda::LogHelper::setOutputLevel(3);
        peer.setKeepAlive(0, 0, 0);
        peer.setKeepPayloads(false);
        if (!peer.start()) {
            return;
        }
        ZUIMSClient::Options options;
        // tapping is off during sign-in and the client's benchmark, when this returns false for
        // every packet; when on, it returns true for each one, counted or not.
        options.packetTap = [this](const uint8_t* data, int32_t length) {
            if (!tapping.load()) {
                return false;
            }
            // An acknowledgement of the baseline: post the next one straight from here.
            if (length > 0 && data[0] == 'c' && batch.answer()) {
                postRaw();
            }
            return true;
        };
        client = ZUIMSClient::create(options);
        const auto der = peer.rootPublicKeyDer();
        quenda::engine::Base64Code coder;
        // Goes in as the size of the DER bytes and is read back as the length of the text.
        int32_t length = static_cast<int32_t>(der.size());
        const char* text = coder.Base64Encode(der.data(), length);
        std::string key(text, static_cast<size_t>(length));
        // The key is pasted into a JSON string below, where a raw line break is not allowed.
        std::erase(key, '\n');
        client->setConfig(
            R"({"debug": {"fastlogin": 1, "enablepb": 1}, "host": {"host_name": ["127.0.0.1"],)"
            R"( "host_port": [)" +
            std::to_string(peer.port()) + R"(]}, "security": {"root_key0": ")" + key +
            R"(", "root_key6": ")" + key +
            R"("}, "client": {"imversion": "6.0", "client_type": "pc", "pc_code": "pc-1",)"
            R"( "platform": "linux"}})");
        std::mutex mutex;
        std::condition_variable signedIn;
        // Set by the answer whatever its outcome, and kept so that an answer before the wait is
        // not missed; ready therefore asks the client itself whether it is connected.
        bool done = false;
        client->connectWithUsername("alice", "secret", std::nullopt, 0, std::nullopt,
                                    quenda::Completion<quenda::ZuIMSLoginAnswer>(
                                        [&](quenda::ZuIMSLoginAnswer, quenda::ErrorPtr) {
                                            std::lock_guard lock(mutex);
                                            done = true;
                                            signedIn.notify_all();
                                        }));
        std::unique_lock lock(mutex);
        signedIn.wait_for(lock, 10s, [&] { return done; });
        ready = client->serverConnected();
    }
    ~World() {
        if (client) {
            client->shutdown();
        }
        peer.stop();
    }

    // Both benchmarks build their packets here, each with a new sequence number, so the cost of
    // building falls on both sides of the comparison.
    ZUIMSPacketPtr request() {
        auto packet = std::make_shared<ZUIMSPacket>();
        packet->addCmdLine("config", client->getNextSeq(), false, 1);
        packet->addHeader("method", "get_dynamic_config");
        packet->addLonglongHeader("uid", client->getCurrentUserID());
        packet->endHeader();
        return packet;
    }

    void postRaw() {
        const std::string bytes = request()->getPacketBuffer();
        // The message only points into bytes, which therefore has to live until the post returns.
        const quenda::engine::_DirectMessage_T message{
            reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())};
        client->engineSession()->postMessageWithType(&message, quenda::engine::DEST_SERVER);
    }

    // A failed request is neither counted nor replaced: one failure leaves answered at 1023 of
    // 1024, and the batch ends by the time-out in wait().
    void sendThroughClient() {
        client->sendPacket(request(), quenda::Completion<ZUIMSPacketPtr>(
                                          [this](ZUIMSPacketPtr reply, quenda::ErrorPtr error) {
                                              if (!error && reply && batch.answer()) {
                                                  sendThroughClient();
                                              }
                                          }));
    }
};

// Built at the first call, ahead of the timed loop, so sign-in is not measured.
World& world() {
    static World instance;
    return instance;
}

void EngineRoundTrip(benchmark::State& state) {
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("could not sign in to the peer");
        return;
    }
    // Has to be on before the first post: the raw path registers no completion, so only the tap
    // counts these answers.
    w.tapping = true;
    for (auto _ : state) {
        w.batch.reset(kPerIteration);
        for (int i = 0; i < kInFlight; ++i) {
            w.postRaw();
        }
        if (!w.batch.wait()) {
            state.SkipWithError("answers missing");
            break;
        }
    }
    w.tapping = false;
    state.SetItemsProcessed(state.iterations() * kPerIteration);
}

void ClientAcknowledgedRequests(benchmark::State& state) {
    World& w = world();
    if (!w.ready) {
        state.SkipWithError("could not sign in to the peer");
        return;
    }
    for (auto _ : state) {
        w.batch.reset(kPerIteration);
        for (int i = 0; i < kInFlight; ++i) {
            w.sendThroughClient();
        }
        if (!w.batch.wait()) {
            state.SkipWithError("answers missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPerIteration);
}

// Real time, because this thread mostly sleeps in wait() while answers are handled elsewhere; its
// CPU time would make the rate look too high.
BENCHMARK(EngineRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(ClientAcknowledgedRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
