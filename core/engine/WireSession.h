#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/engine/CPYString.h"
#include "core/engine/WireFrame.h"

namespace quenda::engine {

class DataCenter;
class IMRSA;
class ZuCoreConfig;

// What the wire session asks of the I/O layer around it. Called on the I/O thread (or, for
// wireNotify from encodeData, on the sender's thread).
class WireSessionListener {
  public:
    virtual ~WireSessionListener() = default;
    // Queue one frame for writing with a write time-out in seconds.
    virtual void wireSend(std::vector<uint8_t> frame, int32_t timeoutSeconds) = 0;
    // The next read has a time-out of this many seconds.
    virtual void wireReadTimeout(int32_t seconds) = 0;
    // Close the connection and report the code (the session has stopped looking at the bytes).
    virtual void wireClose(int32_t code) = 0;
    // The handshake ended: 1 after a fast login, 0 after the full handshake.
    virtual void wireConnected(int32_t fast) = 0;
    virtual void wirePayload(const uint8_t* data, uint32_t length, uint32_t payloadType) = 0;
    // The answer to a keep-alive came.
    virtual void wireEcho() = 0;
    virtual void wireNotify(int32_t code) = 0;
};

// The client side of the connection as a synchronous state machine fed with bytes: it builds
// and reads the handshake frames, checks, decrypts and decompresses received frames, and frames
// outgoing payloads. It owns no thread and does no I/O; only the I/O thread calls feed and the
// handshake steps. encodeData runs on the sender's thread under the state lock.
class WireSession {
  public:
    static constexpr int32_t kStateDisconnected = 0;
    static constexpr int32_t kStateConnecting = 2;
    static constexpr int32_t kStateS1Sent = 3;
    static constexpr int32_t kStateS3Sent = 5;
    static constexpr int32_t kStateConnected = 7;
    static constexpr int32_t kHandshakeTimeout = 10;

    WireSession(WireSessionListener& listener, IMRSA& rsa, DataCenter& dataCenter,
                ZuCoreConfig& config);
    ~WireSession();
    WireSession(const WireSession&) = delete;
    WireSession& operator=(const WireSession&) = delete;

    // The state lock: guards the state and the send buffers; taken before the
    // public-account lock.
    std::mutex& stateMutex() { return stateMutex_; }
    int32_t state() const { return state_.load(); }
    // Sets the state under the state lock.
    void setState(int32_t state);
    // Back to disconnected: the receive buffer emptied, the public-account state 0. The
    // caller holds no lock.
    void reset();

    // Sends S1 and waits for S2 (state 3).
    void startLoginToserver();
    // Appends received bytes and acts on every complete frame.
    void feed(const uint8_t* data, uint32_t length);

    // Frames one payload into `frame` (header and encrypted body). Call under the state lock.
    // Answers 0, or (nothing framed) kCodeSendRefused when not connected, -1 when
    // the public-account channel is not logged in or the payload is too large.
    int32_t encodeData(const uint8_t* payload, uint32_t length, uint32_t channel,
                       int32_t destination, int32_t payloadType, std::vector<uint8_t>& frame);
    // A keep-alive frame with the held session id.
    std::vector<uint8_t> buildKeepAlive() const;
    std::vector<uint8_t> buildS1() const;

    // Sends the public-account login with the cookie (cookie bytes are never logged). Once per
    // connection: when the channel is logged in already it is reported connected at once, and
    // while a login is on its way nothing more is sent (its answer is reported).
    void loginToPublicAccount(const uint8_t* cookie, uint32_t length);

    // Keep-alive values: from the configuration, replaced by S4.
    int32_t keepAliveInterval() const { return keepAliveInterval_.load(); }
    int32_t echoInterval() const { return echoInterval_.load(); }
    int32_t signInterval() const { return signInterval_.load(); }
    void setIntervals(int32_t keepAlive, int32_t echo) {
        keepAliveInterval_ = keepAlive;
        echoInterval_ = echo;
    }
    void parserKeepAliveData(const char* xml, uint32_t length);

    std::array<uint8_t, 16> keySeed() const;
    void clearKeySeed();

    std::mutex& publicAccountMutex() { return publicAccountMutex_; }
    int32_t publicAccountState() const { return publicAccountState_.load(); }
    bool publicAccountLoggedIn() const { return publicAccountFlag_.load(); }
    // Clears the flag that a public-account login succeeded (set-up and tear-down only).
    void clearPublicAccountFlag() { publicAccountFlag_ = false; }
    // Moves to state 7 without a handshake (a login to the X server).
    void markConnectedWithoutHandshake() { setState(kStateConnected); }

    uint32_t receivedLength() const { return rx_.length(); }
    int32_t receiveRoom() const { return rx_.room(); }

  private:
    bool handleS2Data(const uint8_t* frame, uint32_t size);
    bool handleS4Data(const uint8_t* frame, uint32_t size);
    void handleDataFrame(const FrameHeader& header, const uint8_t* body);
    void receivePublicAccountLoginResponse(const FrameHeader& header, const uint8_t* body);
    void sendS3();

    WireSessionListener& listener_;
    IMRSA& rsa_;
    DataCenter& dataCenter_;
    ZuCoreConfig& config_;

    std::mutex stateMutex_;
    std::atomic<int32_t> state_{kStateDisconnected};
    std::mutex publicAccountMutex_;
    std::atomic<int32_t> publicAccountState_{0};
    std::atomic<bool> publicAccountFlag_{false};

    CPYString rx_;
    // Bytes of a dropped frame still to come (I/O thread only).
    uint64_t discard_ = 0;
    std::vector<uint8_t> decryptBuffer_;
    std::vector<uint8_t> inflateBuffer_;
    std::vector<uint8_t> zipBuffer_;
    std::vector<uint8_t> encryptBuffer_;

    mutable std::mutex seedMutex_;
    std::array<uint8_t, 16> keySeed_{};
    std::atomic<int32_t> keepAliveInterval_{0};
    std::atomic<int32_t> echoInterval_{0};
    // No heartbeat element seen yet: a value that never shortens the S4 interval.
    std::atomic<int32_t> signInterval_{INT32_MAX};
};

}  // namespace quenda::engine
