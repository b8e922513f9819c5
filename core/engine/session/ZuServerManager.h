#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/ZuSocket.h"
#include "core/engine/ZuSocketDelegate.h"

namespace quenda::engine {

class BaseResponse;
class ZuServerManagerDelegate;

// The engine's server manager: owns the socket, forwards commands to it and turns its events
// into events for its own delegates. On the way out it splits batches and converts text
// packets to protobuf when the configuration asks for it; on the way in it converts protobuf
// payloads back to text and unpacks the server's batched notifications.
class ZuServerManager : public ZuSocketDelegate {
  public:
    ZuServerManager(DataCenter& dataCenter, ZuCoreConfig& config, ZuSocketTiming timing);
    ~ZuServerManager() override;
    ZuServerManager(const ZuServerManager&) = delete;
    ZuServerManager& operator=(const ZuServerManager&) = delete;

    bool Setup();
    bool Destory();
    // Appends a delegate; null is ignored.
    void addDelegate(ZuServerManagerDelegate* delegate);

    bool connect();
    void disconnect();
    void notifiedSendKeepAlive();
    int32_t relocate_ip(const std::string& json);
    void login_to_public_account(RecordedBlock cookie, int32_t length);
    void login_to_x(RecordedBlock cookie, int32_t length);
    void getKeySeed(uint8_t* out);
    const char* get_connection_stat();
    int32_t aesEncrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                  uint32_t* outLength, int32_t type, int32_t compress);
    int32_t aesDecrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                  uint32_t* outLength, int32_t type, int32_t compress);
    void dumpSelf();

    // Sends one text packet or a batch (destination 2); relay thread. False when the socket
    // refused to frame it (not connected, channel not logged in, too large), nothing sent.
    bool sendData(const uint8_t* data, size_t length, int32_t destination);
    // Resolves a NUL-terminated host name and reports the first address as 1000009.
    void dnsLookup(const char* name, int32_t unused1, int32_t unused2);

    // ZuSocketDelegate, on the I/O thread.
    void socketStreamWillConnect(ZuSocket* socket, int32_t code) override;
    void socketStreamDidConnect(ZuSocket* socket, int32_t code, int32_t fast) override;
    void socketStreamDidDisconnect(ZuSocket* socket, int32_t code) override;
    void socketStreamRecvData(const uint8_t* data, uint32_t length, uint32_t payloadType) override;
    void socketHeartbeatTimeOut() override;
    void socketReceiveHeartbeat() override;
    void socketReceiveNotifycation(int32_t code) override;

    // Unpacks the body of a batched notification: items of a signed 32-bit little-endian
    // length and that many envelope bytes, converted and delivered one by one. Stops at the
    // first item that does not fit in what remains or does not convert.
    void dispatchBatchNotify(const uint8_t* body, size_t available, int32_t contentLength);

    ZuSocket& socket() { return socket_; }

  private:
    bool sendOne(const uint8_t* data, size_t length, int32_t destination);
    void deliver(const uint8_t* data, size_t length, const std::shared_ptr<BaseResponse>& parsed);
    std::vector<ZuServerManagerDelegate*> delegates() const;

    ZuCoreConfig& config_;
    ZuSocket socket_;
    mutable std::mutex delegatesMutex_;
    std::vector<ZuServerManagerDelegate*> delegates_;
};

}  // namespace quenda::engine
