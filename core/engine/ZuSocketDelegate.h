#pragma once

#include <cstdint>

namespace quenda::engine {

class ZuSocket;

// How the socket reports. Every call comes on the socket's I/O thread, except the
// 1000010 notification, which comes on the thread of the refused send.
class ZuSocketDelegate {
  public:
    virtual ~ZuSocketDelegate() = default;
    // A connection attempt starts (code 0).
    virtual void socketStreamWillConnect(ZuSocket* socket, int32_t code) = 0;
    // The attempt ended: 200 connected (fast 1 after a fast login), otherwise a failure code.
    virtual void socketStreamDidConnect(ZuSocket* socket, int32_t code, int32_t fast) = 0;
    // The connection was closed because of an error.
    virtual void socketStreamDidDisconnect(ZuSocket* socket, int32_t code) = 0;
    // One received payload as it was before compression and encryption; valid during the call.
    virtual void socketStreamRecvData(const uint8_t* data, uint32_t length,
                                      uint32_t payloadType) = 0;
    virtual void socketHeartbeatTimeOut() = 0;
    // Part of the interface; the socket never calls it.
    virtual void socketReceiveHeartbeat() = 0;
    virtual void socketReceiveNotifycation(int32_t code) = 0;
};

}  // namespace quenda::engine
