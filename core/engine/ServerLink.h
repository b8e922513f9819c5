#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine/MemoryRecorder.h"

namespace quenda::engine {

// What the login and connect machines ask of the engine's server manager. Every call is made
// on the relay thread.
class ServerLink {
  public:
    virtual ~ServerLink() = default;
    // Starts a connection attempt; false when it cannot even start.
    virtual bool connect() = 0;
    virtual void disconnect() = 0;
    // Sends one text packet to the destination (0 messaging server, 3 logout).
    virtual void sendData(const uint8_t* data, size_t length, int32_t destination) = 0;
    // The 16-byte session key seed of the last handshake.
    virtual void getKeySeed(uint8_t* out) = 0;
    // Reconnects and logs in to the X server with the cookie (`length` bytes). A link without
    // an X server ignores it.
    virtual void loginToX(RecordedBlock cookie, int32_t length);
    // Opens the public-account channel with the cookie (`length` bytes).
    virtual void loginToPublicAccount(RecordedBlock cookie, int32_t length);
};

inline void ServerLink::loginToX(RecordedBlock, int32_t) {}
inline void ServerLink::loginToPublicAccount(RecordedBlock, int32_t) {}

}  // namespace quenda::engine
