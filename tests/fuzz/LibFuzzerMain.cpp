// The failure hook of the targets when libFuzzer drives them: abort, so that libFuzzer keeps
// the input that led here.

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/FuzzTarget.h"

namespace quenda::fuzz {

void fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

}  // namespace quenda::fuzz
