#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "peer/LoginAnswers.h"

namespace quenda::peer {

// How the wire peer misbehaves on purpose, so that tests can see the client end each case with
// the right code instead of hanging.
enum class WireMisbehaviour {
    None,
    StallHandshake,       // accepts, reads S1 and never answers
    CloseMidFrame,        // answers S1 with half an S2 and closes
    WrongTag,             // answers S1 with a frame whose tag is wrong
    OversizeLength,       // answers S1 with a header announcing 0x106000 body bytes
    BadS2,                // S2 whose first body byte is 1 instead of 2
    ShortS4,              // S4 with a body shorter than its fixed part
    BadS4Key,             // S4 whose session key is 5 bytes long
    RefusePublicAccount,  // answers the public-account login with 32 bytes
};

// Frames the client must drop by their length while the connection stays up.
enum class BadFrame {
    WrongTag,        // a data frame whose tag is wrong, with a body of 3000 bytes
    OversizeLength,  // a data frame announcing (and carrying) 0x106000 body bytes
};

// One payload the peer received on a data frame, decrypted and decompressed.
struct WirePeerPayload {
    uint32_t channel = 0;
    uint32_t payloadType = 0;
    uint32_t destination = 0;  // the frame's destination word (2 for a logout)
    std::vector<uint8_t> bytes;
};

// The server side of the wire protocol, for tests (in-process, 127.0.0.1, port 0) and the
// quenda-peer program: accepts TCP connections, runs the server half of the key handshake with
// its own root key pair and server key, accepts fast logins of sessions it issued, echoes
// keep-alives, serves the public-account channel, and misbehaves on demand. It runs its own
// I/O thread; every control call is thread-safe.
class WirePeer {
  public:
    WirePeer();
    ~WirePeer();
    WirePeer(const WirePeer&) = delete;
    WirePeer& operator=(const WirePeer&) = delete;

    // Listens on 127.0.0.1 (port 0 picks a free one). False when the port cannot be bound.
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const;

    // The root public key (DER PKCS#1) clients need in their configuration, and its number
    // (S2 names it). The public-account login is read with the same key, root key 6 for the
    // client.
    std::vector<uint8_t> rootPublicKeyDer() const;
    void setRootKeyNumber(int number);
    // The root key pair (DER PKCS#1 private key), so that a restarted peer keeps the key its
    // clients were configured with. Set it before start; false when the bytes are no key.
    std::vector<uint8_t> rootPrivateKeyDer() const;
    bool setRootPrivateKeyDer(const std::vector<uint8_t>& der);

    // Handshake settings: the S4 keep-alive interval and configuration document; the sign
    // interval and echo time-out go into the document's heartbeat element unless it is
    // replaced (an empty document sends none).
    void setKeepAlive(int32_t interval, int32_t signInterval, int32_t echoTimeout);
    void setS4Document(std::string xml);
    void setAcceptFastLogin(bool accept);
    void setEchoKeepAlive(bool echo);
    void setMisbehaviour(WireMisbehaviour misbehaviour);

    // Sends a payload to the newest connection: channel 0 with the session key, channel 19
    // with the public-account key; compressed from 1025 bytes on. False without a connection.
    bool sendData(const std::vector<uint8_t>& payload, uint32_t channel = 0,
                  uint32_t payloadType = 0);
    // Sends a bad frame, its whole announced body included, to the newest connection.
    bool sendBadFrame(BadFrame kind);
    // Sends raw bytes to the newest connection.
    bool sendRaw(std::vector<uint8_t> bytes);
    // Closes every connection.
    void dropConnections();

    // The login service (peer/LoginAnswers.cpp): answers verify, login, logout and user
    // queries as scripted.
    void setLoginScript(PeerLoginScript script);
    // Sends the server's kick-out notice to the newest connection.
    bool kickOut(const std::string& reason, const std::string& fromPlat,
                 const std::string& clearAcc);
    // Pushes a batched notification (peer/BatchPushes.cpp) ("user" "batch_notify" N) holding the
    // envelopes, each behind its 32-bit little-endian length; `trailing` bytes are appended to the
    // body and `declaredLength` (when not negative) replaces the content-length.
    bool pushBatchNotify(const std::vector<std::string>& envelopes,
                         const std::string& trailing = "", int64_t declaredLength = -1);
    // The text packets received on channel 0, in order; and those of one family and method.
    std::vector<std::string> texts() const;
    std::vector<WirePeerPayload> commands(const std::string& family,
                                          const std::string& method) const;

    // Keeps received payloads for received() (the default) or only counts them (benchmarks).
    void setKeepPayloads(bool keep);

    // Observations.
    std::vector<WirePeerPayload> received() const;
    int payloadCount() const;
    std::vector<std::vector<uint8_t>> s1Frames() const;
    int connections() const;
    int fullHandshakes() const;
    int fastLogins() const;
    int keepAlives() const;
    int publicAccountLogins() const;
    std::vector<uint8_t> lastCookie() const;
    // Waits until `done()` holds (checked whenever the peer records something) or the time-out
    // passes; answers done().
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

    // For answer families (peer/PeerFamily.h).
    // Sends a text packet on channel 0 to the newest connection; false without one.
    bool sendText(const std::string& text);
    // The sequence number of the next notice the peer pushes.
    uint32_t nextPushSequence();
    // Runs `work` on the peer's I/O thread (where answers run), later.
    void post(std::function<void()> work);
    // Runs `hook` on the I/O thread after every request an answer family took (none: null).
    // What answering the request sent on the I/O thread (its answer, the notices it pushed to
    // other connections), and whatever follows it on those connections, is held until the hook
    // calls the release it is given (from any thread). `fail` (from any thread, before the
    // release) drops what answering the request sent, everywhere, and puts an error answer
    // (code 500) to the request in the place of its answer.
    void setAnsweredHook(
        std::function<void(std::function<void()> release, std::function<void()> fail)> hook);
    // Runs `use` on the settings object of type T of this peer (made on first use) under the
    // families' lock; answers what `use` answers.
    template <typename T, typename F>
    auto withFamily(F&& use) {
        std::lock_guard lock(familyMutex());
        return use(familyLocked<T>());
    }

    // Runs `use` on the settings objects of types Ts (each made on first use) under one hold of
    // the families' lock.
    template <typename... Ts, typename F>
    auto withFamilies(F&& use) {
        std::lock_guard lock(familyMutex());
        return use(familyLocked<Ts>()...);
    }

    // A port on 127.0.0.1 where nothing listens (connections to it are refused).
    static uint16_t closedPort();

    struct State;

  private:
    std::mutex& familyMutex();
    std::shared_ptr<void>& familySlot(std::type_index type);
    template <typename T>
    T& familyLocked() {
        std::shared_ptr<void>& slot = familySlot(typeid(T));
        if (!slot) {
            slot = std::make_shared<T>();
        }
        return *static_cast<T*>(slot.get());
    }

    std::shared_ptr<State> state_;
};

// A listener whose accept queue is full, so that connections to it stall in the connect step.
class StalledListener {
  public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    // 0 when it could not be set up.
    uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    std::vector<int> fillers_;
    uint16_t port_ = 0;
};

}  // namespace quenda::peer
