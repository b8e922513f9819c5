#pragma once

#include <memory>

namespace quenda::app {

class CloudFileManager;

// The run's cloud-file manager over the loaded core: the services' addresses from the core
// configuration, the signed-in user's passport, records and chats looked up at each use.
std::shared_ptr<CloudFileManager> makeCloudFileManager();
// Tells the loaded core's media manager where the manager's downloads go: a recalled message's
// download is removed only from there.
void shareDownloadFolders(const std::shared_ptr<CloudFileManager>& files);

}  // namespace quenda::app
