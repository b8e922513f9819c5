#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/media/AsyncTcpSocket.h"
#include "model/media/ResourceProtocol.h"

namespace quenda {

class DispatchQueue;

// What the resource connection reports, on its queue "resourceStreamQueue".
class ResourceNetServerDelegate {
  public:
    virtual ~ResourceNetServerDelegate() = default;
    virtual void handleResourceAuthResp(const ResourceAuthRespProtocol& response) = 0;
    virtual void handleResourceUploadQueryResp(const ResourceUploadQueryRespProtocol& response) = 0;
    virtual void handleResourceDownloadResp(const ResourceDownloadRespProtocol& response) = 0;
    virtual void handleResouceConnect() = 0;
    virtual void handleResouceDisConnect() = 0;
};

// The TCP client of the resource server: writes requests (header and body), cuts the incoming
// stream into answers by their service types, and reports them. No retry, session or transfer
// logic of its own. Every operation runs on its serial queue.
class ResourceNetServer : public AsyncTcpSocketDelegate,
                          public std::enable_shared_from_this<ResourceNetServer> {
  public:
    static constexpr long kTagHeader = 100, kTagAuth = 101, kTagQuery = 102, kTagRanges = 103,
                          kTagDownload = 104, kTagSegment = 105;
    static constexpr AsyncTcpSocket::Duration kWriteTimeout = std::chrono::seconds(5);
    // Bounds on lengths read from the wire: an answer beyond them closes the connection.
    static constexpr int16_t kMaxRanges = 4096;
    static constexpr int32_t kMaxSegmentLength = 64 * 1024;

    // `currentUserId` gives the signed-in user's id for the headers.
    static std::shared_ptr<ResourceNetServer> create(std::function<int64_t()> currentUserId,
                                                     AsyncTcpSocket::Scheduler scheduler = {});
    ~ResourceNetServer() override;

    void setDelegate(std::weak_ptr<ResourceNetServerDelegate> delegate);
    void startWithHost(const std::string& host, uint16_t port);
    void startConnect();
    void sendResouceProtocol(std::shared_ptr<const ResourceProtocolReqBase> request, int64_t toUid);
    void sendData(std::vector<uint8_t> data, long tag);
    void disconnect();

    const std::shared_ptr<DispatchQueue>& queue() const { return resourceQueue_; }
    bool isConnected() const { return isConnected_; }
    // Bytes written on the current connection (0 without one).
    uint64_t bytesWritten() const;

    // The write time-out counter shared by every connection of the process.
    static void resetRetryCount(int value = 0) { retryCount_ = value; }
    static int retryCount() { return retryCount_; }

  private:
    ResourceNetServer() = default;
    void onQueue(std::function<void()> work);
    void startConnectOnQueue();
    void readHeader();
    void socketDidConnect() override;
    void socketDidReadData(std::vector<uint8_t> data, long tag) override;
    AsyncTcpSocket::Duration shouldTimeoutWrite(long tag, AsyncTcpSocket::Duration elapsed,
                                                size_t bytesDone) override;
    void socketDidDisconnect(ErrorPtr error) override;
    void dropConnection(const std::string& why);
    std::vector<uint8_t> body() const;

    std::function<int64_t()> currentUserId_;
    AsyncTcpSocket::Scheduler scheduler_;
    std::shared_ptr<DispatchQueue> resourceQueue_;
    std::shared_ptr<AsyncTcpSocket> socket_;
    std::vector<uint8_t> socketbuffer_;
    std::atomic<bool> isConnected_{false};
    std::optional<std::string> host_;
    uint16_t port_ = 0;
    int16_t pendingRanges_ = 0;
    std::weak_ptr<ResourceNetServerDelegate> delegate_;
    static std::atomic<int> retryCount_;
};

}  // namespace quenda
