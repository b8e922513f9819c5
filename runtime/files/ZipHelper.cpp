/*
 * Packs files and folder trees into a gzip-compressed tar or a ZIP through libarchive. Both public
 * functions check their input, list the top-level names and hand them to pack, which opens the
 * archive, feeds each name to an ArchiveWriter and closes it. The writer walks folders
 * recursively, writing a header for each item and then, for regular files, the data. The first
 * failure stops the walk and is remembered until close, whose result decides whether the archive
 * is kept.
 */
#include "runtime/files/ZipHelper.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

namespace fs = std::filesystem;

struct ArchiveDeleter {
    // archive_write_free also closes an archive that is still open, so early returns need no
    // separate cleanup.
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

// Owns the open archive and writes disk items to it. Call add for each top-level item, then close
// once; after a failed add, close still has to run and reports false.
class ArchiveWriter {
  public:
    ArchiveWriter(ArchivePtr archive, const std::string& archivePath, bool oneFileSystem,
                  dev_t rootDevice)
        : archive_(std::move(archive)), oneFileSystem_(oneFileSystem), rootDevice_(rootDevice) {
        struct stat info {};
        // Works only because the archive file already exists by the time the writer is built:
        // openArchive has created it. stat follows links, so a linked archive path is identified
        // by the real file the walk would meet.
        if (::stat(archivePath.c_str(), &info) == 0) {
            archiveDevice_ = info.st_dev;
            archiveInode_ = info.st_ino;
            knowsArchive_ = true;
        }
    }

    // Adds the item and, for a folder, everything below it (in name order).
    bool add(const fs::path& diskPath, const std::string& name) {
        struct stat info {};
        // lstat looks at a link itself and not at its target, so links are packed as links and a
        // link to a parent folder cannot make the walk endless.
        if (::lstat(diskPath.c_str(), &info) != 0) {
            return fail(diskPath, "cannot read attributes");
        }
        if (knowsArchive_ && info.st_dev == archiveDevice_ && info.st_ino == archiveInode_) {
            return true;  // the archive being written inside the folder it packs
        }
        if (S_ISDIR(info.st_mode)) {
            // The folder is left out completely, without even a header, and true lets its siblings
            // go on. rootDevice_ matters only when oneFileSystem_ is set.
            if (oneFileSystem_ && info.st_dev != rootDevice_) {
                return true;
            }
            // The folder's own entry goes in before its children, so an extractor meets the parent
            // first. The trailing slash marks the name as a folder.
            if (!writeHeader(info, name + "/", nullptr)) {
                return fail(diskPath, archive_error_string(archive_.get()));
            }
            std::vector<std::string> children;
            if (!listFolder(diskPath, false, children)) {
                return fail(diskPath, "cannot list folder");
            }
            for (const auto& child : children) {
                // The disk path and the stored name grow in step: with base /data and name "a",
                // child "b.txt" is read from /data/a/b.txt and stored as "a/b.txt".
                if (!add(diskPath / child, name + "/" + child)) {
                    return false;
                }
            }
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            std::error_code error;
            const auto target = fs::read_symlink(diskPath, error);
            if (error) {
                return fail(diskPath, error.message().c_str());
            }
            if (!writeHeader(info, name, target.c_str())) {
                return fail(diskPath, archive_error_string(archive_.get()));
            }
            return true;
        }
        if (S_ISREG(info.st_mode)) {
            return addFile(diskPath, name, info);
        }
        return true;  // sockets, pipes and devices are not packed
    }

    // Finishes the archive; false when anything went wrong on the way.
    bool close() {
        // Closing writes the archive's final records and flushes what is buffered, so errors such
        // as a full disk may show up only here. An earlier failure keeps the answer false even if
        // this succeeds.
        const bool closed = archive_write_close(archive_.get()) == ARCHIVE_OK;
        if (!closed && !failed_) {
            fail(fs::path(), archive_error_string(archive_.get()));
        }
        return closed && !failed_;
    }

    // The visible (or all) names in the folder, sorted.
    static bool listFolder(const fs::path& folder, bool visibleOnly,
                           std::vector<std::string>& names) {
        std::error_code error;
        // The error_code forms of the constructor and increment keep the iterator from throwing.
        // An error ends the loop and gives false, although names may already hold part of the
        // listing.
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            auto name = it->path().filename().string();
            if (!visibleOnly || name.empty() || name.front() != '.') {
                names.push_back(std::move(name));
            }
        }
        // Directory order depends on the file system; sorting makes the order of entries
        // repeatable.
        std::sort(names.begin(), names.end());
        return !error;
    }

  private:
    bool writeHeader(const struct stat& info, const std::string& name, const char* linkTarget) {
        EntryPtr entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), info.st_mode & S_IFMT);
        archive_entry_set_perm(entry.get(), info.st_mode & 07777);
        archive_entry_set_uid(entry.get(), info.st_uid);
        archive_entry_set_gid(entry.get(), info.st_gid);
        archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
        // Only regular files are followed by data. A folder's st_size describes its storage on
        // disk and would announce bytes that never come.
        archive_entry_set_size(entry.get(), S_ISREG(info.st_mode) ? info.st_size : 0);
        if (linkTarget != nullptr) {
            archive_entry_set_symlink(entry.get(), linkTarget);
        }
        // libarchive's codes grow more negative with severity, so this accepts success and
        // warnings and refuses real failures.
        return archive_write_header(archive_.get(), entry.get()) >= ARCHIVE_WARN;
    }

    bool addFile(const fs::path& diskPath, const std::string& name, const struct stat& info) {
        // O_NOFOLLOW makes the open fail if the path has become a link since add examined it.
        // Opening comes before the header, so an unreadable file leaves no entry without data.
        const int fd = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return fail(diskPath, "cannot open");
        }
        // Closes the descriptor on every return below.
        const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
            ::close(*p);
            delete p;
        });
        if (!writeHeader(info, name, nullptr)) {
            return fail(diskPath, archive_error_string(archive_.get()));
        }
        // Exactly the size in the header: a file that grows meanwhile is cut there, one that
        // shrinks makes the archive fail.
        std::array<char, 64 * 1024> buffer{};
        // A file of 150000 bytes takes at least three reads: 65536, 65536 and 18928. Short reads
        // just add passes, since remaining falls by what was actually read.
        int64_t remaining = info.st_size;
        while (remaining > 0) {
            const auto wanted = static_cast<size_t>(std::min<int64_t>(remaining, buffer.size()));
            const ssize_t count = ::read(fd, buffer.data(), wanted);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return fail(diskPath,
                            count == 0 ? "file shrank while being packed" : "read failed");
            }
            // A short write counts as failure too, as the entry would no longer match its header.
            if (archive_write_data(archive_.get(), buffer.data(), static_cast<size_t>(count)) !=
                count) {
                return fail(diskPath, archive_error_string(archive_.get()));
            }
            remaining -= count;
        }
        if (archive_write_finish_entry(archive_.get()) < ARCHIVE_WARN) {
            return fail(diskPath, archive_error_string(archive_.get()));
        }
        return true;
    }

    // Logs the reason and returns false so callers can return its result directly. The reason may
    // be null because archive_error_string can have no message.
    bool fail(const fs::path& path, const char* reason) {
        failed_ = true;
        QUENDA_LOG(3, "archive: %s: %s", path.c_str(), reason != nullptr ? reason : "failed");
        return false;
    }

    ArchivePtr archive_;
    bool oneFileSystem_ = false;
    dev_t rootDevice_ = 0;
    bool knowsArchive_ = false;
    dev_t archiveDevice_ = 0;
    ino_t archiveInode_ = 0;
    bool failed_ = false;
};

enum class Format { TarGzip, Zip };

// Returns an archive ready for headers, or null. Filter and format have to be chosen before the
// open call, which creates the file or empties an existing one.
ArchivePtr openArchive(Format format, const std::string& archivePath) {
    ArchivePtr archive(archive_write_new());
    if (!archive) {
        return nullptr;
    }
    bool ok = false;
    if (format == Format::TarGzip) {
        ok = archive_write_add_filter_gzip(archive.get()) == ARCHIVE_OK &&
             archive_write_set_format_pax_restricted(archive.get()) == ARCHIVE_OK;
    } else {
        ok = archive_write_set_format_zip(archive.get()) == ARCHIVE_OK;
    }
    if (!ok || archive_write_open_filename(archive.get(), archivePath.c_str()) != ARCHIVE_OK) {
        QUENDA_LOG(
            3, "archive: cannot create %s: %s", archivePath.c_str(),
            archive_error_string(archive.get()) ? archive_error_string(archive.get()) : "failed");
        return nullptr;
    }
    return archive;
}

// Packs the named items (relative to `base`) into a new archive; removes it on failure.
bool pack(Format format, const std::string& archivePath, const fs::path& base,
          const std::vector<std::string>& names, bool oneFileSystem, dev_t rootDevice) {
    auto archive = openArchive(format, archivePath);
    if (!archive) {
        return false;
    }
    ArchiveWriter writer(std::move(archive), archivePath, oneFileSystem, rootDevice);
    bool ok = true;
    for (const auto& name : names) {
        if (!writer.add(base / name, name)) {
            ok = false;
            break;
        }
    }
    // close comes first so that it runs even after a failed add; the file is then finished before
    // it is removed.
    ok = writer.close() && ok;
    if (!ok) {
        ::unlink(archivePath.c_str());
    }
    return ok;
}

}  // namespace

bool ZipHelper::zipFolder(const std::string& folder, const std::string& archivePath) {
    std::error_code error;
    if (folder.empty() || archivePath.empty() || !fs::is_directory(folder, error)) {
        return false;
    }
    std::vector<std::string> names;
    // Listing happens before pack creates the archive, so a new archive placed directly in this
    // folder is not among the names.
    if (!ArchiveWriter::listFolder(folder, true, names) || names.empty()) {
        QUENDA_LOG(2, "archive: nothing to pack in %s", folder.c_str());
        return false;
    }
    // With the file system limit off, the device number 0 is never compared.
    return pack(Format::TarGzip, archivePath, folder, names, false, 0);
}

bool ZipHelper::zipSourcePath(const std::string& sourcePath, const std::string& archivePath) {
    struct stat info {};
    if (sourcePath.empty() || archivePath.empty() || ::stat(sourcePath.c_str(), &info) != 0) {
        return false;
    }
    const fs::path source(sourcePath);
    // A single file is packed as one name relative to its parent. For a bare file name the parent
    // path is empty, and joining them gives the name again, relative to the current directory.
    if (!S_ISDIR(info.st_mode)) {
        auto name = source.filename().string();
        if (name.empty()) {
            return false;
        }
        return pack(Format::Zip, archivePath, source.parent_path(), {name}, true, info.st_dev);
    }
    std::vector<std::string> names;
    if (!ArchiveWriter::listFolder(source, false, names)) {
        return false;
    }
    // An empty folder is passed on here, unlike in zipFolder. The folder's own device becomes the
    // limit for the walk.
    return pack(Format::Zip, archivePath, source, names, true, info.st_dev);
}

}  // namespace quenda
