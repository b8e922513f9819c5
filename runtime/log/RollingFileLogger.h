#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

// The log on disk. Records are collected in memory and written in batches to the current file
// "logtrace.log" of the signed-in user's log folder; a full current file is rolled to
// "logtrace1.log", "logtrace2.log", ... (the higher the index, the older).
//
// File format: a sequence of records, each a 4-byte little-endian byte count N (never 0) and N
// bytes: the log line cut to its first 18432 UTF-16 units, scrambled unit by unit with the
// repeating key, encoded as UTF-8.
class RollingFileLogger {
  public:
    // The scramble key of the file format. Readers of existing logs depend on it; change it
    // only through setScrambleKey, and only together with the readers.
    static constexpr const char* kDefaultScrambleKey = "wolfgrindtapeset";
    static constexpr size_t kMaxRecordUnits = 0x4800;
    static constexpr int32_t kDefaultMaxCount = 20;
    static constexpr int64_t kDefaultMaxSize = 0xA00000;
    static constexpr double kDefaultMaxInterval = 10.0;
    // Records waiting in memory (before sign-in, or after failed writes) are kept to this many
    // bytes; beyond it the oldest records are dropped.
    static constexpr size_t kDefaultMaxPendingBytes = 32 * 1024 * 1024;

    // Paths are under `documentsDirectory` (by default the application's data folder,
    // $XDG_DATA_HOME/Quenda or ~/.local/share/Quenda).
    RollingFileLogger();
    explicit RollingFileLogger(std::string documentsDirectory);
    ~RollingFileLogger();
    RollingFileLogger(const RollingFileLogger&) = delete;
    RollingFileLogger& operator=(const RollingFileLogger&) = delete;

    // The application's data folder, in place of the platform's documents folder.
    static std::string defaultDocumentsDirectory();
    // Creates the folder and any missing parents private to the user (0700); folders that
    // exist keep their mode. True when the folder exists afterwards. Log files are made 0600:
    // they tell what the user did.
    static bool makePrivateFolder(const std::string& path);

    // --- folders and files ---------------------------------------------------------------
    // The log folder of the signed-in user; with nobody signed in, the folder last used (so
    // records after sign-out stay with the last user), or the folder of user 0.
    std::string logFolder();
    std::string defaultLogFile();
    // Index 0 or below is the current file.
    std::string getLogFileAtIndex(int32_t index);
    int32_t getFileSize();
    static std::array<uint8_t, 4> checkHeader() { return {0, 1, 2, 3}; }
    // Opens the current file for reading and answers the new handle's offset (0); the argument
    // is not used. The handle is closed again at once: nothing else could ever close it.
    int64_t getFileOffSetInHandle(int ignoredHandle);
    // Closes a file handle (a descriptor); a negative one is ignored.
    static void closeFile(int fileHandle);

    // --- records -------------------------------------------------------------------------
    // Makes one record of a log line (cut, scrambled, prefixed) and adds it to the cache. An
    // empty line adds nothing.
    void appendCrptyLine(std::string_view line);
    // Appends the record of a line (cut, scrambled with `key`, prefixed) to `out`; an empty
    // line appends nothing. For callers that gather many records before appendRecords.
    static void frameRecord(std::vector<uint8_t>& out, std::string_view line,
                            const std::u16string& key);
    // Adds records framed by frameRecord to the cache at once; then runs the timed flush
    // check once.
    void appendRecords(const uint8_t* records, size_t size);
    // Adds one record: first the 4-byte prefix, then the bytes; then runs the timed flush check.
    void appendLogCache(const uint8_t* data, size_t dataLen, const uint8_t prefix[4]);
    // Writes the cache to the file now, whoever is signed in. A batch that cannot be written
    // goes back in front of the cache (within the pending bound) for the next flush.
    void flushLog();
    void stopLogTimer() { flushLog(); }
    // For the crash handlers: appends the records waiting in memory to the current file of the
    // last user folder written or prepared, with async-signal-safe calls only (open, write,
    // close, nanosleep) and no allocation. The cache is taken only when its lock is free within
    // a few tries, so a thread that crashed holding it does not stop the handler; records still
    // on their way to the cache (asynchronous ones queued for the log queue) are not written.
    void writeCacheForCrash() noexcept;
    // Flushes when more than logMaxInterval seconds have passed since the last check and a user
    // is signed in.
    void doTimeoutFlush();

    // Writes bytes at the end of the current file after preparing it; false when nothing could
    // be written (a partly written batch is cut off again).
    bool appendToFileWithData(const std::vector<uint8_t>& bytes);
    // Writes the text's bytes unframed and unscrambled.
    bool appendToFile(const std::string& text);
    bool prepareLogFileToWrite();
    void rollFiles();

    // --- settings and state --------------------------------------------------------------
    int64_t outputFileMaxSize() const { return maxSize_.load(); }
    void setOutputFileMaxSize(int64_t size) { maxSize_.store(size); }
    int32_t outputFileMaxCount() const { return maxCount_.load(); }
    void setOutputFileMaxCount(int32_t count) { maxCount_.store(count); }
    double logMaxInterval() const { return maxInterval_.load(); }
    void setLogMaxInterval(double seconds) { maxInterval_.store(seconds); }
    size_t maxPendingBytes() const { return maxPending_.load(); }
    void setMaxPendingBytes(size_t bytes) { maxPending_.store(bytes); }
    // The scramble key; units must be below 0x80 so that scrambled text stays valid UTF-16.
    // Answers false (and keeps the old key) for any other key.
    std::u16string scrambleKey() const;
    bool setScrambleKey(const std::string& key);
    // The key without a copy; it stays valid while held, whatever setScrambleKey does.
    std::shared_ptr<const std::u16string> sharedKey() const;

    std::string ziplogFolder() const;
    std::string documentsDirectory() const;
    void setDocumentsDirectory(std::string directory);
    std::string lastFolder() const;
    void setLastFolder(std::string folder);
    std::vector<uint8_t> logCacheData() const;
    double logDate() const;
    void setLogDate(double date);

    // The signed-in user's id (0 = nobody); until the session layer installs its own, nobody.
    void setUserIdProvider(std::function<int64_t()> provider);
    int64_t currentUserId() const;
    // Seconds since 1970; the wall clock unless a test installs its own.
    void setClock(std::function<double()> clock);
    double now() const;

  private:
    std::string folderForUser(int64_t userId);
    static std::string fileInFolder(const std::string& folder, int32_t index);
    bool prepareLocked(const std::string& folder);
    void rollLocked(const std::string& folder);
    void trimPendingLocked();
    static bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

    std::atomic<int32_t> maxCount_{kDefaultMaxCount};
    std::atomic<int64_t> maxSize_{kDefaultMaxSize};
    std::atomic<double> maxInterval_{kDefaultMaxInterval};
    std::atomic<size_t> maxPending_{kDefaultMaxPendingBytes};

    // The record cache, and the buffer of the last written batch kept for reuse so the cache
    // does not grow again from empty after every flush.
    mutable std::mutex cacheMutex_;
    std::vector<uint8_t> cache_;
    std::vector<uint8_t> spare_;

    // File preparation, rolling and writing (recursive: the public steps call each other).
    std::recursive_mutex writerMutex_;

    // Paths, key, clock, user provider, flush date.
    mutable std::mutex stateMutex_;
    std::string documentsDirectory_;
    std::string lastFolder_;
    std::shared_ptr<const std::u16string> scrambleKey_;
    double logDate_ = 0;
    std::shared_ptr<const std::function<int64_t()>> userIdProvider_;
    std::shared_ptr<const std::function<double()>> clock_;

    // The current file of the last user folder, as a terminated string the crash handlers read
    // without a lock; every string it pointed to is kept while the logger lives.
    std::atomic<const char*> crashFile_{nullptr};
    std::vector<std::unique_ptr<char[]>> crashFiles_;  // guarded by stateMutex_
};

}  // namespace quenda
