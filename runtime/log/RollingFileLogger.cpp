/*
 * Collects log lines as scrambled, length-prefixed records in a memory cache and writes them in
 * batches to a per-user folder of rolling files. A line is framed by frameRecord, joins the cache
 * through appendRecords, and doTimeoutFlush hands the cache to flushLog once the interval has
 * passed and a user is known. A failed batch returns to the front of the cache, and the cache
 * itself is bounded by dropping its oldest records. Settings, cache and file work each have a
 * mutex, and the cache mutex is released before the file or the settings are touched.
 * writeCacheForCrash takes a shorter way that avoids folder lookup and rolling.
 */
#include "runtime/log/RollingFileLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "runtime/base/ByteAndInt.h"
#include "runtime/files/FileHelper.h"
#include "runtime/crypto/RC4Cipher.h"
#include "runtime/base/Utf16Text.h"

namespace fs = std::filesystem;

namespace quenda {

namespace {

constexpr const char* kLogRoot = "KorvaMacZu/Share/App/Log";
constexpr const char* kZipFolder = "KorvaMacZu/Share/App/zipLog";
// A written batch's buffer up to this size is kept for the next one.
constexpr size_t kMaxSpareBytes = 16 * 1024 * 1024;

double rollingWallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A relative XDG_DATA_HOME is ignored, so the result does not depend on the working directory.
// Without HOME the folder becomes /tmp/.local/share/Quenda.
std::string RollingFileLogger::defaultDocumentsDirectory() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/') {
        return (fs::path(dataHome) / "Quenda").string();
    }
    const char* home = std::getenv("HOME");
    return (fs::path(home != nullptr ? home : "/tmp") / ".local/share/Quenda").string();
}

// Makes each missing level in turn: "/a/b" tries "/", "/a", then "/a/b". Mode 0700 applies to the
// levels made here; folders that exist already keep their own mode.
bool RollingFileLogger::makePrivateFolder(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    fs::path partial;
    for (const fs::path& part : fs::path(path)) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    std::error_code ec;
    // EEXIST is also what mkdir answers for a plain file, so the full path is checked to be a
    // folder before success is reported.
    return fs::is_directory(path, ec);
}

RollingFileLogger::RollingFileLogger() : RollingFileLogger(defaultDocumentsDirectory()) {}

RollingFileLogger::RollingFileLogger(std::string documentsDirectory)
    : documentsDirectory_(std::move(documentsDirectory)),
      scrambleKey_(
          std::make_shared<const std::u16string>(Utf16Text::fromUtf8(kDefaultScrambleKey))),
      logDate_(rollingWallClock()) {}

RollingFileLogger::~RollingFileLogger() = default;

// --- settings and state ----------------------------------------------------------------------

std::shared_ptr<const std::u16string> RollingFileLogger::sharedKey() const {
    std::lock_guard lock(stateMutex_);
    return scrambleKey_;
}

std::u16string RollingFileLogger::scrambleKey() const {
    return *sharedKey();
}

// Checks the whole key before changing anything, so a refused key leaves the old one in use. Units
// must be below 0x80 because frameRecord XORs ASCII lines byte by byte and needs results that are
// still one UTF-8 byte: 0x41 ^ 0x7F is 0x3E, while a unit such as 0xE9 would push the result past
// 0x7F.
bool RollingFileLogger::setScrambleKey(const std::string& key) {
    std::u16string units = Utf16Text::fromUtf8(key);
    for (char16_t u : units) {
        if (u >= 0x80) {
            return false;
        }
    }
    auto shared = std::make_shared<const std::u16string>(std::move(units));
    std::lock_guard lock(stateMutex_);
    // The key is replaced, not edited: a thread that is framing a record holds its own shared
    // pointer and finishes with the key it started with.
    scrambleKey_ = std::move(shared);
    return true;
}

std::string RollingFileLogger::ziplogFolder() const {
    return (fs::path(documentsDirectory()) / kZipFolder).string();
}

std::string RollingFileLogger::documentsDirectory() const {
    std::lock_guard lock(stateMutex_);
    return documentsDirectory_;
}

void RollingFileLogger::setDocumentsDirectory(std::string directory) {
    std::lock_guard lock(stateMutex_);
    documentsDirectory_ = std::move(directory);
}

std::string RollingFileLogger::lastFolder() const {
    std::lock_guard lock(stateMutex_);
    return lastFolder_;
}

void RollingFileLogger::setLastFolder(std::string folder) {
    std::lock_guard lock(stateMutex_);
    lastFolder_ = std::move(folder);
}

std::vector<uint8_t> RollingFileLogger::logCacheData() const {
    std::lock_guard lock(cacheMutex_);
    return cache_;
}

double RollingFileLogger::logDate() const {
    std::lock_guard lock(stateMutex_);
    return logDate_;
}

void RollingFileLogger::setLogDate(double date) {
    std::lock_guard lock(stateMutex_);
    logDate_ = date;
}

void RollingFileLogger::setUserIdProvider(std::function<int64_t()> provider) {
    // An empty function is stored as a null pointer, which currentUserId reads as "no provider"
    // and answers with 0.
    auto shared =
        provider ? std::make_shared<const std::function<int64_t()>>(std::move(provider)) : nullptr;
    std::lock_guard lock(stateMutex_);
    userIdProvider_ = std::move(shared);
}

int64_t RollingFileLogger::currentUserId() const {
    std::shared_ptr<const std::function<int64_t()>> provider;
    {
        std::lock_guard lock(stateMutex_);
        provider = userIdProvider_;
    }
    // Called after the lock is released, so the provider may itself use methods that take
    // stateMutex_. The copied pointer keeps it alive if another thread replaces it meanwhile.
    return provider ? (*provider)() : 0;
}

void RollingFileLogger::setClock(std::function<double()> clock) {
    auto shared =
        clock ? std::make_shared<const std::function<double()>>(std::move(clock)) : nullptr;
    std::lock_guard lock(stateMutex_);
    clock_ = std::move(shared);
}

double RollingFileLogger::now() const {
    std::shared_ptr<const std::function<double()>> clock;
    {
        std::lock_guard lock(stateMutex_);
        clock = clock_;
    }
    // As with the user id, the clock runs outside stateMutex_. doTimeoutFlush relies on this
    // method taking that lock itself and so calls it before locking.
    return clock ? (*clock)() : rollingWallClock();
}

// --- folders and files -----------------------------------------------------------------------

std::string RollingFileLogger::folderForUser(int64_t userId) {
    std::lock_guard lock(stateMutex_);
    // Id 0 means no known user: the folder of the last user stays in use. Only when no folder was
    // set before does 0 get a folder of its own, ending in "/0".
    if (userId == 0 && !lastFolder_.empty()) {
        return lastFolder_;
    }
    // Reads documentsDirectory_ directly, because documentsDirectory() would lock stateMutex_ a
    // second time and std::mutex is not recursive.
    lastFolder_ = (fs::path(documentsDirectory_) / kLogRoot / std::to_string(userId)).string();
    if (userId > 0) {
        const std::string file = fileInFolder(lastFolder_, 0);
        const char* known = crashFile_.load();
        if (known == nullptr || file != known) {
            auto copy = std::make_unique<char[]>(file.size() + 1);
            std::memcpy(copy.get(), file.c_str(), file.size() + 1);
            crashFile_.store(copy.get());
            // Earlier copies are kept rather than freed: writeCacheForCrash reads the raw pointer
            // without a lock and may still hold an older one. A new copy is made only when the
            // path differs from the current one.
            crashFiles_.push_back(std::move(copy));
        }
    }
    return lastFolder_;
}

std::string RollingFileLogger::logFolder() {
    // Looking up the folder is not a pure read: it updates lastFolder_ and, for a positive id, the
    // crash path. Everything that resolves a log file through here has that effect.
    return folderForUser(currentUserId());
}

std::string RollingFileLogger::fileInFolder(const std::string& folder, int32_t index) {
    // The current file has no number; a higher index is an older file, so index 2 gives
    // "logtrace2.log".
    if (index <= 0) {
        return (fs::path(folder) / "logtrace.log").string();
    }
    return (fs::path(folder) / ("logtrace" + std::to_string(index) + ".log")).string();
}

std::string RollingFileLogger::defaultLogFile() {
    return fileInFolder(logFolder(), 0);
}

std::string RollingFileLogger::getLogFileAtIndex(int32_t index) {
    return fileInFolder(logFolder(), index);
}

int64_t RollingFileLogger::getFileOffSetInHandle(int) {
    const int fd = ::open(defaultLogFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    closeFile(fd);
    return offset < 0 ? 0 : static_cast<int64_t>(offset);
}

void RollingFileLogger::closeFile(int fileHandle) {
    if (fileHandle >= 0) {
        ::close(fileHandle);
    }
}

int32_t RollingFileLogger::getFileSize() {
    std::error_code ec;
    const auto size = fs::file_size(defaultLogFile(), ec);
    return ec ? 0 : static_cast<int32_t>(size);
}

// --- records ---------------------------------------------------------------------------------

void RollingFileLogger::frameRecord(std::vector<uint8_t>& out, std::string_view line,
                                    const std::u16string& key) {
    // Records are added behind what the buffer already holds, so a caller can frame several lines
    // into one buffer. A record is a 4-byte length and then that many bytes: "abc" adds 7 bytes.
    // An empty line adds nothing.
    const size_t start = out.size();
    uint8_t high = 0;
    for (const char c : line) {
        // ORs all bytes together, so one pass tells whether any byte has its top bit set, which
        // means the line is not pure ASCII.
        high |= static_cast<uint8_t>(c);
    }
    if (high < 0x80) {
        // One byte per unit: scramble straight into the record (key units are below 0x80, so
        // the result is still one byte per unit).
        const size_t n = std::min(line.size(), kMaxRecordUnits);
        if (n == 0) {
            return;
        }
        out.resize(start + 4 + n);
        ByteAndInt::startInt(static_cast<int32_t>(n), out.data() + start);
        uint8_t* bytes = out.data() + start + 4;
        std::memcpy(bytes, line.data(), n);
        const size_t k = key.size();
        // An empty key leaves the line as it is. Returning here also matters for the code below,
        // where a zero k would mean a modulo by zero or a loop that never advances.
        if (k == 0) {
            return;
        }
        uint8_t key8[256];
        if (k > sizeof key8) {
            for (size_t i = 0; i < n; ++i) {
                bytes[i] ^= static_cast<uint8_t>(key[i % k]);
            }
            return;
        }
        for (size_t j = 0; j < k; ++j) {
            key8[j] = static_cast<uint8_t>(key[j]);
        }
        // Key-length blocks, so the inner loop has no wrap-around to test.
        for (size_t base = 0; base < n; base += k) {
            // The last block may be short: with n = 10 and k = 4 the blocks start at 0, 4 and 8
            // and cover 4, 4 and 2 bytes.
            const size_t m = std::min(k, n - base);
            for (size_t j = 0; j < m; ++j) {
                bytes[base + j] ^= key8[j];
            }
        }
        return;
    }
    // Outside ASCII the limit and the key apply to UTF-16 units, not bytes, so the text is
    // converted, cut, scrambled and turned back into UTF-8.
    std::u16string units = Utf16Text::fromUtf8(line);
    if (units.size() > kMaxRecordUnits) {
        units.resize(kMaxRecordUnits);
        // A cut through a surrogate pair would leave half a character that no UTF-8
        // encoder accepts; drop that half rather than the whole record.
        if (units.back() >= 0xD800 && units.back() <= 0xDBFF) {
            units.pop_back();
        }
    }
    const std::string bytes =
        Utf16Text::toUtf8(RC4Cipher::enctyptOrDectyptOrign(std::move(units), key));
    if (bytes.empty()) {
        return;
    }
    out.resize(start + 4);
    // The length counts the UTF-8 bytes after scrambling, which can differ from both the unit
    // count and the length of the input line.
    ByteAndInt::startInt(static_cast<int32_t>(bytes.size()), out.data() + start);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void RollingFileLogger::appendCrptyLine(std::string_view line) {
    // One buffer per thread keeps its capacity between lines, and the scrambling is done before
    // cacheMutex_ is taken, so threads do not wait for each other's framing.
    thread_local std::vector<uint8_t> record;
    record.clear();
    frameRecord(record, line, *sharedKey());
    if (!record.empty()) {
        appendRecords(record.data(), record.size());
    }
}

// The bytes must be whole framed records, since trimPendingLocked walks the cache by their length
// fields.
void RollingFileLogger::appendRecords(const uint8_t* records, size_t size) {
    if (size == 0) {
        return;
    }
    {
        std::lock_guard lock(cacheMutex_);
        cache_.insert(cache_.end(), records, records + size);
        trimPendingLocked();
    }
    doTimeoutFlush();
}

void RollingFileLogger::appendLogCache(const uint8_t* data, size_t dataLen,
                                       const uint8_t prefix[4]) {
    {
        std::lock_guard lock(cacheMutex_);
        // Prefix and data go in under one lock so that no other thread's record lands between
        // them. The prefix must hold dataLen in the form ByteAndInt reads, or trimming would lose
        // its place.
        cache_.insert(cache_.end(), prefix, prefix + 4);
        cache_.insert(cache_.end(), data, data + dataLen);
        trimPendingLocked();
    }
    doTimeoutFlush();
}

// Call with cacheMutex_ held. It relies on the cache starting at a record boundary.
void RollingFileLogger::trimPendingLocked() {
    const size_t bound = maxPending_.load();
    if (cache_.size() <= bound) {
        return;
    }
    // Drop whole records from the front (the oldest), down to three quarters of the bound so
    // that a log running at the bound does not move the whole cache for every record.
    const size_t target = bound - bound / 4;
    size_t offset = 0;
    // With a bound of 1000 the target is 750: eleven records of 100 bytes make 1100, and four are
    // dropped, leaving 700. The second test makes sure a full length field is there to read.
    while (cache_.size() - offset > target && cache_.size() - offset >= 4) {
        const auto n = static_cast<uint32_t>(ByteAndInt::bytesToInt(cache_.data() + offset));
        // The clamp keeps the offset inside the cache even when a length field claims more bytes
        // than are left.
        offset = std::min(cache_.size(), offset + 4 + n);
    }
    cache_.erase(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void RollingFileLogger::doTimeoutFlush() {
    const double current = now();
    bool due = false;
    {
        std::lock_guard lock(stateMutex_);
        if (current - logDate_ > maxInterval_.load()) {
            // The date moves on under the same lock as the test, so of several threads arriving
            // together only one flushes. It moves even when no user is known; the records then
            // wait in the cache for a later flush.
            logDate_ = current;
            due = true;
        }
    }
    if (due && currentUserId() > 0) {
        flushLog();
    }
}

void RollingFileLogger::flushLog() {
    std::vector<uint8_t> batch;
    {
        std::lock_guard lock(cacheMutex_);
        if (cache_.empty()) {
            return;
        }
        // The cache continues in the buffer of the last batch, which keeps its capacity.
        batch.swap(cache_);
        // After the first swap the cache is empty, so this gives it the spare buffer and leaves
        // spare_ without one until a written batch returns its own. The file is then written
        // without cacheMutex_, and other threads can go on logging.
        cache_.swap(spare_);
        cache_.clear();
    }
    if (appendToFileWithData(batch)) {
        std::lock_guard lock(cacheMutex_);
        // Another flush may have returned a buffer meanwhile, so the larger one is kept. The upper
        // limit stops one huge batch from holding its memory for good.
        if (batch.capacity() > spare_.capacity() && batch.capacity() <= kMaxSpareBytes) {
            batch.clear();
            spare_.swap(batch);
        }
        return;
    }
    // Keep the batch for the next flush, in front of what was logged meanwhile.
    std::lock_guard lock(cacheMutex_);
    // Older records go first so the order of the log is kept. The joined cache may exceed the
    // bound, hence the trim, which drops from the old end.
    batch.insert(batch.end(), cache_.begin(), cache_.end());
    cache_.swap(batch);
    trimPendingLocked();
}

// Uses the path prepared by folderForUser, so it does nothing until a folder for a positive user
// id has been resolved. It neither makes folders nor rolls files.
void RollingFileLogger::writeCacheForCrash() noexcept {
    const char* file = crashFile_.load();
    if (file == nullptr) {
        return;
    }
    // Never blocks on the mutex, since its holder may be the thread that stopped. After the first
    // try come up to 50 more, 2 ms apart, so it gives up after roughly 100 ms.
    bool locked = cacheMutex_.try_lock();
    for (int attempt = 0; !locked && attempt < 50; ++attempt) {
        timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
        locked = cacheMutex_.try_lock();
    }
    if (!locked) {
        return;
    }
    if (!cache_.empty()) {
        const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const uint8_t* bytes = cache_.data();
            size_t left = cache_.size();
            while (left > 0) {
                const ssize_t n = ::write(fd, bytes, left);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                // write may accept only part of the bytes; the loop goes on from where it stopped.
                bytes += n;
                left -= static_cast<size_t>(n);
            }
            ::close(fd);
            cache_.clear();
        }
    }
    cacheMutex_.unlock();
}

// --- writing ---------------------------------------------------------------------------------

bool RollingFileLogger::prepareLogFileToWrite() {
    std::lock_guard lock(writerMutex_);
    return prepareLocked(logFolder());
}

// Call with writerMutex_ held. On success the current file exists, which writeBytes needs because
// it opens without O_CREAT.
bool RollingFileLogger::prepareLocked(const std::string& folder) {
    if (!makePrivateFolder(folder)) {
        return false;
    }
    std::error_code ec;
    const std::string current = fileInFolder(folder, 0);
    if (fs::exists(current, ec)) {
        const auto size = fs::file_size(current, ec);
        if (ec) {
            return false;
        }
        // The size is tested before a batch is written, not after, so a file can pass the limit by
        // up to one batch before the next call rolls it.
        if (static_cast<int64_t>(size) >= maxSize_.load()) {
            rollLocked(folder);
        }
    }
    // Asked again because rolling has just moved or removed the current file. If rolling stopped
    // early, the file is still there and is simply continued.
    if (!fs::exists(current, ec)) {
        const int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
    }
    return true;
}

void RollingFileLogger::rollFiles() {
    std::lock_guard lock(writerMutex_);
    rollLocked(logFolder());
}

// Goes from the oldest file to the newest so each rename finds its target free. With a count of 3,
// logtrace2.log is removed, logtrace1.log becomes logtrace2.log, and logtrace.log becomes
// logtrace1.log.
void RollingFileLogger::rollLocked(const std::string& folder) {
    for (int32_t step = 0; step < maxCount_.load(); ++step) {
        const int32_t index = maxCount_.load() - 1 - step;
        const std::string path = fileInFolder(folder, index);
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            continue;
        }
        if (step == 0) {
            fs::remove(path, ec);
        } else {
            fs::rename(path, fileInFolder(folder, index + 1), ec);
        }
        if (ec) {
            // Stops at the first failure: going on would rename a newer file over the one that
            // could not be moved.
            return;
        }
    }
}

bool RollingFileLogger::appendToFileWithData(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(writerMutex_);
    // The folder is resolved once, so preparing and writing use the same one even if the user
    // changes. The user id provider runs here with writerMutex_ held and must not write or roll
    // the log itself.
    const std::string folder = logFolder();
    if (!prepareLocked(folder)) {
        return false;
    }
    return writeBytes(fileInFolder(folder, 0), bytes);
}

bool RollingFileLogger::writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    // The length to cut back to if the write fails: a 1000-byte file that took 300 bytes of a
    // batch returns to 1000. With -1 the length is unknown and nothing is cut.
    const off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    bool ok = FileHelper::writeAll(fd, bytes.data(), bytes.size());
    if (!ok && before >= 0) {
        // The batch will be written again; do not leave part of it behind.
        if (::ftruncate(fd, before) != 0) {
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

// Writes the text as it is, bypassing framing, scrambling and the cache, so it can land ahead of
// lines logged earlier but not yet flushed.
bool RollingFileLogger::appendToFile(const std::string& text) {
    return appendToFileWithData(std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace quenda
