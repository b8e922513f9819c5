/*
 * Keeps pictures, custom faces, head images and share pictures as files in one folder per sort,
 * and moves them to and from an image server through the two functions in deps_.transfers. An
 * uploaded picture is named by its MD5, written to disk, entered in a record table and only then
 * sent; the caller gets the name at once and polls the check methods for the outcome. Uploads run
 * on queue_, or on the caller's thread while that queue is idle, and share the folder cache, the
 * memory of files already seen and the MD5 stream. The record tables have locks of their own
 * because status checks come in from other threads. Objects are made through create(), which sets
 * up the queue and scheduler that the other methods rely on.
 */
#include "model/media/ZuBMImageManager.h"

#include <filesystem>

#include <sys/stat.h>
#include <algorithm>
#include <set>

#include "model/media/MediaFiles.h"
#include "model/media/WireBytes.h"
#include "model/media/ZuBMSharePictureLoader.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "runtime/execution/AsyncConcurrentTask.h"
#include "runtime/http/HttpBodyLimit.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/log/LogHelper.h"
#include "runtime/crypto/Md5Stream.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/http/URLRequest.h"
#include "runtime/http/URLRequestOperation.h"
#include "runtime/http/URLResponse.h"
#include "runtime/http/URLResponseWrapper.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda {

namespace {

// The stream is reused from picture to picture, so it is reset before each one. The lower-case hex
// text is both the file name and the record key, and server answers are lowered to match it.
std::string md5Lower(Md5Stream& digest, std::span<const uint8_t> bytes) {
    digest.reset();
    digest.update(bytes.data(), bytes.size());
    const auto md5 = digest.finish();
    return wire::toHex(md5.data(), md5.size(), false);
}

// A batch of pictures of at most this many bytes may be answered on the caller's thread: their
// digests take well under a millisecond.
constexpr size_t kQuickBatchBytes = 256 * 1024;

// Codes used with this helper: 1 no folder or server, 4 a name that is not an MD5, 5 an empty
// answer, 7 nothing to upload or no way to, 8 an unusable head name.
ErrorPtr imageError(int64_t code, const std::string& what) {
    return makeError(MediaFiles::kErrorDomain, code, what);
}

// The existence check and start of picture and face downloads, for every image manager.
std::mutex& downloadLock() {
    // A function-local static gives one mutex for the whole process, initialised once even if two
    // threads arrive together.
    static std::mutex lock;
    return lock;
}

// These are folder names below the root. The image and emotion names also serve as keys of
// uploadFolders_ and as prefixes in a batch's kept set.
constexpr const char* kHeads = "heads";
constexpr const char* kImages = "images";
constexpr const char* kEmotions = "emotions";
constexpr const char* kShareImages = "share_msg_images";

}  // namespace

// Both functions hold a shared pointer to the module, so it lives as long as the transfers do.
ImageServerTransfers ImageServerTransfers::over(std::shared_ptr<ZUIMSImageSvrModule> module) {
    ImageServerTransfers transfers;
    transfers.upload = [module](std::vector<uint8_t> image, int32_t type, const std::string& tag,
                                Completion<std::vector<uint8_t>> done) {
        module->uploadImage(image, type, tag, std::move(done));
    };
    transfers.download = [module](std::vector<uint8_t> md5, int32_t type, const std::string& tag,
                                  Completion<std::vector<uint8_t>> done) {
        // The bytes are the characters of the name, not a decoded digest, so they go back into a
        // string unchanged.
        module->downloadImage(std::string(md5.begin(), md5.end()), type, tag, std::move(done));
    };
    return transfers;
}

ZuBMImageManager::ZuBMImageManager(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// Moves the bytes into one shared block, so that copies of this object can share it instead of
// duplicating a picture. An empty vector leaves both members at their defaults.
SharedImageBytes::SharedImageBytes(std::vector<uint8_t> owned) {
    if (owned.empty())
        return;
    auto held = std::make_shared<const std::vector<uint8_t>>(std::move(owned));
    // Must come before the move below, which leaves held null.
    bytes_ = *held;
    owner_ = std::move(held);
}

// The object has to be owned by a shared pointer before any weak pointer to it is taken, so the
// wiring is done here and not in the constructor.
std::shared_ptr<ZuBMImageManager> ZuBMImageManager::create(Dependencies dependencies) {
    std::shared_ptr<ZuBMImageManager> manager(new ZuBMImageManager(std::move(dependencies)));
    manager->queue_ = DispatchQueue::create("image_load_queue");
    manager->downloadHeadConcurrentTask_ = AsyncConcurrentTask::create(5);
    if (auto module = manager->deps_.module) {
        // Only upload is tested: when it is unset, both functions are replaced, including a
        // download that was passed in. With an upload supplied, the module still reports progress.
        if (!manager->deps_.transfers.upload)
            manager->deps_.transfers = ImageServerTransfers::over(module);
        module->setProgressDelegate(
            [weak = std::weak_ptr(manager)](float progress, const std::string& tag) {
                if (auto self = weak.lock())
                    self->imageLoadProgressChanged(progress, tag);
            });
    }
    return manager;
}

ZuBMImageManager::~ZuBMImageManager() = default;

// Work already on the queue runs at once, before this call returns; other work is posted, and is
// dropped if the manager is gone by then. The locked self keeps the manager alive while the work
// runs, which is why callers may capture a bare this.
void ZuBMImageManager::onQueue(UniqueFunction<void()> work) {
    if (queue_->isCurrent()) {
        work();
        return;
    }
    queue_->async([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock())
            work();
    });
}

// Gives the folder's path and makes the folder on the way. With a configured root the path comes
// back whatever mkdir answers, since mkdir also fails for a folder that exists; a folder that
// could not be made shows up at the later write. Without a root, an empty string means there is no
// folder.
std::string ZuBMImageManager::rootPathForFolder(const std::string& folder) const {
    if (!deps_.root.empty()) {
        const std::string path = deps_.root + "/" + folder;
        ::mkdir(deps_.root.c_str(), 0700);
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    auto files = ZuBMAppFileManager::initForCacheWithUserId(deps_.userId);
    auto path = files->createShareDirectoryIfNotExitsWithPath("/" + folder);
    return path ? *path : std::string();
}

// Only builds the path; the file need not exist. Use locationOfImage when it must.
std::optional<std::string> ZuBMImageManager::createLocationForImage(
    const std::string& name, const std::string& folder) const {
    return MediaFiles::pathIn(rootPathForFolder(folder), name);
}

std::optional<std::string> ZuBMImageManager::locationOfImage(const std::string& name,
                                                             const std::string& folder) const {
    if (name.empty())
        return std::nullopt;
    auto path = createLocationForImage(name, folder);
    if (!path || !MediaFiles::isRegularFile(*path))
        return std::nullopt;
    return path;
}

std::optional<std::string> ZuBMImageManager::getHeadResourcePath(const std::string& name) const {
    // A picture shipped with the application wins over a downloaded one of the same name.
    if (!deps_.bundleFolder.empty()) {
        if (auto bundled = MediaFiles::pathIn(deps_.bundleFolder, name)) {
            // The error_code overload turns a file system error into a plain no instead of an
            // exception, and the search goes on to the downloaded pictures.
            std::error_code ec;
            if (std::filesystem::is_regular_file(*bundled + ".png", ec))
                return *bundled + ".png";
        }
    }
    return locationOfImage(name, kHeads);
}
std::optional<std::string> ZuBMImageManager::getImageResourcePath(const std::string& name) const {
    return locationOfImage(name, kImages);
}
std::optional<std::string> ZuBMImageManager::getCFaceResourcePath(const std::string& name) const {
    return locationOfImage(name, kEmotions);
}
// Gives the place to write a share picture to, whether or not it is there yet; the getter below
// answers only for an existing file.
std::optional<std::string> ZuBMImageManager::createShareMessageImageResourcePath(
    const std::string& name) const {
    return createLocationForImage(name, kShareImages);
}
std::optional<std::string> ZuBMImageManager::getShareMessageImageResourcePath(
    const std::string& name) const {
    return locationOfImage(name, kShareImages);
}

std::string ZuBMImageManager::imageFolder() const {
    return rootPathForFolder(kImages);
}

std::string ZuBMImageManager::customFaceFolder() const {
    return rootPathForFolder(kEmotions);
}

// A name that gives no path counts as deleted. Only the file goes: a record in imageDic_ stays,
// and later status checks still answer from it.
bool ZuBMImageManager::deleImageFile(const std::string& name) {
    auto path = createLocationForImage(name, kImages);
    if (!path)
        return true;
    return MediaFiles::removeRegularFile(*path);
}

// The tag tells listeners which transfer moved: the name for head downloads, the MD5 for pictures
// and faces, and an empty string for head uploads. Progress is clamped, so 1.2 is posted as 1.0.
void ZuBMImageManager::imageLoadProgressChanged(float progress, const std::string& tag) {
    Dictionary info;
    info[kResourceLoadProgressKey] = std::clamp(progress, 0.0f, 1.0f);
    info[kResourceTagKey] = tag;
    NotificationCenter::defaultCenter().post(kResourceLoadProgressChanged, nullptr,
                                             std::move(info));
}

// ---- head images ------------------------------------------------------------------------

void ZuBMImageManager::uploadHeadResource(std::vector<uint8_t> image, TextCallback callback) {
    // A head upload is neither kept on disk nor recorded, so the callback is the only way to learn
    // its result. This early failure is answered on the caller's thread, later results on the
    // queue.
    if (image.empty() || !deps_.transfers.upload) {
        if (callback)
            callback(std::nullopt, imageError(7, "no head image to upload"));
        return;
    }
    deps_.transfers.upload(
        std::move(image), kHead, "",
        Completion<std::vector<uint8_t>>([weak = weak_from_this(), callback = std::move(callback)](
                                             std::vector<uint8_t> md5, ErrorPtr error) mutable {
            auto self = weak.lock();
            if (!self || !callback)
                return;
            self->onQueue([callback = std::move(callback), md5 = std::move(md5), error]() mutable {
                if (error) {
                    callback(std::nullopt, error);
                } else {
                    // The server answers with the name as text, so the bytes are taken as
                    // characters.
                    callback(std::string(md5.begin(), md5.end()), nullptr);
                }
            });
        }));
}

void ZuBMImageManager::downloadHeadResource(const std::string& name, PathCallback callback) {
    if (name.empty()) {
        if (callback)
            callback(std::nullopt, makeError("downloadHeadResource url empty", -1));
        return;
    }
    // The name becomes a file name in the heads folder, so it is checked before a task is made or
    // the server asked.
    if (!MediaFiles::isSafeName(name)) {
        if (callback)
            callback(std::nullopt, imageError(8, "unusable head image name"));
        return;
    }
    auto scheduler = downloadHeadConcurrentTask_;
    auto task = scheduler->createRunnableTask();
    // The lambda holds the manager, the scheduler and the task weakly, so a waiting task does not
    // keep them alive or form a cycle with the scheduler that stores it.
    scheduler->addTask(
        task, [weak = weak_from_this(), weakScheduler = std::weak_ptr(scheduler),
               weakTask = std::weak_ptr(task), name, callback = std::move(callback)]() mutable {
            auto self = weak.lock();
            if (!self || !self->deps_.transfers.download)
                return;
            self->deps_.transfers.download(
                std::vector<uint8_t>(name.begin(), name.end()), kHead, name,
                Completion<std::vector<uint8_t>>(
                    [weak, weakScheduler, weakTask, name, callback = std::move(callback)](
                        std::vector<uint8_t> image, ErrorPtr error) mutable {
                        auto self = weak.lock();
                        if (!self)
                            return;
                        auto path = self->createLocationForImage(name, kHeads);
                        if (!error && path) {
                            if (image.empty()) {
                                error = imageError(5, "empty head image");
                            } else {
                                error = MediaFiles::writeAtomically(*path, image);
                            }
                        }
                        // The path is passed along even when there is an error, so the callback
                        // has to test the error and not the path.
                        if (callback)
                            callback(path, error);
                        // The task is finished only after the callback has run, so the scheduler
                        // counts it as busy through the transfer, the file write and the callback.
                        auto scheduler = weakScheduler.lock();
                        auto task = weakTask.lock();
                        if (scheduler && task)
                            scheduler->finishRunnableTask(task);
                    }));
        });
}

// Uses the same name, the MD5 of the whole URL, that downloadHeadResourceWithHttp saves under.
// URLs that differ only in their query are therefore different pictures.
std::optional<std::string> ZuBMImageManager::getHttpResource(const std::string& url) const {
    return url.empty() ? std::nullopt : locationOfImage(SecurityHelper::md5(url), kHeads);
}

void ZuBMImageManager::downloadHeadResourceWithHttp(const std::string& url, PathCallback callback) {
    if (url.empty()) {
        if (callback)
            callback(std::nullopt, makeError("downloadHeadResourceWithHttp url empty", -1));
        return;
    }
    auto path = createLocationForImage(SecurityHelper::md5(url), kHeads);
    QUENDA_LOG(1, "下载头像开始：%s，url：%s", path.value_or("").c_str(), url.c_str());
    // A file already present is answered on the caller's thread without any request; otherwise the
    // callback comes from a global queue thread.
    if (path && MediaFiles::isRegularFile(*path)) {
        QUENDA_LOG(0, "had image: %s", path->c_str());
        if (callback)
            callback(path, nullptr);
        return;
    }
    // Worked out before the jump to the other thread, because the background work does not hold
    // the manager and could not reach deps_ there. It stays empty, and no Cookie header is set,
    // unless the loader approves this URL for the operator domain.
    std::string cookie;
    if (deps_.passportKrsid &&
        ZuBMSharePictureLoader::shouldSendSessionCookie(url, deps_.operatorDomain)) {
        cookie = "KRSID=" + deps_.passportKrsid();
    }
    DispatchQueue::global()->async([url, path, cookie, callback = std::move(callback)]() mutable {
        auto request = std::make_shared<URLRequest>(url);
        (void)request->setValue(std::string(), "User-Agent");
        request->setPace(URLRequest::Pace::Transfer);
        if (!cookie.empty())
            (void)request->setValue(cookie, "Cookie");
        auto wrapper =
            URLRequestOperation::create(request, memoryParserWithLimit(HttpBodyLimit::kPicture))
                ->sendRequest(nullptr);
        ErrorPtr error =
            wrapper ? wrapper->error() : makeError(MediaFiles::kErrorDomain, 1, "no answer");
        Bytes data;
        // Integer division accepts 200 to 299. A 404 gives 4 and becomes an error whose code is
        // 404; with no response at all the code is 1.
        if (!error && wrapper->response() && wrapper->response()->statusCode() / 100 == 2) {
            const std::any result = wrapper->resultData();
            // The pointer form of any_cast gives null for another type instead of throwing. The
            // data then stays empty and is reported as error 5 below.
            if (const auto* bytes = std::any_cast<BytesPtr>(&result); bytes && *bytes)
                data = **bytes;
        } else if (!error) {
            error = makeError(MediaFiles::kErrorDomain,
                              wrapper->response() ? wrapper->response()->statusCode() : 1,
                              "head image not fetched");
        }
        if (!error && data.empty())
            error = makeError(MediaFiles::kErrorDomain, 5, "empty head image");
        if (!error && path)
            error = MediaFiles::writeAtomically(*path, data);
        if (!error && !path)
            error = makeError(MediaFiles::kErrorDomain, 1, "no head folder");
        // The file is removed on failure because the check at the top takes any regular file at
        // this path as a finished download.
        if (error) {
            if (path)
                MediaFiles::removeRegularFile(*path);
            QUENDA_LOG(1, "下载头像失败 保存本地位置：%s，url：%s", path.value_or("").c_str(),
                       url.c_str());
            if (callback)
                callback(std::nullopt, error);
            return;
        }
        QUENDA_LOG(1, "下载头像成功 保存本地位置：%s，url：%s", path->c_str(), url.c_str());
        if (callback)
            callback(path, nullptr);
    });
}

// ---- pictures and faces -----------------------------------------------------------------

void ZuBMImageManager::uploadImageResource(std::vector<uint8_t> image, TextCallback callback) {
    uploadResource(std::move(image), kPicture, std::move(callback));
}

void ZuBMImageManager::uploadCFaceResource(std::vector<uint8_t> image, TextCallback callback) {
    uploadResource(std::move(image), kFace, std::move(callback));
}

// The callback gets the MD5 once the picture is kept and its transfer begun, not when the server
// has it. An answer is missing only when mayWrite is false, hence the unchecked dereference.
void ZuBMImageManager::uploadResource(std::vector<uint8_t> image, Kind kind,
                                      TextCallback callback) {
    onQueue([this, image = std::move(image), kind, callback = std::move(callback)]() mutable {
        keptFiles_.refresh();
        ImageUploadAnswer answer = *storeAndUpload(SharedImageBytes(std::move(image)), kind);
        if (callback)
            callback(std::move(answer.md5), std::move(answer.error));
    });
}

void ZuBMImageManager::uploadResources(std::vector<ImageUploadItem> items, BatchCallback callback) {
    // Shared by the attempt on the caller's thread and the run on the queue, so the second
    // continues where the first stopped.
    struct Batch {
        std::vector<ImageUploadItem> items;
        BatchCallback callback;
        // Its size is also the position in items. If the third of three pictures needs a write,
        // two answers are here, and the queue run resumes at index 2.
        std::vector<ImageUploadAnswer> answers;
        // A picture given twice is looked for and kept once.
        std::set<std::string> kept;
    };
    auto batch = std::make_shared<Batch>();
    batch->items = std::move(items);
    batch->callback = std::move(callback);
    batch->answers.reserve(batch->items.size());
    size_t bytes = 0;
    for (const ImageUploadItem& item : batch->items)
        bytes += item.image.bytes().size();
    // As an item of the queue: the items from the first unanswered one on, then the answers.
    // Without `mayWrite` it stops (false) at the first one that needs a file written or a
    // transfer started: those are for the queue's own thread.
    auto run = [this, batch](bool mayWrite) {
        keptFiles_.refresh();
        while (batch->answers.size() < batch->items.size()) {
            const ImageUploadItem& item = batch->items[batch->answers.size()];
            auto answer = storeAndUpload(item.image, item.customFace ? kFace : kPicture,
                                         &batch->kept, mayWrite);
            if (!answer)
                return false;
            batch->answers.push_back(std::move(*answer));
        }
        // Answers are in the order of the items, and a failed picture carries its error in its own
        // answer; the batch error stays null.
        if (batch->callback)
            batch->callback(std::move(batch->answers), nullptr);
        return true;
    };
    // A small batch of pictures kept and sent already is answered on the caller's thread while
    // the queue is idle, without two trips between threads; what it cannot finish there goes on
    // on the queue.
    if (bytes <= kQuickBatchBytes) {
        // Stays false both when the queue was busy and when the run stopped early, and either way
        // the rest goes to the queue. The limit is on the sum: two pictures of 100 KB make 204800
        // bytes and are tried here, three make 307200 and are not.
        bool answered = false;
        Task here = [&] { answered = run(false); };
        if (queue_->runHereIfIdle(here) && answered)
            return;
    }
    onQueue([run] { run(true); });
}

// Names the picture by its MD5, makes sure a file of that name is kept, then hands it to
// doUploadResource. No value means that mayWrite was false and a write or transfer would be
// needed; the same picture can then be passed again with mayWrite true.
std::optional<ImageUploadAnswer> ZuBMImageManager::storeAndUpload(SharedImageBytes image, Kind kind,
                                                                  std::set<std::string>* kept,
                                                                  bool mayWrite) {
    if (image.empty()) {
        // Nothing to name or send: say so instead of leaving the caller waiting.
        return ImageUploadAnswer{std::nullopt, imageError(7, "no image to upload")};
    }
    // Pictures and faces have separate tables and folders, so the same bytes sent as both have two
    // files and two records.
    Records& records = kind == kFace ? emotionDic_ : imageDic_;
    const std::string folder = kind == kFace ? kEmotions : kImages;
    // Making the folder the first time is a write too.
    if (!mayWrite && !uploadFolders_.contains(folder))
        return std::nullopt;
    const std::string md5 = md5Lower(md5_, image.bytes());
    // Without a record in state 1 or 2, doUploadResource would start a transfer. When there is no
    // upload function nothing can start, so the test is skipped.
    if (!mayWrite && deps_.transfers.upload) {
        std::lock_guard lock(records.lock);
        auto it = records.table.find(md5);
        if (it == records.table.end() || (it->second.Status != 1 && it->second.Status != 2))
            return std::nullopt;
    }
    // The folder is made once; a write that fails because it has gone since makes it again. A
    // file seen kept there, untouched since, is not looked at again.
    const std::string keptName = folder + "/" + md5;
    const bool keptAlready = kept && kept->contains(keptName);
    const std::string folderPath = keptAlready ? std::string() : uploadFolder(folder, false);
    const bool seen = !folderPath.empty() && keptFiles_.contains(folderPath, md5);
    // No path is built for a file already known to be kept. For the second copy of a picture in a
    // batch, keptAlready is true and path is empty, so both branches below are skipped and nothing
    // is read or written.
    auto path = keptAlready || seen ? std::nullopt : MediaFiles::pathIn(folderPath, md5);
    const bool watched = path && keptFiles_.watch(folderPath);
    if (path && MediaFiles::isRegularFile(*path)) {
        // Only files in a folder that could be watched are noted; for the others the disk is
        // checked again next time.
        if (watched)
            keptFiles_.note(folderPath, md5);
    } else if (path || (!keptAlready && !seen)) {
        if (!mayWrite)
            return std::nullopt;
        // Reached when the file is absent or when no path could be built. Either failure leads to
        // one more attempt with the folder made anew; if that gives no path either, the first
        // error is the one returned.
        ErrorPtr written = path ? MediaFiles::writeAtomically(*path, image.bytes().data(),
                                                              image.bytes().size())
                                : imageError(1, "no picture folder");
        if (written) {
            path = MediaFiles::pathIn(uploadFolder(folder, true), md5);
            if (path)
                written = MediaFiles::writeAtomically(*path, image.bytes().data(),
                                                      image.bytes().size());
        }
        // The sent picture is shown from its kept copy: without one it is not sent either.
        if (written) {
            QUENDA_LOG(3, "the picture %s could not be kept: %s", md5.c_str(),
                       written->description.c_str());
            return ImageUploadAnswer{std::nullopt, written};
        }
    }
    if (kept)
        kept->insert(keptName);
    // The record exists before the caller learns the name, so its first check sees it.
    doUploadResource(md5, std::move(image), kind, records, folder);
    return ImageUploadAnswer{md5, nullptr};
}

// A failed folder is erased and not stored as an empty path, so the next call tries again, and
// finding the key in storeAndUpload means that the folder was made. The map takes no lock here; it
// relies on storeAndUpload running as an item of the queue.
std::string ZuBMImageManager::uploadFolder(const std::string& folder, bool remake) {
    auto it = uploadFolders_.find(folder);
    if (it != uploadFolders_.end() && !remake)
        return it->second;
    std::string path = rootPathForFolder(folder);
    if (path.empty()) {
        uploadFolders_.erase(folder);
    } else {
        uploadFolders_[folder] = path;
    }
    return path;
}

// Record states: 1 is in flight, 2 is sent, 3 is failed. A picture in state 1 or 2 is not sent
// again, while one in state 3 starts over.
void ZuBMImageManager::doUploadResource(const std::string& md5, SharedImageBytes image, Kind kind,
                                        Records& records, const std::string& folder) {
    std::lock_guard lock(records.lock);
    auto it = records.table.find(md5);
    if (it != records.table.end() && (it->second.Status == 1 || it->second.Status == 2))
        return;
    records.table[md5] = ImageUploadRecord{md5, 1};
    if (!deps_.transfers.upload) {
        // With no upload function the record fails at once, so a caller polling for it gets an
        // answer instead of seeing state 1 for good.
        records.table[md5].Status = 3;
        return;
    }
    // The transfer takes a copy of its own; the shared bytes stay for a rename.
    deps_.transfers.upload(
        image.copy(), kind, md5,
        Completion<std::vector<uint8_t>>([weak = weak_from_this(), md5, &records, folder, image](
                                             std::vector<uint8_t> result, ErrorPtr error) {
            // records refers to a table inside the manager, so the manager must be held before
            // that reference is used.
            auto self = weak.lock();
            if (!self)
                return;
            self->onQueue([self, md5, &records, folder, image, result = std::move(result), error] {
                std::lock_guard lock(records.lock);
                auto& record = records.table[md5];
                if (error) {
                    QUENDA_LOG(2, "image upload of %s failed: %lld", md5.c_str(),
                               static_cast<long long>(error->code));
                    // An error of code 3 is recorded as sent, with the local MD5 kept as the name;
                    // other codes mark the record failed.
                    record.Status = error->code == 3 ? 2 : 3;
                    return;
                }
                const std::string serverMd5 =
                    wire::lowerCase(std::string(result.begin(), result.end()));
                if (!MediaFiles::isMd5(serverMd5)) {
                    record.Status = 3;
                    return;
                }
                // The server may name the picture differently. The file moves to the server's
                // name, but the record stays under the local MD5 and carries the new name in its
                // MD5 field, so a caller polling with the old name learns the new one.
                if (serverMd5 != md5) {
                    auto from = self->createLocationForImage(md5, folder);
                    auto to = self->createLocationForImage(serverMd5, folder);
                    if (from && to && MediaFiles::renameFile(*from, *to)) {
                        MediaFiles::writeAtomically(*to, image.bytes().data(),
                                                    image.bytes().size());
                    }
                }
                record.MD5 = serverMd5;
                record.Status = 2;
            });
        }));
}

std::optional<ImageUploadRecord> ZuBMImageManager::checkUploadImageStatus(const std::string& md5) {
    return checkUploadResourceStatus(md5, kPicture, imageDic_, kImages);
}

std::optional<ImageUploadRecord> ZuBMImageManager::checkUploadCFaceStatus(const std::string& md5) {
    return checkUploadResourceStatus(md5, kFace, emotionDic_, kEmotions);
}

// Answers with the record if there is one. Otherwise it tries to send the kept file: no value
// means that such an upload was just begun, and the caller should ask again.
std::optional<ImageUploadRecord> ZuBMImageManager::checkUploadResourceStatus(
    const std::string& md5, Kind kind, Records& records, const std::string& folder) {
    // doUploadResource takes the same lock further down on this thread, so it has to be a
    // recursive one.
    std::lock_guard lock(records.lock);
    auto it = records.table.find(md5);
    if (it != records.table.end()) {
        // Copied first, because the erase below destroys the entry. A failure is thus reported
        // once: the first check returns state 3 and forgets it, the next one starts a new upload
        // from the kept file, and the one after finds the new record.
        ImageUploadRecord record = it->second;
        if (record.Status == 3)
            records.table.erase(it);
        return record;
    }
    if (auto path = locationOfImage(md5, folder)) {
        if (auto bytes = MediaFiles::readAll(*path); bytes && !bytes->empty()) {
            doUploadResource(md5, SharedImageBytes(std::move(*bytes)), kind, records, folder);
            return std::nullopt;
        }
    }
    // There is no usable file to send, so the failure is stored and returned. The next check
    // returns it again and clears it, after which the disk is looked at afresh.
    records.table[md5] = ImageUploadRecord{md5, 3};
    return records.table[md5];
}

void ZuBMImageManager::downloadImageResource(const std::string& md5, PathCallback callback) {
    downloadResource(md5, kPicture, kImages, std::move(callback));
}

void ZuBMImageManager::downloadCFaceResource(const std::string& md5, PathCallback callback) {
    downloadResource(md5, kFace, kEmotions, std::move(callback));
}

void ZuBMImageManager::downloadResource(const std::string& md5, Kind kind,
                                        const std::string& folder, PathCallback callback) {
    onQueue([this, md5, kind, folder, callback = std::move(callback)]() mutable {
        if (md5.empty() || !MediaFiles::isMd5(md5)) {
            if (callback)
                callback(std::nullopt, imageError(4, "not an image MD5"));
            return;
        }
        // Covers the look at the disk and the start of the transfer, not the transfer itself,
        // which may end after the lock is released.
        std::lock_guard lock(downloadLock());
        // An empty or unreadable file does not count as present and is downloaded again.
        if (auto path = locationOfImage(md5, folder);
            path && MediaFiles::readAll(*path) && !MediaFiles::readAll(*path)->empty()) {
            if (callback)
                callback(path, nullptr);
            return;
        }
        if (!deps_.transfers.download) {
            if (callback)
                callback(std::nullopt, imageError(1, "no image server"));
            return;
        }
        // The MD5 is also passed as the tag, so progress notifications for this picture carry it.
        deps_.transfers.download(
            std::vector<uint8_t>(md5.begin(), md5.end()), kind, md5,
            Completion<std::vector<uint8_t>>(
                [weak = weak_from_this(), md5, folder, callback = std::move(callback)](
                    std::vector<uint8_t> image, ErrorPtr error) mutable {
                    // Unlike an upload result, this is not moved to the queue: the write and the
                    // callback run on the thread that completes the transfer.
                    auto self = weak.lock();
                    if (!self)
                        return;
                    if (error || image.empty()) {
                        if (callback)
                            callback(std::nullopt, error ? error : imageError(5, "empty image"));
                        return;
                    }
                    // The path is built again now, which also remakes a folder that went away
                    // during the transfer. A failed write is tried once more before its error is
                    // reported.
                    auto path = self->createLocationForImage(md5, folder);
                    ErrorPtr written = path ? MediaFiles::writeAtomically(*path, image)
                                            : imageError(1, "no image folder");
                    if (written && path)
                        written = MediaFiles::writeAtomically(*path, image);
                    if (!callback)
                        return;
                    if (written) {
                        callback(std::nullopt, written);
                    } else {
                        callback(path, nullptr);
                    }
                }));
    });
}

}  // namespace quenda
