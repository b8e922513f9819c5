// Log lines per second from 8 threads: through LogHelper (format, hop to "logQueue", line,
// scramble, batch, write) against a plain buffered write of the same line bytes. Prints both
// figures and the ratio (goal: at least 0.7); run with --benchmark_repetitions=3 for medians.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "runtime/log/LogHelper.h"
#include "runtime/log/RollingFileLogger.h"
#include "platform/foundation/DispatchQueue.h"

namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 5000;

// A typical record: tag of function and line, a short formatted text.
constexpr const char* kTag = "sendMessage:412";
constexpr const char* kFormat = "send packet seq=%d to=%lld len=%d state=%s";

std::filesystem::path scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quenda-log-bench-XXXXXX");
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

template <typename PerThread>
void runThreads(PerThread perThread) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &perThread] { perThread(t); });
    }
    for (auto& th : threads) {
        th.join();
    }
}

void BM_LogHelper8Threads(benchmark::State& state) {
    auto& logger = quenda::LogHelper::fileLogger();
    logger.setDocumentsDirectory((scratchFolder() / "loghelper").string());
    logger.setUserIdProvider([] { return int64_t{1}; });
    quenda::LogHelper::setOutputLevel(1);
    for (auto _ : state) {
        runThreads([](int t) {
            for (int i = 0; i < kLinesPerThread; ++i) {
                quenda::LogHelper::logWithLevelAndTag(1, kTag, kFormat, i, 1000000LL + t, 128,
                                                      "connected");
            }
        });
        // Every record is written and on disk before the clock stops.
        quenda::LogHelper::logQueue()->sync([] {});
        quenda::LogHelper::flushLog();
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kLinesPerThread);
    std::error_code ec;
    state.counters["file_bytes"] = static_cast<double>(logger.getFileSize());
    std::filesystem::remove_all(scratchFolder() / "loghelper", ec);
}
BENCHMARK(BM_LogHelper8Threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PlainBufferedWrite8Threads(benchmark::State& state) {
    std::filesystem::create_directories(scratchFolder());
    const std::string path = (scratchFolder() / "plain.log").string();
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "w");
        runThreads([file](int t) {
            char line[256];
            for (int i = 0; i < kLinesPerThread; ++i) {
                // The same bytes as a LogHelper line: prefix, tag and formatted text.
                const int n =
                    std::snprintf(line, sizeof line,
                                  "[12345:unknown][2024-01-01 12:00:00.000][INFO] [%s]\r\n"
                                  "send packet seq=%d to=%lld len=%d state=%s\n",
                                  kTag, i, 1000000LL + t, 128, "connected");
                std::fwrite(line, 1, static_cast<size_t>(n), file);
            }
        });
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * kThreads * kLinesPerThread);
    std::filesystem::remove(path);
}
BENCHMARK(BM_PlainBufferedWrite8Threads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

QUENDA_BENCH_MAIN_WITH_RATIOS({"BM_LogHelper8Threads", "BM_PlainBufferedWrite8Threads"})
