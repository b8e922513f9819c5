#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/media/ZuBMVoiceManger.h"

namespace quenda {

class DispatchQueue;

// Uploads one voice clip to a peer in pieces through the user's voice manager: each piece is
// buffered and sent there under the session's resource id, the last one marked; cancelling
// abandons the clip. Every call is answered once, on the session's queue.
class ZuBMVoiceUploadSession : public std::enable_shared_from_this<ZuBMVoiceUploadSession> {
  public:
    using Result = Completion<std::optional<VoiceUploadInfo>>;

    // `type` 1 for a voice clip, 2 for an HD voice clip.
    static std::shared_ptr<ZuBMVoiceUploadSession> create(
        std::weak_ptr<ZuBMVoiceManger> voiceManager, int32_t type, int64_t opposite);

    void uploadVoiceData(std::vector<uint8_t> data, bool isEnd, Result result);
    void cancelUpload(Completion<void> callback);
    // The creation time in seconds since 1970 with six decimals, made safe as a file name.
    std::string resourceId() const;
    void setResourceId(std::string resourceId);
    int64_t opposite() const;
    void setOpposite(int64_t opposite);
    int32_t type() const { return type_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  private:
    ZuBMVoiceUploadSession() = default;
    void answer(UniqueFunction<void()> call);

    std::weak_ptr<ZuBMVoiceManger> voiceManager_;
    std::shared_ptr<DispatchQueue> queue_;
    int32_t type_ = 1;
    mutable std::mutex mutex_;
    std::string resourceId_;
    int64_t opposite_ = 0;
};

}  // namespace quenda
