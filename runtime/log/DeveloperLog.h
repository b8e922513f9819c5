#pragma once

#include <string>

namespace quenda {

// A plain developer log beside the scrambled one: unscrambled text to standard error and to the
// file "logfile.txt" directly in the documents folder (the log's documents folder, see
// RollingFileLogger). For a developer's own tracing; nothing in the system calls it.

// Formats the text (a line feed added to the format), prints "%s%50s:%3d - %s" with the prefix,
// the function, the line and the text to standard error, then appends
// "function : %s . line : %d . log : \n%s" to "logfile.txt". `unused` is not read.
void _LogToFile(const char* prefix, const void* unused, int line, const char* function,
                const char* format, ...) __attribute__((format(printf, 5, 6)));

// Appends the text's bytes to "logfile.txt", creating it empty first (private to the user)
// with the message "Creating file at <path>" on standard error.
void append(const std::string& text);

// The path of "logfile.txt".
std::string developerLogPath();

}  // namespace quenda
