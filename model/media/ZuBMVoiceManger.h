#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/media/ResourceManager.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class DispatchQueue;

// The upload status of a clip: status 1 in progress, 2 done, 3 failed.
struct VoiceLoadRecord {
    std::string MD5;
    std::string FID;
    int Status = 0;
};

// What a finished buffering reports: the whole buffer's size (header included), the resource id
// and the clip's duration in milliseconds.
struct VoiceUploadInfo {
    int64_t size = 0;
    std::string resourceId;
    float duration = 0;
};

// Moves the voice clips of voice messages between the user's voice folder and the resource
// server: buffers a clip and hands it on in 1536-byte segments, keeps one status record per clip,
// renames an uploaded clip's file to the server's MD5, downloads clips one at a time, and makes
// the encrypted download token of a voice message.
class ZuBMVoiceManger : public ResourceManagerDelegate,
                        public std::enable_shared_from_this<ZuBMVoiceManger> {
  public:
    static constexpr size_t kSegmentSize = 1536;
    using PathResult = Completion<std::optional<std::string>>;
    using UploadResult = Completion<std::optional<VoiceUploadInfo>>;

    struct Dependencies {
        int64_t userId = 0;
        // The voice folder; empty: the user's "/voices" cache folder.
        std::string voiceFolder;
        ResourceManager::Dependencies resource;
    };

    static std::shared_ptr<ZuBMVoiceManger> create(Dependencies dependencies);
    ~ZuBMVoiceManger() override;

    void startRefreshVoiceInfo(Completion<void> completion);
    VoiceLoadRecord checkUploadStatus(const std::string& resourceId, int32_t type, int64_t toUid);
    void uploadVoiceData(std::optional<std::vector<uint8_t>> data, int64_t toUid,
                         const std::string& resourceId, int32_t type, bool isEnd,
                         UploadResult result);
    void cancelUpload(const std::string& resourceId, Completion<void> callback);
    // Calls `result` exactly once: the clip's path, or an error (no file).
    void downloadVoiceResource(const std::string& md5, const std::string& fid, int64_t uid,
                               PathResult result);
    std::optional<std::string> getVoiceResourcePath(const std::string& name) const;
    bool deleteVoice(const std::string& name);
    std::string voiceFileDownUrlWithMd5(const std::string& md5, const std::string& fid,
                                        int64_t toUid, int32_t type) const;
    VoiceLoadRecord createVoiceLoadRecordWithResourceId(const std::string& key,
                                                        std::optional<std::string> md5,
                                                        std::optional<std::string> fid, int status);

    static std::string getRandomTenStr();
    // Milliseconds of a buffer of `length` bytes of the type, at least 1000.
    static float durationOf(int32_t type, int64_t length);

    const std::shared_ptr<ResourceManager>& resourceManager() const { return resourceManager_; }
    const std::shared_ptr<DispatchQueue>& managerQueue() const { return managerQueue_; }

  private:
    explicit ZuBMVoiceManger(Dependencies dependencies);
    struct VoiceUpload {
        std::vector<uint8_t> data;
        bool complete = false;
        int64_t toUid = 0;
        uint64_t position = 0;
        int32_t type = 0;
    };
    struct VoiceDownload {
        std::string MD5, FID;
        int64_t toUid = 0;
        PathResult result;
    };

    void handleResourceUploadComplete(const ResourceUploadResult& result) override;
    void handleResourceUploadFailed(const std::string& resourceId) override;
    void handleResourceDownloadComplete(const ResourceDownloadResult& result,
                                        std::vector<uint8_t> data) override;

    void uploadOnQueue(std::optional<std::vector<uint8_t>> data, int64_t toUid,
                       const std::string& resourceId, int32_t type, bool isEnd,
                       UploadResult result);
    void startFirstDownload();
    // Drops the clip from the upload queue and its buffer.
    void forgetUpload(const std::string& resourceId);
    std::string folder() const;
    std::optional<std::string> createLocationForVoice(const std::string& name) const;
    void onQueue(UniqueFunction<void()> work);

    Dependencies deps_;
    std::shared_ptr<DispatchQueue> managerQueue_;
    std::shared_ptr<ResourceManager> resourceManager_;

    mutable std::mutex statusLock_;
    std::map<std::string, VoiceLoadRecord> voiceStatusDic_;
    std::recursive_mutex uploadLock_;
    std::deque<std::string> voiceUploadQueue_;
    std::map<std::string, VoiceUpload> voiceUploadDic_;
    std::recursive_mutex downloadLock_;
    std::deque<std::string> voiceDownloadQueue_;  // upper-case MD5s
    std::map<std::string, VoiceDownload> voiceDownloadDic_;
};

}  // namespace quenda
