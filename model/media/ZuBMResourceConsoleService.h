#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/media/ZuBMImageManager.h"
#include "runtime/base/Ids.h"
#include "model/session/ZuBMConsoleService.h"
#include "platform/foundation/Completion.h"
#include "runtime/base/ChatKey.h"
#include "platform/foundation/Error.h"

namespace quenda {

class DispatchQueue;
struct ConsoleServiceContext;
class ZuBMCloudManager;
class ZuBMDbPorch;
class ZuBMMessageContentCloud;
class ZuBMMessageContent;
class ZuBMSharePictureLoader;
class ZuBMVoiceManger;
class ZuBMVoiceUploadSession;

// The per-sign-in entry to the media of messages: uploads pictures, avatars and custom faces,
// finds (and on request downloads) the local file of a message content, joins concurrent loads
// of one resource into one download answered to every requester in order, forwards transfer
// progress to the requesters, and deletes local copies. The server manager makes one at every
// sign-in, over the signed-in user's media managers.
class ZuBMResourceConsoleService : public ZuBMBasicConsoleService,
                                   public std::enable_shared_from_this<ZuBMResourceConsoleService> {
  public:
    // The one answer of a load, for every kind of content: the local file (also when it was on
    // disk and returned at once), nothing and no error when it is missing and may not be
    // fetched, or nothing with the error. A news message is answered with the first of its
    // pictures that is on disk or arrives, or with the last failure once every fetch failed.
    using FinishBlock = Completion<std::optional<std::string>>;
    using ProgressDelegate = std::function<void(float)>;
    using UploadCallback = Completion<std::optional<std::string>>;
    using BatchUploadCallback = Completion<std::vector<ImageUploadAnswer>>;

    struct Dependencies {
        std::weak_ptr<ZuBMImageManager> imageManager;
        std::weak_ptr<ZuBMVoiceManger> voiceManager;
        std::weak_ptr<ZuBMSharePictureLoader> sharePictureLoader;
        std::weak_ptr<ZuBMCloudManager> cloudManager;
        // The signed-in user's store: where saved cloud files and videos are bookmarked.
        std::weak_ptr<ZuBMDbPorch> dbPorch;
    };

    static std::shared_ptr<ZuBMResourceConsoleService> create(Dependencies dependencies);
    // The console-service factory (registered under the class name): over the media managers of
    // the signed-in user's context, with a share-picture loader kept by that context.
    static std::shared_ptr<ZuBMBasicConsoleService> createConsoleService(
        const ConsoleServiceContext& context);
    ~ZuBMResourceConsoleService() override;

    void uploadImageResource(std::vector<uint8_t> data, UploadCallback callback);
    void uploadHeadResource(std::vector<uint8_t> data, UploadCallback callback);
    void uploadCFaceResource(std::vector<uint8_t> data, UploadCallback callback);
    // The pictures and custom faces of one message in one go: a single trip to the image
    // manager's queue for all of them (none when it answers on the caller's thread, see
    // ZuBMImageManager::uploadResources), answered once with one answer per item in the items'
    // order (at once with an error when there is no image manager).
    void uploadResources(std::vector<ImageUploadItem> items, BatchUploadCallback callback);
    std::shared_ptr<ZuBMVoiceUploadSession> createVoiceUploadSession(UserId opposite);
    std::shared_ptr<ZuBMVoiceUploadSession> createHdVoiceUploadSession(UserId opposite);

    // The local file of the content, or nothing; `toUid` is the addressee (for voice clips).
    // `finishBlock` is answered once (see FinishBlock); a content without a resource (text, or
    // no content) is answered with an error.
    std::optional<std::string> loadResourceWithMessage(
        const std::shared_ptr<ZuBMMessageContent>& content, UserId fromUid, UserId toUid,
        bool downloadIfNotExist, ProgressDelegate processDelegate, FinishBlock finishBlock,
        const std::string& fromName = {});
    // Copies a received cloud file into the user's cloud storage; no content is an error.
    void transferCloudResource(const std::shared_ptr<ZuBMMessageContentCloud>& content,
                               UserId fromUid, const std::string& fromName,
                               Completion<void> callback);
    void clearAllCloudResource(Completion<void> callback);
    // Removes the cached copy of a picture or voice clip content: only a regular file of the
    // picture or voice cache folder, named by the content's id. A cloud file or a video is
    // never removed by its content (see removeDownloadedCopies): false, nothing removed.
    bool deleteLocalResource(const std::shared_ptr<ZuBMMessageContent>& content);
    // Removes what this client downloaded for the message `baseId` of `chat`, as the store's
    // download records of that message and chat name it (never an upload's record, never by
    // a file id a message carries): each copy that is a regular file inside one of `folders`
    // (paths resolved, a link never followed) goes with its record; a copy anywhere else
    // stays, as does its record. Answers how many files were removed.
    size_t removeDownloadedCopies(ChatKey chat, MessageId baseId,
                                  const std::vector<std::string>& folders);

    // Forwards a progress notification to the loads of its tag.
    void imageLoadProgressChanged(const std::string& tag, float progress);

    // Downloads in flight (for diagnostics and tests).
    size_t loadsInFlight() const;

  private:
    struct ResourceLoad {
        ProgressDelegate delegate;
        FinishBlock callback;
    };
    using Loads = std::shared_ptr<std::vector<ResourceLoad>>;
    using Start = std::function<void(FinishBlock done)>;
    class FirstPicture;

    explicit ZuBMResourceConsoleService(Dependencies dependencies);
    std::optional<std::string> coalescedLoad(int32_t kind, const std::string& id,
                                             std::optional<std::string> local,
                                             bool downloadIfNotExist, ProgressDelegate delegate,
                                             FinishBlock finish, Start start);
    void onQueue(UniqueFunction<void()> work);
    void upload(int which, std::vector<uint8_t> data, UploadCallback callback);

    Dependencies deps_;
    uint64_t observer_ = 0;
    mutable std::recursive_mutex registryLock_;
    // By content kind and identifier: one kind's file never answers another kind's load.
    std::map<std::pair<int32_t, std::string>, Loads> resourceLoadDelegates_;
};

}  // namespace quenda
