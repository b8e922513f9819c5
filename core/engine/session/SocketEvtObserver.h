/*
 * Declares the adapter through which a server manager's connection, packet and heartbeat callbacks
 * reach a dispatcher. Its only state is the dispatcher pointer handed over at construction.
 */
#pragma once

#include "core/engine/session/ZuServerManagerDelegate.h"

namespace quenda::engine {

class Dispatcher;

// The dispatcher's ear on the server manager: forwards every event to the dispatcher.
class SocketEvtObserver : public ZuServerManagerDelegate {
  public:
    explicit SocketEvtObserver(Dispatcher* dispatcher) : dispatcher_(dispatcher) {}

    void imEngineWillConnect(ZuServerManager* manager, uint32_t code) override;
    void imEngineDidConnectWithError(ZuServerManager* manager, uint32_t code,
                                     int32_t fast) override;
    void imEngineDidDisconnect(ZuServerManager* manager, uint32_t code) override;
    void handleNotifyPacket(const uint8_t* data, uint64_t length,
                            const std::shared_ptr<BaseResponse>& parsed) override;
    void handleResponsePacket(const uint8_t* data, uint64_t length) override;
    void socketHeartbeatTimeOut() override;
    void socketReceiveHeartbeat() override;
    void socketReceiveNotifycation(uint32_t code, int32_t value, const uint8_t* data,
                                   int32_t length) override;

  private:
    // Not owned: nothing here deletes it, and the constructor stores it without a null check. The
    // dispatcher must stay alive for as long as the server manager can still call this observer.
    Dispatcher* dispatcher_;
};

}  // namespace quenda::engine
