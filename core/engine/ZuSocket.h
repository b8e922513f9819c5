#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/engine/MemoryRecorder.h"
#include "core/engine/ZuSocketDelegate.h"

namespace quenda::engine {

class DataCenter;
class ZuCoreConfig;

// The length of the socket's "second": every time-out, timer and keep-alive interval is a
// count of these. Tests shorten it so that a 15 s connect time-out takes milliseconds.
struct ZuSocketTiming {
    std::chrono::milliseconds second{1000};
};

// The engine's one TCP connection to the messaging service: connects with a time-out, runs the
// key handshake, then carries framed, compressed and encrypted payloads both ways, keeps the
// connection alive and records connection statistics. All socket work runs on the socket's own
// I/O thread; the public operations post to it, except the ones noted. Reports go to the
// delegate. Nothing throws; operations answer true/0 or false/-1.
class ZuSocket {
  public:
    // The socket states.
    static constexpr int32_t kStateDisconnected = 0;
    static constexpr int32_t kStateConnecting = 2;
    static constexpr int32_t kStateS1Sent = 3;
    static constexpr int32_t kStateS3Sent = 5;
    static constexpr int32_t kStateConnected = 7;

    // A socket on the given login data centre and configuration, which must outlive it.
    ZuSocket(DataCenter& dataCenter, ZuCoreConfig& config, ZuSocketTiming timing = {});
    ~ZuSocket();
    ZuSocket(const ZuSocket&) = delete;
    ZuSocket& operator=(const ZuSocket&) = delete;

    bool commonInit();
    bool commonDeinit();
    // Sets the delegate; null is ignored.
    void addDelegate(ZuSocketDelegate* delegate);

    // Posts a disconnect and a connection attempt to the messaging server; returns true.
    bool connect();
    void disconnect();
    // Frames and queues one payload (caller's thread). Destination 1 is the public-account
    // channel; destination 3 (logout) marks the frame with 2.
    bool writeCompressionData(const uint8_t* payload, uint32_t length, uint32_t channel,
                              int32_t timeoutSeconds, int32_t carried, int32_t destination,
                              int32_t payloadType);
    // Sends one keep-alive frame now, leaving the keep-alive timers alone.
    void notifiedSendKeepAlive();
    // Stores a pushed relocation list; 1 when the caller should reconnect, else 0.
    int32_t relocate_ip(const std::string& json);
    // The 16-byte key seed of the last S4.
    void getKeySeed(uint8_t* out);
    // The accumulated statistics, kept until the next call; the accumulated text is emptied.
    const char* get_connection_stat_info();
    void dumpSelf();

    // Sends the public-account login (`length` bytes of the cookie) on the current connection.
    void login_to_public_account(RecordedBlock cookie, int32_t length);
    // Keeps the cookie and reconnects in mode 1: a login to the X server.
    void startLogin2X(RecordedBlock cookie, int32_t length);

    // The encryption pass-through of the session API. `outLength` holds the room of `out` on
    // entry and the result length on return. 0, -2 before a public-account login, -1 for a
    // room too small, or zlib's error.
    int32_t aesEncrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                  uint32_t* outLength, int32_t type, int32_t compress);
    int32_t aesDecrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                  uint32_t* outLength, int32_t type, int32_t compress);

    int32_t state() const;
    int32_t publicAccountState() const;
    int32_t keepAliveInterval() const;
    int32_t echoInterval() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda::engine
