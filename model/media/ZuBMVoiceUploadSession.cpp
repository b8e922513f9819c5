/*
 * Passes the pieces of one voice clip to the voice manager and brings the manager's answers back
 * onto the session's own queue. create fixes the type and the queue and derives a first resource
 * id from the clock; the id and the peer may change later and are guarded by the mutex. Uploads
 * and cancels read the current id each time, so the pieces of a clip belong together only while
 * that id is left alone.
 */
#include "model/media/ZuBMVoiceUploadSession.h"

#include <chrono>
#include <cstdio>

#include "model/media/MediaFiles.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

std::shared_ptr<ZuBMVoiceUploadSession> ZuBMVoiceUploadSession::create(
    std::weak_ptr<ZuBMVoiceManger> voiceManager, int32_t type, int64_t opposite) {
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<ZuBMVoiceUploadSession> session(new ZuBMVoiceUploadSession);
    session->voiceManager_ = std::move(voiceManager);
    session->queue_ = DispatchQueue::create("voice_session_queue");
    session->type_ = type;
    session->opposite_ = opposite;
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    char text[64];
    // Six decimals are printed: 1700000000.25 gives 1700000000.250000, and the loop below turns it
    // into 1700000000_250000.
    std::snprintf(text, sizeof text, "%f", now);
    // The point would not pass as a file name of the voice folder.
    std::string id(text);
    for (char& c : id) {
        if (c == '.')
            c = '_';
    }
    session->resourceId_ = id;
    return session;
}

std::string ZuBMVoiceUploadSession::resourceId() const {
    std::lock_guard lock(mutex_);
    return resourceId_;
}

void ZuBMVoiceUploadSession::setResourceId(std::string resourceId) {
    std::lock_guard lock(mutex_);
    resourceId_ = std::move(resourceId);
}

int64_t ZuBMVoiceUploadSession::opposite() const {
    std::lock_guard lock(mutex_);
    return opposite_;
}

void ZuBMVoiceUploadSession::setOpposite(int64_t opposite) {
    std::lock_guard lock(mutex_);
    opposite_ = opposite;
}

void ZuBMVoiceUploadSession::answer(UniqueFunction<void()> call) {
    // A caller already on the queue gets its answer in place, before its own call returns.
    if (queue_->isCurrent()) {
        call();
    } else {
        queue_->async(std::move(call));
    }
}

void ZuBMVoiceUploadSession::uploadVoiceData(std::vector<uint8_t> data, bool isEnd, Result result) {
    auto voice = voiceManager_.lock();
    // One copy serves both the name check and the upload, so a setResourceId from another thread
    // cannot swap in an unchecked id between them.
    const std::string id = resourceId();
    if (!voice || !MediaFiles::isSafeName(id)) {
        if (result) {
            answer([result = std::move(result)]() mutable {
                result(std::nullopt,
                       makeError(MediaFiles::kErrorDomain, 9, "voice upload unavailable"));
            });
        }
        return;
    }
    voice->uploadVoiceData(std::move(data), opposite(), id, type_, isEnd,
                           [weak = weak_from_this(), result = std::move(result)](
                               std::optional<VoiceUploadInfo> info, ErrorPtr error) mutable {
                               // The manager's callback does not keep the session alive; the
                               // result is passed on only while the session still exists.
                               auto self = weak.lock();
                               if (!self || !result)
                                   return;
                               self->answer([result = std::move(result), info, error]() mutable {
                                   result(info, error);
                               });
                           });
}

void ZuBMVoiceUploadSession::cancelUpload(Completion<void> callback) {
    auto voice = voiceManager_.lock();
    // With the manager gone there is nothing left to abandon, so the cancel counts as successful.
    if (!voice) {
        if (callback)
            answer([callback = std::move(callback)]() mutable { callback(nullptr); });
        return;
    }
    voice->cancelUpload(resourceId(), [weak = weak_from_this(),
                                       callback = std::move(callback)](ErrorPtr error) mutable {
        auto self = weak.lock();
        if (!self || !callback)
            return;
        self->answer([callback = std::move(callback), error]() mutable { callback(error); });
    });
}

}  // namespace quenda
