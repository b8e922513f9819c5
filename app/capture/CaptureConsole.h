#pragma once

#include <cstdio>
#include <string>

namespace quenda::app {

// A line of the capture's own trace on standard error.
inline void console(const std::string& line) {
    std::fprintf(stderr, "[capture] %s\n", line.c_str());
}

}  // namespace quenda::app
