#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenda {

class ZUIMSPacket;

// Writes the packets the protocol client sends and receives into the log. The bodies of
// message packets reach the log only at level 0; replies holding many message packets are
// written one line per message. Secrets (keys, tokens, verification codes, identity numbers,
// phone numbers, mail addresses, cookies) are masked in headers and XML attributes first.
namespace PacketLog {

void logSendPacket(const ZUIMSPacket& packet);
void logRecvPacket(const ZUIMSPacket& packet);

// The text that logSendPacket / logRecvPacket would write at the given output level.
std::string sendRecord(const ZUIMSPacket& packet, int64_t level);
std::string recvRecord(const ZUIMSPacket& packet, int64_t level);

// Masks the values of the secret headers and XML attributes of a packet's text.
std::string redact(const std::string& text);

// Splits a buffer of packets, each behind a 16-byte prefix whose bytes 12-15 hold its length
// (big-endian), into their bodies: a buffer as long as the input holding the bodies one after
// the other and zeros after them, or nothing when no body was found.
std::vector<uint8_t> extractOfflineMsgPacket(const std::vector<uint8_t>& bytes);

}  // namespace PacketLog
}  // namespace quenda
