/*
 * Builds the small texts and time values the store code needs: printf-style strings, local time
 * stamps, epoch milliseconds and error lines. The backup stamp and the error text are both put
 * together with format.
 */
#include "model/store/StoreText.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace quenda::StoreText {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up the list it is given, so it works on a copy and args stays fresh
    // for the writing pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // The extra byte holds the terminating zero that vsnprintf writes, and the second resize
        // drops it. For "abc" n is 3, the buffer 4 and the result 3 characters.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

std::string localTime(const char* pattern) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // strftime returns 0 when the text and its terminator do not fit the 64 bytes, which gives an
    // empty string.
    const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

std::string backupStamp() {
    using namespace std::chrono;
    // Seconds and milliseconds come from one clock reading, so they describe the same instant. The
    // remainder is padded to three digits: 7 ms ends the stamp with "007".
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    const size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(buf, n) + format("%03d", static_cast<int>(ms));
}

uint64_t nowMilliseconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string errorText(const ErrorPtr& error) {
    if (!error)
        return "(null)";
    return format("Error Domain=%s Code=%lld \"%s\"", error->domain.c_str(),
                  static_cast<long long>(error->code), error->description.c_str());
}

}  // namespace quenda::StoreText
