/*
 * Buffers voice clips, sends them to the resource server in segments, downloads clips, and builds
 * download tokens. Uploads and downloads each have a queue of ids and a map of entries, which must
 * change together under their lock; the id at the front is the one being transferred. Callers'
 * requests and the resource manager's callbacks are moved onto the manager queue, where a finished
 * transfer starts the next. The status map, under a lock of its own, outlives the transfers and
 * lets checkUploadStatus() decide whether to send a stored clip again.
 */
#include "model/media/ZuBMVoiceManger.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <random>

#include "model/media/MediaFiles.h"
#include "model/media/MediaSettings.h"
#include "model/media/WireBytes.h"
#include "runtime/crypto/DataAES.h"
#include "runtime/base/HexCoding.h"
#include "runtime/log/LogHelper.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

// Codes used here: 1 no place for the file, 3 unusable resource id, 4 not an MD5, 5 download
// already running, 6 download failed. They share the domain of the media file errors.
ErrorPtr voiceError(int64_t code, const std::string& what) {
    return makeError(MediaFiles::kErrorDomain, code, what);
}

}  // namespace

ZuBMVoiceManger::ZuBMVoiceManger(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// Set up in two steps because registering as a delegate needs the finished shared_ptr, which the
// constructor does not have yet. The queue comes first, since the delegate callbacks post to it.
std::shared_ptr<ZuBMVoiceManger> ZuBMVoiceManger::create(Dependencies dependencies) {
    std::shared_ptr<ZuBMVoiceManger> manager(new ZuBMVoiceManger(std::move(dependencies)));
    manager->managerQueue_ = DispatchQueue::create("ZuBMVoiceManger");
    auto resource = manager->deps_.resource;
    if (!resource.currentUserId) {
        // The id is captured by value, so the resource manager does not depend on this object's
        // lifetime to ask for it.
        resource.currentUserId = [id = manager->deps_.userId] { return id; };
    }
    manager->resourceManager_ = ResourceManager::create(std::move(resource));
    manager->resourceManager_->addManagerDelegate(manager);
    return manager;
}

ZuBMVoiceManger::~ZuBMVoiceManger() = default;

void ZuBMVoiceManger::onQueue(UniqueFunction<void()> work) {
    // Work is dropped if the manager is gone by the time it would run, and `self` holds the
    // manager while it does run. That is why the callers may capture a plain `this`.
    managerQueue_->async([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock())
            work();
    });
}

std::string ZuBMVoiceManger::folder() const {
    if (!deps_.voiceFolder.empty())
        return deps_.voiceFolder;
    auto files = ZuBMAppFileManager::initForCacheWithUserId(deps_.userId);
    auto path = files->createUserDirectoryIfNotExitsWithPath("/voices");
    return path ? *path : std::string();
}

// Tells where a clip's file belongs without checking that it exists; getVoiceResourcePath() adds
// that check.
std::optional<std::string> ZuBMVoiceManger::createLocationForVoice(const std::string& name) const {
    return MediaFiles::pathIn(folder(), name);
}

std::optional<std::string> ZuBMVoiceManger::getVoiceResourcePath(const std::string& name) const {
    auto path = createLocationForVoice(name);
    if (!path || !MediaFiles::isRegularFile(*path))
        return std::nullopt;
    return path;
}

bool ZuBMVoiceManger::deleteVoice(const std::string& name) {
    auto path = createLocationForVoice(name);
    if (!path)
        return true;  // no such file can exist
    return MediaFiles::removeRegularFile(*path);
}

VoiceLoadRecord ZuBMVoiceManger::createVoiceLoadRecordWithResourceId(const std::string& key,
                                                                     std::optional<std::string> md5,
                                                                     std::optional<std::string> fid,
                                                                     int status) {
    // Creates the record or updates it. A null md5 or fid keeps the stored value, while an empty
    // string overwrites it. The returned record is a copy, so it does not follow later changes.
    std::lock_guard lock(statusLock_);
    auto& record = voiceStatusDic_[key];
    if (md5)
        record.MD5 = *md5;
    if (fid)
        record.FID = *fid;
    record.Status = status;
    return record;
}

void ZuBMVoiceManger::startRefreshVoiceInfo(Completion<void> completion) {
    // The error of the socket start is not passed on: the completion hears null on the manager
    // queue in either case, so it tells that the attempt is over, not how it went.
    resourceManager_->StartResourceSocket([weak = weak_from_this(),
                                           completion = std::move(completion)](ErrorPtr) mutable {
        auto self = weak.lock();
        if (!self || !completion)
            return;
        self->managerQueue_->async(
            [completion = std::move(completion)]() mutable { completion(nullptr); });
    });
}

VoiceLoadRecord ZuBMVoiceManger::checkUploadStatus(const std::string& resourceId, int32_t type,
                                                   int64_t toUid) {
    {
        std::lock_guard lock(statusLock_);
        auto it = voiceStatusDic_.find(resourceId);
        // Status 1 and 2 are returned as they stand, so asking again does not start a second
        // upload. An unknown or failed clip is sent again from its file. The lock must be released
        // before the calls below, which take this non-recursive mutex again.
        if (it != voiceStatusDic_.end() && it->second.Status != 3)
            return it->second;
    }
    { forgetUpload(resourceId); }
    auto path = getVoiceResourcePath(resourceId);
    auto bytes = path ? MediaFiles::readAll(*path) : std::nullopt;
    if (!bytes)
        return createVoiceLoadRecordWithResourceId(resourceId, resourceId, "", 3);
    auto record = createVoiceLoadRecordWithResourceId(resourceId, resourceId, "", 1);
    // The file already holds the whole clip, header included: buffer it as it is.
    if (type == 1 && bytes->size() >= 6 &&
        std::equal(bytes->begin(), bytes->begin() + 6, "#!AMR\n")) {
        // uploadOnQueue() puts the header in front of every new type 1 buffer, so the file's own
        // is taken off here. A file of 1606 bytes is passed on as 1600 and buffered as 1606 again.
        bytes->erase(bytes->begin(), bytes->begin() + 6);
    }
    uploadVoiceData(std::move(bytes), toUid, resourceId, type, true, nullptr);
    return record;
}

void ZuBMVoiceManger::uploadVoiceData(std::optional<std::vector<uint8_t>> data, int64_t toUid,
                                      const std::string& resourceId, int32_t type, bool isEnd,
                                      UploadResult result) {
    onQueue([this, data = std::move(data), toUid, resourceId, type, isEnd,
             result = std::move(result)]() mutable {
        uploadOnQueue(std::move(data), toUid, resourceId, type, isEnd, std::move(result));
    });
}

void ZuBMVoiceManger::uploadOnQueue(std::optional<std::vector<uint8_t>> data, int64_t toUid,
                                    const std::string& resourceId, int32_t type, bool isEnd,
                                    UploadResult result) {
    // The id becomes a file name in the voice folder once the clip is complete, so it is checked
    // before anything is buffered.
    if (!MediaFiles::isSafeName(resourceId)) {
        if (result)
            result(std::nullopt, voiceError(3, "unusable voice resource id"));
        return;
    }
    std::vector<std::vector<uint8_t>> segments;
    std::vector<uint8_t> whole;
    {
        std::lock_guard lock(uploadLock_);
        auto it = voiceUploadDic_.find(resourceId);
        if (it == voiceUploadDic_.end()) {
            VoiceUpload upload;
            // The header counts as clip data: it goes out in the first segment, into the stored
            // file and into the reported size.
            if (type == 1)
                upload.data.assign({'#', '!', 'A', 'M', 'R', '\n'});
            upload.toUid = toUid;
            upload.type = type;
            it = voiceUploadDic_.emplace(resourceId, std::move(upload)).first;
            voiceUploadQueue_.push_back(resourceId);
        }
        VoiceUpload& upload = it->second;
        // Null data adds nothing. handleResourceUploadComplete() uses this to set a waiting clip
        // going with what it has already buffered.
        if (data)
            upload.data.insert(upload.data.end(), data->begin(), data->end());
        upload.complete = isEnd;
        // This takes statusLock_ while uploadLock_ is held. Code holding statusLock_ must
        // therefore not go for uploadLock_, or two threads could block each other.
        createVoiceLoadRecordWithResourceId(resourceId, resourceId, "", 1);
        // Clips behind the front one are only buffered; their segments go out when they reach the
        // front.
        if (voiceUploadQueue_.front() == resourceId) {
            // The strict comparison holds back a last full segment, so that something is left to
            // carry the end mark. With 3072 bytes the loop takes 1536, and the other 1536 wait for
            // more data or for the end; 4000 bytes at the end give 1536, 1536 and 928.
            while (upload.data.size() - upload.position > kSegmentSize) {
                segments.emplace_back(
                    upload.data.begin() + static_cast<long>(upload.position),
                    upload.data.begin() + static_cast<long>(upload.position + kSegmentSize));
                upload.position += kSegmentSize;
            }
            if (isEnd && upload.position < upload.data.size()) {
                segments.emplace_back(upload.data.begin() + static_cast<long>(upload.position),
                                      upload.data.end());
                upload.position = upload.data.size();
            }
        }
        if (isEnd)
            whole = upload.data;
    }
    // Sent after the lock is released; the end mark goes on the last segment of a finished clip
    // alone.
    for (size_t i = 0; i < segments.size(); ++i) {
        resourceManager_->sendUploadData(std::move(segments[i]), UserId(toUid), resourceId,
                                         static_cast<uint32_t>(type), 1,
                                         isEnd && i + 1 == segments.size());
    }
    if (!isEnd) {
        if (result)
            result(std::nullopt, nullptr);
        return;
    }
    // The file is written as soon as the clip is complete, even while it still waits for its turn
    // to be sent.
    auto path = createLocationForVoice(resourceId);
    ErrorPtr error =
        path ? MediaFiles::writeAtomically(*path, whole) : voiceError(1, "no voice folder");
    if (result) {
        // This tells that buffering is over, not that the server has the clip; the status record
        // shows that. A failed write still hands over the info, together with the error.
        result(VoiceUploadInfo{static_cast<int64_t>(whole.size()), resourceId,
                               durationOf(type, static_cast<int64_t>(whole.size()))},
               error);
    }
}

float ZuBMVoiceManger::durationOf(int32_t type, int64_t length) {
    float duration = 0;
    if (type == 2) {
        // Type 2 counts one millisecond per byte. For type 1, 4750 bytes give 8000 ms, while 475
        // bytes give 800, which the minimum lifts to 1000, as it does for a type not listed here.
        duration = static_cast<float>(length) * 16000.0f / 16000.0f;
    } else if (type == 1) {
        duration = static_cast<float>(length) * 8000.0f / 4750.0f;
    }
    return std::max(duration, 1000.0f);
}

void ZuBMVoiceManger::handleResourceUploadComplete(const ResourceUploadResult& result) {
    onQueue([this, result] {
        const std::string fid = std::to_string(result.fid);
        // The file is renamed only to a well-formed MD5 that differs from its present name. The
        // status record stays under the old resource id, and its MD5 field leads to the new file
        // name.
        if (MediaFiles::isMd5(result.md5) && result.md5 != result.resourceId) {
            auto from = getVoiceResourcePath(result.resourceId);
            auto to = createLocationForVoice(result.md5);
            if (from && to)
                MediaFiles::renameFile(*from, *to);  // a failure leaves the old name
        }
        createVoiceLoadRecordWithResourceId(result.resourceId, result.md5, fid, 2);
        std::optional<VoiceUpload> next;
        std::string nextId;
        {
            std::lock_guard lock(uploadLock_);
            if (voiceUploadQueue_.empty())
                return;
            auto it =
                std::find(voiceUploadQueue_.begin(), voiceUploadQueue_.end(), result.resourceId);
            if (it != voiceUploadQueue_.end())
                voiceUploadQueue_.erase(it);
            voiceUploadDic_.erase(result.resourceId);
            if (!voiceUploadQueue_.empty()) {
                auto found = voiceUploadDic_.find(voiceUploadQueue_.front());
                if (found != voiceUploadDic_.end()) {
                    nextId = found->first;
                    // Copied out so that the sending starts after this lock's scope. The stored
                    // position keeps bytes already sent from going out again, and `complete` tells
                    // whether the remainder may be sent as the end.
                    next = found->second;
                }
            }
        }
        if (next)
            uploadOnQueue(std::nullopt, next->toUid, nextId, next->type, next->complete, nullptr);
    });
}

void ZuBMVoiceManger::forgetUpload(const std::string& resourceId) {
    std::lock_guard lock(uploadLock_);
    // Both must go: only the front clip is sent, so an id left there without its buffer would hold
    // up the clips behind it.
    auto it = std::find(voiceUploadQueue_.begin(), voiceUploadQueue_.end(), resourceId);
    if (it != voiceUploadQueue_.end())
        voiceUploadQueue_.erase(it);
    voiceUploadDic_.erase(resourceId);
}

void ZuBMVoiceManger::handleResourceUploadFailed(const std::string& resourceId) {
    onQueue([this, resourceId] {
        createVoiceLoadRecordWithResourceId(resourceId, resourceId, "", 3);
        forgetUpload(resourceId);
    });
}

void ZuBMVoiceManger::cancelUpload(const std::string& resourceId, Completion<void> callback) {
    onQueue([this, resourceId, callback = std::move(callback)]() mutable {
        bool inProgress = false;
        {
            std::lock_guard lock(statusLock_);
            auto it = voiceStatusDic_.find(resourceId);
            inProgress = it != voiceStatusDic_.end() && it->second.Status == 1;
        }
        // Only a clip in progress is cancelled, yet the callback is answered either way. Status 3
        // lets a later checkUploadStatus() send the clip again if its file exists.
        if (inProgress) {
            createVoiceLoadRecordWithResourceId(resourceId, resourceId, "", 3);
            { forgetUpload(resourceId); }
            resourceManager_->cancelUpload(resourceId);
        }
        if (callback)
            callback(nullptr);
    });
}

void ZuBMVoiceManger::downloadVoiceResource(const std::string& md5, const std::string& fid,
                                            int64_t uid, PathResult result) {
    if (!MediaFiles::isMd5(md5)) {
        if (result)
            result(std::nullopt, voiceError(4, "not a voice MD5"));
        return;
    }
    if (auto path = getVoiceResourcePath(md5)) {
        // A clip on disk is answered at once on the caller's thread, without the queue or the
        // server.
        createVoiceLoadRecordWithResourceId(md5, md5, fid, 2);
        if (result)
            result(path, nullptr);
        return;
    }
    // Upper case makes both spellings of an MD5 count as one transfer. The check and the insertion
    // share one lock, so two callers cannot both become the first.
    const std::string key = wire::upperCase(md5);
    {
        std::lock_guard lock(downloadLock_);
        if (voiceDownloadDic_.count(key)) {
            // One transfer per clip; a second requester still hears of the outcome, as an error
            // telling it that the first request owns the download.
            if (result)
                result(std::nullopt, voiceError(5, "voice download already in progress"));
            return;
        }
        createVoiceLoadRecordWithResourceId(md5, md5, fid, 1);
        voiceDownloadDic_[key] = VoiceDownload{md5, fid, uid, std::move(result)};
        voiceDownloadQueue_.push_back(key);
    }
    // Starts the front of the queue, which need not be the clip just added; that one waits until
    // those before it are done.
    onQueue([this] { startFirstDownload(); });
}

void ZuBMVoiceManger::startFirstDownload() {
    std::lock_guard lock(downloadLock_);
    if (voiceDownloadQueue_.empty())
        return;
    const auto& first = voiceDownloadDic_[voiceDownloadQueue_.front()];
    uint64_t fid = 0;
    try {
        // An empty, non-numeric or too large FID becomes 0, since stoull throws on the latter two.
        // Digits followed by other text still count: "12ab" gives 12.
        fid = first.FID.empty() ? 0 : std::stoull(first.FID);
    } catch (const std::exception&) {
        fid = 0;
    }
    resourceManager_->startDownloadFile(first.MD5, fid, UserId(first.toUid));
}

void ZuBMVoiceManger::handleResourceDownloadComplete(const ResourceDownloadResult& result,
                                                     std::vector<uint8_t> data) {
    onQueue([this, result, data = std::move(data)] {
        const std::string key = wire::upperCase(result.resourceId);
        const bool success = result.status == "Success";
        std::optional<std::string> path = createLocationForVoice(result.resourceId);
        ErrorPtr error;
        if (!success) {
            error = voiceError(6, "voice download " + result.status);
        } else if (!path) {
            error = voiceError(1, "no voice folder");
        } else {
            error = MediaFiles::writeAtomically(*path, data);
        }
        // The null FID keeps the one stored with the request. A download that arrived but could
        // not be written is recorded as failed too.
        createVoiceLoadRecordWithResourceId(result.resourceId,
                                            success ? std::optional(result.md5) : std::nullopt,
                                            std::nullopt, error ? 3 : 2);
        PathResult callback;
        {
            std::lock_guard lock(downloadLock_);
            auto it = voiceDownloadDic_.find(key);
            if (it != voiceDownloadDic_.end()) {
                // Moved out so that it is called with the lock released and the entry gone; the
                // callback may then ask for the same clip again.
                callback = std::move(it->second.result);
                voiceDownloadDic_.erase(it);
                std::erase(voiceDownloadQueue_, key);
            }
        }
        if (callback) {
            if (error) {
                callback(std::nullopt, error);
            } else {
                callback(path, nullptr);
            }
        }
        // Runs after failures as well, so one failed clip does not hold up the rest.
        startFirstDownload();
    });
}

std::string ZuBMVoiceManger::getRandomTenStr() {
    // One generator per thread, so no lock is needed. The characters come from 'A' to 'Y' and 0x20
    // to 0x29; neither range has a comma, so the text stays a single field of the token.
    static thread_local std::mt19937 random{std::random_device{}()};
    std::string text;
    for (int i = 0; i < 10; ++i) {
        if (random() % 2) {
            text.push_back(static_cast<char>('A' + random() % 25));
        } else {
            text.push_back(static_cast<char>(random() % 10 + 0x20));
        }
    }
    return text;
}

std::string ZuBMVoiceManger::voiceFileDownUrlWithMd5(const std::string& md5, const std::string& fid,
                                                     int64_t toUid, int32_t type) const {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    // The fields are joined by commas in a fixed order. The random text in front makes two tokens
    // for the same clip differ even within one second, though key and IV are the same.
    std::string text = getRandomTenStr() + "," + (type == 2 ? "g" : "u") + "," +
                       std::to_string(toUid) + "," + md5 + "," + fid + ",ZU" + stamp + ".amr," +
                       std::to_string(deps_.userId);
    // Whole blocks of text, filled with NUL characters; PKCS#7 then adds one more block.
    if (text.size() % 16)
        text.append(16 - text.size() % 16, '\0');
    const auto settings = MediaSettings::current();
    const auto key = HexCoding::decode(settings.voiceTokenKeyHex);
    const auto iv = HexCoding::decode(settings.voiceTokenIvHex);
    // The fixed-size spans below read exactly 16 bytes, so any other length must stop here. An
    // empty result means that no token could be made.
    if (!key || !iv || key->size() != 16 || iv->size() != 16)
        return {};
    const auto cipher = DataAES::aes128NoBase64EncryptWithCharKey(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        std::span<const uint8_t, 16>(key->data(), 16),
        std::span<const uint8_t, 16>(iv->data(), 16));
    return cipher ? wire::toHex(cipher->data(), cipher->size(), false) : std::string();
}

}  // namespace quenda
