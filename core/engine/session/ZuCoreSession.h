#pragma once

#include <cstdint>
#include <memory>

#include "core/engine/ZuCoreTypes.h"

namespace quenda::engine {

class Dispatcher;
class IEvtCallback;
class ILoginCallback;

// One connection to the messaging service with its login, its sends and its callbacks. Every
// operation copies its arguments and returns at once; the work runs on the engine's relay
// thread and its outcome arrives through the callbacks. Set the callbacks before initSession;
// they belong to the caller and must outlive the session.
class ZuCoreSession {
  public:
    ZuCoreSession();
    ~ZuCoreSession();
    ZuCoreSession(const ZuCoreSession&) = delete;
    ZuCoreSession& operator=(const ZuCoreSession&) = delete;

    bool initSession();
    bool deinitSession();
    void set_notify_callback(IEvtCallback* callback);
    void set_state_callback(ILoginCallback* callback);
    uint32_t seq();

    bool login(const _LoginInfo_T* info, ILoginCallback* callback);
    bool logout();
    bool cancelLogin();
    bool goOffline();
    bool postMessage(const _DirectMessage_T* message);
    // An unsigned 32-bit count, then per item an unsigned 32-bit length and the bytes (all
    // little-endian).
    bool postBatchMessage(const uint8_t* data, int32_t len);
    // False (nothing sent) for a destination of 11 or more, read as unsigned.
    bool postMessageWithType(const _DirectMessage_T* message, _MessageDestinationType type);
    int32_t relocate_ip(const char* cfg);
    void networkChanged(_NetworkChange_T change);
    void sendKeepAlive();
    bool loginToPublicAccount(const uint8_t* cookie, int32_t len);
    bool login2X(const uint8_t* data, int32_t len);
    void dnsLookup(const uint8_t* name, int32_t len, int32_t tag);
    void dumpSelf();
    void forcesendfail();
    // `out` must hold 2 × len + 50 bytes. The output length, or the cipher's negative error.
    int32_t encryptData(const uint8_t* in, int32_t len, _MessageDestinationType type, uint8_t* out,
                        int32_t flag);
    // Type 10 decodes a user-query key; other types use the session cipher.
    int32_t decryptData(const uint8_t* in, int32_t len, _MessageDestinationType type, uint8_t* out,
                        int32_t flag);
    const char* get_connection_stat();

  private:
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace quenda::engine
