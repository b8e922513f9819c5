/*
 * Performs one image upload or download over its own socket, one request after another.
 * Authentication comes first; an upload then goes on with a query and the image, a download with a
 * request whose answer is followed by the image. The tag given to each read tells
 * socketDidReadData which answer has arrived, and that answer decides the next request. The
 * pending callback_ also marks the transfer as running: finish takes it out, and socket events
 * that come later are ignored.
 */
#include "model/media/KRZuImageWorker.h"

#include <algorithm>

#include "model/protocol/ZUIMSObject.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

KRZuImageWorker::KRZuImageWorker(Options options) : options_(std::move(options)) {}

KRZuImageWorker::~KRZuImageWorker() {
    // The socket knows its worker by a weak pointer, already expired here, so this disconnect
    // calls nothing back.
    if (socket_)
        socket_->disconnect();
}

ImageTaskRunner KRZuImageWorker::taskRunner(std::function<Options()> options) {
    return [options = std::move(options)](
               const KRZuImageTask& task, const std::shared_ptr<DispatchQueue>& queue,
               std::function<void(float)> progress, Completion<std::vector<uint8_t>> done) {
        // Options are asked for anew with each task, so a change applies from the next transfer
        // on.
        auto worker = std::make_shared<KRZuImageWorker>(options ? options() : Options{});
        // The completion holds the worker until the transfer has ended; calling it releases it.
        worker->handleImageReqTask(task, queue, std::move(progress),
                                   Completion<std::vector<uint8_t>>(
                                       [worker, done = std::move(done)](std::vector<uint8_t> result,
                                                                        ErrorPtr error) mutable {
                                           // May drop the last reference to the worker. finish has
                                           // moved this completion to a local variable and touches
                                           // no member after calling it.
                                           worker.reset();
                                           done(std::move(result), std::move(error));
                                       }));
    };
}

void KRZuImageWorker::handleImageReqTask(const KRZuImageTask& task,
                                         std::shared_ptr<DispatchQueue> queue,
                                         std::function<void(float)> progress,
                                         Completion<std::vector<uint8_t>> callback) {
    task_ = task;
    service_ = ImageService::forTaskType(task.taskType);
    progress_ = std::move(progress);
    callback_ = std::move(callback);
    // Holds the worker until the connection attempt has been started, since the block may wait on
    // the queue.
    auto run = [self = shared_from_this(), queue] {
        // forTaskType leaves all fields zero for a type it does not know.
        if (self->service_.authReq == 0) {
            LogHelper::logWithLevel(
                3, "image transfer of unknown task type " + std::to_string(self->task_.taskType));
            self->finish(kConnect);
            return;
        }
        self->socket_ = AsyncTcpSocket::create(self->weak_from_this(), queue);
        // Set before connect, so that the time-outs of the first requests already use it.
        if (self->options_.scheduler)
            self->socket_->setScheduler(self->options_.scheduler);
        // An address refused at once is reported by the return value, not through the delegate, so
        // the transfer has to be ended here.
        if (auto error = self->socket_->connect(self->task_.host, self->task_.port)) {
            LogHelper::logWithLevel(3, "connect error : " + error->description);
            self->finish(kConnect);
        }
    };
    if (queue->isCurrent()) {
        run();
    } else {
        queue->async(std::move(run));
    }
}

void KRZuImageWorker::socketDidConnect() {
    // The request and the read of its 40-byte answer are queued together; the socket handles the
    // two directions independently.
    socket_->writeData(
        ZUImageAuthPro::createAuthReqProWithToken(task_.token, service_.authReq, options_.userId),
        kTimeout, kTagAuth);
    socket_->readDataToLength(ZUImageAuthPro::kLength, kTimeout, kTagAuth);
}

// For a download, the task data is the MD5 as text, not image bytes.
std::string KRZuImageWorker::taskMd5Text() const {
    return std::string(task_.taskData.begin(), task_.taskData.end());
}

void KRZuImageWorker::socketDidReadData(std::vector<uint8_t> data, long tag) {
    if (!callback_)
        return;
    // Answers collect in this buffer. Each step before a download clears it, while a download
    // keeps its 76-byte answer so that the image lands right behind it.
    socketbuffer_.insert(socketbuffer_.end(), data.begin(), data.end());
    // An answer of an unexpected type leaves nothing to wait for: end the transfer rather than
    // hold the connection until the server closes it.
    auto unexpected = [&](int32_t expected) {
        if (KRZuImagePacket::serviceType(socketbuffer_) == static_cast<uint16_t>(expected)) {
            return false;
        }
        LogHelper::logWithLevel(3, "image server answered service type " +
                                       std::to_string(KRZuImagePacket::serviceType(socketbuffer_)));
        finish(kConnect);
        return true;
    };
    switch (tag) {
        case kTagAuth: {
            if (unexpected(service_.authResp))
                return;
            // Read before the buffer is cleared; afterwards the length check would turn it into
            // UINT32_MAX.
            const uint32_t result = ZUImageAuthPro::result(socketbuffer_);
            socketbuffer_.clear();
            if (result != 0) {
                finish(kAuth);
            } else if (isUploadTask(task_.taskType)) {
                sendImageQueryReq();
            } else {
                sendImageDownloadReq();
            }
            return;
        }
        case kTagQuery: {
            // Fields are taken and logged before the type check, so an answer of the wrong type
            // shows up in the log too.
            const auto md5 = ZUImageTransferPro::md5(socketbuffer_);
            const uint32_t result = ZUImageTransferPro::result(socketbuffer_);
            QUENDA_LOG(1, "end 图片query host=%s port=%d token=%d md5=%s result=%d",
                       task_.host.c_str(), task_.port, static_cast<int>(task_.token),
                       imageHex(md5.data(), md5.size()).c_str(), static_cast<int>(result));
            if (unexpected(service_.queryResp))
                return;
            socketbuffer_.clear();
            if (result != 0) {
                finish(kQuery);
            } else {
                sendImageUploadReq();
            }
            return;
        }
        case kTagUpload: {
            const auto md5 = ZUImageTransferPro::md5(socketbuffer_);
            const uint32_t result = ZUImageTransferPro::result(socketbuffer_);
            const std::string hex = imageHex(md5.data(), md5.size());
            QUENDA_LOG(1, "end 图片upload host=%s port=%d token=%d md5=%s result=%d",
                       task_.host.c_str(), task_.port, static_cast<int>(task_.token), hex.c_str(),
                       static_cast<int>(result));
            if (unexpected(service_.uploadResp))
                return;
            socketbuffer_.clear();
            if (result != 0) {
                finish(kUpload);
            } else {
                // The upload's result is the MD5 from the server's answer as 32 lower-case
                // hexadecimal characters.
                finish(0, std::vector<uint8_t>(hex.begin(), hex.end()));
            }
            return;
        }
        case kTagDownloadHead: {
            const uint32_t length = ZUImageTransferPro::length(socketbuffer_);
            totalLength_ = length;
            // No image follows such an answer, so no second read is queued.
            // handleImageDownloadResp then picks the error: kConnect for a wrong service type,
            // otherwise kDownload.
            if (length == 0 || ZUImageTransferPro::result(socketbuffer_) != 0) {
                LogHelper::logWithLevel(3, ">>>>>>>>>>>image download fail.");
                // The record is still in the buffer, as handleImageDownloadResp needs it.
                handleImageDownloadResp();
            } else if (length > ZUImageTransferPro::kMaxImageLength) {
                // Refused before any read or allocation by it.
                LogHelper::logWithLevel(
                    3, "image download length too large: " + std::to_string(length));
                // The limit is 32 << 20 = 33554432 bytes; a length of exactly that is still
                // accepted.
                finish(kDownload);
            } else if (!unexpected(service_.downloadResp)) {
                // The length comes from the answer itself. With 1000 announced, the buffer holds
                // 76 + 1000 = 1076 bytes when the second read ends.
                socket_->readDataToLength(length, kTimeout, kTagDownload);
            }
            return;
        }
        case kTagDownload:
            handleImageDownloadResp();
            return;
        default:
            return;
    }
}

void KRZuImageWorker::handleImageDownloadResp() {
    const uint32_t result = ZUImageTransferPro::result(socketbuffer_);
    QUENDA_LOG(1, "end 图片下载 md5=%s result=%d", taskMd5Text().c_str(), static_cast<int>(result));
    // Checked before the result field, which means something only in a record of the expected
    // type.
    if (KRZuImagePacket::serviceType(socketbuffer_) !=
        static_cast<uint16_t>(service_.downloadResp)) {
        finish(kConnect);
        return;
    }
    if (result != 0) {
        QUENDA_LOG(2, "imageDownloadRespPro.result = %d", static_cast<int>(result));
        finish(kDownload);
        return;
    }
    // A buffer of just the 76-byte answer has no image behind it.
    if (ZUImageTransferPro::length(socketbuffer_) == 0 ||
        socketbuffer_.size() <= ZUImageTransferPro::kResponseLength) {
        finish(kDownload);
        return;
    }
    std::vector<uint8_t> image(socketbuffer_.begin() + ZUImageTransferPro::kResponseLength,
                               socketbuffer_.end());
    socketbuffer_.clear();
    // The last piece of a read is not announced as partial, so the progress needs this call to
    // reach the end.
    reportProgress(1.0f);
    finish(0, std::move(image));
}

void KRZuImageWorker::socketDidReadPartialData(size_t length, long tag) {
    // Answers to the other requests are small fixed records and do not count as progress.
    if (tag != kTagDownload || !callback_)
        return;
    finishedLength_ += length;
    reportProgress(static_cast<float>(finishedLength_) /
                   static_cast<float>(kHeaderLength + totalLength_));
}

void KRZuImageWorker::socketDidWriteData(long tag) {
    // Full progress means that the image has been handed over; success still depends on the
    // server's answer.
    if (tag == kTagUpload && callback_)
        reportProgress(1.0f);
}

void KRZuImageWorker::socketDidWritePartialData(size_t length, long tag) {
    if (tag != kTagUpload || !callback_)
        return;
    // Counts what was sent of the request record as well as of the image, since both go out in one
    // write.
    finishedLength_ += length;
    totalLength_ = task_.taskData.size();
    reportProgress(static_cast<float>(finishedLength_) /
                   static_cast<float>(kHeaderLength + totalLength_));
}

void KRZuImageWorker::reportProgress(float value) {
    // The record is counted with the image, so the raw ratio can pass 1 near the end.
    if (progress_)
        progress_(std::clamp(value, 0.0f, 1.0f));
}

void KRZuImageWorker::socketDidDisconnect(ErrorPtr error) {
    // Also the path after the worker's own finish, whose disconnect arrives here with callback_
    // already taken.
    if (!callback_)
        return;
    LogHelper::logWithLevel(
        3, "connect error : " + (error ? error->description : std::string("closed")));
    // Time-outs, network errors and a close by the server all reach the caller as kConnect; their
    // difference is kept in the log only.
    finish(kConnect);
}

void KRZuImageWorker::sendImageQueryReq() {
    auto record =
        ZUImageTransferPro::createQueryReqPro(task_.taskData, service_.queryReq, options_.userId);
    // Read back from the record, which saves hashing the image a second time for the log.
    const auto md5 = ZUImageTransferPro::md5(record);
    QUENDA_LOG(1, "start 图片query host=%s port=%d token=%d md5=%s", task_.host.c_str(), task_.port,
               static_cast<int>(task_.token), imageHex(md5.data(), 16).c_str());
    socket_->writeData(std::move(record), kTimeout, kTagQuery);
    socket_->readDataToLength(ZUImageTransferPro::kResponseLength, kTimeout, kTagQuery);
}

void KRZuImageWorker::sendImageUploadReq() {
    auto record = ZUImageTransferPro::createUploadReqProWithImageData(
        task_.taskData, service_.uploadReq, options_.userId);
    const auto md5 = ZUImageTransferPro::md5(record);
    QUENDA_LOG(1, "start 图片upload host=%s port=%d token=%d md5=%s", task_.host.c_str(),
               task_.port, static_cast<int>(task_.token), imageHex(md5.data(), 16).c_str());
    // Record and image form a single write under one tag, so its partial callbacks cover the whole
    // upload. An image of 5000 bytes makes a write of 72 + 5000 = 5072.
    record.insert(record.end(), task_.taskData.begin(), task_.taskData.end());
    socket_->writeData(std::move(record), kTimeout, kTagUpload);
    socket_->readDataToLength(ZUImageTransferPro::kResponseLength, kTimeout, kTagUpload);
}

void KRZuImageWorker::sendImageDownloadReq() {
    const std::string md5 = taskMd5Text();
    auto record = ZUImageTransferPro::createDownloadReqWithImageMd5(
        md5, service_.downloadReq, options_.userId, options_.retina);
    // Malformed text ends the transfer before anything beyond the authentication has been sent.
    if (!record) {
        LogHelper::logWithLevel(3, "image download of a malformed MD5");
        finish(kDownload);
        return;
    }
    QUENDA_LOG(1, "start 图片下载host=%s port=%d token=%d md5=%s", task_.host.c_str(), task_.port,
               static_cast<int>(task_.token), md5.c_str());
    socket_->writeData(std::move(*record), kTimeout, kTagDownload);
    // Asks for the fixed answer first, under its own tag, because the size of the image is known
    // only from it.
    socket_->readDataToLength(ZUImageTransferPro::kResponseLength, kTimeout, kTagDownloadHead);
}

void KRZuImageWorker::finish(int64_t code, std::vector<uint8_t> data) {
    if (!callback_)
        return;
    // Taken out before the disconnect: on the queue that call runs at once and enters
    // socketDidDisconnect, which would otherwise report kConnect in place of this outcome.
    auto callback = std::move(callback_);
    if (socket_)
        socket_->disconnect();
    // Code 0 stands for success and passes the data on; for other codes the data is dropped and
    // the code becomes the error's.
    if (code == 0) {
        callback(std::move(data), nullptr);
    } else {
        callback.fail(makeError(kLibraryErrorDomain, code, "image transfer failed"));
    }
}

}  // namespace quenda
