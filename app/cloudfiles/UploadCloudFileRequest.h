#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "app/cloudfiles/CloudFileRequest.h"

namespace quenda {
class ZuBMMessage;
class ZuBMMessageContentCloud;
}  // namespace quenda

namespace quenda::app {

class PartDigests;

// One local file of a chat carried to cloud storage, then announced by a cloud-file message:
// person chats through the personal cloud storage (or, with bit 8 of the storage switch, the
// object storage behind the file-share service), group and topic chats through the file-share
// service and the object storage.
class UploadCloudFileRequest : public CloudFileRequest {
  public:
    using Control = std::shared_ptr<IExecutionControl>;
    using Json = nlohmann::json;

    static constexpr int64_t kFileHelperUid = 2248282820LL;
    static constexpr uint64_t kPersonThreshold = 104857600;  // also the Velm fragment size
    static constexpr uint64_t kGroupThreshold = 10485760;    // also the object-storage part size

    explicit UploadCloudFileRequest(std::shared_ptr<CloudFileEnv> env)
        : CloudFileRequest(std::move(env)) {}

    // A file dropped into a chat page. A file whose attributes cannot be read raises
    // "InvalidArgumentException".
    static std::shared_ptr<UploadCloudFileRequest> requestWithFileRequest(
        const UploadFileRequest& record, std::shared_ptr<ZuBMBaseCharacter> sender,
        CloudFileChatPtr chat, std::shared_ptr<CloudFileEnv> env);
    static std::shared_ptr<UploadCloudFileRequest> requestWithFileRequestWithPath(
        const std::string& path, std::shared_ptr<ZuBMBaseCharacter> sender, CloudFileChatPtr chat,
        std::shared_ptr<CloudFileEnv> env);
    // The file of an existing cloud-file message, sent again; no chat is set.
    static std::shared_ptr<UploadCloudFileRequest> requestWithMessage(
        const ZuBMMessage& message, const ZuBMMessageContentCloud& content,
        std::shared_ptr<CloudFileEnv> env);
    // The conversation list's line for a file being uploaded. Main thread.
    static std::string descriptionWithFileName(const std::string& name, int64_t status);

    bool isUpload() const override { return true; }
    std::string objId() const override;
    void startFileTransport(const Control& control) override;
    void updateStatusForProgress(const Dictionary& data) override;

    void checkQuota(const Control& control);
    void checkVelmQuota(const Control& control);
    void checkTraskQuota(const Control& control);
    static void checkZuServerCode(const std::shared_ptr<Json>& answer, const std::string& reason);
    static std::string generateImageThumb(const std::string& path);
    std::shared_ptr<ZuBMMessageContentCloud> buildMessageContent(const std::string& stored);
    std::shared_ptr<ZuBMMessageContentCloud> cloudMessageContent() const;

    void startPersonalFileTransport(const Control& control);
    void startPersonalTraskFileTransport(const Control& control);
    void startGroupOrTopicFileTransport(const Control& control);
    void startGroupOrTopicImageTransport(const Control& control);

    // The transfers: each returns the stored path or id.
    std::string personalCloudTransfer(const Control& control);
    std::string uploadBigFile(const Control& control);
    std::string personalTraskFileTransport(const Control& control);
    std::string personalTraskBigFileTransport(const Control& control);
    std::string startGroupOrTopicSmallFileTransport(const Control& control);
    std::string startGroupOrTopicBigFileTransport(const Control& control);
    std::string startGroupOrTopicSmallImageTransport(const Control& control);
    std::string startGroupOrTopicBigImageTransport(const Control& control);

  private:
    void finishWay(const std::string& stored, const Control& control, bool personalCloud);
    std::string share(const std::string& fid, const Control& control);
    bool isFileHelper() const;
    std::string chatKind() const;
    int64_t chatTargetUid() const;
    // The part digests made at the start for `count` parts, or new ones.
    std::shared_ptr<PartDigests> takePartDigests(uint64_t count);

    // The part digests begun at the start of a transfer that goes in parts; the start's thread
    // only.
    std::shared_ptr<PartDigests> partDigests_;
    mutable std::mutex contentMutex_;
    std::shared_ptr<ZuBMMessageContentCloud> cloudMessageContent_;
};

}  // namespace quenda::app
