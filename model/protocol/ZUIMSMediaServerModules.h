#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class DispatchQueue;

// An image or voice transfer server and the token to use with it.
class ZuIMSMediaSvr : public ZUIMSResponseObject {
  public:
    std::optional<std::string> host;
    uint16_t port = 0;
    uint32_t token = 0;

    // Reads the first 12 bytes of a lookup reply: token (little-endian), IPv4 address, port
    // (big-endian), two reserved bytes. False for a shorter content.
    bool readContent(const std::vector<uint8_t>& content);
};
using ZuIMSImageSvr = ZuIMSMediaSvr;
using ZuIMSVoiceSvr = ZuIMSMediaSvr;

// One image transfer for the media subsystem's worker.
struct KRZuImageTask {
    std::string host;
    uint16_t port = 0;
    uint32_t token = 0;
    std::string tag;
    std::vector<uint8_t> taskData;  // the image (upload) or its MD5 text (download)
    int32_t taskType = 0;           // 2 × image type, plus 1 for a download
};

// Runs one transfer on the given queue and completes with its result or an error of codes 1-5;
// reports progress through the callback. Supplied by the media subsystem.
using ImageTaskRunner =
    std::function<void(const KRZuImageTask& task, const std::shared_ptr<DispatchQueue>& queue,
                       std::function<void(float)> progress, Completion<std::vector<uint8_t>> done)>;

// The code of a transfer error that marks its host as failed.
inline constexpr int64_t kImageDownloadFailedCode = 5;

// The module of the "IMAGESVR" namespace: image-server look-ups and the transfers run on them.
class ZUIMSImageSvrModule : public ZUIMSMoudle {
  public:
    explicit ZUIMSImageSvrModule(std::weak_ptr<ZUIMSClient> client);

    void imageSvrWithResult(Completion<std::shared_ptr<ZuIMSImageSvr>> result);
    // An empty image (upload) or MD5 (download) completes at once with an error.
    void uploadImage(const std::vector<uint8_t>& image, int32_t type, const std::string& tag,
                     Completion<std::vector<uint8_t>> callback);
    void downloadImage(const std::string& md5, int32_t type, const std::string& tag,
                       Completion<std::vector<uint8_t>> callback, int count = 0);
    void assignImageReqTask(const KRZuImageTask& task, Completion<std::vector<uint8_t>> callback);

    void setTaskRunner(ImageTaskRunner runner);
    // Progress (0-1) and the tag of the transfer it belongs to.
    void setProgressDelegate(std::function<void(float, const std::string&)> delegate);
    std::optional<std::string> lastFailedHost() const;

    static int32_t getUploadTaskTypeByImageType(int32_t type) { return 2 * type; }
    static int32_t getDownloadTaskTypeByImageType(int32_t type) { return 2 * type + 1; }

  private:
    std::shared_ptr<DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::optional<std::string> lastFailedHost_;
    ImageTaskRunner runner_;
    std::function<void(float, const std::string&)> delegate_;
};

class ZUIMSVoiceRecogRequestObject : public ZUIMSObject {
  public:
    ZUIMSVoiceRecogRequestObject() {
        cmd = "voice";
        method = "asr";
        ver = 1;
    }
    std::string md5;
    std::string fid;
};

class ZUIMSVoiceRecogResponseObject : public ZUIMSResponseObject {
  public:
    std::string md5;
    std::string fid;
    std::optional<std::string> asrResult;
};

// The module of the "VOICESVR" namespace: the voice-server look-up and speech recognition.
class ZUIMSVoiceSvrModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;
    void voiceSvrWithResult(Completion<std::shared_ptr<ZuIMSVoiceSvr>> result);
    void messageVoiceRecognizeWithParam(
        ZUIMSVoiceRecogRequestObject& param,
        Completion<std::shared_ptr<ZUIMSVoiceRecogResponseObject>> result);
    static std::shared_ptr<ZUIMSVoiceRecogResponseObject> recognitionResult(
        const ZUIMSPacket& reply);
};

// The look-up of either server: namespace, "from" header, the content read.
void lookUpMediaServer(ZUIMSClient& client, const char* cmd,
                       Completion<std::shared_ptr<ZuIMSMediaSvr>> result);

}  // namespace quenda
