/*
 * Gives the media of messages one entry point: uploads and downloads are handed to the image,
 * voice and cloud managers, and their answers come back to the requesters. Most loads pass through
 * coalescedLoad, which keeps one registry entry per content kind and identifier, so later
 * requesters join a running download. Registry entries are added on the service queue and guarded
 * by a lock, because progress notifications and diagnostics read them from outside that queue. The
 * managers are held weakly, so each use first locks its pointer and answers with an error when the
 * manager has gone. Deletion of downloaded files follows the store's records and checks real paths
 * first.
 */
#include "model/media/ZuBMResourceConsoleService.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "model/media/MediaFiles.h"
#include "model/media/ZuBMCloudManager.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMSharePictureLoader.h"
#include "model/media/ZuBMVoiceManger.h"
#include "model/media/ZuBMVoiceUploadSession.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/log/LogHelper.h"
#include "model/store/CloudFileDAO.h"
#include "runtime/text/StringHelper.h"
#include "model/media/CloudFileDataProvider.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda {

// Registration happens here and not in the constructor, because the observer needs a weak pointer
// and none can be made before a shared pointer owns the object. Creating the service through the
// constructor alone would leave it without progress notifications.
std::shared_ptr<ZuBMResourceConsoleService> ZuBMResourceConsoleService::create(
    Dependencies dependencies) {
    std::shared_ptr<ZuBMResourceConsoleService> console(
        new ZuBMResourceConsoleService(std::move(dependencies)));
    // The block holds the service weakly, so the registration doesn't keep it alive, and a
    // notification that comes during teardown finds nothing to lock and returns.
    console->observer_ = NotificationCenter::defaultCenter().addObserver(
        console.get(), kResourceLoadProgressChanged, nullptr,
        [weak = std::weak_ptr(console)](const NotificationCenter::Notification& n) {
            auto self = weak.lock();
            if (!self)
                return;
            const auto* tag = dictionaryValue<std::string>(n.userInfo, kResourceTagKey);
            const auto* progress = dictionaryValue<float>(n.userInfo, kResourceLoadProgressKey);
            // A notification without a tag can't be matched to a load and is ignored; one with a
            // tag but no progress value counts as 0.
            if (tag)
                self->imageLoadProgressChanged(*tag, progress ? *progress : 0.0f);
        });
    return console;
}

ZuBMResourceConsoleService::ZuBMResourceConsoleService(Dependencies dependencies)
    : ZuBMBasicConsoleService("ZuBMResourceConsoleService"), deps_(std::move(dependencies)) {}

ZuBMResourceConsoleService::~ZuBMResourceConsoleService() {
    NotificationCenter::defaultCenter().removeObserver(observer_);
}

// Work runs at once when the caller is already on the service queue, and is queued otherwise. A
// caller on the queue must therefore expect its callback to run before the call returns, ahead of
// work queued earlier.
void ZuBMResourceConsoleService::onQueue(UniqueFunction<void()> work) {
    const auto queue = serviceQueue();
    if (queue->isCurrent()) {
        work();
    } else {
        queue->async(std::move(work));
    }
}

size_t ZuBMResourceConsoleService::loadsInFlight() const {
    // Counts downloads, not requesters: three requests joined on one picture give 1. A load whose
    // progress has reached 1.0 has left the registry and is no longer counted, even if its answer
    // is still to come.
    std::lock_guard lock(registryLock_);
    return resourceLoadDelegates_.size();
}

// Shared path of the three single uploads, where `which` picks the manager's method: 0 for a
// picture, 1 for a head picture, 2 for a custom face. Any other value would start nothing, and the
// callback would be dropped without an answer from here.
void ZuBMResourceConsoleService::upload(int which, std::vector<uint8_t> data,
                                        UploadCallback callback) {
    onQueue([weak = weak_from_this(), which, data = std::move(data),
             callback = std::move(callback)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        auto images = self->deps_.imageManager.lock();
        if (!images) {
            if (callback)
                callback(std::nullopt, makeError(MediaFiles::kErrorDomain, 1, "no image manager"));
            return;
        }
        ZuBMImageManager::TextCallback inner(
            [weak, callback = std::move(callback)](std::optional<std::string> md5,
                                                   ErrorPtr error) mutable {
                auto self = weak.lock();
                if (!self || !callback)
                    return;
                // The manager may answer on a thread of its own, so the answer is brought back to
                // the service queue before the caller's block runs. If the service has gone by
                // then, the block isn't called from here.
                self->onQueue([callback = std::move(callback), md5, error]() mutable {
                    callback(md5, error);
                });
            });
        if (which == 0)
            images->uploadImageResource(std::move(data), std::move(inner));
        if (which == 1)
            images->uploadHeadResource(std::move(data), std::move(inner));
        if (which == 2)
            images->uploadCFaceResource(std::move(data), std::move(inner));
    });
}

void ZuBMResourceConsoleService::uploadImageResource(std::vector<uint8_t> data,
                                                     UploadCallback callback) {
    upload(0, std::move(data), std::move(callback));
}
void ZuBMResourceConsoleService::uploadHeadResource(std::vector<uint8_t> data,
                                                    UploadCallback callback) {
    upload(1, std::move(data), std::move(callback));
}
void ZuBMResourceConsoleService::uploadCFaceResource(std::vector<uint8_t> data,
                                                     UploadCallback callback) {
    upload(2, std::move(data), std::move(callback));
}

// Unlike the single uploads, this goes straight to the image manager on the caller's thread, and
// the callback is handed over as it is, so the answer isn't brought back to the service queue.
void ZuBMResourceConsoleService::uploadResources(std::vector<ImageUploadItem> items,
                                                 BatchUploadCallback callback) {
    auto images = deps_.imageManager.lock();
    if (!images) {
        if (callback)
            callback.fail(makeError(MediaFiles::kErrorDomain, 1, "no image manager"));
        return;
    }
    images->uploadResources(std::move(items), std::move(callback));
}

std::shared_ptr<ZuBMVoiceUploadSession> ZuBMResourceConsoleService::createVoiceUploadSession(
    UserId opposite) {
    LogHelper::logWithLevel(0, ">>>>>>NOW IS A NEW UPLOAD SESSION");
    return ZuBMVoiceUploadSession::create(deps_.voiceManager, 1, opposite.value());
}

std::shared_ptr<ZuBMVoiceUploadSession> ZuBMResourceConsoleService::createHdVoiceUploadSession(
    UserId opposite) {
    LogHelper::logWithLevel(0, ">>>>>>NOW IS A NEW HD UPLOAD SESSION");
    return ZuBMVoiceUploadSession::create(deps_.voiceManager, 2, opposite.value());
}

// Takes one of three ways: a local file is answered and returned, a missing file that may not be
// fetched is answered with neither path nor error, and otherwise the load joins or starts a
// download. In that last case the return value is empty and the file comes through `finish` alone.
std::optional<std::string> ZuBMResourceConsoleService::coalescedLoad(
    int32_t kind, const std::string& id, std::optional<std::string> local, bool downloadIfNotExist,
    ProgressDelegate delegate, FinishBlock finish, Start start) {
    if (local) {
        if (finish)
            onQueue([finish = std::move(finish), local]() mutable { finish(local, nullptr); });
        return local;
    }
    if (!downloadIfNotExist) {
        // The null error tells the caller that the file is merely absent, which is different from
        // a failed download.
        if (finish)
            onQueue([finish = std::move(finish)]() mutable { finish(std::nullopt, nullptr); });
        return std::nullopt;
    }
    onQueue([weak = weak_from_this(), kind, id, delegate, finish = std::move(finish),
             start]() mutable {
        auto self = weak.lock();
        if (!self)
            return;  // the finish block goes unanswered: it reports itself lost
        if (id.empty()) {
            // Nothing can be fetched without a name: say so rather than leave the caller waiting.
            if (finish)
                finish.fail(makeError(MediaFiles::kErrorDomain, 4, "no resource identifier"));
            return;
        }
        // Held through the lookup, the insertion and the call to `start`. The mutex has to be
        // recursive: if the manager answers within `start`, the finish block runs inline on this
        // queue and locks it again.
        std::lock_guard lock(self->registryLock_);
        const auto key = std::make_pair(kind, id);
        auto it = self->resourceLoadDelegates_.find(key);
        if (it != self->resourceLoadDelegates_.end()) {
            // A download for this key is running, so the requester is appended and its own `start`
            // is dropped. Two requests for picture "ab" thus cause one download, and both are
            // answered in the order they came.
            it->second->push_back({delegate, std::move(finish)});
            return;
        }
        // The array is shared by the registry and the finish block of the download, so the
        // requesters still get their answer after the registry entry has been removed by a
        // progress of 1.0.
        auto loads = std::make_shared<std::vector<ResourceLoad>>();
        loads->push_back({delegate, std::move(finish)});
        // The entry must be in place before `start` is called. If the manager answered at once and
        // the entry were added afterwards, it would never be erased, and later requests would join
        // a download that has already ended.
        self->resourceLoadDelegates_[key] = loads;
        // The manager answers once; a download it drops reports "lost" to every requester
        // through the requesters' own finish blocks, as the array goes.
        start(FinishBlock([weak, key, loads](std::optional<std::string> result, ErrorPtr error) {
            auto self = weak.lock();
            if (!self)
                return;
            // The strong `self` keeps the service alive until the queued answers have been
            // delivered.
            self->onQueue([self, key, loads, result, error] {
                for (auto& load : *loads) {
                    if (load.callback)
                        load.callback(result, error);
                }
                std::lock_guard lock(self->registryLock_);
                auto it = self->resourceLoadDelegates_.find(key);
                // The entry is erased only if it still holds this download's array. Progress 1.0
                // may have removed it already and a new request for the same key may have put in a
                // fresh array, whose requesters wait for another download.
                if (it != self->resourceLoadDelegates_.end() && it->second == loads) {
                    self->resourceLoadDelegates_.erase(it);
                }
            });
        }));
    });
    return std::nullopt;
}

// The one answer of a news message over the reports of its pictures: the first picture that
// is on disk or arrives; when none does, the last failure, given as the last report goes (the
// reports are shared by the fetches, so that is when the last fetch has reported).
class ZuBMResourceConsoleService::FirstPicture {
  public:
    explicit FirstPicture(FinishBlock finish) : finish_(std::move(finish)) {}
    FirstPicture(const FirstPicture&) = delete;
    FirstPicture& operator=(const FirstPicture&) = delete;
    // Runs when the last holder of the shared reports lets go. A finish block still in place means
    // that no picture was delivered, so the last failure is given, or a general error when nothing
    // was reported.
    ~FirstPicture() {
        if (!finish_)
            return;
        finish_.fail(lastError_ ? lastError_
                                : makeError(MediaFiles::kErrorDomain, 4, "no picture to load"));
    }

    // A path without an error wins and empties `finish_`, so later reports are ignored. If the
    // first picture fails, the second arrives and the third arrives later, the answer is the
    // second's path.
    void report(std::optional<std::string> path, ErrorPtr error) {
        FinishBlock answer;
        {
            std::lock_guard lock(mutex_);
            if (!finish_)
                return;
            if (!path || error) {
                lastError_ = error ? std::move(error)
                                   : makeError(MediaFiles::kErrorDomain, 4, "no picture to load");
                return;
            }
            answer = std::move(finish_);
        }
        // Called after the lock is released: the mutex isn't recursive, so a block that led back
        // into report() would otherwise lock itself out.
        answer(std::move(path), nullptr);
    }

  private:
    std::mutex mutex_;
    FinishBlock finish_;
    ErrorPtr lastError_;
};

// Picks the manager by content type, looks for the local file first and leaves the rest to
// coalescedLoad. The casts rely on contentType() matching the object's real class, so a new type
// needs its own case with the right cast.
std::optional<std::string> ZuBMResourceConsoleService::loadResourceWithMessage(
    const std::shared_ptr<ZuBMMessageContent>& content, UserId fromUid, UserId toUid,
    bool downloadIfNotExist, ProgressDelegate processDelegate, FinishBlock finishBlock,
    const std::string& fromName) {
    if (!content) {
        if (finishBlock)
            finishBlock.fail(makeError(MediaFiles::kErrorDomain, 4, "no content to load"));
        return std::nullopt;
    }
    auto images = deps_.imageManager.lock();
    auto voices = deps_.voiceManager.lock();
    const int32_t type = content->contentType();
    // Moves the finish block out through a reference, so it is used only in a return statement,
    // after which nothing touches the block. `what` crosses to the queue as a bare pointer and
    // must be a string literal.
    auto unavailable = [&](const char* what) -> std::optional<std::string> {
        if (finishBlock) {
            onQueue([finishBlock = std::move(finishBlock), what]() mutable {
                finishBlock.fail(makeError(MediaFiles::kErrorDomain, 1, what));
            });
        }
        return std::nullopt;
    };
    switch (type) {
        case ZuBMContentType::Picture:
        case ZuBMContentType::CFace: {
            if (!images)
                return unavailable("no image manager");
            const auto& id = static_cast<const ZuBMMessageContentFile&>(*content).fileID;
            const bool picture = type == ZuBMContentType::Picture;
            auto local =
                picture ? images->getImageResourcePath(id) : images->getCFaceResourcePath(id);
            // The type is part of the key, so a picture and a custom face with the same identifier
            // are loaded separately. The captured manager pointer keeps the manager alive until
            // the queued start has run.
            return coalescedLoad(type, id, local, downloadIfNotExist, std::move(processDelegate),
                                 std::move(finishBlock), [images, id, picture](FinishBlock done) {
                                     if (picture) {
                                         images->downloadImageResource(id, std::move(done));
                                     } else {
                                         images->downloadCFaceResource(id, std::move(done));
                                     }
                                 });
        }
        case ZuBMContentType::Video: {
            if (!images)
                return unavailable("no image manager");
            // What is loaded for a video is its thumbnail, through the image manager's picture
            // methods; the video itself isn't fetched here.
            const auto& id = static_cast<const ZuBMMessageContentVideo&>(*content).thumbMd5;
            return coalescedLoad(
                type, id, images->getImageResourcePath(id), downloadIfNotExist,
                std::move(processDelegate), std::move(finishBlock),
                [images, id](FinishBlock done) {
                    images->downloadImageResource(id, std::move(done));
                });
        }
        case ZuBMContentType::Voice:
        case ZuBMContentType::HdVoice: {
            if (!voices)
                return unavailable("no voice manager");
            const auto& voice = static_cast<const ZuBMMessageContentVoice&>(*content);
            const std::string id = voice.fileID, fid = voice.fid;
            // Both voice types are registered under Voice, so an ordinary and an HD request for
            // the same identifier share one download.
            return coalescedLoad(ZuBMContentType::Voice, id, voices->getVoiceResourcePath(id),
                                 downloadIfNotExist, std::move(processDelegate),
                                 std::move(finishBlock),
                                 [voices, id, fid, toUid](FinishBlock done) {
                                     voices->downloadVoiceResource(id, fid, toUid.value(),
                                                                   std::move(done));
                                 });
        }
        case ZuBMContentType::Cloud: {
            auto clouds = deps_.cloudManager.lock();
            if (!clouds)
                return unavailable("no cloud manager");
            // Copied whole, because the download may start later on the queue, when the caller's
            // content could be gone.
            const auto cloud = static_cast<const ZuBMMessageContentCloud&>(*content);
            return coalescedLoad(type, cloud.fileID, clouds->getCloudResourcePath(cloud),
                                 downloadIfNotExist, std::move(processDelegate),
                                 std::move(finishBlock),
                                 [clouds, cloud, fromUid, fromName](FinishBlock done) {
                                     clouds->downloadCloudResource(cloud, fromUid, fromName,
                                                                   std::move(done));
                                 });
        }
        case ZuBMContentType::Share:
            // Share and news pictures go to their own loader, outside the registry, so no progress
            // is forwarded for them from here.
            if (auto loader = deps_.sharePictureLoader.lock()) {
                return loader->loadPictureWithShareMessage(
                    static_cast<const ZuBMMessageContentShareMsg&>(*content),
                    std::move(finishBlock));
            }
            return unavailable("no picture loader");
        case ZuBMContentType::News:
            if (auto loader = deps_.sharePictureLoader.lock()) {
                auto news = std::dynamic_pointer_cast<ZuBMMessageContentNewsMsg>(content);
                if (!news)
                    break;
                if (!finishBlock)
                    return loader->loadPictureWithNewsMessage(*news, nullptr);
                auto first = std::make_shared<FirstPicture>(std::move(finishBlock));
                auto found = loader->loadPictureWithNewsMessage(
                    *news, [first](std::optional<std::string> path, ErrorPtr error) {
                        first->report(std::move(path), std::move(error));
                    });
                // A picture already on disk is returned and reported too; if a fetch has answered
                // first, this report has no effect.
                if (found)
                    first->report(found, nullptr);
                return found;
            }
            return unavailable("no picture loader");
        default:
            break;
    }
    if (finishBlock)
        finishBlock.fail(makeError(MediaFiles::kErrorDomain, 4, "no resource in this content"));
    return std::nullopt;
}

void ZuBMResourceConsoleService::transferCloudResource(
    const std::shared_ptr<ZuBMMessageContentCloud>& content, UserId fromUid,
    const std::string& fromName, Completion<void> callback) {
    if (!content) {
        if (callback)
            callback(makeError(MediaFiles::kErrorDomain, 1, "no cloud file"));
        return;
    }
    auto clouds = deps_.cloudManager.lock();
    if (!clouds) {
        if (callback)
            callback(makeError(MediaFiles::kErrorDomain, 1, "no cloud manager"));
        return;
    }
    clouds->transferCloudResource(*content, fromUid, fromName, std::move(callback));
}

void ZuBMResourceConsoleService::clearAllCloudResource(Completion<void> callback) {
    auto clouds = deps_.cloudManager.lock();
    if (!clouds) {
        if (callback)
            callback(makeError(MediaFiles::kErrorDomain, 1, "no cloud manager"));
        return;
    }
    clouds->clearAllCloudResource(std::move(callback));
}

// The tag is compared with the identifier alone, as the notification names no kind, so loads of
// different kinds with one identifier are all told. Delegates run on the calling thread with the
// registry locked, and one that blocks holds up new loads.
void ZuBMResourceConsoleService::imageLoadProgressChanged(const std::string& tag, float progress) {
    std::lock_guard lock(registryLock_);
    for (auto it = resourceLoadDelegates_.begin(); it != resourceLoadDelegates_.end();) {
        if (it->first.second != tag) {
            ++it;
            continue;
        }
        for (const auto& load : *it->second) {
            if (load.delegate)
                load.delegate(progress);
        }
        // At 1.0 the entry goes before the finish block has run, so a request arriving in between
        // starts a new load. Those already waiting are still answered through the shared array.
        it = progress >= 1.0f ? resourceLoadDelegates_.erase(it) : std::next(it);
    }
}

// True also stands for "nothing to delete", as with a null content or a type without a case here;
// false means that the manager has gone, refused, or that the type is never deleted this way.
bool ZuBMResourceConsoleService::deleteLocalResource(
    const std::shared_ptr<ZuBMMessageContent>& content) {
    if (!content)
        return true;
    switch (content->contentType()) {
        case ZuBMContentType::Picture: {
            const auto& id = static_cast<const ZuBMMessageContentFile&>(*content).fileID;
            QUENDA_LOG(1, "删除图片: %s", id.c_str());
            auto images = deps_.imageManager.lock();
            return images ? images->deleImageFile(id) : false;
        }
        case ZuBMContentType::Voice:
        case ZuBMContentType::HdVoice: {
            const auto& id = static_cast<const ZuBMMessageContentFile&>(*content).fileID;
            QUENDA_LOG(1, "删除语音: %s", id.c_str());
            auto voices = deps_.voiceManager.lock();
            return voices ? voices->deleteVoice(id) : false;
        }
        case ZuBMContentType::Cloud:
        case ZuBMContentType::Video:
            // The id is the sender's word: it may name any record of the store, the user's own
            // uploads included. Downloads go by their message instead.
            return false;
        default:
            return true;
    }
}

namespace {

// Whether `file` is a regular file (not a link) whose real place lies below one of `folders`.
bool isRegularFileInside(const std::filesystem::path& file,
                         const std::vector<std::string>& folders) {
    namespace fs = std::filesystem;
    // symlink_status looks at the link itself, so a link is refused even when it points to a
    // regular file.
    std::error_code ec;
    if (!file.is_absolute() || !fs::is_regular_file(fs::symlink_status(file, ec)) || ec)
        return false;
    // Only the parent is resolved, which removes links and ".." from the folder part; the file
    // name was already checked not to be a link.
    const fs::path parent = fs::canonical(file.parent_path(), ec);
    if (ec)
        return false;
    const fs::path real = parent / file.filename();
    for (const auto& folder : folders) {
        if (folder.empty() || !fs::path(folder).is_absolute())
            continue;
        const fs::path root = fs::canonical(folder, ec);
        if (ec)
            continue;
        // Compares whole path components, not characters: for the folder /a/down, the file
        // /a/down/x is inside, while /a/down2/x differs at the second name and is not. Something
        // must remain after the folder, so the folder itself doesn't count.
        const auto [rootEnd, rest] =
            std::mismatch(root.begin(), root.end(), real.begin(), real.end());
        if (rootEnd == root.end() && rest != real.end())
            return true;
    }
    return false;
}

}  // namespace

// Each record ends in one of three ways: with no usable location or no file left, only the record
// goes; with a file outside `folders`, both stay; otherwise the file goes first and then its
// record.
size_t ZuBMResourceConsoleService::removeDownloadedCopies(ChatKey chat, MessageId baseId,
                                                          const std::vector<std::string>& folders) {
    CloudFileDataProvider provider(deps_.dbPorch);
    size_t removed = 0;
    for (const auto& record : provider.downloadsOfMessage(chat, baseId)) {
        const auto fid = record.find("FID");
        if (fid == record.end() || !fid->is_string())
            continue;
        const auto location = CloudFileDAO::resolveLocation(record);
        std::error_code ec;
        if (!location || !std::filesystem::path(*location).is_absolute()) {
            provider.deleteCloudFileBookmarkData(fid->get<std::string>());
            continue;
        }
        const std::filesystem::path file(*location);
        // The link itself is examined, so a link whose target is missing still counts as present
        // and is then turned away by the folder check, keeping its record.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
            provider.deleteCloudFileBookmarkData(fid->get<std::string>());  // already gone
            continue;
        }
        if (!isRegularFileInside(file, folders)) {
            QUENDA_LOG(1,
                       "a recalled message's download is no file inside the download folders: %s",
                       location->c_str());
            continue;
        }
        QUENDA_LOG(1, "删除文件: %s", fid->get<std::string>().c_str());
        // The record is deleted only once the file is really gone. If removal fails, the record
        // stays, so the copy can still be found by a later call.
        if (std::filesystem::remove(file, ec)) {
            ++removed;
            provider.deleteCloudFileBookmarkData(fid->get<std::string>());
        }
    }
    return removed;
}

}  // namespace quenda
