#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

namespace quenda::StoreText {

// printf into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The present local time with a strftime pattern, and "yyyyMMddHHmmssSSS" (17 digits).
std::string localTime(const char* pattern);
std::string backupStamp();
// Milliseconds since 1970, now.
uint64_t nowMilliseconds();
// An error for a log line: "(null)" when there is none.
std::string errorText(const ErrorPtr& error);

}  // namespace quenda::StoreText
