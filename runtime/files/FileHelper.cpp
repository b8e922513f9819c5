/*
 * Computes file digests, writes files, works out thumbnail sizes and reveals items in the file
 * manager, on top of POSIX calls. Every file digest goes through one reading loop, which drives a
 * set of three functions over a state owned by the caller; the MD5 and CRC-32 forms only supply
 * different functions and states. Revealing goes through a replaceable handler that is shared by
 * all threads behind a lock. Whole-file writing builds on the plain descriptor writer and puts the
 * result in place with a rename.
 */
#include "runtime/files/FileHelper.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "runtime/crypto/DataIMNET.h"
#include "runtime/base/HexCoding.h"
#include "runtime/log/LogHelper.h"
#include "runtime/crypto/Md5Stream.h"
#include "platform/foundation/Thread.h"

// Passed to the spawned file manager so that it inherits this process's environment, such as the
// display settings and PATH.
extern char** environ;

namespace quenda {

namespace {

// The md5 and crc32 functions below give both digests the plain signatures that
// FileHashComputationContext stores. The casts cannot check the type, so a state must be paired
// with its own functions, as the two context makers do.
int md5Init(void* state) {
    static_cast<Md5Stream*>(state)->reset();
    return 1;
}

int md5Update(void* state, const void* data, uint32_t length) {
    static_cast<Md5Stream*>(state)->update(data, length);
    return 1;
}

// `digest` must have room for the whole MD5; hashFile sizes it from the context's digestLength.
int md5Final(unsigned char* digest, void* state) {
    const auto bytes = static_cast<Md5Stream*>(state)->finish();
    std::memcpy(digest, bytes.data(), bytes.size());
    return 1;
}

int crc32Init(void* state) {
    return CC_CRC32_Init(static_cast<CC_CRC32_CTX*>(state));
}

int crc32Update(void* state, const void* data, uint32_t length) {
    return CC_CRC32_Update(static_cast<CC_CRC32_CTX*>(state), data, length);
}

int crc32Final(unsigned char* digest, void* state) {
    return CC_CRC32_Final(digest, static_cast<CC_CRC32_CTX*>(state));
}

// Closes the descriptor at scope end, also when the cancel callback throws.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        // A negative number means that open failed, so there is nothing to close.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, and by then the number could belong to another
    // open file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Writes two digits for each byte, so leading zeros stay: 0x0A becomes "0A", and a CRC-32 has
// eight digits whatever its value.
std::string upperHex(const unsigned char* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

// Answers nothing on failure, the empty text on cancellation and the digest otherwise.
// `cancelAction` is null for the plain form; a pointer to an empty function is allowed and only
// brings in the yields.
std::optional<std::string> hashFile(const std::string& path,
                                    const FileHashComputationContext& context,
                                    const FileHelper::CancelAction* cancelAction) {
    if (path.empty() || !context.initFunction || !context.updateFunction ||
        !context.finalFunction) {
        return std::nullopt;
    }
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, such as the file manager.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return std::nullopt;
    }
    context.initFunction(context.state);
    // One buffer for the whole file: large pieces keep the reads, the cancel tests and the
    // yields few (a 256 MiB file takes 256 of each, not 65,536).
    std::vector<unsigned char> buffer(FileHelper::kDigestReadSize);
    bool failed = false;
    for (;;) {
        // Asked before every read, also the one that finds the end of the file, so cancelling
        // after the last piece still gives the empty text. The final function is not run in that
        // case.
        if (cancelAction && *cancelAction && (*cancelAction)()) {
            return std::string();
        }
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            // A signal interrupted the read before it delivered data; trying again loses nothing,
            // and the cancel test runs first.
            if (errno == EINTR) {
                continue;
            }
            failed = true;
            break;
        }
        if (count == 0) {
            break;
        }
        // The count cannot exceed the buffer of 1 MiB, so it fits in 32 bits.
        context.updateFunction(context.state, buffer.data(), static_cast<uint32_t>(count));
        if (cancelAction) {
            std::this_thread::yield();
        }
    }
    std::vector<unsigned char> digest(context.digestLength);
    // Runs after a read error too, so the state is finished either way; the digest of the partial
    // content is then dropped.
    context.finalFunction(digest.data(), context.state);
    if (failed) {
        return std::nullopt;
    }
    return upperHex(digest.data(), digest.size());
}

// Opens the file manager on the folder that holds the item, without a shell; the child is
// reaped in the background so it never lingers as a zombie.
void openFileManager(const std::string& path) {
    // A bare file name has no parent path, and "." stands for the working directory instead.
    const auto parent = std::filesystem::path(path).parent_path();
    std::string folder = parent.empty() ? std::string(".") : parent.string();
    std::string program = "xdg-open";
    char* argv[] = {program.data(), folder.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, which is why `rc` and not errno goes to
    // strerror. The two strings only have to live until the call returns.
    const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        QUENDA_LOG(2, "Cannot start the file manager: %s", std::strerror(rc));
        return;
    }
    // waitpid blocks until the child ends, so it gets a thread of its own. The pid is captured by
    // value because this function returns first.
    startThread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::mutex& revealMutex() {
    static std::mutex mutex;
    return mutex;
}

// Starts out as openFileManager. Hold revealMutex() while using the reference.
FileHelper::RevealHandler& revealHandler() {
    static FileHelper::RevealHandler handler = openFileManager;
    return handler;
}

}  // namespace

FileHashComputationContext FileHashComputationContext::md5(Md5Stream& state) {
    return FileHashComputationContext{md5Init, md5Update, md5Final, Md5Stream::kDigestLength,
                                      &state};
}

// The digest length of 4 bytes is what gives eight hexadecimal digits. `state` is only pointed to
// and must outlive the context.
FileHashComputationContext FileHashComputationContext::crc32(CC_CRC32_CTX& state) {
    return FileHashComputationContext{crc32Init, crc32Update, crc32Final, 4, &state};
}

std::string FileHelper::md5(std::span<const uint8_t> data) {
    return DataIMNET::md5(data);
}

int64_t FileHelper::getFileSize(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        // For an empty path stat is not called and errno would be left over from something else,
        // so the error is set here. A missing file or folder is an ordinary answer and is not
        // logged.
        const int error = path.empty() ? ENOENT : errno;
        if (error != ENOENT && error != ENOTDIR) {
            LogHelper::logWithLevelAndFormat(3, "Failed to get the size of file: %s - %ld, %s",
                                             path.c_str(), static_cast<long>(error), "POSIX");
        }
        return -1;
    }
    return static_cast<int64_t>(info.st_size);
}

std::optional<std::string> FileHelper::md5HashOfFileAtPath(const std::string& path) {
    Md5Stream state;
    return hashOfFileAtPath(path, FileHashComputationContext::md5(state));
}

std::optional<std::string> FileHelper::md5HashOfFileAtPath(const std::string& path,
                                                           const CancelAction& cancelAction) {
    Md5Stream state;
    return hashOfFileAtPath(path, FileHashComputationContext::md5(state), cancelAction);
}

std::optional<std::string> FileHelper::crc32OfFileAtPath(const std::string& path,
                                                         const CancelAction& cancelAction) {
    CC_CRC32_CTX state = 0;
    return hashOfFileAtPath(path, FileHashComputationContext::crc32(state), cancelAction);
}

std::optional<std::string> FileHelper::hashOfFileAtPath(const std::string& path,
                                                        const FileHashComputationContext& context) {
    return hashFile(path, context, nullptr);
}

std::optional<std::string> FileHelper::hashOfFileAtPath(const std::string& path,
                                                        const FileHashComputationContext& context,
                                                        const CancelAction& cancelAction) {
    return hashFile(path, context, &cancelAction);
}

// Turns each pair of digits into a byte: "0a1b" gives 0x0A and 0x1B. A pair "1g" counts as 1 and
// "g1" as 0, and a last unpaired character is ignored.
std::string FileHelper::md5ToBmd5(std::string_view md5Hex) {
    std::vector<uint8_t> bytes;
    bytes.reserve(md5Hex.size() / 2);
    for (size_t i = 0; i < md5Hex.size() / 2; ++i) {
        // Like a base-16 number parse: the valid leading part of the pair counts, else 0.
        unsigned value = 0;
        for (size_t k = 0; k < 2; ++k) {
            const int digit = HexCoding::digitValue(md5Hex[2 * i + k]);
            if (digit < 0) {
                break;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return DataIMNET::base64Encoded(bytes);
}

// The longer side becomes 48 and the other follows the ratio, rounded down: 960 by 480 gives 48 by
// 24, and 100 by 400 gives 12 by 48. Smaller images are scaled up to the box. A width or height of
// 0 or less gives 0 by 0.
FileHelper::ThumbSize FileHelper::thumbSizeForImage(int32_t width, int32_t height) {
    constexpr int32_t kBox = 48;
    if (width <= 0 || height <= 0) {
        return {};
    }
    const float ratio = static_cast<float>(width) / static_cast<float>(height);
    ThumbSize size;
    if (ratio > 1) {
        size.width = kBox;
        size.height = static_cast<int32_t>(kBox / ratio);
    } else {
        size.width = static_cast<int32_t>(ratio * kBox);
        size.height = kBox;
    }
    // A very long, thin image would otherwise give a side of 0 and no thumbnail at all.
    size.width = std::max(size.width, 1);
    // For 1000 by 10 the ratio is 100 and 48 / 100 rounds down to 0, which becomes 1 here.
    size.height = std::max(size.height, 1);
    return size;
}

// When neither the item nor its folder exists, the handler still gets the original path. The
// error_code forms of exists keep an unreadable path from throwing.
void FileHelper::activeFileUrlOnFinder(const std::string& path) {
    std::error_code error;
    std::string target = path;
    const std::filesystem::path item(path);
    if (!std::filesystem::exists(item, error)) {
        const auto parent = item.parent_path();
        if (!parent.empty() && std::filesystem::exists(parent, error)) {
            target = parent.string();
        }
    }
    RevealHandler handler;
    {
        // The handler is copied under the lock and called outside it, so a slow one blocks nobody
        // and one that calls setRevealHandler does not deadlock.
        std::lock_guard lock(revealMutex());
        handler = revealHandler();
    }
    if (handler) {
        handler(target);
    }
}

// An empty handler brings back the default, so the stored one can always be called.
void FileHelper::setRevealHandler(RevealHandler handler) {
    std::lock_guard lock(revealMutex());
    revealHandler() = handler ? std::move(handler) : RevealHandler(openFileManager);
}

bool FileHelper::writeWhole(const std::string& path, const void* data, size_t size) {
    // The partial file lies in the same folder as the target, because rename replaces a file in
    // one step only within one file system.
    const std::string partial = path + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    // The flush comes before the rename, so the final name is not given to data that has yet to
    // reach the disk.
    const bool written = writeAll(fd, data, size) && ::fsync(fd) == 0;
    // The order matters: close comes first and so runs even after a failed write, and the rename
    // is reached only when writing, flushing and closing all succeeded.
    if (::close(fd) != 0 || !written || ::rename(partial.c_str(), path.c_str()) != 0) {
        ::unlink(partial.c_str());
        return false;
    }
    return true;
}

// Continues where the last write stopped: if 6 of 10 bytes were taken, the next call offers the
// remaining 4 from offset 6. A size of 0 succeeds without a write.
bool FileHelper::writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes no bytes counts as a failure, since repeating it could loop forever.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace quenda
