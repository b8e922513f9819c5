// Group family, inbound: the user's group list, the information of one group and its message
// scheme.

#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyGroup;
using schema::KRIMProtocol;

// The text counterpart of KRIMProtocol::GROUP, which the registration at the end uses; a change to
// one has to be matched in the other.
constexpr const char* kGroupFamily = "group";
using namespace inbound_kinds;

// The user id is the only parameter besides the method that the InboundPacket constructor adds,
// and there is no body.
int pb2xmpp_group_get_list_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                             std::string& body) {
    InboundPacket packet(envelope, kGroupFamily, R, "get_list", header, body);
    PB2X_PARAM(packet, envelope.family_group().get_list_req().header(), uid);
    return packet.result();
}

// Each group becomes one element under group_set, with the values as attributes. The code goes
// into the header, so a reader can check it without parsing the XML.
int pb2xmpp_group_get_list_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                             std::string& body) {
    InboundPacket packet(envelope, kGroupFamily, A, "get_list", header, body);
    const auto& ack = envelope.family_group().get_list_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // Added outside the loop, so a user without groups gets an empty group_set element rather than
    // no body at all.
    TiXmlElement& root = *addElement(document, "group_set");
    for (const auto& item : ack.group_set()) {
        TiXmlElement& group = *addElement(root, "group");
        PB2X_ATTR(group, item, gid);
        PB2X_ATTR(group, item, inner_group);
        PB2X_ATTR(group, item, name);
        PB2X_ATTR(group, item, owner);
        PB2X_ATTR(group, item, remark);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_group_get_R(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, kGroupFamily, R, "get", header, body);
    const auto& h = envelope.family_group().get_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, gid);
    PB2X_PARAM(packet, h, timestamp);
    return packet.result();
}

// The code and timestamp are written whether or not the answer holds a group; the group decides
// only whether there is a body.
int pb2xmpp_group_get_A(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, kGroupFamily, A, "get", header, body);
    const auto& ack = envelope.family_group().get_ack();
    PB2X_PARAM(packet, ack.header(), code);
    PB2X_PARAM(packet, ack.header(), timestamp);

    TiXmlDocument document;
    // Without a group the document stays empty, printXml returns an empty text, and the packet
    // then carries no content-type or content-length. A reader has to accept an answer that
    // consists of parameters alone.
    if (ack.has_group()) {
        const auto& g = ack.group();
        TiXmlElement& group = *addElement(document, "group");
        PB2X_ATTR(group, g, gid);
        PB2X_ATTR(group, g, name);
        PB2X_ATTR(group, g, owner);
        PB2X_ATTR(group, g, head);
        PB2X_ATTR(group, g, bulletin);
        PB2X_ATTR(group, g, desc);
        PB2X_ATTR(group, g, friendly_level);
        PB2X_ATTR(group, g, tag);
        PB2X_ATTR(group, g, class1);
        PB2X_ATTR(group, g, class2);
        PB2X_ATTR(group, g, web_visible);
        // The manager list is there whenever the group is, also when it has no managers.
        TiXmlElement& managers = *addElement(group, "manager_set");
        for (const auto& item : g.manager_set()) {
            TiXmlElement& manager = *addElement(managers, "manager");
            PB2X_ATTR(manager, item, imid);
        }
        // These two are set after the manager list but still appear in the start tag of the group,
        // behind web_visible. That works because attributes are kept apart from child elements and
        // nothing is printed before xmlBody. Moving the lines up past web_visible would change the
        // attribute order in the text.
        PB2X_ATTR(group, g, ban);
        PB2X_ATTR(group, g, inner_group);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_group_get_msg_scheme_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                   std::string& body) {
    InboundPacket packet(envelope, kGroupFamily, R, "get_msg_scheme", header, body);
    const auto& h = envelope.family_group().get_msg_scheme_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, gid);
    return packet.result();
}

// Follows the same pattern as the group answer: the code is a parameter, and the optional part
// becomes the body.
int pb2xmpp_group_get_msg_scheme_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                   std::string& body) {
    InboundPacket packet(envelope, kGroupFamily, A, "get_msg_scheme", header, body);
    const auto& ack = envelope.family_group().get_msg_scheme_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // Tested before the element is created, so a missing scheme gives an empty body and not an
    // element without attributes.
    if (ack.has_msg_scheme()) {
        TiXmlElement& scheme = *addElement(document, "msg_scheme");
        PB2X_ATTR(scheme, ack.msg_scheme(), gid);
        // The first scheme is the XML element declared above, the last one names the message
        // field. The element reference must therefore not be confused with the value being
        // written.
        PB2X_ATTR(scheme, ack.msg_scheme(), scheme);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

}  // namespace

// Adds a request and an answer handler for each of the three methods. The map is filled by the
// caller's reference, and get_pb2xmpp_handler picks from the registered handlers by the envelope.
// A new method needs its handler functions above and its entries here; without an entry the
// conversion ends with no handler found.
void registerGroupHandlers(InboundHandlerMap& map) {
    constexpr uint32_t family = KRIMProtocol::GROUP;
    addInboundHandler(map, family, FamilyGroup::GET_LIST_REQ, pb2xmpp_group_get_list_R);
    addInboundHandler(map, family, FamilyGroup::GET_LIST_ACK, pb2xmpp_group_get_list_A);
    addInboundHandler(map, family, FamilyGroup::GET_REQ, pb2xmpp_group_get_R);
    addInboundHandler(map, family, FamilyGroup::GET_ACK, pb2xmpp_group_get_A);
    addInboundHandler(map, family, FamilyGroup::GET_MSG_SCHEME_REQ, pb2xmpp_group_get_msg_scheme_R);
    addInboundHandler(map, family, FamilyGroup::GET_MSG_SCHEME_ACK, pb2xmpp_group_get_msg_scheme_A);
}

}  // namespace quenda::engine
