#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/cloudfiles/CloudFileRequest.h"
#include "runtime/events/ResourceHost.h"
#include "platform/foundation/Completion.h"

namespace quenda {
class EventPort;
class IEventSource;
class ZuBMMessage;
class ZuBMMessageContentCloud;
class ZuBMMessageContentVideo;
}  // namespace quenda

namespace quenda::app {

class DownloadCloudFileRequest;
class UploadCloudFileRequest;

// Every cloud-file transfer of the run: builds the requests, keeps them in the page list and
// the pane list (at most 100 pane requests per chat), runs each as a background task with the
// failure policy of its storage way (one silent retry after the web passport was renewed),
// reports every start, progress step and finish through "onRequestStatusUpdate", writes the
// statistics line, and forwards the transfer records to the core's store.
class CloudFileManager : public ResourceHost, public std::enable_shared_from_this<CloudFileManager> {
  public:
    struct Links {
        // Renews the web passport; `done` gets null on success, on any thread.
        std::function<void(Completion<void>)> renewPassport;
        // A statistics line of a type.
        std::function<void(const std::string& type, const std::string& detail)> sendStatistic;
    };

    static constexpr size_t kPaneRequestsPerChat = 100;

    static std::shared_ptr<CloudFileManager> create(std::shared_ptr<CloudFileEnv> env, Links links,
                                                    std::string downloadFolder = {});
    // The XDG download folder ($XDG_DOWNLOAD_DIR, else user-dirs.dirs), else the home folder.
    static std::string defaultDownloadFolder();
    // The XDG videos folder, else "Videos" in the home folder.
    static std::string defaultVideoFolder();
    // An XDG user folder ("DOWNLOAD", "VIDEOS"): the environment, else user-dirs.dirs, else
    // `fallback` in the home folder (the home folder itself when empty).
    static std::string xdgUserDir(const std::string& name, const std::string& fallback);

    const std::shared_ptr<CloudFileEnv>& env() const { return env_; }
    std::string downloadFolder() const;
    // Where downloads of messages go: the download folder, and the videos folder.
    std::vector<std::string> downloadFolders() const;
    std::shared_ptr<IEventSource> onRequestStatusUpdate() const;
    // Follows the status reports: `handler` gets each reported request on the reporting thread
    // while `host` holds the binding.
    void observeRequests(std::function<void(const std::shared_ptr<CloudFileRequest>&)> handler,
                         ResourceHost* host) const;

    // Page requests.
    std::shared_ptr<DownloadCloudFileRequest> buildDownloadFileRequest(
        const std::shared_ptr<ZuBMMessage>& message, CloudFileChatPtr chat);
    std::shared_ptr<UploadCloudFileRequest> buildUploadFileRequest(
        const std::shared_ptr<ZuBMMessage>& message);
    std::shared_ptr<UploadCloudFileRequest> buildUploadFileRequest(
        const std::optional<UploadFileRequest>& record, CloudFileChatPtr chat);
    // Pane requests; null without usable input.
    std::shared_ptr<DownloadCloudFileRequest> buildDownloadFileRequestWithFileInfo(
        const nlohmann::json& info, CloudFileChatPtr chat);
    std::shared_ptr<UploadCloudFileRequest> buildUploadFileRequestWithFilePath(
        const std::string& path, CloudFileChatPtr chat);

    enum class Kind { Any, Upload, Download };
    std::shared_ptr<CloudFileRequest> getRequestById(uint64_t requestId, Kind kind) const;
    std::shared_ptr<CloudFileRequest> getRequestWithFileInfo(const nlohmann::json& info,
                                                             const CloudFileChatPtr& chat,
                                                             Kind kind) const;
    std::shared_ptr<CloudFileRequest> getCloudFileRequestWithfileId(const std::string& fileId,
                                                                    const std::string& fileName) const;
    bool deleteCloudFileRequestWithfileId(const std::string& fileId, const std::string& fileName);
    std::vector<std::shared_ptr<CloudFileRequest>> getCloudFileRequestListByContext(
        const CloudFileChatPtr& chat) const;
    static std::shared_ptr<ZuBMMessageContentCloud> getCloudMessageContentFromMessage(
        const std::shared_ptr<ZuBMMessage>& message);
    static std::shared_ptr<ZuBMMessageContentVideo> getVideoMessageContentFromMessage(
        const std::shared_ptr<ZuBMMessage>& message);

    // Running. Main thread.
    void startRequest(const std::shared_ptr<CloudFileRequest>& request);
    void startRequest(const std::shared_ptr<CloudFileRequest>& request, bool needRetry);
    void startPersonalRequest(const std::shared_ptr<CloudFileRequest>& request, bool needRetry);
    void startTraskPersonalRequest(const std::shared_ptr<CloudFileRequest>& request,
                                   bool needRetry);
    void startGroupOrTopicRequest(const std::shared_ptr<CloudFileRequest>& request,
                                  bool needRetry);
    void cancelRequest(const std::shared_ptr<CloudFileRequest>& request);
    bool hasFileTransferInProgress() const;
    void clearAllFileRequest();

    // Reporting.
    void sendLog(const CloudFileRequest& request, int32_t code, int32_t traskCode, int32_t gfsCode);
    void sendExceptionLog(const CloudFileRequest& request, const Exception& exception);
    void printFileRequestException(const CloudFileRequest* request, const Exception* exception);
    // The statistics line as sent.
    static std::string statisticLine(const CloudFileRequest& request, int32_t code,
                                     int32_t traskCode, int32_t gfsCode);

    // Records (through the core's store; nothing without a signed-in user).
    void saveCloudFileBookmarkData(const std::string& requestId, const std::string& path,
                                   const std::string& fid, const std::string& bookmark,
                                   const std::string& cPath, const nlohmann::json& data);
    nlohmann::json queryCloudFileBookmarkData(const std::string& fid);
    void saveCloudFileBookmarkDataByCPath(const std::string& cPath, const std::string& path,
                                          const std::string& bookmark, const nlohmann::json& data);
    std::optional<nlohmann::json> queryCloudFileBookmarkDataByCPath(const std::string& cPath,
                                                                    const std::string& fileName);
    bool deleteCloudFileBookmarkData(const std::string& fid);
    bool updateCloudFileStatus(const std::string& fid, int32_t status);
    void setVideoInfo(const std::string& key, int64_t reason);
    std::optional<nlohmann::json> getVideoInfo(const std::string& key);

    CloudFileManager(std::shared_ptr<CloudFileEnv> env, Links links, std::string downloadFolder);

  private:
    enum class Way { Personal, TraskPersonal, GroupOrTopic };
    void run(const std::shared_ptr<CloudFileRequest>& request, bool needRetry, Way way);
    void handleFailure(const std::shared_ptr<CloudFileRequest>& request, const ExceptionPtr& e,
                       bool needRetry, Way way, const std::shared_ptr<bool>& retrying);
    void fire(const std::shared_ptr<CloudFileRequest>& request);
    void appendPaneRequest(const std::shared_ptr<CloudFileRequest>& request,
                           const CloudFileChatPtr& chat);

    std::shared_ptr<CloudFileEnv> env_;
    Links links_;
    std::string downloadFolder_;
    std::shared_ptr<EventPort> onRequestStatusUpdate_;
    mutable std::recursive_mutex requestListLock_;
    mutable std::mutex fileListLock_;
    std::vector<std::shared_ptr<CloudFileRequest>> requestList_;
    std::vector<std::shared_ptr<CloudFileRequest>> fileListRequestList_;
};

}  // namespace quenda::app
