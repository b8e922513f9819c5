/*
 * Formats a log line on the stack and sends it to stderr; the prefix and the message share one
 * buffer of 1024 bytes.
 */
#include "audio/AudioLog.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace quenda::audio {

void audioLog(const char* file, const char* function, const char* format, ...) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char line[1024];
    int n = std::snprintf(line, sizeof line, "[%04d-%02d-%02d %02d:%02d:%02d] [%s : %s] ",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, file, function);
    // Without a usable prefix the message starts at 0, so line + n stays inside the buffer.
    if (n < 0 || n >= static_cast<int>(sizeof line)) {
        n = 0;
    }
    va_list args;
    va_start(args, format);
    // A longer message is cut off, still terminated.
    std::vsnprintf(line + n, sizeof line - n, format, args);
    va_end(args);
    // One write per line so that lines of concurrent callers do not interleave.
    std::fprintf(stderr, "%s\n", line);
}

}  // namespace quenda::audio
