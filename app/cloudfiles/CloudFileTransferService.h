#pragma once

#include <memory>

#include "app/services/CloudFileService.h"

namespace quenda {
class ZuBMResourceConsoleService;
}  // namespace quenda

namespace quenda::app {

class CloudFileManager;

// The cloud files of a signed-in user: downloads are the run's transfers (the cloud-file
// manager's request of the message, started and followed to its end); copies into the user's
// cloud storage and clearing the downloads go through the core's resource console.
class CloudFileTransferService : public ICloudFileService {
  public:
    CloudFileTransferService(std::shared_ptr<CloudFileManager> transfers,
                             std::shared_ptr<ZuBMResourceConsoleService> resources);
    void download(const std::shared_ptr<ZuBMMessage>& message,
                  const std::shared_ptr<ZuBMBaseCharacter>& chat, Progress progress,
                  Completion<std::string> done) override;
    void saveToMyCloud(const std::shared_ptr<ZuBMMessageContentCloud>& file, UserId fromUid,
                       const std::string& fromName, Completion<void> done) override;
    void clearDownloads(Completion<void> done) override;

  private:
    std::shared_ptr<CloudFileManager> transfers_;
    std::shared_ptr<ZuBMResourceConsoleService> resources_;
};

}  // namespace quenda::app
