/*
 * Moves media files to and from a resource server in numbered segments, keeping one record per
 * transfer until the server confirms an upload or a download's bytes match their MD5. The
 * connection status goes from 0 (disconnected) to 1 (connected, authenticating) to 2
 * (authenticated), and requests other than the authentication go out only at 2. A one-second timer
 * looks after the oldest download and the oldest upload and stops when neither is left. Work runs
 * on the manager queue; the record lists also have locks, because cancelUpload edits them on the
 * caller's thread. Results go to a weakly held delegate.
 */
#include "model/media/ResourceManager.h"

#include <algorithm>
#include <cctype>

#include "model/media/MediaFiles.h"
#include "model/media/WireBytes.h"
#include "runtime/log/LogHelper.h"
#include "runtime/crypto/Md5Stream.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"

namespace quenda {

namespace {}  // namespace

// Each segment starts where the earlier ones end: appending 500 bytes when length is 1536 gives
// offset 1536 and a new length of 2036. The type and flag of the latest call apply to the whole
// upload.
void ResourceUploadObj::appendSegN(std::vector<uint8_t> data, uint32_t type_, uint32_t flag_,
                                   bool isEnd) {
    type = type_;
    flag = flag_;
    Segment segment;
    segment.offset = length;
    segment.end = isEnd;
    // The size must be taken before the data is moved into the segment, as the vector can no
    // longer be relied on for it afterwards.
    dataLength = static_cast<uint32_t>(data.size());
    length += dataLength;
    segment.data = std::move(data);
    seqDic[segN++] = std::move(segment);
}

// Gives the missing segments as inclusive pairs of first and last number. With seven segments of
// which 0 and 4 are held, the result is 1,3,5,6: segments 1 to 3 and 5 to 6. An empty list means
// that no counted segment is missing.
std::vector<uint32_t> ResourceDownloadObj::checkUnDownloadSeqN() const {
    std::vector<uint32_t> runs;
    const int count = segmentCount();
    for (int i = 0; i < count; ++i) {
        if (seqDic.count(i))
            continue;
        // Pairs are pushed whole, so the last element is the end of the latest run; a missing
        // segment right after it extends that run instead of opening another.
        if (!runs.empty() && runs.back() == static_cast<uint32_t>(i - 1)) {
            runs.back() = static_cast<uint32_t>(i);
        } else {
            runs.push_back(static_cast<uint32_t>(i));
            runs.push_back(static_cast<uint32_t>(i));
        }
    }
    return runs;
}

// Joins the segments in number order, whatever order they arrived in. It gives nothing while the
// size is unknown, while bytes are missing, or if a number has no segment.
std::optional<std::vector<uint8_t>> ResourceDownloadObj::mergerSegN() const {
    if (nSize <= 0 || currentSize != nSize)
        return std::nullopt;
    std::vector<uint8_t> file;
    file.reserve(static_cast<size_t>(nSize));
    for (int i = 0; i < segmentCount(); ++i) {
        auto it = seqDic.find(i);
        if (it == seqDic.end())
            return std::nullopt;
        file.insert(file.end(), it->second.begin(), it->second.end());
    }
    return file;
}

ResourceManager::ResourceManager(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// The queue and the net server are set up once a shared_ptr owns the manager, because the manager
// is passed as the delegate in that form and weak_from_this, used by onQueue and schedule, yields
// nothing before then.
std::shared_ptr<ResourceManager> ResourceManager::create(Dependencies dependencies) {
    std::shared_ptr<ResourceManager> manager(new ResourceManager(std::move(dependencies)));
    manager->managerQueue_ = DispatchQueue::create("ResourceManager");
    manager->netServer_ =
        ResourceNetServer::create(manager->deps_.currentUserId, manager->deps_.scheduler);
    manager->netServer_->setDelegate(manager);
    return manager;
}

// Pending timers are cancelled and the connection closed. Work still waiting on the queue holds a
// weak pointer and does nothing once the manager is gone.
ResourceManager::~ResourceManager() {
    if (cancelTick_)
        cancelTick_();
    if (cancelBackoff_)
        cancelBackoff_();
    netServer_->disconnect();
}

// There is room for one delegate: a later call replaces the earlier one.
void ResourceManager::addManagerDelegate(std::weak_ptr<ResourceManagerDelegate> delegate) {
    onQueue([this, delegate = std::move(delegate)] { managerDelegate_ = delegate; });
}

// A sync from the queue onto itself would wait forever, so a caller already on the queue reads the
// value directly.
int ResourceManager::managerStatus() const {
    int status = 0;
    if (managerQueue_->isCurrent())
        return managerStatus_;
    managerQueue_->sync([&] { status = managerStatus_; });
    return status;
}

// On the queue the work runs at once, before this call returns; from elsewhere it is posted. The
// manager is locked while posted work runs, which is why the work passed in may capture a plain
// this.
void ResourceManager::onQueue(UniqueFunction<void()> work) {
    if (managerQueue_->isCurrent()) {
        work();
        return;
    }
    managerQueue_->async([weak = weak_from_this(), work = std::move(work)]() mutable {
        if (auto self = weak.lock())
            work();
    });
}

// The timer's work hops onto the manager queue and checks again there that the manager is alive.
// The work is moved out when it fires, so it runs once. The returned function cancels the timer,
// but does not take back work already posted to the queue.
std::function<void()> ResourceManager::schedule(AsyncTcpSocket::Duration delay,
                                                std::function<void()> work) {
    auto fire = [weak = weak_from_this(), work = std::move(work)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        self->managerQueue_->async([weak, work = std::move(work)] {
            if (auto self = weak.lock())
                work();
        });
    };
    if (deps_.scheduler)
        return deps_.scheduler(delay, std::move(fire));
    auto timer = DispatchTimer::after(managerQueue_, delay, std::move(fire));
    return [timer] { timer->cancel(); };
}

// ---- connection -------------------------------------------------------------------------

void ResourceManager::StartResourceSocket(Completion<void> block) {
    onQueue([this, block = std::move(block)]() mutable { startSocketOnQueue(std::move(block)); });
}

// Must run on the queue. With host, port and token known it connects directly; otherwise it joins
// a running look-up or starts one. The block gets no error even when the look-up failed: it means
// that the look-up is over, not that a connection exists, so a caller has to check the status
// itself.
void ResourceManager::startSocketOnQueue(Completion<void> block) {
    auto connect = [this] {
        if (host_)
            netServer_->startWithHost(*host_, static_cast<uint16_t>(port_));
    };
    if (port_ != 0 && host_ && token_ != 0) {
        if (block)
            block(nullptr);
        connect();
        return;
    }
    // Added before the in-flight test, so that calls arriving during a look-up share its answer
    // instead of starting another.
    if (block)
        lookupWaiters_.push_back(std::move(block));
    if (lookupInFlight_ || !deps_.voiceServerLookup) {
        if (!deps_.voiceServerLookup) {
            // The list is swapped out before the blocks run, so a block that calls back in and
            // adds a waiter does not change the vector being walked.
            for (auto& waiter : std::exchange(lookupWaiters_, {}))
                waiter(nullptr);
        }
        return;
    }
    // The look-up runs without holding the queue; the blocks run once it has ended.
    lookupInFlight_ = true;
    deps_.voiceServerLookup(Completion<std::shared_ptr<ZuIMSVoiceSvr>>(
        [weak = weak_from_this()](std::shared_ptr<ZuIMSVoiceSvr> server, ErrorPtr error) {
            auto self = weak.lock();
            if (!self)
                return;
            self->onQueue([self, server, error] {
                self->lookupInFlight_ = false;
                // A failed look-up leaves the earlier host, port and token in place, so a host
                // learned before is still tried below.
                if (!error && server) {
                    self->host_ = server->host;
                    self->port_ = server->port;
                    self->token_ = server->token;
                }
                for (auto& waiter : std::exchange(self->lookupWaiters_, {}))
                    waiter(nullptr);
                if (self->host_) {
                    self->netServer_->startWithHost(*self->host_,
                                                    static_cast<uint16_t>(self->port_));
                }
            });
        }));
}

void ResourceManager::handleResouceConnect() {
    onQueue([this] {
        managerStatus_ = 1;
        sendAuthReq();
    });
}

// Goes straight to the net server, because sendResourceProtocol sends nothing before status 2 and
// that status is reached through this very request.
void ResourceManager::sendAuthReq() {
    netServer_->sendResouceProtocol(
        std::make_shared<ResourceAuthReqProtocol>(session_, static_cast<uint32_t>(token_)), 0);
}

void ResourceManager::handleResourceAuthResp(const ResourceAuthRespProtocol& response) {
    onQueue([this, response] {
        // Stored before the result is looked at, so the next authentication request carries the
        // session of a refusal too.
        session_ = response.session;
        if (response.result != 0) {
            authRejected();
            return;
        }
        authRejections_ = 0;
        {
            std::lock_guard lock(checkResourceLock_);
            QUENDA_LOG(1, "认证OK，可以传输数据 checkFlag:%d", checkResourceFlag_ ? 1 : 0);
        }
        managerStatus_ = 2;
        // Unsent upload segments go out at once, whereas waiting downloads are asked for by the
        // check timer.
        resendUploadData();
        startCheckTimer();
    });
}

// The wait doubles with each refusal in a row: 1 s, 2 s, 4 s and so on to 32 s after the sixth.
// The shift stops at 64 s, which the upper limit cuts to 60 s. Past the permitted number of
// refusals, all pending transfers fail and the connection is closed.
void ResourceManager::authRejected() {
    ++authRejections_;
    if (authRejections_ > kMaxAuthRejections) {
        LogHelper::logWithLevel(3, "resource server keeps refusing the authentication; giving up");
        // Both are reset so that a later attempt begins with a new look-up and the shortest wait.
        authRejections_ = 0;
        token_ = 0;
        failEverythingPending();
        netServer_->disconnect();
        return;
    }
    // Back off, then ask for a fresh token and try again on the same connection.
    const auto delay = std::min<AsyncTcpSocket::Duration>(
        std::chrono::seconds(1) * (1 << std::min(authRejections_ - 1, 6)),
        std::chrono::seconds(60));
    QUENDA_LOG(2, "resource authentication refused (%d), next try in %lld ms", authRejections_,
               static_cast<long long>(delay.count()));
    if (cancelBackoff_)
        cancelBackoff_();
    cancelBackoff_ = schedule(delay, [this] {
        cancelBackoff_ = nullptr;
        // A zero token keeps startSocketOnQueue from taking its shortcut with the refused token
        // and makes it look up a new one.
        token_ = 0;
        // If the connection was lost during the wait, the status is no longer 1 and nothing is
        // sent here; handleResouceConnect sends the authentication after the next connect.
        startSocketOnQueue([this](ErrorPtr) {
            if (managerStatus_ == 1)
                sendAuthReq();
        });
    });
}

// Uploads are removed together under their lock and then reported. Downloads are only listed,
// because finishDownload removes and reports each one. The delegate is called with no list lock
// held, so it may call back into the manager.
void ResourceManager::failEverythingPending() {
    std::vector<std::string> uploads, downloads;
    {
        std::lock_guard lock(uploadLock_);
        uploads.assign(resourceUploadSeqArray_.begin(), resourceUploadSeqArray_.end());
        resourceUploadSeqArray_.clear();
        resourceUploadSeqDic_.clear();
        reqToResourceDic_.clear();
    }
    {
        std::lock_guard lock(downloadLock_);
        downloads.assign(resourceDownloadSeqArray_.begin(), resourceDownloadSeqArray_.end());
    }
    auto delegate = managerDelegate_.lock();
    for (const auto& id : uploads) {
        if (delegate)
            delegate->handleResourceUploadFailed(id);
    }
    for (const auto& key : downloads)
        finishDownload(key, "Fail");
}

// The timer brings the connection back: its checks try to send for a pending transfer, and
// sendResourceProtocol then starts a connect. With nothing pending, the first check stops the
// timer again.
void ResourceManager::handleResouceDisConnect() {
    onQueue([this] {
        managerStatus_ = 0;
        startCheckTimer();
    });
}

// False means that the request was dropped, not queued, and that a connect was started. The
// caller's record has to show what is still owed: an upload segment goes back to status 1, and the
// timer repeats download queries.
bool ResourceManager::sendResourceProtocol(std::shared_ptr<const ResourceProtocolReqBase> request,
                                           int64_t toUid) {
    if (managerStatus_ == 2) {
        netServer_->sendResouceProtocol(std::move(request), toUid);
        LogHelper::logWithLevel(0, "NET SEND");
        return true;
    }
    startSocketOnQueue({});
    LogHelper::logWithLevel(0, "LOCAL SEND");
    return false;
}

// ---- uploads ----------------------------------------------------------------------------

void ResourceManager::sendUploadData(std::vector<uint8_t> data, UserId toUid,
                                     const std::string& resourceId, uint32_t type, uint32_t flag,
                                     bool isEnd) {
    if (resourceId.empty())
        return;
    // Each call adds one segment. The first call for a resource id creates the record and fixes
    // its sequence number and receiver; a toUid given by later calls is not used.
    onQueue([this, data = std::move(data), toUid, resourceId, type, flag, isEnd]() mutable {
        int segN = 0;
        {
            std::lock_guard lock(uploadLock_);
            auto& upload = resourceUploadSeqDic_[resourceId];
            if (!upload) {
                upload = std::make_shared<ResourceUploadObj>();
                upload->seq = currentResourceUploadSeq_++;
                upload->oppositeUid = toUid.value();
                upload->type = type;
                resourceUploadSeqArray_.push_back(resourceId);
                reqToResourceDic_[upload->seq] = resourceId;
            }
            upload->EndFlag = isEnd;
            upload->appendSegN(std::move(data), type, flag, isEnd);
            segN = upload->currentSegN();
        }
        // Called after the lock is released, because it takes uploadLock_ again through
        // findUpload.
        sendResourceUploadObj(resourceId, segN);
        // A finished upload must be confirmed even when nothing else runs the timer.
        startCheckTimer();
    });
}

// The shared pointer keeps the record usable after the lock is released, even if cancelUpload
// removes it from the list meanwhile.
std::shared_ptr<ResourceUploadObj> ResourceManager::findUpload(
    const std::string& resourceId) const {
    std::lock_guard lock(uploadLock_);
    auto it = resourceUploadSeqDic_.find(resourceId);
    return it == resourceUploadSeqDic_.end() ? nullptr : it->second;
}

std::shared_ptr<ResourceDownloadObj> ResourceManager::findDownload(const std::string& key) const {
    std::lock_guard lock(downloadLock_);
    auto it = resourceDownloadSeqDic_.find(key);
    return it == resourceDownloadSeqDic_.end() ? nullptr : it->second;
}

void ResourceManager::sendResourceUploadObj(const std::string& resourceId, int segN) {
    auto upload = findUpload(resourceId);
    if (!upload)
        return;
    QUENDA_LOG(0, "SEND RESOURCESEQ  seq:%d , segN %d", static_cast<int>(upload->seq), segN);
    auto it = upload->seqDic.find(segN);
    if (it == upload->seqDic.end())
        return;
    upload->checkCount = 1;
    // Segment status 1 means still to be sent, 2 sent and 3 held by the server. A send that is
    // refused puts the segment back to 1 for the next resend.
    it->second.status = 2;
    auto request = std::make_shared<ResourceUploadReqProtocol>(session_);
    request->insertData(it->second.data, upload->seq, static_cast<uint16_t>(segN), upload->type,
                        upload->flag, it->second.offset, it->second.end);
    if (!sendResourceProtocol(request, upload->oppositeUid))
        it->second.status = 1;
}

void ResourceManager::resendUploadDataWithResourceId(const std::string& resourceId) {
    auto upload = findUpload(resourceId);
    if (!upload)
        return;
    // Zero makes the timer query a finished upload at its next tick. Sending a segment below sets
    // the count to 1 again. Segments sent over a connection that was then lost stay at 2 and are
    // skipped here, so it is the answer to such a query that releases them.
    upload->checkCount = 0;
    std::vector<int> toSend;
    for (const auto& [n, segment] : upload->seqDic) {
        if (segment.status != 2 && segment.status != 3)
            toSend.push_back(n);
    }
    for (int n : toSend)
        sendResourceUploadObj(resourceId, n);
}

void ResourceManager::resendUploadData() {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(uploadLock_);
        // The ids are copied so that the lock is free while sending, which takes it again for each
        // upload.
        ids.assign(resourceUploadSeqArray_.begin(), resourceUploadSeqArray_.end());
    }
    for (const auto& id : ids)
        resendUploadDataWithResourceId(id);
}

void ResourceManager::sendUploadQuery(const std::string& resourceId) {
    auto upload = findUpload(resourceId);
    if (!upload)
        return;
    sendResourceProtocol(std::make_shared<ResourceUploadQueryReqProtocol>(session_, upload->seq),
                         upload->oppositeUid);
}

void ResourceManager::handleResourceUploadQueryResp(
    const ResourceUploadQueryRespProtocol& response) {
    onQueue([this, response] {
        std::string resourceId;
        std::shared_ptr<ResourceUploadObj> upload;
        {
            std::lock_guard lock(uploadLock_);
            // The answer carries only the sequence number, so the resource id is found through the
            // map. An answer for an upload already finished or cancelled finds nothing and is
            // ignored.
            auto id = reqToResourceDic_.find(response.seq);
            if (id == reqToResourceDic_.end())
                return;
            resourceId = id->second;
            auto it = resourceUploadSeqDic_.find(resourceId);
            if (it == resourceUploadSeqDic_.end())
                return;
            upload = it->second;
        }
        // Kept for the "wait" answer, status 2, which puts the count back so that the timer's
        // rhythm is unchanged; other answers restart it at 1.
        const int remembered = upload->checkCount;
        upload->checkCount = 1;
        switch (response.nStatus) {
            case 3: {
                LogHelper::logWithLevel(0, "NOW IS SEND RESOURCE SUCCESS !!!!!!!!!!!!!!!!!!!!!");
                {
                    // The three containers describe the same upload and are cleared under one
                    // lock, before the delegate hears of the success.
                    std::lock_guard lock(uploadLock_);
                    reqToResourceDic_.erase(response.seq);
                    std::erase(resourceUploadSeqArray_, resourceId);
                    resourceUploadSeqDic_.erase(resourceId);
                }
                if (auto delegate = managerDelegate_.lock()) {
                    delegate->handleResourceUploadComplete(
                        {resourceId, response.MD5, response.fid});
                }
                return;
            }
            case 1:
                LogHelper::logWithLevel(0, "NOW IS SEND RESOURCE UPLOAD !!!!!!!!!!!!!!!!!!!!!");
                // The array holds inclusive pairs of first and last number. With eight segments
                // and the ranges 0,3,6,7, segments 4 and 5 become 1 and are sent again, while the
                // others become 3. A last element without a partner is ignored.
                for (int i = 0; i <= upload->currentSegN(); ++i) {
                    bool held = false;
                    for (size_t r = 0; r + 1 < response.succRangeArray.size(); r += 2) {
                        held = held || (response.succRangeArray[r] <= i &&
                                        i <= response.succRangeArray[r + 1]);
                    }
                    upload->seqDic[i].status = held ? 3 : 1;
                }
                resendUploadDataWithResourceId(resourceId);
                return;
            case 4:
            case 0:
                LogHelper::logWithLevel(
                    0, "NOW IS SEND RESOURCE ERROR OR UNSTART !!!!!!!!!!!!!!!!!!!!!");
                // Nothing counts as held by the server, so all segments are marked unsent and the
                // whole upload goes out again.
                for (int i = 0; i <= upload->currentSegN(); ++i)
                    upload->seqDic[i].status = 1;
                resendUploadDataWithResourceId(resourceId);
                return;
            case 2:
                LogHelper::logWithLevel(0, "NOW IS SEND RESOURCE WAIT TIME !!!!!!!!!!!!!!!!!!!!!");
                upload->checkCount = remembered;
                return;
            default:
                return;
        }
    });
}

// The record leaves the lists on the caller's thread, so the timer and late answers no longer find
// it. The queued request keeps the record itself, since it still needs the sequence number and the
// receiver.
void ResourceManager::cancelUpload(const std::string& resourceId) {
    std::shared_ptr<ResourceUploadObj> upload;
    {
        std::lock_guard lock(uploadLock_);
        auto it = resourceUploadSeqDic_.find(resourceId);
        if (it == resourceUploadSeqDic_.end())
            return;
        upload = it->second;
        resourceUploadSeqDic_.erase(it);
        std::erase(resourceUploadSeqArray_, resourceId);
        reqToResourceDic_.erase(upload->seq);
    }
    onQueue([this, upload] {
        sendResourceProtocol(
            std::make_shared<ResourceUploadCancelReqProtocol>(session_, upload->seq),
            upload->oppositeUid);
    });
}

// ---- downloads --------------------------------------------------------------------------

void ResourceManager::startDownloadFile(const std::string& md5, uint64_t fid, UserId uid) {
    QUENDA_LOG(0, ">>>>>>NOW IS startDownloadFile %s", md5.c_str());
    onQueue([this, md5, fid, uid] {
        if (!MediaFiles::isMd5(md5)) {
            // Nothing could ever match it: say so at once instead of asking the server forever.
            if (auto delegate = managerDelegate_.lock()) {
                delegate->handleResourceDownloadComplete({md5, md5, fid, "Fail"}, {});
            }
            return;
        }
        // The upper-case form is the key, so two spellings of one MD5 share a download. Answers
        // are looked up by the MD5 they carry.
        const std::string key = wire::upperCase(md5);
        {
            std::lock_guard lock(downloadLock_);
            // A second request for a running download changes nothing: the first one's fid and uid
            // stay in use.
            if (resourceDownloadSeqDic_.count(key))
                return;
            auto download = std::make_shared<ResourceDownloadObj>();
            download->md5 = md5;
            download->fid = fid;
            download->oppositeUid = uid.value();
            QUENDA_LOG(1, "开始下载 MD5:%s CHECKCOUNT  %d", md5.c_str(), download->checkCount);
            resourceDownloadSeqDic_[key] = download;
            resourceDownloadSeqArray_.push_back(key);
        }
        // No request is sent from here; the timer's checks ask for the file when its turn comes.
        startCheckTimer();
    });
}

void ResourceManager::sendDownloadQuerySeq(const std::string& key) {
    auto download = findDownload(key);
    if (!download)
        return;
    download->checkCount = 1;
    QUENDA_LOG(1, "发送下载Query MD5:%s CHECKCOUNT  %d", download->md5.c_str(),
               download->checkCount);
    // All bytes are held, so there is nothing to ask for. A size of 0 means that no segment has
    // told the size yet, and then the query must go out.
    if (download->currentSize == download->nSize && download->nSize != 0)
        return;
    auto runs = download->checkUnDownloadSeqN();
    std::string runText;
    for (auto r : runs)
        runText += std::to_string(r) + ",";
    QUENDA_LOG(1, "发送下载协议 %s , %s", download->md5.c_str(), runText.c_str());
    auto request = ResourceDownloadReqProtocol::create(session_, download->md5, download->fid,
                                                       kResourceSegmentSize, std::move(runs));
    if (request) {
        sendResourceProtocol(std::make_shared<ResourceDownloadReqProtocol>(std::move(*request)),
                             download->oppositeUid);
    }
}

// The record is removed before the delegate is told, so the delegate may start the same file again
// from its callback. A second finish for the same key finds nothing, which keeps it to one report
// per download.
void ResourceManager::finishDownload(const std::string& key, const std::string& status,
                                     std::vector<uint8_t> data) {
    std::shared_ptr<ResourceDownloadObj> download;
    {
        std::lock_guard lock(downloadLock_);
        auto it = resourceDownloadSeqDic_.find(key);
        if (it == resourceDownloadSeqDic_.end())
            return;
        download = it->second;
        resourceDownloadSeqDic_.erase(it);
        std::erase(resourceDownloadSeqArray_, key);
    }
    if (auto delegate = managerDelegate_.lock()) {
        delegate->handleResourceDownloadComplete(
            {download->md5, download->md5, download->fid, status}, std::move(data));
    }
}

void ResourceManager::handleResourceDownloadResp(const ResourceDownloadRespProtocol& response) {
    onQueue([this, response] {
        std::shared_ptr<ResourceDownloadObj> download;
        {
            std::lock_guard lock(downloadLock_);
            auto it = resourceDownloadSeqDic_.find(response.MD5);
            if (it != resourceDownloadSeqDic_.end())
                download = it->second;
        }
        QUENDA_LOG(0, "下载回包 MD5:%s status:%d SEGN:%hd NPOS:%d NLEN:%d SIZE:%d",
                   response.MD5.c_str(), response.nStatus, response.seqN, response.nPos,
                   response.nLen, response.nSize);
        if (!download) {
            LogHelper::logWithLevel(
                0, "NOW  IS CONT FOUND  THE RESOURCE DOWNLOAD  OBJ ????????????????????");
            return;
        }
        switch (response.nStatus) {
            case 0: {
                // A segment is taken only when it fits the file it claims to belong to.
                const int32_t size = response.nSize;
                // The first accepted segment fixes the file size, and later ones must state the
                // same.
                const bool sizeOk = size > 0 && size <= kMaxDownloadSize &&
                                    (download->nSize == 0 || download->nSize == size);
                // Rounds up to whole segments: 4000 bytes give (4000 + 1535) / 1536 = 3. Segment 2
                // must then start at 3072 and hold min(1536, 928) = 928 bytes.
                const int count = sizeOk ? (size + 1535) / 1536 : 0;
                const int64_t pos = static_cast<int64_t>(response.seqN) * 1536;
                const bool segmentOk = sizeOk && response.seqN >= 0 && response.seqN < count &&
                                       response.nPos == pos &&
                                       response.nLen == std::min<int64_t>(1536, size - pos) &&
                                       response.data.size() == static_cast<size_t>(response.nLen);
                if (!segmentOk) {
                    QUENDA_LOG(2, "download segment %hd of %s refused", response.seqN,
                               download->md5.c_str());
                    break;
                }
                download->nSize = size;
                download->checkCount = 1;
                // A repeated segment is not inserted, so its bytes are not counted twice. It does
                // not reset the idle count either, so repeats alone cannot keep a stalled download
                // going.
                if (download->seqDic.emplace(response.seqN, response.data).second) {
                    download->currentSize += response.nLen;
                    download->idleTicks = 0;
                }
                // Either the file's last segment or its last missing byte leads here. If segment 2
                // of a 4000-byte file arrives before segment 1, 3072 + 928 equals the size and the
                // missing segment is asked for at once; when that comes, the byte count reaches
                // 4000 and the file is joined.
                if (size == response.nPos + response.nLen || size == download->currentSize) {
                    if (!download->checkUnDownloadSeqN().empty()) {
                        LogHelper::logWithLevel(0,
                                                "NOW R DOWN RESP RE DOWN LOAD  QUERY SEQ!!!!!!!!!");
                        sendDownloadQuerySeq(response.MD5);
                        break;
                    }
                    LogHelper::logWithLevel(0, "NOW R DOWN RESP RE DOWN LOAD  SUCCESS !!!!!!!!");
                    auto file = download->mergerSegN();
                    if (!file)
                        break;
                    Md5Stream digest;
                    digest.update(file->data(), file->size());
                    const auto md5 = digest.finish();
                    // The hash covers the joined file. A mismatch ends the download as failed,
                    // without asking for the segments again.
                    if (wire::toHex(md5.data(), md5.size(), true) != response.MD5) {
                        LogHelper::logWithLevel(3, "downloaded bytes do not match their MD5");
                        finishDownload(response.MD5, "Fail");
                        break;
                    }
                    LogHelper::logWithLevel(0,
                                            "NOW R DOWN RESP RE DOWN LOAD DATA  SUCCESS !!!!!!!!");
                    finishDownload(response.MD5, "Success", std::move(*file));
                }
                break;
            }
            case 1:
                LogHelper::logWithLevel(3, "NOW IS DOWN RESP STATUS FAIL !!!!!!!!!!!!!!!!!!!");
                finishDownload(response.MD5, "Fail");
                break;
            // Ends the download like status 1, but under its own word, so the delegate can tell a
            // missing file from a failure.
            case 2:
                LogHelper::logWithLevel(0, "NOW IS DOWN RESP STATUS NOTFOUND !!!!!!!!!!!!!!!!!!!");
                finishDownload(response.MD5, "NotFound");
                break;
            default:
                break;
        }
        LogHelper::logWithLevel(0, ">>>>>>end<<<<<");
    });
}

// ---- check timer ------------------------------------------------------------------------

void ResourceManager::startCheckTimer() {
    {
        // The flag is tested and set under one lock, so two starts cannot create two chains of
        // ticks. The lock is released before the first check, which takes it again and runs at
        // once instead of a second later.
        std::lock_guard lock(checkResourceLock_);
        if (checkResourceFlag_)
            return;
        checkResourceFlag_ = true;
    }
    checkResourceIntervalTimer();
}

// Only clears the flag; the chain ends where checkResourceIntervalTimer next reads it.
void ResourceManager::stopResourceIntervalTimer() {
    std::lock_guard lock(checkResourceLock_);
    checkResourceFlag_ = false;
}

void ResourceManager::checkResourceIntervalTimer() {
    LogHelper::logWithLevel(0, ">>>NOW IS checkResourceIntervalTimer");
    // Runs before the lock is taken, because it may call stopResourceIntervalTimer, which locks
    // too. A stop made there is seen just below, and no further tick is scheduled.
    checkResouceList();
    std::lock_guard lock(checkResourceLock_);
    if (!checkResourceFlag_)
        return;
    cancelTick_ = schedule(std::chrono::seconds(1), [this] {
        {
            // Tested again because the timer may have been stopped during the second of waiting.
            std::lock_guard lock(checkResourceLock_);
            if (!checkResourceFlag_)
                return;
        }
        checkResourceIntervalTimer();
    });
}

void ResourceManager::checkResouceList() {
    std::string downloadKey;
    std::shared_ptr<ResourceDownloadObj> download;
    // Used again after a failure, so that the next download in line gets its turn within the same
    // tick. A key in the array must have its entry in the map, which is why both are changed under
    // one lock.
    auto oldestDownload = [&] {
        std::lock_guard lock(downloadLock_);
        download.reset();
        if (!resourceDownloadSeqArray_.empty()) {
            downloadKey = resourceDownloadSeqArray_.front();
            download = resourceDownloadSeqDic_[downloadKey];
        }
    };
    oldestDownload();
    // Ticks without a connection count as well; the count returns to 0 only when a new segment is
    // accepted.
    if (download && ++download->idleTicks > kDownloadIdleTicks) {
        // A download that stopped making progress must not hold up the ones behind it.
        LogHelper::logWithLevel(2, "download " + download->md5 + " made no progress; failed");
        finishDownload(downloadKey, "Fail");
        oldestDownload();
    }
    if (download) {
        QUENDA_LOG(0, "下载check MD5:%s CHECKCOUNT  %d", download->md5.c_str(),
                   download->checkCount);
        // While authenticated, the missing runs are asked for at each tick. Otherwise the count
        // climbs from 2 to 9 and the eighth tick takes the other branch, whose send attempt starts
        // a connect.
        if (download->checkCount >= 1 && download->checkCount <= 8) {
            if (managerStatus_ == 2) {
                download->checkCount = 1;
                sendDownloadQuerySeq(downloadKey);
            }
        } else {
            download->checkCount = 1;
            QUENDA_LOG(0, ">>NOW IS DOWNOBJ MD5:%s CHECKCOUNT  %d", download->md5.c_str(),
                       download->checkCount);
            sendDownloadQuerySeq(downloadKey);
        }
        download->checkCount += 1;
    }

    std::string uploadId;
    std::shared_ptr<ResourceUploadObj> upload;
    {
        std::lock_guard lock(uploadLock_);
        if (!resourceUploadSeqArray_.empty()) {
            uploadId = resourceUploadSeqArray_.front();
            upload = resourceUploadSeqDic_[uploadId];
        }
    }
    // An upload whose last segment has not been appended is not queried. A finished one is queried
    // at once when the count is 0, and otherwise when it passes 8: after a query it stands at 2,
    // so without an answer the next follows eight ticks later.
    if (upload && upload->EndFlag) {
        if (upload->checkCount > 8 || upload->checkCount == 0) {
            upload->checkCount = 1;
            sendUploadQuery(uploadId);
        }
        upload->checkCount += 1;
    }
    // The download was read again after a failure, so a tick that fails the last one also stops
    // the timer if no upload waits.
    if (!download && !upload)
        stopResourceIntervalTimer();
}

}  // namespace quenda
