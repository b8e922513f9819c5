#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quenda::schema {
class KRIMProtocol;
}  // namespace quenda::schema

namespace quenda::engine {

class IMPacketHeader;

// One inbound handler: fills the text header and body from the envelope. Returns 0, or a
// negative code when the packet must not be delivered (see InboundPacket.h).
using InboundHandler = int (*)(const schema::KRIMProtocol& envelope, IMPacketHeader& header,
                               std::string& body);

// Handlers are found by the envelope's family type in the high 32 bits and the family
// message's method type in the low 32 bits.
using InboundHandlerMap = std::map<uint64_t, InboundHandler>;

constexpr uint64_t inboundHandlerKey(uint32_t familyType, int32_t methodType) {
    return (static_cast<uint64_t>(familyType) << 32) |
           static_cast<uint64_t>(static_cast<int64_t>(methodType));
}

// The registry, built once on first use from every family's registration and read-only after.
const InboundHandlerMap& pb_to_xmpp_handler_map();

// The method type of the envelope's family message (0 when that message is absent), or -1 for
// a family outside the protocol's list.
int32_t get_method_type(const schema::KRIMProtocol& envelope);

// The handler registered for the envelope's family and method, or null.
InboundHandler get_pb2xmpp_handler(const schema::KRIMProtocol& envelope);

// Registration of one group of handlers; each family file provides its own. A family added
// later brings its file and one line in the registry's list.
void registerQueryHistoryHandlers(InboundHandlerMap& map);
void registerQueryListHandlers(InboundHandlerMap& map);
void registerMsgBodyHandlers(InboundHandlerMap& map);
void registerMsgAckHandlers(InboundHandlerMap& map);
void registerTimestampUserHandlers(InboundHandlerMap& map);
void registerConfigHandlers(InboundHandlerMap& map);
void registerFriendHandlers(InboundHandlerMap& map);
void registerGroupHandlers(InboundHandlerMap& map);
void registerContactHandlers(InboundHandlerMap& map);
void registerTopicInfoHandlers(InboundHandlerMap& map);
void registerTopicListHandlers(InboundHandlerMap& map);

// Adds one handler; a key that is already taken keeps its first handler and returns false.
bool addInboundHandler(InboundHandlerMap& map, uint32_t familyType, int32_t methodType,
                       InboundHandler handler);

}  // namespace quenda::engine
