#pragma once

#include <cstdint>
#include <string>

namespace quenda::StringFormatter {

// A byte count as "0KB", or as "%.2f" with "KB", "MB" or "GB": the value moves to the next unit
// only while it is above 1024, and never past "GB".
std::string stringForDataSize(uint64_t bytes);

}  // namespace quenda::StringFormatter
