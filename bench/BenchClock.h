#pragma once

// Timing helpers for the benchmark programs that print their own figures.
#include <algorithm>
#include <chrono>
#include <vector>

namespace quenda::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of the values (the upper one of an even count).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace quenda::bench
