/*
 * Formats a printf-style message once, prints it to standard error, then appends it to a plain
 * text file. Standard error comes first, so the message shows even when the file cannot be opened.
 * The path is worked out and the file opened and closed on each append, so no descriptor is kept
 * between calls.
 */
#include "runtime/log/DeveloperLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "runtime/files/FileHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/log/RollingFileLogger.h"

namespace quenda {

namespace {

std::string formatV(const char* format, va_list args) {
    va_list copy;
    // Measuring uses up a va_list, so it runs on a copy and leaves `args` for the real pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<size_t>(n), '\0');
    // For "a=%d\n" with 7, n is 4: the limit of 5 lets the terminator land on the string's own.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

}  // namespace

// The first call may create the log's process-wide state.
std::string developerLogPath() {
    return (std::filesystem::path(LogHelper::fileLogger().documentsDirectory()) / "logfile.txt")
        .string();
}

void append(const std::string& text) {
    const std::string path = developerLogPath();
    if (::access(path.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "Creating file at %s\n", path.c_str());
        RollingFileLogger::makePrivateFolder(std::filesystem::path(path).parent_path());
    }
    // The mode counts only when this call creates the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    FileHelper::writeAll(fd, text.data(), text.size());
    ::close(fd);
}

void _LogToFile(const char* prefix, const void*, int line, const char* function, const char* format,
                ...) {
    if (format == nullptr) {
        return;
    }
    const std::string withLineFeed = std::string(format) + "\n";
    va_list args;
    va_start(args, format);
    const std::string text = formatV(withLineFeed.c_str(), args);
    va_end(args);
    const char* name = function != nullptr ? function : "";
    std::fprintf(stderr, "%s%50s:%3d - %s", prefix != nullptr ? prefix : "", name, line,
                 text.c_str());
    append("function : " + std::string(name) + " . line : " + std::to_string(line) + " . log : \n" +
           text);
}

}  // namespace quenda
