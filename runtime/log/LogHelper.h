#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"

namespace quenda {

class DispatchQueue;
class RollingFileLogger;

// The one log of the process. Every record is filtered by level, formatted into one line
// "[pid:queue][time][LEVEL] message" and handed to the scrambled rolling log files; with the
// real-time flag on, each written line is also handed to the real-time sink.
//
// Levels: 0 DEBUG, 1 INFO, 2 WARNING, 3 ERROR. Records below the output level (default 1) are
// dropped; for asynchronous records the level is tested when the record is written on
// "logQueue", not when it is logged.
class LogHelper {
  public:
    LogHelper() = delete;

    // --- logging -------------------------------------------------------------------------
    // A record with a ready message. An empty tag gives the untagged message; otherwise the
    // message becomes "[tag]\r\nmessage\r\n".
    static void logWithLevel(int64_t level, const std::string& tag, const std::string& message);
    // An untagged asynchronous record.
    static void logWithLevel(int64_t level, const std::string& message);
    // printf-style variants: untagged, and tagged.
    static void logWithLevelAndFormat(int64_t level, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    static void logWithLevelAndTag(int64_t level, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // A printf-style record tagged "function:line" (what QUENDA_LOG writes), built without
    // making the tag first.
    static void logAt(int64_t level, const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // An asynchronous record at level 0.
    static void log(const std::string& message);

    // Synchronous records: written on the calling thread.
    static void synclogWithLevel(int64_t level, const std::string& message);
    static void synclogWithLevel(int64_t level, const std::string& tag, const std::string& message);
    static void synclogWithLevelAndTag(int64_t level, const char* tag, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void synclogAt(int64_t level, const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // The exception and its chain of inner exceptions as one record: at level 3 with call
    // stacks, or at the given level with or without them.
    static void logException(const Exception& e);
    static void logException(const Exception& e, int64_t level, bool withStack);
    // Level 3 record "Error code %ld: Domain: %@ Description: %@".
    static void logError(const Error& error);

    // "DEBUG", "INFO", "WARNING", "ERROR", or nullptr for any other level.
    static const char* stringForLevel(int64_t level);

    // The text of one record as it is built before trimming or writing; exposed for the
    // exception chain's users and tests.
    static std::string exceptionChainText(const Exception& e, bool withStack);

    // The tag of a call site, "function:line".
    static std::string makeTag(const char* function, int line);

    // --- settings ------------------------------------------------------------------------
    // Level 0 also, once per process, reopens standard output on the console log file.
    static void setOutputLevel(int64_t level);
    static int64_t currentLogLevel();
    // Sets the level for a number of hours (the duration is a text holding a whole number);
    // a duration of 0 or less, or no number, keeps the level until the next change.
    static void setLogLevel(int64_t level, const std::string& durationHours);
    static void setOutputFileMaxSize(int64_t size);
    static void setOutputFileMaxCount(int32_t count);
    static void setUploadFileMaxCount(int32_t count);
    static int32_t uploadFileMaxCount();
    // Only the value 1 turns the copy to the real-time sink on.
    static void setRealTimeLog(int32_t flag);
    static int32_t realTimeLog();
    // Writes the cached records to the file now.
    static void flushLog();
    static void stopLog();

    // Where lines go when the real-time flag is 1: (line, record time in whole seconds). The
    // answer tells whether a receiver took the line; it is ignored. By default nothing listens.
    using RealTimeSink = std::function<bool(const std::string& line, int32_t msgId)>;
    static void setRealTimeSink(RealTimeSink sink);

    // The length of the "hour" of setLogLevel's duration; one hour unless a test shortens it.
    static void setLevelChangeHour(std::chrono::milliseconds hour);

    // --- files ---------------------------------------------------------------------------
    // Turns a line into a scrambled, length-prefixed record and hands it to the file logger.
    static void appendCrptyToFile(const std::string& line);
    // Writes the text unframed and unscrambled to the current log file.
    static void appendToFile(const std::string& text);
    static int32_t getFileSize();
    static std::string getFileDirectory();
    static void debugAlert(bool flag, const std::string& info);

    // The process-wide state (created on first use).
    static RollingFileLogger& fileLogger();
    static const std::shared_ptr<DispatchQueue>& logQueue();
    static const std::shared_ptr<DispatchQueue>& uplogQueue();
    // The console log file that standard output is reopened on at level 0.
    static std::string consoleLogPath();
};

// --- engine log hooks ----------------------------------------------------------------------
// The connection engine prints its log through these.
class ILogCallback {
  public:
    virtual ~ILogCallback() = default;
    // Receives the text (not zero-terminated) and its length in bytes.
    virtual void onLog(const char* text, int32_t length) = 0;
};

// Sets the engine log switch to 1 when `enable` is non-zero, else 0; returns the new value.
int32_t EnableZuCoreLog(int32_t enable);
// Prints "InitZuCoreLogCallback" through PrintLog, then stores the callback (replacing any).
void InitZuCoreLogCallback(ILogCallback* callback);
// printf-style; nothing when the switch is off (returns 0). Without a callback prints to
// standard output; with one formats into 2048 bytes, drops a leading line feed and hands the
// text to the callback. Returns the count printed or handed over.
int PrintLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quenda

// Logs a printf-style record tagged with the calling function and line.
#define QUENDA_LOG(level, fmt, ...) \
    ::quenda::LogHelper::logAt((level), __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

// The same, written synchronously on the calling thread.
#define QUENDA_SYNCLOG(level, fmt, ...) \
    ::quenda::LogHelper::synclogAt((level), __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
