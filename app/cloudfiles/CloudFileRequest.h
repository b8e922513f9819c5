#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/cloudfiles/CloudFileChat.h"
#include "runtime/base/AnyInteger.h"
#include "runtime/base/Date.h"
#include "runtime/http/HttpFields.h"
#include "runtime/execution/IExecutionControl.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Exception.h"

namespace quenda {
class CloudFileDataProvider;
class EasyAsyncTask;
class ZuBMBaseCharacter;
}  // namespace quenda

namespace quenda::app {

class CloudFileAgent;

// What the transfers of one run reach: the HTTP calls, the chats, the transfer records, the
// signed-in user and the core's clock, switches and folders.
struct CloudFileEnv {
    std::shared_ptr<CloudFileAgent> agent;
    std::shared_ptr<ICloudFileChatLink> chats;
    // The signed-in user's transfer records; null meanwhile.
    std::function<std::shared_ptr<CloudFileDataProvider>()> records;
    std::shared_ptr<CloudFileDataProvider> store() const { return records ? records() : nullptr; }
    std::function<std::shared_ptr<ZuBMBaseCharacter>()> currentUser;
    std::function<std::optional<uint64_t>()> newBaseMsgId;
    std::function<std::optional<Date>()> serverTime;
    // Bit 8: person-chat files go the object-storage way.
    std::function<int32_t()> storageSwitch;
    std::function<int64_t()> maxPicSize;
    // Where videos land.
    std::string videoFolder;
    // How long an upload waits for its message to be sent before it fails (the send manager's
    // 600 s plus the 45 s reply time).
    double messageSendWaitSeconds = 645.0;
};

enum CloudFileRequestStatus : int64_t {
    kCloudFileWaiting = 0,
    kCloudFileTransferring = 1,
    kCloudFileCancelled = 2,
    kCloudFileFailed = 3,
    kCloudFileDone = 4,
};

// One upload or download of a chat file through the cloud-file services: the shared base of
// UploadCloudFileRequest and DownloadCloudFileRequest. Status, progress, speed and the error
// code are plain values written on the main thread; the texts are guarded.
class CloudFileRequest : public std::enable_shared_from_this<CloudFileRequest> {
  public:
    explicit CloudFileRequest(std::shared_ptr<CloudFileEnv> env) : env_(std::move(env)) {}
    virtual ~CloudFileRequest() = default;

    virtual bool isUpload() const = 0;
    virtual std::string objId() const = 0;
    // The whole transfer, on the task's thread; throws on failure, returns when cancelled.
    virtual void startFileTransport(const std::shared_ptr<IExecutionControl>& control) = 0;

    void updateStatusForStart();
    // Takes the request for a new run: status 1 from any other status, in one step, so that
    // two starts at the same moment make one run. False when it is in status 1 already.
    bool claimForStart();
    void setStatus(int64_t status);
    virtual void updateStatusForProgress(const Dictionary& data);
    void updateStatusForFinish(int64_t code);
    void updateStatusForlastMessage();
    // Records the error code of the failure, then reports it (reportFailure).
    void handleException(const ExceptionPtr& exception);
    // The tip line in the chat; a video download stores its reason instead.
    virtual void reportFailure(const ExceptionPtr& exception);
    std::string queryTraskHost(const std::shared_ptr<IExecutionControl>& control);

    // Fields.
    bool isMessageSending() const { return isMessageSending_.load(); }
    void setIsMessageSending(bool value) { isMessageSending_ = value; }
    CloudFileChatPtr context() const;
    void setContext(CloudFileChatPtr chat);
    std::shared_ptr<EasyAsyncTask> task() const;
    void setTask(const std::shared_ptr<EasyAsyncTask>& task);
    double speed() const { return speed_.load(); }
    void setSpeed(double value) { speed_ = value; }
    double progress() const { return progress_.load(); }
    void setProgress(double value) { progress_ = value; }
    int64_t errorCode() const { return errorCode_.load(); }
    void setErrorCode(int64_t value) { errorCode_ = value; }
    int64_t status() const { return status_.load(); }
    int64_t lastStatus() const { return lastStatus_.load(); }
    void setLastStatus(int64_t value) { lastStatus_ = value; }
    uint64_t size() const { return size_.load(); }
    void setSize(uint64_t value) { size_ = value; }
    uint64_t requestId() const { return requestId_.load(); }
    void setRequestId(uint64_t value) { requestId_ = value; }
    std::shared_ptr<ZuBMBaseCharacter> sender() const;
    void setSender(std::shared_ptr<ZuBMBaseCharacter> sender);

#define QUENDA_CLOUD_TEXT(getter, setter, field)         \
    std::string getter() const {                         \
        std::lock_guard lock(mutex_);                    \
        return field;                                    \
    }                                                    \
    void setter(std::string value) {                     \
        std::lock_guard lock(mutex_);                    \
        field = std::move(value);                        \
    }
    QUENDA_CLOUD_TEXT(fileId, setFileId, fileId_)
    QUENDA_CLOUD_TEXT(fileName, setFileName, fileName_)
    QUENDA_CLOUD_TEXT(localFilePath, setLocalFilePath, localFilePath_)
    QUENDA_CLOUD_TEXT(fileMd5, setFileMd5, fileMd5_)
    QUENDA_CLOUD_TEXT(host, setHost, host_)
    QUENDA_CLOUD_TEXT(fileUpTime, setFileUpTime, fileUpTime_)
    QUENDA_CLOUD_TEXT(fileUperName, setFileUperName, fileUperName_)
    QUENDA_CLOUD_TEXT(cPath, setCPath, cPath_)
    QUENDA_CLOUD_TEXT(bookmarkData, setBookmarkData, bookmarkData_)
    QUENDA_CLOUD_TEXT(thumbData, setThumbData, thumbData_)
#undef QUENDA_CLOUD_TEXT
    // Calls `read` with the file id and the file name as they are now, read together.
    template <typename Read>
    void readNames(Read&& read) const {
        std::lock_guard lock(mutex_);
        read(static_cast<const std::string&>(fileId_), static_cast<const std::string&>(fileName_));
    }

    const std::shared_ptr<CloudFileEnv>& env() const { return env_; }

    // A file bookmark of the path: its base64 text, as CloudFileDAO resolves it.
    static std::string bookmarkFor(const std::string& path);

  protected:
    std::shared_ptr<CloudFileEnv> env_;

  private:
    std::atomic<bool> isMessageSending_{false};
    std::atomic<double> speed_{0};
    std::atomic<double> progress_{0};
    std::atomic<int64_t> errorCode_{0};
    std::atomic<int64_t> status_{kCloudFileWaiting};
    std::atomic<int64_t> lastStatus_{kCloudFileWaiting};
    std::atomic<uint64_t> size_{0};
    std::atomic<uint64_t> requestId_{0};

    mutable std::mutex mutex_;
    CloudFileChatPtr context_;
    std::weak_ptr<EasyAsyncTask> task_;
    std::shared_ptr<ZuBMBaseCharacter> sender_;
    std::string fileId_, fileName_, localFilePath_, fileMd5_, host_, fileUpTime_, fileUperName_,
        cPath_, bookmarkData_, thumbData_;
};

// A file dropped or picked for sending in a chat, before it becomes a transfer.
struct UploadFileRequest {
    std::string filePath;
    std::string fileId;
    uint64_t s_basemsgid = 0;
    Date sendTime;

    static UploadFileRequest initWithFilePath(const std::string& path, const CloudFileEnv& env);
    static std::string generateUuidString();
};

// The download path and the failure reports of transfers.
class CloudFilePolicy {
  public:
    // "<folder>/<name><ext>", or the first "<folder>/<name>-<n><ext>" (n = 0...999) that no
    // file occupies; after 999 that candidate untested. The name is cut, before a whole UTF-8
    // character, so that the file's name stays within 200 bytes with its extension.
    static std::string generateUniqueFilePath(const std::string& folder, const std::string& name,
                                              const std::string& ext);
    // The tip line of a failure, written into the request's chat (level 2). Main thread.
    static void handleException(const ExceptionPtr& exception, CloudFileRequest& request);
    static void handleVideoException(const ExceptionPtr& exception, CloudFileRequest& request);
    // The tip text alone.
    static std::string tipFor(const Exception& exception, const std::string& fileName);
};

// File names from messages and answers as one safe path component: no "/", NUL, control
// characters, and never "", "." or "..". Anything unusable becomes "_" runs; an empty result
// becomes "file". Well-formed UTF-8 (a malformed sequence becomes U+FFFD) of at most 200
// bytes, cut before a whole character.
std::string safeFileComponent(const std::string& name);
// An extension from a message ("." and a safe component, or empty).
std::string safeExtension(const std::string& type);

}  // namespace quenda::app
