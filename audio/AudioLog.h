// One-line diagnostics of the voice codec library, on the standard error stream.
#pragma once

namespace quenda::audio {

// Writes "[YYYY-MM-DD hh:mm:ss] [file : function] message" (local time) and a newline to stderr.
void audioLog(const char* file, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace quenda::audio
