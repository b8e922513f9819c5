// Frames per second through the socket's send path (frame + zlib + AES-128-ECB) on one
// connection to the wire peer, which decrypts and inflates every frame, against the raw work
// on the same bytes in this process: zlib compress2 plus AES-128-ECB through EVP. Each runs
// three times; the program ends with the medians per size and their ratio (goal for 16 KB
// frames: at least 0.5).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/Base64Code.h"
#include "core/engine/DataCenter.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/ZuSocket.h"
#include "runtime/log/LogHelper.h"
#include "peer/WirePeer.h"

namespace {

using quenda::engine::DataCenter;
using quenda::engine::ZuCoreConfig;
using quenda::engine::ZuSocket;

std::vector<uint8_t> payloadOf(size_t n) {
    // Text-like bytes that compress the way packets do (about 3:1).
    const std::string words = "<msg from=\"user17\" to=\"group42\" seq=\"981\">hello there</msg> ";
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        // The text is 60 bytes long and 7 shares no factor with 60, so stepping by 7 visits each
        // of its bytes once per 60 outputs. The i / 64 term shifts the walk by one every 64 bytes:
        // i = 63 takes index 441 % 60 = 21, i = 64 takes 449 % 60 = 29. The bytes depend on n
        // alone, so both benchmarks work on the same input.
        out[i] = static_cast<uint8_t>(words[(i * 7 + i / 64) % words.size()]);
    }
    return out;
}

class Connected : public quenda::engine::ZuSocketDelegate {
  public:
    void socketStreamWillConnect(ZuSocket*, int32_t) override {}
    void socketStreamDidConnect(ZuSocket*, int32_t code, int32_t) override {
        // The waiter in SocketSendPath tests result under the same mutex, so the code cannot
        // change unseen between its test and its sleep.
        std::lock_guard lock(mutex);
        result = code;
        changed.notify_all();
    }
    void socketStreamDidDisconnect(ZuSocket*, int32_t) override {}
    void socketStreamRecvData(const uint8_t*, uint32_t, uint32_t) override {}
    void socketHeartbeatTimeOut() override {}
    void socketReceiveHeartbeat() override {}
    void socketReceiveNotifycation(int32_t) override {}
    std::mutex mutex;
    std::condition_variable changed;
    // 0 stands for no answer yet, and the benchmark goes on only with 200.
    int32_t result = 0;
};

void SocketSendPath(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    quenda::peer::WirePeer peer;
    peer.setKeepAlive(0, 0, 0);
    peer.setKeepPayloads(false);
    if (!peer.start()) {
        state.SkipWithError("peer did not start");
        return;
    }
    const std::vector<uint8_t> der = peer.rootPublicKeyDer();
    quenda::engine::Base64Code coder;
    // Goes in as the number of DER bytes and is read back below as the length of the Base64 text.
    int32_t length = static_cast<int32_t>(der.size());
    const char* text = coder.Base64Encode(der.data(), length);
    std::string key(text, static_cast<size_t>(length));
    // The key is pasted into a JSON string below, where a raw line break is not allowed.
    std::erase(key, '\n');
    DataCenter dataCenter;
    ZuCoreConfig config(dataCenter);
    // The port is read from the running peer, so the peer has to be started before this text is
    // built.
    config.load(R"({"host": {"host_name": ["127.0.0.1"], "host_port": [)" +
                std::to_string(peer.port()) + R"(]}, "security": {"root_key0": ")" + key + "\"}}");
    ZuSocket socket(dataCenter, config);
    quenda::EnableZuCoreLog(getenv("ENGINE_BENCH_LOG") != nullptr ? 1 : 0);
    Connected delegate;
    socket.commonInit();
    socket.addDelegate(&delegate);
    socket.connect();
    {
        std::unique_lock lock(delegate.mutex);
        // The predicate is tested before sleeping, so an answer that came before this line is not
        // missed. After a time-out result is still 0 and fails the check for 200 as well.
        delegate.changed.wait_for(lock, std::chrono::seconds(5),
                                  [&] { return delegate.result != 0; });
        if (delegate.result != 200) {
            state.SkipWithError("no connection");
            return;
        }
    }
    const std::vector<uint8_t> payload = payloadOf(size);
    int sent = 0;
    for (auto _ : state) {
        if (!socket.writeCompressionData(payload.data(), static_cast<uint32_t>(size), 0, 30, 0, 0,
                                         0)) {
            state.SkipWithError("send refused");
            break;
        }
        ++sent;
        // Keep the queue bounded: at most 256 frames in flight.
        if (sent % 256 == 0) {
            // With sent = 256 this asks for 0 payloads and passes at once; with sent = 512 it
            // waits until the peer has counted 256. Up to 256 more frames are queued before the
            // next check.
            peer.waitFor([&] { return peer.payloadCount() >= sent - 256; },
                         std::chrono::seconds(10));
        }
    }
    // Outside the timed loop: the peer gets time to take the last frames before the socket and the
    // peer are shut down.
    peer.waitFor([&] { return peer.payloadCount() >= sent; }, std::chrono::seconds(30));
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(static_cast<int64_t>(sent) * static_cast<int64_t>(size));
    socket.commonDeinit();
    peer.stop();
}
// UseRealTime makes the rate count wall time. The CPU time of this thread would leave out the time
// it sleeps waiting for the peer.
BENCHMARK(SocketSendPath)->Arg(1024)->Arg(16 * 1024)->UseRealTime()->Repetitions(3);

// The same bytes through zlib and AES-128-ECB only.
void RawZlibAes(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> payload = payloadOf(size);
    std::vector<uint8_t> zipped(compressBound(size));
    // Rounding up to whole 16-byte blocks adds at most 15 bytes to the compressed length.
    std::vector<uint8_t> encrypted(zipped.size() + 16);
    const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // The loop passes whole blocks only, and ECB carries nothing from one block to the next, so
    // one context serves every iteration without a final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        // compress2 reads the room from n and overwrites it with the compressed length, so n is
        // set again each time.
        uLongf n = zipped.size();
        compress2(zipped.data(), &n, payload.data(), size, Z_DEFAULT_COMPRESSION);
        // A length of 341 becomes 356 / 16 * 16 = 352, and 352 stays 352.
        const int padded = static_cast<int>((n + 15) / 16 * 16);
        int out = 0;
        EVP_EncryptUpdate(ctx, encrypted.data(), &out, zipped.data(), padded);
        benchmark::DoNotOptimize(encrypted.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(RawZlibAes)->Arg(1024)->Arg(16 * 1024)->Repetitions(3);

// The console report, plus the frames per second of every single run by its name.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates such as the mean are left out, or they would count as further runs in the
            // median.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const auto it = run.counters.find("items_per_second");
                if (it != run.counters.end()) {
                    // The key is the function name and the argument, as in "SocketSendPath/1024".
                    // The library keeps the repetition and real-time suffixes in other fields, so
                    // main can look up both benchmarks the same way.
                    rates_[run.run_name.function_name + "/" + run.run_name.args].push_back(
                        it->second.value);
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of the runs of a name (0 when there were none).
    double median(const std::string& name) const {
        const auto it = rates_.find(name);
        if (it == rates_.end() || it->second.empty()) {
            return 0;
        }
        std::vector<double> values = it->second;
        std::sort(values.begin(), values.end());
        // Three runs give index 1, the middle one; an even count gives the upper of the two middle
        // values.
        return values[values.size() / 2];
    }

  private:
    std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These must match the Arg values of both benchmarks (16 * 1024 is 16384), or the lookup finds
    // no runs.
    for (const char* size : {"1024", "16384"}) {
        const double socket = reporter.median(std::string("SocketSendPath/") + size);
        const double raw = reporter.median(std::string("RawZlibAes/") + size);
        // A size whose runs were filtered out or failed has a median of 0 and gets no line, which
        // also keeps the division below from a zero divisor.
        if (socket > 0 && raw > 0) {
            std::printf(
                "%s-byte frames, medians of 3: socket and peer %.0f/s, in process %.0f/s, "
                "ratio %.2f\n",
                size, socket, raw, socket / raw);
        }
    }
    benchmark::Shutdown();
    return 0;
}
