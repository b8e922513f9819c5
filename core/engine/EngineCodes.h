#pragma once

#include <cstdint>

namespace quenda::engine {

// The engine's codes: what the socket reports and what the engine passes upward. Values above
// 2^31 never occur, so one signed type serves both the socket and the session API.
inline constexpr int32_t kCodeOk = 200;
inline constexpr int32_t kCodeConnectError = 400;     // another connect error
inline constexpr int32_t kCodeRequestNotTaken = 400;  // a login request that was not taken
inline constexpr int32_t kCodeKickedOut = 418;
inline constexpr int32_t kCodeAccountConflict = 441;
inline constexpr int32_t kCodeConnectFailure = 100001;
inline constexpr int32_t kCodeEngineTimeout = 0x010001FA;  // also: retries exhausted
inline constexpr int32_t kCodeKeepAliveAnswer = 1000005;
inline constexpr int32_t kCodePublicAccountConnected = 1000006;
inline constexpr int32_t kCodePublicAccountRefused = 1000007;
inline constexpr int32_t kCodeDnsAnswer = 1000009;
inline constexpr int32_t kCodeSendRefused = 1000010;  // a send while not connected
inline constexpr int32_t kCodeWriteAborted = 1000011;
inline constexpr int32_t kCodeUserQueryKey = 1000020;

}  // namespace quenda::engine
