/*
 * Finds, downloads, copies, cancels and clears the cloud files of chats. Downloads, copies and
 * cancels are queued on cloudQueue_, where each task locks a weak pointer to the manager and
 * passes the network work to the request manager. Path lookups and clearing run directly on the
 * calling thread. Local names come from the file id and type, and both are checked before they
 * become part of a path. Progress travels the other way, from the request manager through
 * cloudFileWithFid to the notification centre.
 */
#include "model/media/ZuBMCloudManager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "model/media/MediaFiles.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMRequestManager.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda {

namespace {

// An exact comparison, so the caller must pass the extension in lower case and without its dot.
template <size_t N>
bool among(const std::array<std::string_view, N>& list, const std::string& ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

constexpr std::array<std::string_view, 27> kDocs = {
    "doc",  "docx", "ppt",  "pptx", "xls", "xlsx", "vsd",  "pot", "pps",
    "rtf",  "wps",  "et",   "dps",  "pdf", "txt",  "epub", "xlt", "xltx",
    "potx", "dot",  "dotx", "ppsx", "ods", "ots",  "odt",  "odm", "csv"};
constexpr std::array<std::string_view, 3> kMusic = {"m4a", "mp3", "wav"};
constexpr std::array<std::string_view, 9> kAllMusic = {"m4a", "oga", "mp3", "wav", "ogg",
                                                       "wma", "ra",  "ape", "midi"};
constexpr std::array<std::string_view, 8> kVideo = {"m3u8", "mp4", "avi", "wmv",
                                                    "flv",  "mkv", "mov", "rmvb"};
constexpr std::array<std::string_view, 7> kAllVideo = {"mp4", "avi", "wmv", "flv",
                                                       "mkv", "mov", "rmvb"};
constexpr std::array<std::string_view, 6> kPics = {"ico", "jpg", "jpeg", "gif", "bmp", "png"};
constexpr std::array<std::string_view, 12> kAllPics = {"jpe", "cur", "svg",  "svgz", "tif", "tiff",
                                                       "ico", "jpg", "jpeg", "gif",  "bmp", "png"};

// A file type as the content gives it: a dot and up to 16 letters or digits (or nothing).
bool usableType(const std::string& type) {
    // A file without a type is stored under its bare id.
    if (type.empty())
        return true;
    // 17 is the dot plus 16 characters. A slash or a second dot fails the isalnum test, so
    // ".tar.gz" is refused and the type cannot add a further path component.
    return type.size() <= 17 && type[0] == '.' &&
           std::all_of(type.begin() + 1, type.end(),
                       [](unsigned char c) { return std::isalnum(c); });
}

}  // namespace

// The constructor is private, which rules out make_shared. The object must be owned by a
// shared_ptr before the first queued call, because those calls use weak_from_this.
std::shared_ptr<ZuBMCloudManager> ZuBMCloudManager::create(Dependencies dependencies) {
    std::shared_ptr<ZuBMCloudManager> manager(new ZuBMCloudManager(std::move(dependencies)));
    manager->cloudQueue_ = DispatchQueue::create("cloud_file_queue");
    return manager;
}

// Dots are dropped and letters lowered first, so ".PDF" and "pdf" both give 3. The lists overlap,
// and the order of the tests decides: "mp3" is in both audio lists and gives 1, while "ogg" is
// just in the wider one and gives 5. In the same way "png" gives 4 and "svg" gives 8.
int32_t ZuBMCloudManager::getCloudFileType(const std::string& extension) {
    std::string ext;
    for (unsigned char c : extension) {
        if (c != '.')
            ext.push_back(static_cast<char>(std::tolower(c)));
    }
    if (among(kDocs, ext))
        return 3;
    if (among(kMusic, ext))
        return 1;
    if (among(kVideo, ext))
        return 2;
    if (among(kPics, ext))
        return 4;
    if (among(kAllMusic, ext))
        return 5;
    if (among(kAllVideo, ext))
        return 6;
    if (among(kAllPics, ext))
        return 8;
    return 0;
}

// Creates the folder when needed. An empty result means that no folder could be had, and localPath
// then returns nothing.
std::string ZuBMCloudManager::folder() const {
    if (!deps_.folder.empty()) {
        std::filesystem::create_directories(deps_.folder);
        return deps_.folder;
    }
    auto path =
        ZuBMAppFileManager::initForCacheWithUserId(0)->createShareDirectoryIfNotExitsWithPath(
            "/Cloud");
    return path ? *path : std::string();
}

// With folder "/x/Cloud", id "ab12" and type ".pdf" the result is "/x/Cloud/ab12.pdf". The file
// itself need not exist; getCloudResourcePath adds that test.
std::optional<std::string> ZuBMCloudManager::localPath(
    const ZuBMMessageContentCloud& content) const {
    if (!MediaFiles::isSafeName(content.fileID) || !usableType(content.type))
        return std::nullopt;
    const std::string dir = folder();
    if (dir.empty())
        return std::nullopt;
    return dir + "/" + content.fileID + content.type;
}

std::optional<std::string> ZuBMCloudManager::getCloudResourcePath(
    const ZuBMMessageContentCloud& content) const {
    auto path = localPath(content);
    if (!path || !MediaFiles::isRegularFile(*path))
        return std::nullopt;
    return path;
}

void ZuBMCloudManager::downloadCloudResource(const ZuBMMessageContentCloud& content, UserId fromUid,
                                             const std::string& fromName, Result callback) {
    // The task owns copies of its arguments because the caller's references may be gone when it
    // runs. The weak pointer keeps a waiting task from prolonging the manager's life.
    cloudQueue_->async([weak = weak_from_this(), content, fromUid, fromName,
                        callback = std::move(callback)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        auto requests = self->deps_.requestManager;
        if (!requests) {
            if (callback)
                callback(std::nullopt,
                         makeError(MediaFiles::kErrorDomain, 1, "no request manager"));
            return;
        }
        // A streamable video gets no local file, so this branch comes before the path check and
        // works even when the id or type is unusable as a file name.
        if (getCloudFileType(content.type) == 2) {
            requests->videoCloudFilewithFrom(static_cast<uint64_t>(fromUid.value()), fromName,
                                             content.cPath, "MP4_480P", content.fileID,
                                             std::move(callback));
            return;
        }
        auto path = self->localPath(content);
        if (!path) {
            if (callback)
                callback(std::nullopt,
                         makeError(MediaFiles::kErrorDomain, 3, "unusable cloud file name"));
            return;
        }
        // The two paths lie side by side, for instance ab12.pdf and ab12.pdf.download. The
        // progress handler holds a weak pointer too, so a long download does not keep the manager
        // alive.
        requests->downCloudFileFid(
            content.fileID, static_cast<uint64_t>(fromUid.value()), fromName, content.cPath,
            [weak](const std::string& fid, float progress) {
                if (auto self = weak.lock())
                    self->cloudFileWithFid(fid, progress);
            },
            *path, *path + ".download", std::move(callback));
    });
}

void ZuBMCloudManager::transferCloudResource(const ZuBMMessageContentCloud& content, UserId fromUid,
                                             const std::string& fromName,
                                             Completion<void> callback) {
    cloudQueue_->async([weak = weak_from_this(), content, fromUid, fromName,
                        callback = std::move(callback)]() mutable {
        auto self = weak.lock();
        if (!self || !self->deps_.requestManager)
            return;
        self->deps_.requestManager->transferCloudFileFrom(
            static_cast<uint64_t>(fromUid.value()), fromName, content.fileID, content.cPath,
            [weak, callback = std::move(callback)](ErrorPtr error) mutable {
                auto self = weak.lock();
                if (!self || !callback)
                    return;
                // The answer is moved back to cloudQueue_, so the caller's callback runs there
                // whatever thread the request manager answers on.
                self->cloudQueue_->async(
                    [callback = std::move(callback), error]() mutable { callback(error); });
            });
    });
}

void ZuBMCloudManager::cancelDownloadResource(const ZuBMMessageContentCloud& content,
                                              Completion<void> callback) {
    cloudQueue_->async([weak = weak_from_this(), fid = content.fileID,
                        callback = std::move(callback)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        // Stays null without a request manager; the watcher's loop then ends at once and the
        // cancel still completes.
        std::shared_ptr<CloudDownloadOperation> operation;
        if (self->deps_.requestManager)
            operation = self->deps_.requestManager->cancelDownloadingCloudFile(fid);
        // Later downloads, copies and cancels of this manager wait until the cancelled download
        // has stopped: a new download of the same file must not meet the old one's temporary
        // file. The watcher looks every 0.1 s on a queue of its own, never on this one.
        struct Watch {
            std::mutex mutex;
            std::condition_variable changed;
            bool done = false;
        };
        // Shared by the watcher and this task, so it outlives whichever of them finishes first.
        auto watch = std::make_shared<Watch>();
        DispatchQueue::global()->async([watch, operation] {
            while (operation && operation->waitWhileExecuting(std::chrono::milliseconds(100))) {
            }
            {
                // The flag changes under the mutex; otherwise the change could fall between the
                // waiter's test and its sleep, and the wake-up would be lost.
                std::lock_guard lock(watch->mutex);
                watch->done = true;
            }
            watch->changed.notify_all();
        });
        {
            std::unique_lock lock(watch->mutex);
            // The predicate covers both a spurious wake-up and a watcher that finished before this
            // wait began.
            watch->changed.wait(lock, [&watch] { return watch->done; });
        }
        // Reached after the wait, so the caller may take this callback as the sign that the old
        // download no longer runs.
        if (callback)
            callback(nullptr);
    });
}

void ZuBMCloudManager::clearAllCloudResource(Completion<void> callback) {
    std::error_code ec;
    const std::string dir = deps_.folder.empty() ? ZuBMAppFileManager::initForCacheWithUserId(0)
                                                       ->getAbsoluteSharePath("/Cloud")
                                                       .value_or("")
                                                 : deps_.folder;
    // This removes the folder itself along with its contents; folder() makes it again at the next
    // use. A folder that does not exist is no error for remove_all, so clearing twice reports
    // success both times.
    if (!dir.empty())
        std::filesystem::remove_all(dir, ec);
    if (callback)
        callback(ec ? makeError(MediaFiles::kErrorDomain, ec.value(), ec.message()) : nullptr);
}

// The file id goes out as the tag by which observers tell downloads apart. Progress is held to
// 0..1, so 1.2 is posted as 1.
void ZuBMCloudManager::cloudFileWithFid(const std::string& fid, float progress) {
    Dictionary info;
    info[kResourceTagKey] = fid;
    info[kResourceLoadProgressKey] = std::clamp(progress, 0.0f, 1.0f);
    NotificationCenter::defaultCenter().post(kResourceLoadProgressChanged, nullptr,
                                             std::move(info));
}

}  // namespace quenda
