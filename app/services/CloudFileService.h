#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Completion.h"

namespace quenda {
class ZuBMMessageContentCloud;
class ZuBMResourceConsoleService;
}  // namespace quenda

namespace quenda::app {

// The cloud files that arrive in chats: fetched to the shared Cloud folder, or copied into the
// user's own cloud storage.
class ICloudFileService {
  public:
    using Progress = std::function<void(float)>;
    virtual ~ICloudFileService() = default;
    // The file's local path, downloaded first when it is not there yet; `progress` (0 to 1, any
    // thread) follows the download.
    virtual void download(const std::shared_ptr<ZuBMMessageContentCloud>& file, int64_t fromUid,
                          const std::string& fromName, Progress progress,
                          Completion<std::string> done) = 0;
    // Copies the received file into the user's cloud storage.
    virtual void saveToMyCloud(const std::shared_ptr<ZuBMMessageContentCloud>& file,
                               int64_t fromUid, const std::string& fromName,
                               Completion<void> done) = 0;
    // Deletes every downloaded cloud file.
    virtual void clearDownloads(Completion<void> done) = 0;
};

// The cloud files through the core's resource console.
class CoreCloudFileService : public ICloudFileService {
  public:
    explicit CoreCloudFileService(std::shared_ptr<ZuBMResourceConsoleService> resources);
    void download(const std::shared_ptr<ZuBMMessageContentCloud>& file, int64_t fromUid,
                  const std::string& fromName, Progress progress,
                  Completion<std::string> done) override;
    void saveToMyCloud(const std::shared_ptr<ZuBMMessageContentCloud>& file, int64_t fromUid,
                       const std::string& fromName, Completion<void> done) override;
    void clearDownloads(Completion<void> done) override;

  private:
    std::shared_ptr<ZuBMResourceConsoleService> resources_;
};

}  // namespace quenda::app
