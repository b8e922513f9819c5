// Download throughput of a 100 MB body on loopback: through HttpHelper (counted and dropped, as
// curl's /dev/null does; into memory; into a file through the temporary-file-and-rename path,
// synced before the rename) against the curl command line writing to /dev/null, and the file
// download against curl writing into a file followed by a sync of that file (a durable download
// as ours is), all from the same local peer URL. Prints the ratios to curl (goal: at least 0.5);
// run with --benchmark_repetitions=3.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/BenchRatio.h"
#include "runtime/http/HttpHelper.h"
#include "peer/PeerHttpServer.h"

extern char** environ;

namespace {

constexpr int64_t kBodySize = 100 * 1024 * 1024;

const std::string& bodyURL() {
    static const std::string url = [] {
        static quenda::peer::PeerHttpServer server;  // lives to the end of the process
        if (!server.start()) {
            std::abort();
        }
        return server.url("/bytes/" + std::to_string(kBodySize) + "?chunk=262144");
    }();
    return url;
}

std::filesystem::path scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenda-http-bench-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        // The folder goes with the run.
        static const std::string* removeAtExit = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*removeAtExit, ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Counts the body and keeps nothing, like curl writing to /dev/null.
class DiscardingParser : public quenda::IHttpResponseParser {
  public:
    class Stream : public quenda::HttpOutputStream {
      public:
        void open() override {}
        bool hasSpaceAvailable() const override { return true; }
        ssize_t write(const uint8_t*, size_t length) override {
            count += length;
            return static_cast<ssize_t>(length);
        }
        quenda::ErrorPtr streamError() const override { return nullptr; }
        void close() override {}
        int64_t count = 0;
    };
    std::shared_ptr<quenda::HttpOutputStream> outputStream() override { return stream; }
    std::any parseHttpResponse(const quenda::URLResponsePtr&, const quenda::ErrorPtr&) override {
        return stream->count;
    }
    std::shared_ptr<Stream> stream = std::make_shared<Stream>();
};

void BM_HttpHelperDiscard(benchmark::State& state) {
    const std::string& url = bodyURL();
    for (auto _ : state) {
        auto wrapper = quenda::HttpHelper::sendRequest(
            url, "GET", {}, std::make_shared<DiscardingParser>(), nullptr);
        if (std::any_cast<int64_t>(wrapper->resultData()) != kBodySize) {
            state.SkipWithError("short body");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

void BM_HttpHelperToMemory(benchmark::State& state) {
    const std::string& url = bodyURL();
    for (auto _ : state) {
        auto wrapper = quenda::HttpHelper::sendRequest(url, "GET", {}, nullptr);
        const std::any result = wrapper->resultData();
        const auto* body = std::any_cast<quenda::BytesPtr>(&result);
        if (body == nullptr || !*body || static_cast<int64_t>((*body)->size()) != kBodySize) {
            state.SkipWithError("short body");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

void BM_HttpHelperToFile(benchmark::State& state) {
    const std::string& url = bodyURL();
    const std::string target = (scratchFolder() / "body.bin").string();
    for (auto _ : state) {
        auto path = quenda::HttpHelper::sendRequestForFileDownload(url, "GET", {}, target, nullptr);
        if (!path || static_cast<int64_t>(std::filesystem::file_size(*path)) != kBodySize) {
            state.SkipWithError("short file");
            break;
        }
    }
    std::filesystem::remove(target);
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

// Runs the curl command line writing the body to `sink`; false when it failed.
bool runCurl(const std::string& sink) {
    std::string url = bodyURL();
    std::string program = "curl", silent = "-sS", output = "-o", path = sink;
    char* argv[] = {program.data(), silent.data(), output.data(), path.data(), url.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    return posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CurlCommandLine(benchmark::State& state) {
    for (auto _ : state) {
        if (!runCurl("/dev/null")) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

// The floor of the download into a file: curl into a file, then that file synced to the disk.
void BM_CurlToFileSynced(benchmark::State& state) {
    const std::string target = (scratchFolder() / "curl-body.bin").string();
    for (auto _ : state) {
        if (!runCurl(target)) {
            state.SkipWithError("curl failed");
            break;
        }
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!synced || static_cast<int64_t>(std::filesystem::file_size(target)) != kBodySize) {
            state.SkipWithError("the file was not synced whole");
            break;
        }
    }
    std::filesystem::remove(target);
    state.SetBytesProcessed(state.iterations() * kBodySize);
}

BENCHMARK(BM_HttpHelperDiscard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HttpHelperToMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_HttpHelperToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlToFileSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

QUENDA_BENCH_MAIN_WITH_RATIOS({"BM_HttpHelperToMemory", "BM_CurlCommandLine"},
                              {"BM_HttpHelperDiscard", "BM_CurlCommandLine"},
                              {"BM_HttpHelperToFile", "BM_CurlCommandLine"},
                              {"BM_HttpHelperToFile", "BM_CurlToFileSynced"})
