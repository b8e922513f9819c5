#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/cloudfiles/CloudFileRequest.h"

namespace quenda {
class ZuBMMessage;
class ZuBMMessageContent;
}  // namespace quenda

namespace quenda::app {

// One download of a cloud file into a local folder: a grant where the storage needs one, the
// body streamed into a temporary file of the folder, the size checked, the file moved to a
// name no existing file uses (never replacing one), and its bookmark recorded.
class DownloadCloudFileRequest : public CloudFileRequest {
  public:
    using Control = std::shared_ptr<IExecutionControl>;

    // 0 message file or list entry, 1 video, 2 person-chat file in the object storage.
    static constexpr int64_t kTypeFile = 0;
    static constexpr int64_t kTypeVideo = 1;
    static constexpr int64_t kTypePersonTrask = 2;

    explicit DownloadCloudFileRequest(std::shared_ptr<CloudFileEnv> env)
        : CloudFileRequest(std::move(env)) {}

    // A cloud-file or video content of the message; null for any other content. Names from
    // the message are reduced to one safe file-name component.
    static std::shared_ptr<DownloadCloudFileRequest> requestWithMessage(
        const ZuBMMessage& message, const std::shared_ptr<ZuBMMessageContent>& content,
        const std::string& downloadFolder, CloudFileChatPtr chat,
        std::shared_ptr<CloudFileEnv> env);
    // An entry of a chat's shared-file list ("fid", "fn", "fs", "folder", "fm", "ut", "up").
    static std::shared_ptr<DownloadCloudFileRequest> requestWithFileInfo(
        const nlohmann::json& info, CloudFileChatPtr chat, std::shared_ptr<CloudFileEnv> env);

    bool isUpload() const override { return false; }
    std::string objId() const override;
    void updateStatusForProgress(const Dictionary& data) override;
    void startFileTransport(const Control& control) override;
    void reportFailure(const ExceptionPtr& exception) override;

    int64_t downloadType() const { return downloadType_.load(); }
    void setDownloadType(int64_t type) { downloadType_ = type; }
    std::string fileNamePart() const;
    void setFileNamePart(std::string value);
    std::string fileExtPart() const;
    void setFileExtPart(std::string value);
    std::string downloadFolder() const;
    void setDownloadFolder(std::string value);

    static void checkZuServerCode(const std::shared_ptr<nlohmann::json>& answer,
                                  const std::string& reason);
    // Passes when the file has the expected size; otherwise reads a body of up to 64 KiB as
    // JSON: 31066 is "not found", another object a server failure, anything else a damaged
    // file (the temporary file is removed).
    void checkDownloadFile(const std::string& path);
    // The temporary file of the next start (a fresh name for list downloads).
    std::string temporaryPath();

  private:
    void startPersonalFileTransport(const Control& control);
    void startTraskPersonalFileTransport(const Control& control);
    void startPersonalTraskFileDownLoad(const Control& control);
    void startGroupOrTopicFileTransport(const Control& control);
    // The file a grant names, from the transfer host into the temporary file (`part` of the
    // progress) and then to its place; the temporary file goes whatever fails.
    void downloadFromTrask(const std::string& url, const std::string& sign, const Control& part,
                           const Control& control);
    // Checks the received file and moves it to its place: true once it is there; false for a
    // cancelled download or nothing received (the caller removes the temporary file then, and
    // when this throws).
    bool finish(const std::optional<std::string>& received, const std::string& temporary,
                const Control& control, bool velm);
    std::string typeWord(bool groupByDefault) const;

    std::atomic<int64_t> downloadType_{kTypeFile};
    mutable std::mutex partsMutex_;
    std::string fileNamePart_, fileExtPart_, downloadFolder_;
};

}  // namespace quenda::app
