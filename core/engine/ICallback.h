#pragma once

#include <cstdint>

#include "core/engine/ZuCoreTypes.h"

namespace quenda::engine {

// The base of the engine's callback interfaces. The caller owns its callback objects; the
// engine keeps raw pointers and never deletes them, so they must outlive the session.
class ICallback {
  public:
    virtual ~ICallback() = default;
};

// Receives every packet and event that arrives. `notify` and `onError` with 1000005 and
// 1000020 run on the engine's I/O thread inside the socket read; 1000010 and `onDnsLookup`
// on the relay thread. A callback must return quickly and must not tear the session down.
class IEvtCallback : public ICallback {
  public:
    virtual void notify(const uint8_t* data, int32_t len) = 0;
    virtual void onError(uint32_t code, int32_t sub, const uint8_t* data, int32_t len) = 0;
    virtual void onDnsLookup(const uint8_t* data, int32_t len, int32_t value) = 0;
};

// Receives every change of the login state, always on the relay thread. The result and the
// records it points at are valid only during the call.
class ILoginCallback : public ICallback {
  public:
    virtual void notify(_LoginState_T state, uint32_t code, const _LoginResult_T* result) = 0;
};

}  // namespace quenda::engine
