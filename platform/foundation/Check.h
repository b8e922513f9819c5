#pragma once

// A contract check that holds in every build, release included: a broken contract (a completion
// called twice, a state table walked off its end) must stop the process where it happens, not
// corrupt state quietly. Not for input from outside: that is returned as an Error.
#define QUENDA_CHECK(condition)                                                            \
    do {                                                                                   \
        if (!(condition)) [[unlikely]] {                                                   \
            ::quenda::detail::checkFailed(#condition, __FILE__, __LINE__);                 \
        }                                                                                  \
    } while (false)

namespace quenda::detail {
[[noreturn]] void checkFailed(const char* condition, const char* file, int line) noexcept;
}  // namespace quenda::detail

// A check of the program's own threading and ordering rules that costs nothing in release
// builds: in a debug build (NDEBUG not defined) it stops the process as QUENDA_CHECK does.
#ifdef NDEBUG
#define QUENDA_DEBUG_CHECK(condition) \
    do {                              \
        (void)sizeof(condition);      \
    } while (false)
#else
#define QUENDA_DEBUG_CHECK(condition) QUENDA_CHECK(condition)
#endif
