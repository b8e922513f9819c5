// Friend family, inbound: the two paged friend lists and the friend type of another user.

#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyFriend;
using schema::KRIMProtocol;

// Goes into the header that the InboundPacket constructor builds. Registration below uses the
// numeric KRIMProtocol::FRIEND instead, so the two have to stand for the same family.
constexpr const char* kFriendFamily = "friend";
using namespace inbound_kinds;

// Requests are written as parameters only. The body stays empty, as convertEnvelope created it, so
// neither content-type nor content-length is added. A failure noted while writing a parameter
// comes back through result(), which is why there is no check after each field.
int pb2xmpp_friend_get_multi_friend_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kFriendFamily, R, "get_multi_friend", header, body);
    const auto& h = envelope.family_friend().get_multi_friend_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, page);
    PB2X_PARAM(packet, h, pagesize);
    PB2X_PARAM(packet, h, tid);
    return packet.result();
}

// The answer is split: values of the ack header become parameters, and the repeated friend_set
// becomes an XML body.
int pb2xmpp_friend_get_multi_friend_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kFriendFamily, A, "get_multi_friend", header, body);
    const auto& ack = envelope.family_friend().get_multi_friend_ack();
    PB2X_PARAM(packet, ack.header(), code);
    PB2X_PARAM(packet, ack.header(), tid);

    TiXmlDocument document;
    // The root is added before the loop, so an empty list still gives a body: one self-closed
    // friend_set element and a line break, with a content-length of 15.
    TiXmlElement& root = *addElement(document, "friend_set");
    for (const auto& item : ack.friend_set()) {
        // The element is linked into the tree first and filled afterwards. The document owns it,
        // and since links go to the end, friends keep the order they have in the message.
        TiXmlElement& element = *addElement(root, "friend");
        PB2X_ATTR(element, item, imid);
        PB2X_ATTR(element, item, team);
        PB2X_ATTR(element, item, validated);
        PB2X_ATTR(element, item, monicker);
    }
    // This prints the tree at once, so elements or attributes added after it would not reach the
    // body. Indented mode also keeps a line break inside a monicker as a character reference
    // instead of a raw byte.
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

// Carries a timestamp besides the four values that the multi-friend request has.
int pb2xmpp_friend_get_friend_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                std::string& body) {
    InboundPacket packet(envelope, kFriendFamily, R, "get_friend", header, body);
    const auto& h = envelope.family_friend().get_friend_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, tid);
    PB2X_PARAM(packet, h, pagesize);
    PB2X_PARAM(packet, h, page);
    PB2X_PARAM(packet, h, timestamp);
    return packet.result();
}

// Of the ack header only the code is written here, while the multi-friend answer also writes tid.
int pb2xmpp_friend_get_friend_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                std::string& body) {
    InboundPacket packet(envelope, kFriendFamily, A, "get_friend", header, body);
    const auto& ack = envelope.family_friend().get_friend_ack();
    PB2X_PARAM(packet, ack.header(), code);

    // The attribute order follows this message's field order, which differs from the
    // multi-friend list's.
    TiXmlDocument document;
    TiXmlElement& root = *addElement(document, "friend_set");
    for (const auto& item : ack.friend_set()) {
        TiXmlElement& element = *addElement(root, "friend");
        PB2X_ATTR(element, item, imid);
        PB2X_ATTR(element, item, validated);
        PB2X_ATTR(element, item, monicker);
        PB2X_ATTR(element, item, team);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_friend_q_type_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                            std::string& body) {
    InboundPacket packet(envelope, kFriendFamily, R, "q_type", header, body);
    const auto& h = envelope.family_friend().q_type_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, q);
    return packet.result();
}

// Unlike the two list answers, this one fits into parameters and sends no body.
int pb2xmpp_friend_q_type_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                            std::string& body) {
    InboundPacket packet(envelope, kFriendFamily, A, "q_type", header, body);
    const auto& h = envelope.family_friend().q_type_ack().header();
    PB2X_PARAM(packet, h, code);
    PB2X_PARAM(packet, h, q);
    PB2X_PARAM(packet, h, t);
    return packet.result();
}

}  // namespace

// A handler is found by family and method number, so a request and its answer are registered
// separately. For an envelope whose pair is not registered, ConvertPB2XMPP logs "no support" and
// returns false.
void registerFriendHandlers(InboundHandlerMap& map) {
    constexpr uint32_t family = KRIMProtocol::FRIEND;
    addInboundHandler(map, family, FamilyFriend::GET_MULTI_FRIEND_REQ,
                      pb2xmpp_friend_get_multi_friend_R);
    addInboundHandler(map, family, FamilyFriend::GET_MULTI_FRIEND_ACK,
                      pb2xmpp_friend_get_multi_friend_A);
    addInboundHandler(map, family, FamilyFriend::GET_FRIEND_REQ, pb2xmpp_friend_get_friend_R);
    addInboundHandler(map, family, FamilyFriend::GET_FRIEND_ACK, pb2xmpp_friend_get_friend_A);
    addInboundHandler(map, family, FamilyFriend::Q_TYPE_REQ, pb2xmpp_friend_q_type_R);
    addInboundHandler(map, family, FamilyFriend::Q_TYPE_ACK, pb2xmpp_friend_q_type_A);
}

}  // namespace quenda::engine
