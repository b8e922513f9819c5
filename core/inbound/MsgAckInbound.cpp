// Msg family, inbound: read acknowledgements, ack notices and recall, the packets of the family
// that carry no message content (the recalled messages of a recall notice come as nested
// packets).

#include "core/inbound/ConvertPB2XMPP.h"
#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyMsg;
using schema::KRIMProtocol;

constexpr const char* kMsgAckFamily = "msg";
using namespace inbound_kinds;

// The four ids every read-ack and recall item starts with.
template <typename Item>
void setChatMessageIds(TiXmlElement& element, const Item& item) {
    // Each macro takes the attribute name from the schema field itself, so renaming a field in the
    // schema also changes the text sent. A field that is not set leaves its attribute out, while a
    // set field is written even when its value is 0.
    PB2X_ATTR(element, item, type);
    PB2X_ATTR(element, item, chat_id);
    PB2X_ATTR(element, item, s_msgid2);
    PB2X_ATTR(element, item, s_basemsgid);
}

int pb2xmpp_msg_msg_read_ack_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                               std::string& body) {
    InboundPacket packet(envelope, kMsgAckFamily, R, "msg_read_ack", header, body);
    TiXmlDocument document;
    // The document owns the root and, through it, the acks, so these references hold until the
    // function returns. With no items the root still prints as an empty element, so the body is
    // not empty and gets its content parameters.
    TiXmlElement& root = *addElement(document, "msg_read_ack");
    for (const auto& item : envelope.family_msg().msg_read_ack_req().msg_read_ack()) {
        setChatMessageIds(*addElement(root, "ack"), item);
    }
    // This mode leaves a line feed inside a value as "&#x0A;", unlike the chat message bodies,
    // which print the byte itself.
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_msg_msg_read_ack_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                               std::string& body) {
    InboundPacket packet(envelope, kMsgAckFamily, A, "msg_read_ack", header, body);
    // An absent acknowledgement reads as a default message with no code, and the header then holds
    // only its first line and method.
    PB2X_PARAM(packet, envelope.family_msg().msg_read_ack_ack().header(), code);
    // Read after the last parameter, because the packet only records a failing value and reports
    // it here.
    return packet.result();
}

int pb2xmpp_msg_msg_read_ack_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                               std::string& body) {
    InboundPacket packet(envelope, kMsgAckFamily, N, "msg_read_ack_notify", header, body);
    TiXmlDocument document;
    // The root keeps the name used for the request; only the method in the header has the
    // "_notify" ending.
    TiXmlElement& root = *addElement(document, "msg_read_ack");
    for (const auto& item : envelope.family_msg().msg_read_ack_notify().msg_read_ack()) {
        TiXmlElement& ack = *addElement(root, "ack");
        setChatMessageIds(ack, item);
        PB2X_ATTR(ack, item, from);
        PB2X_ATTR(ack, item, to);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_msg_msg_ack_notify_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                                 std::string& body) {
    InboundPacket packet(envelope, kMsgAckFamily, N, "msg_ack_notify", header, body);
    const auto& notice = envelope.family_msg().msg_ack_notify_notify();
    const auto& h = notice.header();
    PB2X_PARAM(packet, h, from);
    PB2X_PARAM(packet, h, from_sub);
    PB2X_PARAM(packet, h, sys_sess);
    PB2X_PARAM(packet, h, to);
    PB2X_PARAM(packet, h, to_sub);
    PB2X_PARAM(packet, h, type);
    PB2X_PARAM(packet, h, s_msgid2);
    PB2X_PARAM(packet, h, s_basemsgid);

    TiXmlDocument document;
    TiXmlElement& root = *addElement(document, "acks");
    for (const auto& item : notice.acks()) {
        TiXmlElement& ack = *addElement(root, "ack");
        // The shared id helper does not fit: these items write id first, then s_basemsgid before
        // s_msgid2, the reverse of its order, and type appears once in the header.
        PB2X_ATTR(ack, item, id);
        PB2X_ATTR(ack, item, s_basemsgid);
        PB2X_ATTR(ack, item, s_msgid2);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_msg_msg_cancel_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                             std::string& body) {
    InboundPacket packet(envelope, kMsgAckFamily, R, "msg_cancel", header, body);
    const auto& request = envelope.family_msg().msg_cancel_req();
    PB2X_PARAM(packet, request.header(), platform);

    TiXmlDocument document;
    TiXmlElement& root = *addElement(document, "msg_cancel");
    for (const auto& item : request.msg_cancel()) {
        setChatMessageIds(*addElement(root, "cancel"), item);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_msg_msg_cancel_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                             std::string& body) {
    InboundPacket packet(envelope, kMsgAckFamily, A, "msg_cancel", header, body);
    PB2X_PARAM(packet, envelope.family_msg().msg_cancel_ack().header(), code);
    return packet.result();
}

int pb2xmpp_msg_msg_cancel_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                             std::string& body) {
    InboundPacket packet(envelope, kMsgAckFamily, N, "msg_cancel_notify", header, body);
    const auto& notice = envelope.family_msg().msg_cancel_notify();
    PB2X_PARAM(packet, notice.header(), from);

    TiXmlDocument document;
    TiXmlElement& root = *addElement(document, "msg_cancel");
    for (const auto& item : notice.msg_cancel()) {
        TiXmlElement& cancel = *addElement(root, "cancel");
        setChatMessageIds(cancel, item);
        // A recalled message without a body still gets its element, so the elements match the list
        // one for one and in the same order.
        for (const auto& recalled : item.canceled_msg()) {
            TiXmlElement& element = *addElement(cancel, "canceled_msg");
            if (recalled.has_body()) {
                // A result returned by value lives until the end of this statement, long enough
                // for the call; a view of it kept in a variable would dangle.
                setAttribute(element, "body",
                             std::string_view(bytes_to_base64_protocol(recalled.body())));
            }
        }
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

}  // namespace

void registerMsgAckHandlers(InboundHandlerMap& map) {
    constexpr uint32_t family = KRIMProtocol::MSG;
    // Each row must pair the method type with the handler of the fitting kind, since the kind in
    // the first line comes from the handler and not from the key. The chat message handlers share
    // this family value, so the method types of the two groups must differ.
    addInboundHandler(map, family, FamilyMsg::MSG_READ_ACK_REQ, pb2xmpp_msg_msg_read_ack_R);
    addInboundHandler(map, family, FamilyMsg::MSG_READ_ACK_ACK, pb2xmpp_msg_msg_read_ack_A);
    addInboundHandler(map, family, FamilyMsg::MSG_READ_ACK_NOTIFY, pb2xmpp_msg_msg_read_ack_N);
    addInboundHandler(map, family, FamilyMsg::MSG_ACK_NOTIFY_NOTIFY, pb2xmpp_msg_msg_ack_notify_N);
    addInboundHandler(map, family, FamilyMsg::MSG_CANCEL_REQ, pb2xmpp_msg_msg_cancel_R);
    addInboundHandler(map, family, FamilyMsg::MSG_CANCEL_ACK, pb2xmpp_msg_msg_cancel_A);
    addInboundHandler(map, family, FamilyMsg::MSG_CANCEL_NOTIFY, pb2xmpp_msg_msg_cancel_N);
}

}  // namespace quenda::engine
