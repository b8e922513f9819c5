#pragma once

// A main for benchmark programs that compare a path of ours with its floor: after the usual
// report it prints, for each pair, both real times and the ratio of throughputs (floor time /
// our time; 1.0 = as fast as the floor). With --benchmark_repetitions the medians are used.
//
//   QUENDA_BENCH_MAIN_WITH_RATIOS({"BM_Ours", "BM_Floor"}, {"BM_OursToo", "BM_Floor"})

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quenda::bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    using Pair = std::pair<std::string, std::string>;  // ours, floor
    explicit RatioReporter(std::vector<Pair> pairs)
        : benchmark::ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
          pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median) {
                continue;
            }
            Seen& seen = seconds_[run.run_name.function_name];
            if (median || !seen.median) {
                seen.seconds =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
                seen.median = median;
            }
        }
    }

    void printRatios() const {
        for (const auto& [ours, floor] : pairs_) {
            const auto a = seconds_.find(ours);
            const auto b = seconds_.find(floor);
            if (a == seconds_.end() || b == seconds_.end() || a->second.seconds <= 0) {
                std::printf("ratio %s / %s: not measured\n", ours.c_str(), floor.c_str());
                continue;
            }
            std::printf("ratio %s / %s (%s real time %.3f ms vs %.3f ms): %.3f\n", ours.c_str(),
                        floor.c_str(), a->second.median ? "median" : "last",
                        a->second.seconds * 1e3, b->second.seconds * 1e3,
                        b->second.seconds / a->second.seconds);
        }
    }

  private:
    struct Seen {
        double seconds = 0;
        bool median = false;
    };
    std::vector<Pair> pairs_;
    std::map<std::string, Seen> seconds_;
};

// Runs the benchmarks named on the command line (all by default) and prints the ratio of each
// pair after the report. For programs that set up more (a Qt application) before running.
inline int runWithRatios(int& argc, char** argv, std::vector<RatioReporter::Pair> pairs) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace quenda::bench

#define QUENDA_BENCH_MAIN_WITH_RATIOS(...)                                             \
    int main(int argc, char** argv) {                                                  \
        return quenda::bench::runWithRatios(                                           \
            argc, argv, std::vector<quenda::bench::RatioReporter::Pair>{__VA_ARGS__}); \
    }
