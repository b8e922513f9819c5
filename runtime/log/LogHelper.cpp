#include "runtime/log/LogHelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "runtime/base/ExceptionHelper.h"
#include "runtime/log/ProcessMsgPortCon.h"
#include "runtime/log/RollingFileLogger.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

namespace {

// The process-wide state of the log. Created at first use and never torn down, so records
// logged during process exit still find it.
struct LogState {
    std::atomic<int64_t> outputLevel{1};
    std::atomic<int64_t> savedLevel{1};
    std::atomic<int32_t> uploadFileCount{1};
    std::atomic<int32_t> realTime{0};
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
    std::map<uint64_t, DispatchTimerPtr> restores;
    uint64_t nextRestore = 0;

    // Asynchronous records wait here, packed one after another (see pushRecord), until the
    // consumer on "logQueue" swaps the buffer for its own emptied one: producers pay for one
    // short lock and a copy, and the two buffers keep their capacity.
    std::mutex pendingMutex;
    std::string pending;
    bool drainScheduled = false;
    // Touched only on "logQueue".
    std::string draining;
    bool drainRunning = false;
    std::string line;
    std::vector<uint8_t> records;
    const std::string pidText = std::to_string(pid);
};

// The header of a packed asynchronous record; the queue label and the message follow.
struct PackedRecord {
    int64_t level;
    uint32_t labelSize;
    uint32_t messageSize;
};

LogState& state() {
    static LogState* s = new LogState;
    return *s;
}

// Appends the printf-style text to `out`, formatting in place.
void appendFormatV(std::string& out, const char* format, va_list args) {
    if (format == nullptr) {
        return;
    }
    const size_t start = out.size();
    // Room for a typical text; a longer one is formatted again at its size.
    size_t room = std::clamp<size_t>(out.capacity() - start, 256, 4096);
    out.resize(start + room);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(out.data() + start, room + 1, format, copy);
    va_end(copy);
    if (n < 0) {
        out.resize(start);
        return;
    }
    if (static_cast<size_t>(n) > room) {
        out.resize(start + static_cast<size_t>(n));
        std::vsnprintf(out.data() + start, static_cast<size_t>(n) + 1, format, args);
        return;
    }
    out.resize(start + static_cast<size_t>(n));
}

// The message under construction on this thread; reused, so a record allocates nothing once
// the thread has logged a long one.
std::string& messageScratch() {
    thread_local std::string scratch;
    scratch.clear();
    return scratch;
}

// The tagged form "[tag]\r\n" is opened before the text and closed after it.
void openTag(std::string& out, std::string_view tag) {
    out.append("[").append(tag).append("]\r\n");
}

void openTag(std::string& out, const char* function, int line) {
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, line);
    out.append("[")
        .append(function != nullptr ? function : "")
        .append(":")
        .append(digits, static_cast<size_t>(end - digits))
        .append("]\r\n");
}

void closeTag(std::string& out) {
    out.append("\r\n");
}

// The message of a record in this thread's scratch: tagged "[tag]\r\ntext\r\n" unless the
// tag is empty.
std::string& taggedMessage(std::string_view tag, std::string_view text) {
    std::string& out = messageScratch();
    if (tag.empty()) {
        out.append(text);
        return out;
    }
    openTag(out, tag);
    out.append(text);
    closeTag(out);
    return out;
}

// The same for a printf-style text; a null tag counts as empty.
std::string& taggedMessageV(const char* tag, const char* format, va_list args) {
    std::string& out = messageScratch();
    const bool withTag = tag != nullptr && tag[0] != '\0';
    if (withTag) {
        openTag(out, tag);
    }
    appendFormatV(out, format, args);
    if (withTag) {
        closeTag(out);
    }
    return out;
}

// The message of a record tagged "function:line" (what QUENDA_LOG writes).
std::string& locatedMessageV(const char* function, int line, const char* format, va_list args) {
    std::string& out = messageScratch();
    openTag(out, function, line);
    appendFormatV(out, format, args);
    closeTag(out);
    return out;
}

// The queue label of an asynchronous record: the current operation queue's name, else the
// current dispatch queue's label. It belongs to the queue running this thread's work now.
std::string_view asyncQueueLabel() {
    if (const OperationQueue* op = OperationQueue::current()) {
        return op->name();
    }
    if (const DispatchQueue* queue = DispatchQueue::current()) {
        return queue->label();
    }
    return "unknown";
}

std::string_view syncQueueLabel() {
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
    s.erase(end);
    s.erase(0, begin);
}

double wallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// "yyyy-MM-dd HH:mm:ss.SSS" in local time, 23 characters into `out`. The part up to the
// seconds is kept per thread for the second it stands for; records come in bursts.
constexpr size_t kStampSize = 23;
void formatTime(double seconds, char* out) {
    const auto whole = static_cast<time_t>(seconds);
    int millis = static_cast<int>((seconds - static_cast<double>(whole)) * 1000.0);
    millis = std::clamp(millis, 0, 999);
    thread_local time_t cachedSecond = -1;
    thread_local char cachedPrefix[64];
    if (whole != cachedSecond) {
        std::tm tm{};
        localtime_r(&whole, &tm);
        std::snprintf(cachedPrefix, sizeof cachedPrefix, "%04d-%02d-%02d %02d:%02d:%02d",
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec);
        cachedSecond = whole;
    }
    std::memcpy(out, cachedPrefix, 19);
    out[19] = '.';
    out[20] = static_cast<char>('0' + millis / 100);
    out[21] = static_cast<char>('0' + millis / 10 % 10);
    out[22] = static_cast<char>('0' + millis % 10);
}

// Steps 3 to 5 of a record: level test, line (built in `line`), its scrambled record appended
// to `records`. False when the level drops it.
bool buildRecord(int64_t level, std::string_view queueLabel, double time, std::string_view message,
                 std::string& line, std::vector<uint8_t>& records, const std::u16string& key) {
    LogState& s = state();
    if (level < s.outputLevel.load(std::memory_order_relaxed)) {
        return false;
    }
    const char* name = LogHelper::stringForLevel(level);
    char stamp[kStampSize];
    formatTime(time, stamp);
    line.clear();
    line.append("[")
        .append(s.pidText)
        .append(":")
        .append(queueLabel)
        .append("][")
        .append(stamp, kStampSize)
        .append("][")
        .append(name != nullptr ? name : "(null)")
        .append("] ")
        .append(message)
        .append("\n");
    trimWhitespaceAndNewlines(line);
    RollingFileLogger::frameRecord(records, line, key);
    return true;
}

// Step 6: the copy to the real-time sink when the flag is 1.
void sendRealTime(const std::string& line, double time) {
    LogState& s = state();
    if (s.realTime.load(std::memory_order_relaxed) != 1) {
        return;
    }
    std::shared_ptr<const LogHelper::RealTimeSink> sink;
    {
        std::lock_guard lock(s.mutex);
        sink = s.sink;
    }
    if (sink && *sink) {
        (*sink)(line, static_cast<int32_t>(static_cast<int64_t>(time)));
    }
}

// A synchronous record, written on the calling thread.
void writeRecord(int64_t level, std::string_view queueLabel, double time,
                 std::string_view message) {
    LogState& s = state();
    if (level < s.outputLevel.load()) {
        return;
    }
    // The thread's buffers, unless a sink that logs brought us back here while they are in use.
    thread_local std::string threadLine;
    thread_local std::vector<uint8_t> threadRecords;
    thread_local int depth = 0;
    std::string nestedLine;
    std::vector<uint8_t> nestedRecords;
    std::string& line = depth == 0 ? threadLine : nestedLine;
    std::vector<uint8_t>& records = depth == 0 ? threadRecords : nestedRecords;
    records.clear();
    if (!buildRecord(level, queueLabel, time, message, line, records, *s.fileLogger.sharedKey())) {
        return;
    }
    s.fileLogger.appendRecords(records.data(), records.size());
    ++depth;
    sendRealTime(line, time);
    --depth;
}

std::string describeValue(const std::any& value);

std::string describeDictionary(const Dictionary& dict) {
    std::string out = "{\n";
    for (const auto& [key, value] : dict) {
        out.append("    ").append(key).append(" = ").append(describeValue(value)).append(";\n");
    }
    out.append("}");
    return out;
}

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

// On "logQueue": writes every waiting asynchronous record, in the order they were pushed, and
// hands their records to the file logger at once.
void drainPending() {
    LogState& s = state();
    {
        std::lock_guard lock(s.pendingMutex);
        s.draining.swap(s.pending);
        s.drainScheduled = false;
    }
    if (s.draining.empty()) {
        return;
    }
    s.drainRunning = true;
    // However the batch ends, its records are not taken again.
    struct Done {
        LogState& s;
        ~Done() {
            s.draining.clear();
            s.drainRunning = false;
        }
    } done{s};
    const std::shared_ptr<const std::u16string> key = s.fileLogger.sharedKey();
    s.records.clear();
    const char* p = s.draining.data();
    const char* end = p + s.draining.size();
    while (end - p >= static_cast<std::ptrdiff_t>(sizeof(PackedRecord))) {
        PackedRecord header;
        std::memcpy(&header, p, sizeof header);
        p += sizeof header;
        const std::string_view label(p, header.labelSize);
        p += header.labelSize;
        const std::string_view message(p, header.messageSize);
        p += header.messageSize;
        const double time = wallClock();
        if (buildRecord(header.level, label, time, message, s.line, s.records, *key)) {
            sendRealTime(s.line, time);
        }
    }
    s.fileLogger.appendRecords(s.records.data(), s.records.size());
    // A burst may have grown the buffers far beyond the usual; give that memory back.
    constexpr size_t kKeptCapacity = 8 * 1024 * 1024;
    if (s.draining.capacity() > kKeptCapacity) {
        s.draining = std::string();
    }
    if (s.records.capacity() > kKeptCapacity) {
        s.records = {};
    }
}

// Step 1 on the caller's thread (the queue label); the record joins the waiting ones and the
// rest happens on "logQueue": inline when the caller already runs on that very queue, else
// behind the earlier records.
void pushRecord(int64_t level, std::string_view message) {
    LogState& s = state();
    const std::string_view label = asyncQueueLabel().substr(0, UINT32_MAX);
    message = message.substr(0, UINT32_MAX);  // the file keeps far less of a line anyway
    const PackedRecord header{level, static_cast<uint32_t>(label.size()),
                              static_cast<uint32_t>(message.size())};
    const bool onLogQueue = s.logQueue->isCurrent();
    bool schedule = false;
    {
        std::lock_guard lock(s.pendingMutex);
        s.pending.append(reinterpret_cast<const char*>(&header), sizeof header)
            .append(label)
            .append(message);
        if (!s.drainScheduled && !(onLogQueue && !s.drainRunning)) {
            s.drainScheduled = true;
            schedule = true;
        }
    }
    if (onLogQueue && !s.drainRunning) {
        drainPending();
    } else if (schedule) {
        s.logQueue->async([] { drainPending(); });
    }
}

}  // namespace

// --- logging -----------------------------------------------------------------------------------

void LogHelper::logWithLevel(int64_t level, const std::string& message) {
    pushRecord(level, message);
}

void LogHelper::logWithLevel(int64_t level, const std::string& tag, const std::string& message) {
    pushRecord(level, taggedMessage(tag, message));
}

void LogHelper::logWithLevelAndFormat(int64_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string& text = taggedMessageV(nullptr, format, args);
    va_end(args);
    pushRecord(level, text);
}

void LogHelper::logWithLevelAndTag(int64_t level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string& text = taggedMessageV(tag, format, args);
    va_end(args);
    pushRecord(level, text);
}

void LogHelper::logAt(int64_t level, const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string& text = locatedMessageV(function, line, format, args);
    va_end(args);
    pushRecord(level, text);
}

void LogHelper::log(const std::string& message) {
    logWithLevel(0, message);
}

void LogHelper::synclogWithLevel(int64_t level, const std::string& message) {
    writeRecord(level, syncQueueLabel(), wallClock(), message);
}

void LogHelper::synclogWithLevel(int64_t level, const std::string& tag,
                                 const std::string& message) {
    writeRecord(level, syncQueueLabel(), wallClock(), taggedMessage(tag, message));
}

void LogHelper::synclogWithLevelAndTag(int64_t level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string& text = taggedMessageV(tag, format, args);
    va_end(args);
    writeRecord(level, syncQueueLabel(), wallClock(), text);
}

void LogHelper::synclogAt(int64_t level, const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string& text = locatedMessageV(function, line, format, args);
    va_end(args);
    writeRecord(level, syncQueueLabel(), wallClock(), text);
}

std::string LogHelper::exceptionChainText(const Exception& e, bool withStack) {
    std::string text;
    std::set<const Exception*> seen;  // a chain that loops back ends where it repeats
    ExceptionPtr inner;               // keeps the current inner exception alive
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
        inner = ExceptionHelper::innerException(*current);
        current = inner.get();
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
    std::string text = exceptionChainText(e, withStack);
    if (!text.empty()) {
        pushRecord(level, text);
    }
}

void LogHelper::logError(const Error& error) {
    logWithLevelAndFormat(3, "Error code %" PRId64 ": Domain: %s Description: %s", error.code,
                          error.domain.c_str(), error.description.c_str());
}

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
    std::snprintf(buf, sizeof buf, ":%d", line);
    return std::string(function != nullptr ? function : "") + buf;
}

// --- settings ----------------------------------------------------------------------------------

std::string LogHelper::consoleLogPath() {
    return (std::filesystem::path(state().fileLogger.documentsDirectory()) /
            "KorvaMacZu/Share/App/Log/zucoreconsole.log")
        .string();
}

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
            if (std::freopen(path.c_str(), "w", stdout) == nullptr) {
                std::fprintf(stderr, "cannot reopen standard output on %s\n", path.c_str());
            }
        });
    }
}

int64_t LogHelper::currentLogLevel() {
    return state().outputLevel.load();
}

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
    std::lock_guard lock(s.mutex);
    const uint64_t id = s.nextRestore++;
    s.restores[id] = DispatchTimer::after(s.logQueue, delay, [id] {
        LogState& st = state();
        setOutputLevel(st.savedLevel.load());
        logWithLevelAndFormat(1, "有效时间过后 loglevel : %" PRId64, currentLogLevel());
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

void LogHelper::setRealTimeLog(int32_t flag) {
    state().realTime.store(flag);
}

int32_t LogHelper::realTimeLog() {
    return state().realTime.load();
}

void LogHelper::setRealTimeSink(RealTimeSink sink) {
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
std::atomic<int32_t> gEngineLogSwitch{0};
std::atomic<ILogCallback*> gEngineLogCallback{nullptr};
}  // namespace

int32_t EnableZuCoreLog(int32_t enable) {
    const int32_t value = enable != 0 ? 1 : 0;
    gEngineLogSwitch.store(value);
    return value;
}

void InitZuCoreLogCallback(ILogCallback* callback) {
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
    int length = std::min<int>(n, static_cast<int>(sizeof buffer) - 1);
    const char* text = buffer;
    if (length > 0 && text[0] == '\n') {
        ++text;
        --length;
    }
    callback->onLog(text, length);
    return length;
}

}  // namespace quenda
