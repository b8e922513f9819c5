#pragma once

#include <cstdint>
#include <memory>

namespace quenda::engine {

class BaseResponse;
class ZuServerManager;

// How the engine's server manager reports. Everything comes on the socket's I/O thread except
// the name-lookup answer (relay thread) and the refused-send notice 1000010 (the sender's).
class ZuServerManagerDelegate {
  public:
    virtual ~ZuServerManagerDelegate() = default;
    virtual void imEngineWillConnect(ZuServerManager* manager, uint32_t code) = 0;
    // 200 connected (fast 1 after a fast login), otherwise the failure code.
    virtual void imEngineDidConnectWithError(ZuServerManager* manager, uint32_t code,
                                             int32_t fast) = 0;
    virtual void imEngineDidDisconnect(ZuServerManager* manager, uint32_t code) = 0;
    // One received text packet, valid during the call, with its parse (null when the text is
    // no packet): every packet is parsed once, here, for everyone after.
    virtual void handleNotifyPacket(const uint8_t* data, uint64_t length,
                                    const std::shared_ptr<BaseResponse>& parsed) = 0;
    // Part of the interface; never called.
    virtual void handleResponsePacket(const uint8_t* data, uint64_t length) = 0;
    virtual void socketHeartbeatTimeOut() = 0;
    // Part of the interface; never called.
    virtual void socketReceiveHeartbeat() = 0;
    // A socket event (value 0, no data) or a name-lookup answer (1000009).
    virtual void socketReceiveNotifycation(uint32_t code, int32_t value, const uint8_t* data,
                                           int32_t length) = 0;
};

}  // namespace quenda::engine
