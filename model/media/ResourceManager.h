#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/media/AsyncTcpSocket.h"
#include "model/media/ResourceNetServer.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "runtime/base/Ids.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class DispatchQueue;

struct ResourceUploadResult {
    std::string resourceId;
    std::string md5;  // the server's, 32 upper-case hexadecimal digits
    uint64_t fid = 0;
};

struct ResourceDownloadResult {
    std::string resourceId;  // the MD5 text as the caller gave it
    std::string md5;
    uint64_t fid = 0;
    std::string status;  // "Success", "Fail" or "NotFound"
};

// What the transfer manager reports, on its queue. Every upload ends in exactly one of the two
// upload calls (unless cancelled), every download in one download call.
class ResourceManagerDelegate {
  public:
    virtual ~ResourceManagerDelegate() = default;
    virtual void handleResourceUploadComplete(const ResourceUploadResult& result) = 0;
    // The upload could not be finished (the server kept refusing the authentication).
    virtual void handleResourceUploadFailed(const std::string& resourceId) = 0;
    virtual void handleResourceDownloadComplete(const ResourceDownloadResult& result,
                                                std::vector<uint8_t> data) = 0;
};

// One upload: its segments and their states (0 never sent, 1 to send, 2 sent, 3 confirmed).
struct ResourceUploadObj {
    struct Segment {
        std::vector<uint8_t> data;
        uint32_t offset = 0;
        bool end = false;
        int status = 0;
    };
    uint32_t seq = 0;
    int64_t oppositeUid = 0;
    uint32_t type = 0, flag = 0;
    std::map<int, Segment> seqDic;
    uint32_t length = 0;
    uint32_t dataLength = 0;
    int segN = 0;
    bool EndFlag = false;
    int checkCount = 0;

    void appendSegN(std::vector<uint8_t> data, uint32_t type, uint32_t flag, bool isEnd);
    int currentSegN() const { return segN - 1; }
};

// One download: the segments that arrived, keyed by number.
struct ResourceDownloadObj {
    std::string md5;  // as the caller gave it
    uint64_t fid = 0;
    int64_t oppositeUid = 0;
    std::map<int, std::vector<uint8_t>> seqDic;
    int32_t nSize = 0;
    int64_t currentSize = 0;
    int checkCount = 0;
    int idleTicks = 0;  // ticks since it last made progress

    int segmentCount() const { return nSize <= 0 ? 0 : (nSize + 1535) / 1536; }
    // Missing segments as runs: first, last, first, last ...; empty while the size is unknown.
    std::vector<uint32_t> checkUnDownloadSeqN() const;
    // The file, when every byte is held.
    std::optional<std::vector<uint8_t>> mergerSegN() const;
};

// Moves voice clips in segments over the resource protocol: keeps the one connection up and
// authenticated, sends and confirms uploads, asks for the missing segments of downloads and
// assembles them. A one-second check timer drives confirmations, re-requests and reconnects.
class ResourceManager : public ResourceNetServerDelegate,
                        public std::enable_shared_from_this<ResourceManager> {
  public:
    struct Dependencies {
        std::function<int64_t()> currentUserId;
        // The voice-server look-up of the protocol client.
        std::function<void(Completion<std::shared_ptr<ZuIMSVoiceSvr>>)> voiceServerLookup;
        // Time-outs, the check timer and the authentication back-off; empty: real timers.
        AsyncTcpSocket::Scheduler scheduler;
    };
    // A rejected authentication is retried after 1 s, doubling up to 60 s, with a fresh token;
    // after this many rejections in a row everything pending fails.
    static constexpr int kMaxAuthRejections = 6;
    // Ticks a download may go without a new segment before it fails.
    static constexpr int kDownloadIdleTicks = 60;
    static constexpr int32_t kMaxDownloadSize = 32 << 20;

    static std::shared_ptr<ResourceManager> create(Dependencies dependencies);
    ~ResourceManager() override;

    void addManagerDelegate(std::weak_ptr<ResourceManagerDelegate> delegate);
    void StartResourceSocket(Completion<void> block);
    void sendUploadData(std::vector<uint8_t> data, UserId toUid, const std::string& resourceId,
                        uint32_t type, uint32_t flag, bool isEnd);
    void cancelUpload(const std::string& resourceId);
    void startDownloadFile(const std::string& md5, uint64_t fid, UserId uid);

    int managerStatus() const;
    const std::shared_ptr<DispatchQueue>& managerQueue() const { return managerQueue_; }
    const std::shared_ptr<ResourceNetServer>& netServer() const { return netServer_; }

  private:
    explicit ResourceManager(Dependencies dependencies);

    // ResourceNetServerDelegate: each hops to the manager's queue.
    void handleResourceAuthResp(const ResourceAuthRespProtocol& response) override;
    void handleResourceUploadQueryResp(const ResourceUploadQueryRespProtocol& response) override;
    void handleResourceDownloadResp(const ResourceDownloadRespProtocol& response) override;
    void handleResouceConnect() override;
    void handleResouceDisConnect() override;

    void onQueue(UniqueFunction<void()> work);
    std::function<void()> schedule(AsyncTcpSocket::Duration delay, std::function<void()> work);
    void startSocketOnQueue(Completion<void> block);
    void sendAuthReq();
    bool sendResourceProtocol(std::shared_ptr<const ResourceProtocolReqBase> request,
                              int64_t toUid);
    std::shared_ptr<ResourceUploadObj> findUpload(const std::string& resourceId) const;
    std::shared_ptr<ResourceDownloadObj> findDownload(const std::string& key) const;
    void sendResourceUploadObj(const std::string& resourceId, int segN);
    void resendUploadData();
    void resendUploadDataWithResourceId(const std::string& resourceId);
    void sendUploadQuery(const std::string& resourceId);
    void sendDownloadQuerySeq(const std::string& key);
    void finishDownload(const std::string& key, const std::string& status,
                        std::vector<uint8_t> data = {});
    void authRejected();
    void failEverythingPending();
    void checkResouceList();
    void startCheckTimer();
    void checkResourceIntervalTimer();
    void stopResourceIntervalTimer();

    Dependencies deps_;
    std::shared_ptr<DispatchQueue> managerQueue_;
    std::shared_ptr<ResourceNetServer> netServer_;
    std::weak_ptr<ResourceManagerDelegate> managerDelegate_;

    // Manager-queue state.
    int managerStatus_ = 0;
    uint64_t session_ = 0;
    std::optional<std::string> host_;
    int64_t port_ = 0, token_ = 0;
    bool lookupInFlight_ = false;
    std::vector<Completion<void>> lookupWaiters_;
    int authRejections_ = 0;
    std::function<void()> cancelBackoff_;

    mutable std::recursive_mutex uploadLock_;  // the three upload collections
    uint32_t currentResourceUploadSeq_ = 0;
    std::map<uint32_t, std::string> reqToResourceDic_;
    std::map<std::string, std::shared_ptr<ResourceUploadObj>> resourceUploadSeqDic_;
    std::deque<std::string> resourceUploadSeqArray_;

    mutable std::recursive_mutex downloadLock_;  // the two download collections
    std::map<std::string, std::shared_ptr<ResourceDownloadObj>>
        resourceDownloadSeqDic_;  // by upper-case MD5
    std::deque<std::string> resourceDownloadSeqArray_;

    std::mutex checkResourceLock_;
    bool checkResourceFlag_ = false;
    std::function<void()> cancelTick_;
};

}  // namespace quenda
