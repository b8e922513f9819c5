/*
 * Keeps, per watched folder, the set of file names already seen, and uses inotify events to strike
 * out names whose file may have changed. The order matters: watch() comes first, then the caller's
 * look at the disk, then note(), so that a change in between is already queued and erases the name
 * at the next refresh(). A later round drains the queue once with refresh() and then asks
 * contains(), which reads memory only. All of it rests on one descriptor and one map, with no
 * lock.
 */
#include "model/media/KeptFiles.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace quenda {

namespace {

// What makes a name, or the whole folder, unknown again.
constexpr uint32_t kKeptFilesEvents = IN_DELETE | IN_MOVED_FROM | IN_CREATE | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The kernel sends IN_IGNORED and IN_UNMOUNT unasked, so they are tested here but not requested
// above.
constexpr uint32_t kKeptFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

KeptFiles::KeptFiles() = default;

KeptFiles::~KeptFiles() {
    if (fd_ >= 0)
        ::close(fd_);
}

void KeptFiles::forgetAll() {
    for (auto& [path, folder] : folders_)
        folder.names.clear();
}

void KeptFiles::refresh() {
    if (fd_ < 0)
        return;
    // Far larger than one event with the longest file name, so a read always has room for at least
    // one.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        // The descriptor is non-blocking: EAGAIN means the queue is drained, the normal way out of
        // the loop.
        if (length < 0 && errno == EAGAIN)
            return;
        if (length <= 0) {
            // The reports cannot be read any more: nothing can be known from now on.
            folders_.clear();
            ::close(fd_);
            // asked_ stays true, so watch() returns false from here on and nothing is noted again.
            fd_ = -1;
            return;
        }
        std::vector<int> gone;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            // event.len counts the zero padding after the name: "a.jpg" is padded to 16 bytes, so
            // the step is 16 + 16 = 32. strnlen below cuts the padding off.
            at += static_cast<ssize_t>(sizeof event + event.len);
            // Events were lost and the report names no folder, so all names go while the watches
            // stay.
            if (event.mask & IN_Q_OVERFLOW) {
                forgetAll();
                continue;
            }
            if (event.mask & kKeptFolderGone) {
                gone.push_back(event.wd);
                continue;
            }
            if (event.len == 0)
                continue;
            const std::string_view file(name, ::strnlen(name, event.len));
            // Two paths to the same folder share one watch number, so the search goes on after a
            // match.
            for (auto& [path, folder] : folders_) {
                if (folder.watch != event.wd)
                    continue;
                if (auto it = folder.names.find(file); it != folder.names.end())
                    folder.names.erase(it);
            }
        }
        // A folder removed or moved is watched again, as it is then, when next asked for.
        for (int watch : gone) {
            std::erase_if(folders_,
                          [watch](const auto& entry) { return entry.second.watch == watch; });
            ::inotify_rm_watch(fd_, watch);
        }
    }
}

bool KeptFiles::contains(const std::string& folder, const std::string& name) const {
    auto it = folders_.find(folder);
    return it != folders_.end() && it->second.names.contains(name);
}

bool KeptFiles::watch(const std::string& folder) {
    // The kernel's reports are asked for with the first folder (once only: a refusal stays).
    if (!asked_) {
        asked_ = true;
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    if (fd_ < 0)
        return false;
    if (folders_.contains(folder))
        return true;
    const int watch = ::inotify_add_watch(fd_, folder.c_str(), kKeptFilesEvents);
    if (watch < 0)
        return false;
    folders_[folder].watch = watch;
    return true;
}

void KeptFiles::note(const std::string& folder, const std::string& name) {
    // Names for an unwatched folder are dropped, because no event would ever erase them.
    if (auto it = folders_.find(folder); it != folders_.end())
        it->second.names.insert(name);
}

}  // namespace quenda
