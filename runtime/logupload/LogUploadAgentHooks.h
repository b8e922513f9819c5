#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quenda {

// What the log upload needs of the business session, which sits above this layer: its log
// upload agent. The agent sends one archive with its parameters, keeps a pending record of it
// until the send has been answered, and deletes the archive after an answer with status 200;
// after sign-in it sends again what is still pending. The session layer installs both hooks
// when it starts; until then nothing is sent and archives stay in the zip folder.
class LogUploadAgentHooks {
  public:
    LogUploadAgentHooks() = delete;

    // (archive path, destination URL, upload parameters).
    using UploadZipLogFile = std::function<void(
        const std::string& zipPath, const std::string& dstUrl, const nlohmann::json& params)>;
    using UploadPendingZipFiles = std::function<void()>;

    static void setUploadZipLogFile(UploadZipLogFile hook);
    static void setUploadPendingZipFiles(UploadPendingZipFiles hook);

    // Hand over to the agent; false (and a log line) when no agent is installed.
    static bool uploadZipLogFilePath(const std::string& zipPath, const std::string& dstUrl,
                                     const nlohmann::json& params);
    static bool upLoadZipFilesWhenLogInAfter();
};

}  // namespace quenda
