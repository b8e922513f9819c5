#pragma once

// Small free helpers of the engine: log formatting, the batch format's little-endian reader and
// the user-query key decoder behind decryptData.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/engine/ZuCoreTypes.h"

namespace quenda::engine {

// "UNLOGIN", "LOGGEDIN", "RETRYING", "RETRYCOUNTING", "OFFLINE", "NULL", "LOGGING" for 0 to 6;
// "unknown" otherwise.
const char* GetLoginStateString(int32_t state);
// The name the login driver logs: "LS_UNLOGIN" and so on; null above 6.
const char* GetLoginStateLogName(int32_t state);
// Logs the length and a hex dump of the first min(length, 512) bytes ("ab " per byte).
void PrintArray(const uint8_t* data, int32_t length);
// The hex dump text of PrintArray.
std::string HexDump(const uint8_t* data, int32_t length);
// Logs a packet about to be sent: single packets as text, batches item by item.
void PrintSendXml(const uint8_t* data, size_t length, int32_t destination);
// A text packet as it may be logged: the engine's own login traffic ("login" family: the
// password digest, the session id and the tokens) is shown by its first line and length only.
std::string LoggableText(const char* data, size_t length);
// A received packet as the log shows it: its first line and its length, never its headers or
// body (answers carry keys and verification tokens).
std::string PacketSummary(const char* data, size_t length);
// The local time of day, "hh:mm:ss.mmm".
std::string GetNowTime1();
uint32_t Get4ByteIntFromBuffer(const uint8_t* bytes);
// decryptData with type 10: decodes a user-query key into `out` (no terminator) and returns its
// length; 0 for a length of 0 or less or any other type.
int32_t GlobaldecryptData(const uint8_t* in, int32_t length, int32_t type, uint8_t* out);

}  // namespace quenda::engine
