#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/services/CloudFileService.h"

namespace quenda::app {

class CloudFileManager;

// The cloud files of a signed-in user: downloads are the run's transfers (the cloud-file
// manager's request of the message, started and followed to its end); copies into the user's
// cloud storage and clearing the downloads go through the core's resource console.
class CloudFileTransferService : public ICloudFileService {
  public:
    // The resource console's copy into the cloud storage and its clearing of the downloads;
    // both empty when no user is signed in.
    struct Storage {
        std::function<void(const std::shared_ptr<ZuBMMessageContentCloud>& file, UserId fromUid,
                           const std::string& fromName, Completion<void> done)>
            save;
        std::function<void(Completion<void> done)> clear;
    };
    CloudFileTransferService(std::shared_ptr<CloudFileManager> transfers, Storage storage);
    void download(const std::shared_ptr<ZuBMMessage>& message,
                  const std::shared_ptr<ZuBMBaseCharacter>& chat, Progress progress,
                  Completion<std::string> done) override;
    void saveToMyCloud(const std::shared_ptr<ZuBMMessageContentCloud>& file, UserId fromUid,
                       const std::string& fromName, Completion<void> done) override;
    void clearDownloads(Completion<void> done) override;

  private:
    std::shared_ptr<CloudFileManager> transfers_;
    Storage storage_;
};

}  // namespace quenda::app
