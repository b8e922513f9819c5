#include "runtime/http/HttpResponseFileParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "runtime/base/ExceptionHelper.h"
#include "platform/foundation/Thread.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

std::string randomSuffix() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(12, '0');
    uint64_t bits = engine();
    for (char& c : out) {
        c = kDigits[bits & 0xf];
        bits >>= 4;
    }
    return out;
}

}  // namespace

class HttpResponseFileParser::FileStream : public HttpOutputStream {
  public:
    explicit FileStream(std::string target) : target_(std::move(target)) {}
    ~FileStream() override { discard(); }

    void open() override {
        std::lock_guard lock(mutex_);
        if (opened_) {
            return;
        }
        opened_ = true;
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            failLocked(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "target is not a regular file");
            return;
        }
        const fs::path target(target_);
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        int err = EEXIST;
        for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
            const fs::path temp =
                folder / ("." + target.filename().string() + "." + randomSuffix() + ".part");
            // A downloaded file (a picture, a voice clip, a received file) is the user's alone.
            fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                tempPath_ = temp.string();
                return;
            }
            err = errno;
        }
        failLocked(err, "cannot create the temporary file");
    }

    bool hasSpaceAvailable() const override {
        std::lock_guard lock(mutex_);
        return !error_;
    }

    ssize_t write(const uint8_t* data, size_t length) override {
        std::lock_guard lock(mutex_);
        if (error_ || fd_ < 0) {
            return -1;
        }
        ssize_t n;
        do {
            n = ::write(fd_, data, length);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            failLocked(errno, "write failed");
        } else if (n == 0 && length > 0) {
            failLocked(EIO, "write made no progress");
            n = -1;
        } else {
            startWritebackLocked(static_cast<uint64_t>(n));
            requestDataSyncLocked(static_cast<uint64_t>(n));
        }
        return n;
    }

    ErrorPtr streamError() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }

    void close() override {
        std::lock_guard lock(mutex_);
        closeLocked();
    }

    // Syncs the temporary file and renames it over the target; null on success.
    ErrorPtr commit() {
        std::lock_guard lock(mutex_);
        if (error_) {
            return error_;
        }
        if (tempPath_.empty()) {
            failLocked(EBADF, "the body stream was never opened");
            return error_;
        }
        // A failure the syncs behind the transfer saw is not seen again by this one.
        if (const int syncError = stopDataSyncLocked()) {
            failLocked(syncError, "fsync failed");
        }
        if (!error_ && fd_ >= 0 && ::fsync(fd_) != 0) {
            failLocked(errno, "fsync failed");
        }
        closeLocked();
        if (!error_ && ::rename(tempPath_.c_str(), target_.c_str()) != 0) {
            failLocked(errno, "rename failed");
        }
        if (error_) {
            removeTempLocked();
            return error_;
        }
        tempPath_.clear();
        syncFolder();
        return nullptr;
    }

    void discard() {
        std::lock_guard lock(mutex_);
        closeLocked();
        removeTempLocked();
    }

  private:
    // What has arrived goes to the disk while the rest arrives, a window at a time, so that
    // the sync of the commit waits only for the last window (it still syncs everything).
    void startWritebackLocked(uint64_t written) {
        pendingWriteback_ += written;
        if (pendingWriteback_ < kWritebackWindow) {
            return;
        }
        // Only a hint to the kernel: a failure changes nothing, the commit's sync decides.
        ::sync_file_range(fd_, static_cast<off64_t>(writebackStart_),
                          static_cast<off64_t>(pendingWriteback_), SYNC_FILE_RANGE_WRITE);
        writebackStart_ += pendingWriteback_;
        pendingWriteback_ = 0;
    }

    static constexpr uint64_t kWritebackWindow = 8ULL << 20;

    // Handing pages to the disk is not enough: the disk may hold them in its own cache, and
    // emptying that cache for a whole large body is what the commit's sync would wait for.
    // So every window of a large body is synced while the rest arrives, by a thread of the
    // stream's own (started with the first window, so a small body never starts one); the
    // commit's sync then waits for the last window only. The receiving thread never waits.
    void requestDataSyncLocked(uint64_t written) {
        sinceDataSync_ += written;
        if (sinceDataSync_ < kDataSyncWindow || dataSyncUnavailable_) {
            return;
        }
        sinceDataSync_ = 0;
        {
            std::lock_guard lock(syncMutex_);
            syncWanted_ = true;
        }
        if (syncThread_.joinable()) {
            syncWake_.notify_one();
            return;
        }
        try {
            syncThread_ = startThread([this, fd = fd_] { runDataSyncs(fd); });
        } catch (const std::system_error&) {
            // No thread to spare: the commit's sync alone makes the body durable, as for a
            // small one.
            dataSyncUnavailable_ = true;
        }
    }

    // The stream's sync thread: one data sync per request, requests that come while one runs
    // making one more. The descriptor stays open until this thread has been joined.
    void runDataSyncs(int fd) {
        std::unique_lock lock(syncMutex_);
        for (;;) {
            syncWake_.wait(lock, [this] { return syncWanted_ || syncStop_; });
            if (syncStop_) {
                return;
            }
            syncWanted_ = false;
            lock.unlock();
            int rc;
            do {
                rc = ::fdatasync(fd);
            } while (rc != 0 && errno == EINTR);
            const int failure = rc != 0 ? errno : 0;
            lock.lock();
            if (failure != 0 && syncError_ == 0) {
                syncError_ = failure;
            }
        }
    }

    // Ends the sync thread (after the sync it is running, if any) and answers the first
    // failure it met, 0 for none.
    int stopDataSyncLocked() {
        if (syncThread_.joinable()) {
            {
                std::lock_guard lock(syncMutex_);
                syncStop_ = true;
            }
            syncWake_.notify_one();
            syncThread_.join();
        }
        std::lock_guard lock(syncMutex_);
        return syncError_;
    }

    static constexpr uint64_t kDataSyncWindow = 32ULL << 20;

    void failLocked(int code, const char* what) {
        if (!error_) {
            error_ =
                makeError(kStreamErrorDomain, code, std::string(what) + ": " + std::strerror(code));
        }
    }
    void closeLocked() {
        stopDataSyncLocked();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    void removeTempLocked() {
        if (!tempPath_.empty()) {
            ::unlink(tempPath_.c_str());
            tempPath_.clear();
        }
    }
    // Makes the rename itself durable.
    void syncFolder() const {
        const fs::path target(target_);
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }

    mutable std::mutex mutex_;
    const std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    bool opened_ = false;
    uint64_t writebackStart_ = 0;    // the file's bytes before this were handed to the disk
    uint64_t pendingWriteback_ = 0;  // written since
    uint64_t sinceDataSync_ = 0;     // written since the last sync was asked for
    bool dataSyncUnavailable_ = false;
    ErrorPtr error_;
    // The sync thread and what it shares with the stream; syncMutex_ is never held while
    // waiting for mutex_.
    std::thread syncThread_;
    std::mutex syncMutex_;
    std::condition_variable syncWake_;
    bool syncWanted_ = false;
    bool syncStop_ = false;
    int syncError_ = 0;
};

HttpResponseFileParser::HttpResponseFileParser(std::string filePath)
    : filePath_(std::move(filePath)), stream_(std::make_shared<FileStream>(filePath_)) {}

HttpResponseFileParser::~HttpResponseFileParser() {
    stream_->discard();
}

std::shared_ptr<HttpOutputStream> HttpResponseFileParser::outputStream() {
    return stream_;
}

std::any HttpResponseFileParser::parseHttpResponse(const URLResponsePtr& response,
                                                   const ErrorPtr& error) {
    if (error || !response || (response->isHTTP() && response->statusCode() != 200)) {
        stream_->discard();
        return {};
    }
    if (ErrorPtr failure = stream_->commit()) {
        throw ExceptionHelper::exceptionWithError(failure,
                                                  std::string("NetworkOperationException"));
    }
    return filePath_;
}

}  // namespace quenda
