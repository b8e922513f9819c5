#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Completion.h"
#include "runtime/base/Ids.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMMessage;
class ZuBMMessageContentCloud;
}  // namespace quenda

namespace quenda::app {

// The cloud files that arrive in chats: downloaded into the user's download folder through the
// run's transfers, or copied into the user's own cloud storage.
class ICloudFileService {
  public:
    using Progress = std::function<void(float)>;
    virtual ~ICloudFileService() = default;
    // The local path of the file of a received cloud-file or video message in its chat (`chat`:
    // the person, group or topic the message belongs to), downloaded first when it is not there
    // yet. The download is the chat's transfer of that message, the same one its bubble shows:
    // a second call while it runs waits for it. `progress` (0 to 1, main thread) follows it.
    virtual void download(const std::shared_ptr<ZuBMMessage>& message,
                          const std::shared_ptr<ZuBMBaseCharacter>& chat, Progress progress,
                          Completion<std::string> done) = 0;
    // Copies the received file into the user's cloud storage.
    virtual void saveToMyCloud(const std::shared_ptr<ZuBMMessageContentCloud>& file, UserId fromUid,
                               const std::string& fromName, Completion<void> done) = 0;
    // Deletes every downloaded cloud file.
    virtual void clearDownloads(Completion<void> done) = 0;
};

}  // namespace quenda::app
