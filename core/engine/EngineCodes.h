#pragma once

#include <cstdint>

namespace quenda::engine {

// The engine's codes: what the socket reports and what the engine passes upward. Values above
// 2^31 never occur, so one signed type serves both the socket and the session API.
inline constexpr int32_t kCodeOk = 200;
inline constexpr int32_t kCodeConnectError = 400;     // another connect error
inline constexpr int32_t kCodeRequestNotTaken = 400;  // a login request that was not taken
// Login answers the login driver tells apart.
inline constexpr int32_t kCodeWrongPassword = 402;
inline constexpr int32_t kCodeRefusedWithHint = 404;  // carries fail_hint and hint_url
inline constexpr int32_t kCodeVerifyCodeWanted = 405;
inline constexpr int32_t kCodeWrongVerifyCode = 410;
inline constexpr int32_t kCodeVerifyCodeRejected =
    411;  // also a wrong or missing code, taken as 410
inline constexpr int32_t kCodeRefusedWithResult = 484;  // reported with the full result too
inline constexpr int32_t kCodeKickedOut = 418;
inline constexpr int32_t kCodeAccountConflict = 441;
inline constexpr int32_t kCodeConnectFailure = 100001;
inline constexpr int32_t kCodeEngineTimeout = 0x010001FA;  // also: retries exhausted
inline constexpr int32_t kCodeKeepAliveAnswer = 1000005;
inline constexpr int32_t kCodePublicAccountConnected = 1000006;
inline constexpr int32_t kCodePublicAccountRefused = 1000007;
inline constexpr int32_t kCodeDnsAnswer = 1000009;
inline constexpr int32_t kCodeSendRefused = 1000010;  // a send while not connected
// The second value of 1000010: the send was refused because the connection is not up (0: for
// another reason, such as a packet too large).
inline constexpr int32_t kSendRefusedNotConnected = 1;
inline constexpr int32_t kCodeWriteAborted = 1000011;
inline constexpr int32_t kCodeUserQueryKey = 1000020;

// How long the verify and login commands wait for their answers, in seconds: the protocol
// client's own time-out. A link that stays up without answering fails the attempt.
inline constexpr int32_t kLoginAnswerTimeout = 45;

// What the network side tells the login driver.
enum class NetworkEvent : int32_t {
    SocketConnected = 1,  // value: 1 when the server took the kept session (fast login)
    SocketClosed = 2,     // value: the socket's code
    KeepAliveTimedOut = 3,
    SocketConnectFailed = 4,
    XConnected = 5,
    XConnectFailed = 6,
    NetworkGone = 7,
    NetworkBack = 17,
};

}  // namespace quenda::engine
