/*
 * Captures the call stack with backtrace when an Exception is built, and stores it with the
 * ready-made what() text.
 */
#include "platform/foundation/Exception.h"

#include <execinfo.h>

#include <cstdlib>

namespace quenda {

std::vector<std::string> captureCallStack(int skip) {
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    std::vector<std::string> lines;
    char** symbols = backtrace_symbols(frames, count);
    if (symbols == nullptr) {
        return lines;
    }
    // Frame 0 is captureCallStack itself. The constructor passes skip 1 to drop its own frame too,
    // so its lines start at frame 2.
    for (int i = 1 + skip; i < count; ++i) {
        lines.emplace_back(symbols[i]);
    }
    std::free(symbols);
    return lines;
}

Exception::Exception(std::string name, std::string reason, Dictionary userInfo)
    : name_(std::move(name)),
      reason_(std::move(reason)),
      userInfo_(std::move(userInfo)),
      callStack_(captureCallStack(1)),
      what_(name_ + ": " + reason_) {}

}  // namespace quenda
