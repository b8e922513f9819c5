#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/DataCenter.h"
#include "core/engine/ServerLink.h"
#include "core/engine/ZuCoreTypes.h"
#include "core/engine/session/LoginMaster.h"
#include "core/engine/session/RelayThread.h"
#include "core/engine/session/SocketEvtObserver.h"

namespace quenda::engine {

class BaseResponse;
class DataCenter;
class IEvtCallback;
class ILoginCallback;
class ZuCoreConfig;
class ZuServerManager;

// The object behind a session: joins the server manager and its socket (events and received
// packets), the login driver (which sees every packet first) and the relay thread (login logic,
// timers' follow-up and every send), and passes packets and events to the packet callback.
// Packets that come while a login runs (other than its own answers) wait and reach the packet
// callback in order once logged in.
class Dispatcher {
  public:
    // `server`, `dataCenter` and `config` must outlive the dispatcher. The relay thread's timers
    // count "seconds" of `second` (tests shorten it).
    Dispatcher(ZuServerManager& server, DataCenter& dataCenter, ZuCoreConfig& config,
               std::chrono::milliseconds second = std::chrono::seconds(1));
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    bool init();
    bool deinit();

    bool login(const _LoginInfo_T* info, ILoginCallback* callback);
    bool logout();
    bool offline();
    bool cancel();
    bool login2X(const uint8_t* data, int32_t length);
    bool loginToPublicAccount(const uint8_t* cookie, int32_t length);
    void networkChanged(_NetworkChange_T change);
    void set_state_callback(ILoginCallback* callback);
    void set_notify_callback(IEvtCallback* callback);

    bool transmit(const _DirectMessage_T* message, int32_t destination);
    void sendKeepAlive();
    int32_t relocate_ip(const char* cfg);
    const char* get_connection_stat();
    void dnsLookup(const uint8_t* name, int32_t length, int32_t tag);
    int32_t encryptData(const uint8_t* in, int32_t length, int32_t type, uint8_t* out,
                        int32_t flag);
    int32_t decryptData(const uint8_t* in, int32_t length, int32_t type, uint8_t* out,
                        int32_t flag);
    // The next send of this session fails with 1000010, as one while not connected.
    void forcesendfail();
    void dumpSelf();

    // Events of the server manager (through the observer).
    void onSocketWillConnect() {}
    void onSocketConnected(uint32_t code, int32_t value);
    void onSocketDisconnected(uint32_t code);
    void onSocketData(const uint8_t* data, size_t length,
                      const std::shared_ptr<BaseResponse>& parsed);
    void onHeartBeatTimeOut();
    void socketReceiveHeartbeat();
    void socketReceiveNotifycation(uint32_t code, int32_t sub, const uint8_t* data, int32_t length);

    LoginMaster& loginMaster() { return loginMaster_; }

  private:
    // The machines' view of the server manager.
    class NetLink : public ServerLink {
      public:
        explicit NetLink(ZuServerManager& server) : server_(server) {}
        bool connect() override;
        void disconnect() override;
        void sendData(const uint8_t* data, size_t length, int32_t destination) override;
        void getKeySeed(uint8_t* out) override;
        void loginToX(RecordedBlock cookie, int32_t length) override;
        void loginToPublicAccount(RecordedBlock cookie, int32_t length) override;

      private:
        ZuServerManager& server_;
    };
    // A packet that waits for the login to end.
    struct HeldPacket {
        std::vector<uint8_t> bytes;
        std::optional<KeyInfo> keys;  // the user-query keys it brought
    };
    // A list of calls that dumpSelf would print; nothing is ever pushed.
    class CallHistory {
      public:
        void push_front(const std::string&) {}
        void dumpSelf() const;

      private:
        std::list<std::string> calls_;
    };

    void doTransmit(const std::shared_ptr<std::vector<uint8_t>>& message, int32_t destination);
    // `cause`: kSendRefusedNotConnected or 0.
    void reportSendRefused(const std::vector<uint8_t>& message, int32_t cause);
    // Hands one packet to the packet callback (under the delivery lock), after the user-query
    // keys it brought.
    void deliver(const uint8_t* data, size_t length, const std::optional<KeyInfo>& keys);
    // Relay thread: the login ended; the held packets are delivered or dropped.
    void onLoginEnd(bool loggedIn);

    ZuServerManager& server_;
    DataCenter& dataCenter_;
    // The relay thread is declared first so that it outlives the machines that post to it.
    RelayThread relay_;
    NetLink link_;
    SocketEvtObserver observer_;
    LoginMaster loginMaster_;
    std::atomic<IEvtCallback*> callback_{nullptr};
    CallHistory history_;
    std::atomic<bool> inited_{false};
    std::atomic<bool> forceSendFail_{false};
    // Taken while a packet goes to the packet callback, so held and new packets keep their order.
    std::mutex deliveryMutex_;
    std::deque<HeldPacket> held_;
};

}  // namespace quenda::engine
