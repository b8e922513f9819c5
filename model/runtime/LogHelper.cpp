/*
 * Turns log calls into single text records and passes them to the rolling file logger and, when
 * switched on, to a real-time sink. Asynchronous calls format their text and note their queue on
 * the calling thread, then hand the record to logQueue; synchronous calls write it directly. Both
 * paths meet in writeRecord, which applies the output level. Settings live in one process-wide
 * state, with atomics for the plain values and a mutex for the sink and the restore timers. The
 * engine's own log hooks at the end use a separate switch and callback.
 */
#include "model/runtime/LogHelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <typeinfo>
#include <vector>

#include "model/runtime/ExceptionHelper.h"
#include "model/runtime/ExecutionHelper.h"
#include "model/runtime/ProcessMsgPortCon.h"
#include "model/runtime/RollingFileLogger.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

namespace {

// The process-wide state of the log. Created at first use and never torn down, so records
// logged during process exit still find it.
struct LogState {
    // Records below this level are dropped, so the initial 1 suppresses DEBUG records.
    std::atomic<int64_t> outputLevel{1};
    // The level in force before the latest setLogLevel call; a restore timer puts this value back.
    std::atomic<int64_t> savedLevel{1};
    std::atomic<int32_t> uploadFileCount{1};
    std::atomic<int32_t> realTime{0};
    // Length of one "hour" for setLogLevel, in milliseconds. A change affects only restores
    // scheduled afterwards.
    std::atomic<int64_t> hourMs{3600 * 1000};
    RollingFileLogger fileLogger;
    const int32_t pid = static_cast<int32_t>(::getpid());
    const DispatchQueuePtr logQueue = DispatchQueue::create("logQueue");
    const DispatchQueuePtr uplogQueue = DispatchQueue::create("uplogQueue");
    std::once_flag consoleRedirect;

    std::mutex mutex;  // guards the sink and the pending level restores
    // The real-time log port of this process until someone installs another sink.
    std::shared_ptr<const LogHelper::RealTimeSink> sink =
        std::make_shared<const LogHelper::RealTimeSink>([](const std::string& line, int32_t msgId) {
            return ProcessMsgPortCon::sharedInstance().sendMessage(line, msgId);
        });
    // Holds each restore timer under its id until its callback has run and erased the entry.
    std::map<uint64_t, DispatchTimerPtr> restores;
    uint64_t nextRestore = 0;
};

// The static pointer is initialised once even when several threads log first at the same time.
LogState& state() {
    static LogState* s = new LogState;
    return *s;
}

std::string formatV(const char* format, va_list args) {
    if (format == nullptr) {
        return {};
    }
    char small[512];
    va_list copy;
    // Formatting may need two passes, and a va_list cannot be reused after vsnprintf has consumed
    // it. The first pass therefore works on a copy and leaves args for the second.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        return {};
    }
    // The returned count excludes the terminator: 511 characters fit in the small buffer, while
    // 512 need the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        return std::string(small, static_cast<size_t>(n));
    }
    std::string out(static_cast<size_t>(n), '\0');
    // The extra byte is the terminator, which lands on the string's own closing null.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string tagged(const std::string& tag, const std::string& text) {
    if (tag.empty()) {
        return text;
    }
    std::string out;
    // The 6 covers two brackets and two CR LF pairs. writeRecord later trims the closing pair,
    // while the one after the tag stays inside the record.
    out.reserve(tag.size() + text.size() + 6);
    out.append("[").append(tag).append("]\r\n").append(text).append("\r\n");
    return out;
}

// The queue label of an asynchronous record: the current operation queue's name, else the
// current dispatch queue's label.
std::string asyncQueueLabel() {
    if (const OperationQueue* op = OperationQueue::current()) {
        return op->name();
    }
    if (const DispatchQueue* queue = DispatchQueue::current()) {
        return queue->label();
    }
    return "unknown";
}

// Unlike the asynchronous label, this one does not fall back to the dispatch queue, so a
// synchronous record outside an operation queue is marked "unknown".
std::string syncQueueLabel() {
    if (const OperationQueue* op = OperationQueue::current()) {
        return op->name();
    }
    return "unknown";
}

// White space and line breaks in the platform's sense: Unicode separators (Z*), the C0
// controls TAB..CR and NEL.
bool isWhitespaceOrNewline(char32_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the well-formed UTF-8 sequence of `len` bytes at `p` (only used on what the
// trimming looks at; anything odd counts as not white space).
char32_t decodeAt(const std::string& s, size_t pos, size_t len) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[pos + i]); };
    switch (len) {
        case 1:
            return b(0);
        case 2:
            return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3:
            // The bytes E3 80 80 give 3 << 12, or 0x3000, the ideographic space.
            return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default:
            return 0xFFFD;
    }
}

size_t sequenceLength(uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // A continuation byte or an impossible lead byte gives 0, which both trimming loops treat as
    // the end of the white space.
    return 0;
}

void trimWhitespaceAndNewlines(std::string& s) {
    size_t begin = 0;
    while (begin < s.size()) {
        const size_t len = sequenceLength(static_cast<uint8_t>(s[begin]));
        if (len == 0 || begin + len > s.size() || !isWhitespaceOrNewline(decodeAt(s, begin, len))) {
            break;
        }
        begin += len;
    }
    size_t end = s.size();
    while (end > begin) {
        size_t start = end - 1;
        // Walks back over continuation bytes to the lead of the last character, looking at four
        // bytes at most. The length test below then confirms that the lead byte really describes
        // the bytes passed over.
        while (start > begin && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80 &&
               end - start < 4) {
            --start;
        }
        const size_t len = sequenceLength(static_cast<uint8_t>(s[start]));
        if (len != end - start || !isWhitespaceOrNewline(decodeAt(s, start, len))) {
            break;
        }
        end = start;
    }
    // The tail goes first because erasing the front would shift the offset in end. For a string of
    // white space only, begin already equals the size and the second erase empties it.
    s.erase(end);
    s.erase(0, begin);
}

double wallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// "yyyy-MM-dd HH:mm:ss.SSS" in local time. The part up to the seconds is kept per thread
// for the second it stands for; records come in bursts.
std::string formatTime(double seconds) {
    // The fraction is cut, not rounded: 1.25 seconds gives second 1 and 250 milliseconds. The
    // clamp keeps the field at three digits.
    const auto whole = static_cast<time_t>(seconds);
    int millis = static_cast<int>((seconds - static_cast<double>(whole)) * 1000.0);
    millis = std::clamp(millis, 0, 999);
    thread_local time_t cachedSecond = -1;
    thread_local char cachedPrefix[64];
    // The cached prefix is per thread, so it needs no lock. A change of the local time zone shows
    // only once the second changes.
    if (whole != cachedSecond) {
        std::tm tm{};
        localtime_r(&whole, &tm);
        std::snprintf(cachedPrefix, sizeof cachedPrefix, "%04d-%02d-%02d %02d:%02d:%02d",
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
        cachedSecond = whole;
    }
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s.%03d", cachedPrefix, millis);
    return buf;
}

// Steps 3 to 6 of a record: level test, line, file, real-time copy.
void writeRecord(int64_t level, const std::string& queueLabel, double time,
                 const std::string& message) {
    LogState& s = state();
    // The level is tested when the record is written, not when it was logged, so a level change
    // also decides the fate of records still waiting on logQueue.
    if (level < s.outputLevel.load()) {
        return;
    }
    const char* name = LogHelper::stringForLevel(level);
    const std::string stamp = formatTime(time);
    std::string line;
    line.reserve(message.size() + queueLabel.size() + 64);
    line.append("[")
        .append(std::to_string(s.pid))
        .append(":")
        .append(queueLabel)
        .append("][")
        .append(stamp)
        .append("][")
        .append(name != nullptr ? name : "(null)")
        .append("] ")
        .append(message)
        .append("\n");
    // Removes the line break just added as well as any white space at the end of the message, so
    // the file logger and the sink receive the line without one.
    trimWhitespaceAndNewlines(line);
    s.fileLogger.appendCrptyLine(line);
    if (s.realTime.load() == 1) {
        std::shared_ptr<const LogHelper::RealTimeSink> sink;
        {
            // Only the pointer is copied under the lock. The sink runs outside it, so it may log
            // synchronously or install another sink without deadlock, and the copy keeps it alive
            // if it is replaced meanwhile.
            std::lock_guard lock(s.mutex);
            sink = s.sink;
        }
        // Besides the line, the sink gets the record's time in whole seconds as its message id.
        if (sink && *sink) {
            (*sink)(line, static_cast<int32_t>(static_cast<int64_t>(time)));
        }
    }
}

// Declared ahead because dictionaries and values describe each other recursively. Nested
// dictionaries are not indented further.
std::string describeValue(const std::any& value);

std::string describeDictionary(const Dictionary& dict) {
    std::string out = "{\n";
    for (const auto& [key, value] : dict) {
        out.append("    ").append(key).append(" = ").append(describeValue(value)).append(";\n");
    }
    out.append("}");
    return out;
}

// any_cast matches the exact stored type and converts nothing, which is why long and long long are
// tested apart even where they have the same size. Types outside the list, float for one, fall
// through to the type name in angle brackets.
std::string describeValue(const std::any& value) {
    if (!value.has_value()) {
        return "(null)";
    }
    if (const auto* v = std::any_cast<std::string>(&value))
        return *v;
    if (const auto* v = std::any_cast<const char*>(&value))
        return *v != nullptr ? *v : "(null)";
    if (const auto* v = std::any_cast<bool>(&value))
        return *v ? "1" : "0";
    if (const auto* v = std::any_cast<int>(&value))
        return std::to_string(*v);
    if (const auto* v = std::any_cast<long>(&value))
        return std::to_string(*v);
    if (const auto* v = std::any_cast<long long>(&value))
        return std::to_string(*v);
    if (const auto* v = std::any_cast<unsigned>(&value))
        return std::to_string(*v);
    if (const auto* v = std::any_cast<unsigned long>(&value))
        return std::to_string(*v);
    if (const auto* v = std::any_cast<unsigned long long>(&value))
        return std::to_string(*v);
    if (const auto* v = std::any_cast<double>(&value))
        return std::to_string(*v);
    if (const auto* v = std::any_cast<Dictionary>(&value))
        return describeDictionary(*v);
    if (const auto* v = std::any_cast<ExceptionPtr>(&value)) {
        return *v ? (*v)->typeName() + ": " + (*v)->name() + ": " + (*v)->reason() : "(null)";
    }
    if (const auto* v = std::any_cast<std::vector<ExceptionPtr>>(&value)) {
        std::string out = "(";
        for (size_t i = 0; i < v->size(); ++i) {
            out.append(i == 0 ? "\n    " : ",\n    ");
            out.append((*v)[i] ? (*v)[i]->name() + ": " + (*v)[i]->reason() : "(null)");
        }
        return out.append("\n)");
    }
    if (const auto* v = std::any_cast<ErrorPtr>(&value)) {
        return *v ? "Error " + (*v)->domain + " " + std::to_string((*v)->code) + " " +
                        (*v)->description
                  : "(null)";
    }
    return std::string("<") + value.type().name() + ">";
}

int64_t parseWholeNumber(const std::string& text) {
    // Leading white space, an optional sign, digits; no number gives 0. Saturates.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int64_t>(v);
}

// Step 1 on the caller's thread (the queue label), the rest on "logQueue".
void logAsync(int64_t level, std::string message) {
    std::string label = asyncQueueLabel();
    ExecutionHelper::invokeQueue(state().logQueue,
                                 [level, label = std::move(label), message = std::move(message)]() {
                                     writeRecord(level, label, wallClock(), message);
                                 });
}

}  // namespace

// --- logging -----------------------------------------------------------------------------------

void LogHelper::logWithLevel(int64_t level, const std::string& message) {
    logAsync(level, message);
}

void LogHelper::logWithLevel(int64_t level, const std::string& tag, const std::string& message) {
    logAsync(level, tagged(tag, message));
}

// Formats before queueing, since the arguments and the memory they point to need not outlive the
// call. The cost of formatting is therefore paid even for a record that the level test drops.
void LogHelper::logWithLevelAndFormat(int64_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    logAsync(level, std::move(text));
}

void LogHelper::logWithLevelAndTag(int64_t level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    logAsync(level, tagged(tag != nullptr ? tag : "", text));
}

// Level 0 is DEBUG, so these records appear only once the output level has been lowered to 0 or
// less.
void LogHelper::log(const std::string& message) {
    logWithLevel(0, message);
}

// Writes on the caller's thread without waiting for logQueue, so the record can reach the file
// ahead of asynchronous ones logged earlier.
void LogHelper::synclogWithLevel(int64_t level, const std::string& message) {
    writeRecord(level, syncQueueLabel(), wallClock(), message);
}

void LogHelper::synclogWithLevel(int64_t level, const std::string& tag,
                                 const std::string& message) {
    synclogWithLevel(level, tagged(tag, message));
}

void LogHelper::synclogWithLevelAndTag(int64_t level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    synclogWithLevel(level, tagged(tag != nullptr ? tag : "", text));
}

std::string LogHelper::exceptionChainText(const Exception& e, bool withStack) {
    std::string text;
    std::set<const Exception*> seen;  // a chain that loops back ends where it repeats
    ExceptionPtr inner;               // keeps the current inner exception alive
    // The insert both tests and marks the exception: a pointer already in the set ends the loop
    // before anything is printed twice.
    for (const Exception* current = &e; current != nullptr && seen.insert(current).second;) {
        text.append(current->typeName())
            .append(": ")
            .append(current->name())
            .append("\nReason: ")
            .append(current->reason())
            .append("\nUserInfo:")
            .append(describeDictionary(current->userInfo()));
        if (withStack) {
            text.append("\nCall Stack:\n");
            const auto& stack = current->callStackSymbols();
            for (size_t i = 0; i < stack.size(); ++i) {
                if (i > 0) {
                    text.append("\n");
                }
                text.append(stack[i]);
            }
        }
        // The inner exception is fetched from the current one before the assignment releases the
        // pointer that kept the current one alive.
        inner = ExceptionHelper::innerException(*current);
        current = inner.get();
        // Writes the separator only if another round follows, so neither the end of the chain nor
        // a loop leaves a dangling heading.
        if (current != nullptr && seen.count(current) == 0) {
            text.append("\n===Caused By===\n");
        }
    }
    return text;
}

void LogHelper::logException(const Exception& e) {
    logException(e, 3, true);
}

void LogHelper::logException(const Exception& e, int64_t level, bool withStack) {
    // The chain becomes text on the caller's thread, so the exception need not outlive the call.
    std::string text = exceptionChainText(e, withStack);
    if (!text.empty()) {
        logAsync(level, std::move(text));
    }
}

void LogHelper::logError(const Error& error) {
    logWithLevelAndFormat(3, "Error code %" PRId64 ": Domain: %s Description: %s", error.code,
                          error.domain.c_str(), error.description.c_str());
}

// Returns null for a level outside 0 to 3, so callers must test the result; writeRecord prints
// "(null)" in its place.
const char* LogHelper::stringForLevel(int64_t level) {
    switch (level) {
        case 0:
            return "DEBUG";
        case 1:
            return "INFO";
        case 2:
            return "WARNING";
        case 3:
            return "ERROR";
        default:
            return nullptr;
    }
}

std::string LogHelper::makeTag(const char* function, int line) {
    char buf[32];
    // The line number follows the function name after a colon: "send" and 42 give "send:42". A
    // null function leaves just ":42".
    std::snprintf(buf, sizeof buf, ":%d", line);
    return std::string(function != nullptr ? function : "") + buf;
}

// --- settings ----------------------------------------------------------------------------------

std::string LogHelper::consoleLogPath() {
    return (std::filesystem::path(state().fileLogger.documentsDirectory()) /
            "KorvaMacZu/Share/App/Log/zucoreconsole.log")
        .string();
}

// The redirection happens the first time level 0 is set and lasts for the process: raising the
// level again does not give standard output back, and a failed reopening is not tried again.
void LogHelper::setOutputLevel(int64_t level) {
    LogState& s = state();
    s.outputLevel.store(level);
    if (level == 0) {
        // The engine prints its log to standard output; at level 0 that output is kept in a
        // file next to the log files.
        std::call_once(s.consoleRedirect, [] {
            const std::string path = consoleLogPath();
            RollingFileLogger::makePrivateFolder(std::filesystem::path(path).parent_path());
            // Made private before standard output is reopened on it (which keeps the mode).
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
            }
            std::fflush(stdout);
            // Mode "w" empties the file, so it holds the output of the current run only.
            if (std::freopen(path.c_str(), "w", stdout) == nullptr) {
                std::fprintf(stderr, "cannot reopen standard output on %s\n", path.c_str());
            }
        });
    }
}

int64_t LogHelper::currentLogLevel() {
    return state().outputLevel.load();
}

// Changes the level, and for a positive number of hours schedules the return to the level found on
// entry. With the default hour, "2" gives 2 * 3600000 = 7200000 ms; zero, a negative number or
// text without a leading number leaves the new level in place.
void LogHelper::setLogLevel(int64_t level, const std::string& durationHours) {
    LogState& s = state();
    const int64_t before = s.outputLevel.load();
    s.savedLevel.store(before);
    logWithLevelAndFormat(1, "当前的 loglevel : %" PRId64, before);
    logWithLevelAndFormat(1, "要设置的 loglevel : %" PRId64, level);
    setOutputLevel(level);
    const int64_t hours = parseWholeNumber(durationHours);
    logWithLevelAndFormat(1, "设置后的 loglevel : %" PRId64, currentLogLevel());
    logWithLevelAndFormat(1, "有效时间  : %" PRId64, hours);
    if (hours <= 0) {
        return;
    }
    // Durations beyond a century are as good as forever; keep the arithmetic in range.
    const int64_t boundedHours = std::min<int64_t>(hours, 24 * 366 * 100);
    const auto delay = std::chrono::milliseconds(s.hourMs.load() * boundedHours);
    // Held until the timer is stored: a callback that fires at once waits at its own lock, so it
    // cannot erase the entry before it exists.
    std::lock_guard lock(s.mutex);
    const uint64_t id = s.nextRestore++;
    s.restores[id] = DispatchTimer::after(s.logQueue, delay, [id] {
        LogState& st = state();
        setOutputLevel(st.savedLevel.load());
        logWithLevelAndFormat(1, "有效时间过后 loglevel : %" PRId64, currentLogLevel());
        // Locked only after the logging above, because writing a record with the real-time copy on
        // takes this same mutex.
        std::lock_guard lock(st.mutex);
        st.restores.erase(id);
    });
}

void LogHelper::setLevelChangeHour(std::chrono::milliseconds hour) {
    state().hourMs.store(hour.count());
}

void LogHelper::setOutputFileMaxSize(int64_t size) {
    state().fileLogger.setOutputFileMaxSize(size);
}

void LogHelper::setOutputFileMaxCount(int32_t count) {
    state().fileLogger.setOutputFileMaxCount(count);
}

void LogHelper::setUploadFileMaxCount(int32_t count) {
    state().uploadFileCount.store(count);
}

int32_t LogHelper::uploadFileMaxCount() {
    return state().uploadFileCount.load();
}

// Only the value 1 turns the real-time copy on; writeRecord treats any other number as off.
void LogHelper::setRealTimeLog(int32_t flag) {
    state().realTime.store(flag);
}

int32_t LogHelper::realTimeLog() {
    return state().realTime.load();
}

void LogHelper::setRealTimeSink(RealTimeSink sink) {
    // An empty function is stored as a null pointer, which writeRecord skips, so passing one
    // switches the real-time copy off without touching the flag.
    auto shared = sink ? std::make_shared<const RealTimeSink>(std::move(sink)) : nullptr;
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(shared);
}

void LogHelper::flushLog() {
    state().fileLogger.flushLog();
}

void LogHelper::stopLog() {
    state().fileLogger.stopLogTimer();
}

// --- files -------------------------------------------------------------------------------------

void LogHelper::appendCrptyToFile(const std::string& line) {
    state().fileLogger.appendCrptyLine(line);
}

void LogHelper::appendToFile(const std::string& text) {
    state().fileLogger.appendToFile(text);
}

int32_t LogHelper::getFileSize() {
    return state().fileLogger.getFileSize();
}

std::string LogHelper::getFileDirectory() {
    return state().fileLogger.logFolder();
}

void LogHelper::debugAlert(bool, const std::string&) {}

RollingFileLogger& LogHelper::fileLogger() {
    return state().fileLogger;
}

const std::shared_ptr<DispatchQueue>& LogHelper::logQueue() {
    return state().logQueue;
}

const std::shared_ptr<DispatchQueue>& LogHelper::uplogQueue() {
    return state().uplogQueue;
}

// --- engine log hooks --------------------------------------------------------------------------

namespace {
// Off at the start, so PrintLog discards everything until EnableZuCoreLog is called with a nonzero
// value.
std::atomic<int32_t> gEngineLogSwitch{0};
// Only the pointer is kept, with no ownership: the callback object must stay alive until it is
// replaced and no PrintLog call is still using it.
std::atomic<ILogCallback*> gEngineLogCallback{nullptr};
}  // namespace

int32_t EnableZuCoreLog(int32_t enable) {
    const int32_t value = enable != 0 ? 1 : 0;
    gEngineLogSwitch.store(value);
    return value;
}

void InitZuCoreLogCallback(ILogCallback* callback) {
    // Runs before the store, so this line goes to the previous callback, or to standard output if
    // there was none, and only when the switch is on.
    PrintLog("InitZuCoreLogCallback");
    gEngineLogCallback.store(callback);
}

int PrintLog(const char* format, ...) {
    if (gEngineLogSwitch.load() == 0 || format == nullptr) {
        return 0;
    }
    ILogCallback* callback = gEngineLogCallback.load();
    va_list args;
    va_start(args, format);
    // Without a callback the text goes to standard output, uncut and with any leading line break
    // kept.
    if (callback == nullptr) {
        const int printed = std::vprintf(format, args);
        va_end(args);
        return printed;
    }
    char buffer[2048];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        return 0;
    }
    // vsnprintf returns the full length even when it cuts the text: for 3000 characters n is 3000,
    // but the buffer holds 2047 and the terminator.
    int length = std::min<int>(n, static_cast<int>(sizeof buffer) - 1);
    const char* text = buffer;
    // Drops one leading line break, so "\nready" reaches the callback as "ready" with length 5,
    // which is also the return value.
    if (length > 0 && text[0] == '\n') {
        ++text;
        --length;
    }
    callback->onLog(text, length);
    return length;
}

}  // namespace quenda
