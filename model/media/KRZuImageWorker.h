#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/media/AsyncTcpSocket.h"
#include "model/media/ImageTransferProtocol.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class DispatchQueue;

// Runs one transfer of the image protocol on its own connection: authenticate, then query and
// upload, or download. Completes exactly once: an upload with the server's MD5 as 32 lower-case
// hexadecimal digits (as text bytes), a download with the image bytes, a failure with an error
// of the library domain and a code of 1 (connection), 2 (authentication), 3 (query), 4 (upload)
// or 5 (download).
class KRZuImageWorker : public AsyncTcpSocketDelegate,
                        public std::enable_shared_from_this<KRZuImageWorker> {
  public:
    static constexpr long kTagAuth = 101, kTagQuery = 102, kTagUpload = 103, kTagDownloadHead = 104,
                          kTagDownload = 105;
    static constexpr AsyncTcpSocket::Duration kTimeout = std::chrono::seconds(30);
    enum Code : int64_t { kConnect = 1, kAuth = 2, kQuery = 3, kUpload = 4, kDownload = 5 };

    struct Options {
        int64_t userId = 0;                   // its low 32 bits go into every header
        bool retina = false;                  // custom-face downloads ask for the larger thumbnail
        AsyncTcpSocket::Scheduler scheduler;  // empty: real timers
    };

    explicit KRZuImageWorker(Options options);
    ~KRZuImageWorker() override;

    void handleImageReqTask(const KRZuImageTask& task, std::shared_ptr<DispatchQueue> queue,
                            std::function<void(float)> progress,
                            Completion<std::vector<uint8_t>> callback);

    static bool isUploadTask(int32_t taskType) {
        return taskType == 0 || taskType == 2 || taskType == 4;
    }

    // The runner the image-server module plugs in: one fresh worker per transfer, kept until it
    // has completed. `options` is asked once per transfer.
    static ImageTaskRunner taskRunner(std::function<Options()> options);

  private:
    void socketDidConnect() override;
    void socketDidReadData(std::vector<uint8_t> data, long tag) override;
    void socketDidReadPartialData(size_t length, long tag) override;
    void socketDidWriteData(long tag) override;
    void socketDidWritePartialData(size_t length, long tag) override;
    void socketDidDisconnect(ErrorPtr error) override;

    void sendImageQueryReq();
    void sendImageUploadReq();
    void sendImageDownloadReq();
    void handleImageDownloadResp();
    void finish(int64_t code, std::vector<uint8_t> data = {});
    void reportProgress(float value);
    std::string taskMd5Text() const;

    Options options_;
    KRZuImageTask task_;
    ImageService service_;
    std::shared_ptr<AsyncTcpSocket> socket_;
    std::vector<uint8_t> socketbuffer_;
    std::function<void(float)> progress_;
    Completion<std::vector<uint8_t>> callback_;
    uint64_t totalLength_ = 0;
    uint64_t finishedLength_ = 76;
    static constexpr uint64_t kHeaderLength = 76;
};

}  // namespace quenda
