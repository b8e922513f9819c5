#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/base/Ids.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class DispatchQueue;
class ZuBMMessageContentCloud;
class ZuBMRequestManager;

// Files that arrive in chats as cloud-file contents: the shared Cloud folder, file-type classes,
// downloads (or the streaming address of a streamable video), copies into the user's cloud
// storage, cancels and clearing; download progress becomes the resource-progress notification.
class ZuBMCloudManager : public std::enable_shared_from_this<ZuBMCloudManager> {
  public:
    using Result = Completion<std::optional<std::string>>;

    struct Dependencies {
        std::shared_ptr<ZuBMRequestManager> requestManager;
        // The Cloud folder; empty: the shared cache folder "Cloud".
        std::string folder;
    };

    static std::shared_ptr<ZuBMCloudManager> create(Dependencies dependencies);

    // 3 document, 1 playable audio, 2 streamable video, 4 picture, 5 other audio, 6 other
    // video, 8 other picture, 0 anything else.
    static int32_t getCloudFileType(const std::string& extension);
    std::optional<std::string> getCloudResourcePath(const ZuBMMessageContentCloud& content) const;
    void downloadCloudResource(const ZuBMMessageContentCloud& content, UserId fromUid,
                               const std::string& fromName, Result callback);
    void transferCloudResource(const ZuBMMessageContentCloud& content, UserId fromUid,
                               const std::string& fromName, Completion<void> callback);
    void cancelDownloadResource(const ZuBMMessageContentCloud& content, Completion<void> callback);
    void clearAllCloudResource(Completion<void> callback);
    void cloudFileWithFid(const std::string& fid, float progress);

  private:
    explicit ZuBMCloudManager(Dependencies dependencies) : deps_(std::move(dependencies)) {}
    std::string folder() const;
    // "<folder>/<file id><type>" when both are usable as a file name.
    std::optional<std::string> localPath(const ZuBMMessageContentCloud& content) const;

    Dependencies deps_;
    std::shared_ptr<DispatchQueue> cloudQueue_;
};

}  // namespace quenda
