/*
 * Creates and rewrites files and folders with owner-only modes, setting the mode again after
 * creation because the umask can reduce what `open` and `mkdir` ask for. Whole-file writes go to a
 * temporary name first and replace the target by rename.
 */
#include "platform/foundation/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

namespace quenda::PrivateFiles {

namespace fs = std::filesystem;

bool makeFolder(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    fs::path partial;
    for (const fs::path& part : fs::path(path)) {
        // For "a/b/c" this tries "a", "a/b" and "a/b/c" in turn.
        partial /= part;
        // The root needs no creating, and a trailing slash yields an empty last part.
        if (part.empty() || part == "/") {
            continue;
        }
        if (::mkdir(partial.c_str(), kFolderMode) == 0) {
            // The umask may have taken bits away; a new folder is exactly 0700.
            ::chmod(partial.c_str(), kFolderMode);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    std::error_code ec;
    // EEXIST also comes from a plain file of that name, so the result is checked here.
    return fs::is_directory(path, ec);
}

void restrict(const std::string& path) {
    struct stat info {};
    // `lstat` does not follow a symbolic link, so a link is seen as itself and fails the type test
    // below.
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) {
        return;
    }
    if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) {
        const mode_t mode = info.st_mode & 07777;
        // 0644 becomes 0600 and 0755 becomes 0700; the owner's bits stay.
        if ((mode & 077) != 0) {
            ::chmod(path.c_str(), mode & ~static_cast<mode_t>(077));
        }
    }
}

bool ensureFile(const std::string& path) {
    // O_EXCL separates a file made here from one that already existed, whose content is kept.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
        ::fchmod(fd, kFileMode);
        ::close(fd);
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    restrict(path);
    return true;
}

int createFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
            (info.st_mode & 07777) != kFileMode) {
            ::fchmod(fd, kFileMode);
        }
    }
    return fd;
}

bool writeFile(const std::string& path, std::string_view bytes) {
    std::random_device random;
    const std::string temporary = path + ".tmp-" + std::to_string(random());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) {
        return false;
    }
    ::fchmod(fd, kFileMode);
    bool written = true;
    for (size_t done = 0; done < bytes.size();) {
        // A write may take only part of the bytes; `done` marks where the next one resumes.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The content is synced before the rename, so the final name never refers to unsynced data.
    // `fsync` and `close` stand first in their conditions so that both run even after a failed
    // write.
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace quenda::PrivateFiles
