#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "model/media/KeptFiles.h"
#include "model/media/MediaSettings.h"
#include "runtime/crypto/Md5Stream.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class AsyncConcurrentTask;
class DispatchQueue;
class ZUIMSImageSvrModule;

inline constexpr const char* kResourceLoadProgressChanged =
    "ZU_NOTIFICATION_NAME_RESOURCE_LOAD_PROGRESS_CHANGED";
inline constexpr const char* kResourceTagKey = "ZU_NOTIFICATION_OBJ_KEY_RESOURCE_TAG";
inline constexpr const char* kResourceLoadProgressKey =
    "ZU_NOTIFICATION_OBJ_KEY_RESOURCE_LOAD_PROGRESS";

// Upload state of a chat picture or custom face: status 1 uploading, 2 uploaded, 3 failed.
struct ImageUploadRecord {
    std::string MD5;
    int Status = 0;
};

// An image's bytes shared with whoever else holds them instead of copied: they stay readable,
// unchanged, while any copy of this lives.
class SharedImageBytes {
  public:
    SharedImageBytes() = default;
    // Bytes of its own.
    SharedImageBytes(std::vector<uint8_t> owned);
    // Bytes that `owner` keeps alive and unchanged.
    SharedImageBytes(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner)
        : bytes_(bytes), owner_(std::move(owner)) {}

    std::span<const uint8_t> bytes() const { return bytes_; }
    bool empty() const { return bytes_.empty(); }
    std::vector<uint8_t> copy() const { return {bytes_.begin(), bytes_.end()}; }

  private:
    std::span<const uint8_t> bytes_;
    std::shared_ptr<const void> owner_;
};

// One picture or custom face of a batch upload, and what its upload answered: the MD5 it is
// known by, or an error.
struct ImageUploadItem {
    SharedImageBytes image;
    bool customFace = false;
};
struct ImageUploadAnswer {
    std::optional<std::string> md5;
    ErrorPtr error;
};

// The image-server transfers the image manager runs: one upload or download per call, answered
// once with the server's MD5 text (upload) or the image (download), or an error.
struct ImageServerTransfers {
    using Transfer = std::function<void(std::vector<uint8_t> payload, int32_t type,
                                        const std::string& tag, Completion<std::vector<uint8_t>>)>;
    Transfer upload;    // payload: the image
    Transfer download;  // payload: the MD5 text
    // Through the protocol client's image-server module.
    static ImageServerTransfers over(std::shared_ptr<ZUIMSImageSvrModule> module);
};

// Uploads and downloads head images, chat pictures and custom faces over the image server,
// keeps their local copies named by MD5 in the shared cache folders, records the upload state of
// pictures and faces for the send manager, runs at most five head downloads at once, and turns
// transfer progress into the resource-progress notification.
class ZuBMImageManager : public std::enable_shared_from_this<ZuBMImageManager> {
  public:
    enum Kind : int32_t { kHead = 0, kPicture = 1, kFace = 2 };
    using PathCallback = Completion<std::optional<std::string>>;
    using TextCallback = Completion<std::optional<std::string>>;
    using BatchCallback = Completion<std::vector<ImageUploadAnswer>>;

    struct Dependencies {
        int64_t userId = 0;
        // The protocol client's image-server module; its progress reaches this manager.
        std::shared_ptr<ZUIMSImageSvrModule> module;
        // Replaces the module's transfers when set.
        ImageServerTransfers transfers;
        // The folder that holds "images", "emotions", "heads" and "share_msg_images"; empty:
        // the shared cache folder.
        std::string root;
        // Head images fetched by address: the user's web session token, sent only over HTTPS to
        // the operator's domain.
        std::function<std::string()> passportKrsid;
        std::string operatorDomain;
        // The pictures shipped with the application: a head name with a "<name>.png" there is
        // answered from it.
        std::string bundleFolder = MediaSettings::current().resourceFolder;
    };

    static std::shared_ptr<ZuBMImageManager> create(Dependencies dependencies);
    ~ZuBMImageManager();

    void uploadHeadResource(std::vector<uint8_t> image, TextCallback callback);
    void downloadHeadResource(const std::string& name, PathCallback callback);
    std::optional<std::string> getHeadResourcePath(const std::string& name) const;
    // Head images of service accounts and enterprise apps, by web address (not limited to five).
    void downloadHeadResourceWithHttp(const std::string& url, PathCallback callback);
    std::optional<std::string> getHttpResource(const std::string& url) const;

    void uploadImageResource(std::vector<uint8_t> image, TextCallback callback);
    void uploadCFaceResource(std::vector<uint8_t> image, TextCallback callback);
    // Several pictures and custom faces in one turn of the manager's queue, each stored and
    // sent as its own upload would be; answered once, on the queue, with one answer per item in
    // the items' order (an empty image is that item's error, the others go on). A small batch
    // whose pictures are all kept and sent (or being sent) already is answered before the call
    // returns, on the caller's thread standing in for the idle queue.
    void uploadResources(std::vector<ImageUploadItem> items, BatchCallback callback);
    std::optional<ImageUploadRecord> checkUploadImageStatus(const std::string& md5);
    std::optional<ImageUploadRecord> checkUploadCFaceStatus(const std::string& md5);
    void downloadImageResource(const std::string& md5, PathCallback callback);
    void downloadCFaceResource(const std::string& md5, PathCallback callback);
    std::optional<std::string> getImageResourcePath(const std::string& name) const;
    std::optional<std::string> getCFaceResourcePath(const std::string& name) const;
    std::optional<std::string> createShareMessageImageResourcePath(const std::string& name) const;
    std::optional<std::string> getShareMessageImageResourcePath(const std::string& name) const;
    bool deleImageFile(const std::string& name);
    // The folders of the chat pictures and of the custom emoticons (made when missing).
    std::string imageFolder() const;
    std::string customFaceFolder() const;

    // Posts the progress notification (progress clamped to 0-1).
    void imageLoadProgressChanged(float progress, const std::string& tag);

    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    const std::shared_ptr<AsyncConcurrentTask>& downloadHeadConcurrentTask() const {
        return downloadHeadConcurrentTask_;
    }

  private:
    explicit ZuBMImageManager(Dependencies dependencies);
    struct Records {
        std::recursive_mutex lock;
        std::map<std::string, ImageUploadRecord> table;
    };

    void uploadResource(std::vector<uint8_t> image, Kind kind, TextCallback callback);
    // On the queue: names the picture or face by its MD5, keeps its local copy (unless `kept`,
    // the copies a batch has kept so far, holds it already) and starts its transfer. Without
    // `mayWrite` it does nothing (nullopt) when that needs a file or folder written or a
    // transfer started.
    std::optional<ImageUploadAnswer> storeAndUpload(SharedImageBytes image, Kind kind,
                                                    std::set<std::string>* kept = nullptr,
                                                    bool mayWrite = true);
    // On the queue: the folder that keeps uploaded pictures or faces, made the first time it is
    // asked for; `remake` makes it again (a write found it gone).
    std::string uploadFolder(const std::string& folder, bool remake);
    void doUploadResource(const std::string& md5, SharedImageBytes image, Kind kind,
                          Records& records, const std::string& folder);
    std::optional<ImageUploadRecord> checkUploadResourceStatus(const std::string& md5, Kind kind,
                                                               Records& records,
                                                               const std::string& folder);
    void downloadResource(const std::string& md5, Kind kind, const std::string& folder,
                          PathCallback callback);
    std::string rootPathForFolder(const std::string& folder) const;
    std::optional<std::string> createLocationForImage(const std::string& name,
                                                      const std::string& folder) const;
    std::optional<std::string> locationOfImage(const std::string& name,
                                               const std::string& folder) const;
    void onQueue(UniqueFunction<void()> work);

    Dependencies deps_;
    std::shared_ptr<DispatchQueue> queue_;
    Records imageDic_, emotionDic_;
    // The upload folders made so far, by name (used on the queue only).
    std::map<std::string, std::string> uploadFolders_;
    // The pictures and faces seen kept in the upload folders, and the digest that names them
    // (used on the queue only).
    KeptFiles keptFiles_;
    Md5Stream md5_;
    std::shared_ptr<AsyncConcurrentTask> downloadHeadConcurrentTask_;
};

}  // namespace quenda
