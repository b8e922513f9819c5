/*
 * Prints the failed condition with its source location, flushes stderr and ends the process by
 * abort, so no destructors run.
 */
#include "platform/foundation/Check.h"

#include <cstdio>
#include <cstdlib>

namespace quenda::detail {

void checkFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "check failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace quenda::detail
