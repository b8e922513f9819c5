/*
 * Keeps the table that leads from an incoming envelope to the function that turns it into a text
 * packet. The table is filled on the first call by running the registration functions in turn, and
 * a lookup then joins the family type and the family message's method type into one key. Both
 * steps hide behind the lookup, so a caller needs no setup before it.
 */
#include "core/inbound/InboundRegistry.h"

#include "core/schema/krim.pb.h"

namespace quenda::engine {

bool addInboundHandler(InboundHandlerMap& map, uint32_t familyType, int32_t methodType,
                       InboundHandler handler) {
    return map.emplace(inboundHandlerKey(familyType, methodType), handler).second;
}

const InboundHandlerMap& pb_to_xmpp_handler_map() {
    // The language runs this initializer once even when several threads make the first call
    // together, and the map is const afterwards, so lookups need no lock.
    static const InboundHandlerMap map = [] {
        InboundHandlerMap built;
        // The order matters only for a key registered twice, where the earlier group wins.
        registerQueryListHandlers(built);
        registerQueryHistoryHandlers(built);
        registerMsgAckHandlers(built);
        registerMsgBodyHandlers(built);
        registerTimestampUserHandlers(built);
        registerConfigHandlers(built);
        registerFriendHandlers(built);
        registerGroupHandlers(built);
        registerContactHandlers(built);
        registerTopicInfoHandlers(built);
        registerTopicListHandlers(built);
        return built;
    }();
    return map;
}

int32_t get_method_type(const schema::KRIMProtocol& envelope) {
    using schema::KRIMProtocol;
    switch (envelope.family_type()) {
        case KRIMProtocol::TIMESTAMP:
            return envelope.family_timestamp().method_type();
        case KRIMProtocol::USER:
            return envelope.family_user().method_type();
        case KRIMProtocol::QUERY:
            return envelope.family_query().method_type();
        case KRIMProtocol::FRIEND:
            return envelope.family_friend().method_type();
        case KRIMProtocol::GROUP:
            return envelope.family_group().method_type();
        case KRIMProtocol::CONTACT:
            return envelope.family_contact().method_type();
        case KRIMProtocol::TOPIC:
            return envelope.family_topic().method_type();
        case KRIMProtocol::CONFIG:
            return envelope.family_config().method_type();
        case KRIMProtocol::MSG:
            return envelope.family_msg().method_type();
        case KRIMProtocol::CM:
            return envelope.family_cm().method_type();
        case KRIMProtocol::CONNTEST:
            return envelope.family_conntest().method_type();
        default:
            // The key sign-extends this value, so it becomes 2^64-1 whatever the family was.
            return -1;
    }
}

InboundHandler get_pb2xmpp_handler(const schema::KRIMProtocol& envelope) {
    const auto& map = pb_to_xmpp_handler_map();
    auto it = map.find(inboundHandlerKey(static_cast<uint32_t>(envelope.family_type()),
                                         get_method_type(envelope)));
    return it == map.end() ? nullptr : it->second;
}

}  // namespace quenda::engine
