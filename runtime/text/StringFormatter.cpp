#include "runtime/text/StringFormatter.h"

#include <cstdio>

namespace quenda::StringFormatter {

std::string stringForDataSize(uint64_t bytes) {
    if (bytes == 0) {
        return "0KB";
    }
    static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
    // The first division is in single precision, as the sizes shown so far were computed.
    double value = static_cast<float>(bytes) / 1024.0f;
    size_t unit = 0;
    while (value > 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f%s", value, kUnits[unit]);
    return buffer;
}

}  // namespace quenda::StringFormatter
