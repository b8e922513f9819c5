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

// The median of the values (the upper one of an even count); 0 for none.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The value at share p (0..1) of the sorted values, rounded down (p = 1: the largest); 0 for none.
inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<size_t>(p * (values.size() - 1))];
}

}  // namespace quenda::bench
