// Topic family, inbound: removing members, creating a topic, the information of one topic and
// setting it, the members of one topic and its message scheme.

#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyTopic;
using schema::KRIMProtocol;

// Turns topic messages from the protobuf envelope into a packet header and, where there is nested
// or repeated data, an XML body. Each handler sets up an InboundPacket over the caller's header
// and body, copies single fields of the message's own header as named parameters, fills a TinyXML
// document if it needs one, and returns packet.result() at the end. The handlers share no state:
// packet and document live for one call. They have internal linkage, so registerTopicInfoHandlers,
// which ties each one to its method in the TOPIC family, is the way to reach them.
constexpr const char* kTopicInfoFamily = "topic";
using namespace inbound_kinds;

// A list of members, each an element "member" with its "imid".
template <typename Members>
void addMemberIds(TiXmlNode& parent, const Members& members) {
    // A template because the callers pass lists of different message types; an item only needs an
    // imid field. The wrapper element comes from the caller, so an empty list leaves that wrapper
    // in place without children. Items with imid 11, 12 and 11 give three member elements in that
    // order: nothing is sorted or merged.
    for (const auto& item : members) {
        TiXmlElement& member = *addElement(parent, "member");
        PB2X_ATTR(member, item, imid);
    }
}

int pb2xmpp_topic_delete_member_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                  std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, R, "delete_member", header, body);
    // An unset request needs no special case. Protobuf getters return a default instance for a
    // message that is not set, so the reads below still work and the member list is then empty.
    const auto& req = envelope.family_topic().delete_member_req();
    // The last macro argument is a bare schema field name, not a variable of this function, so
    // renaming a field in the schema means changing it here too.
    PB2X_PARAM(packet, req.header(), uid);
    PB2X_PARAM(packet, req.header(), topic_id);
    PB2X_PARAM(packet, req.header(), topic_name);

    TiXmlDocument document;
    // The delete_member element is added without any check, so a request with no members still has
    // a body with that one element in it.
    addMemberIds(*addElement(document, "delete_member"), req.delete_member());
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_delete_member_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                  std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, A, "delete_member", header, body);
    // The code is all this ack passes on, so no document is built and xmlBody is not called.
    PB2X_PARAM(packet, envelope.family_topic().delete_member_ack().header(), code);
    return packet.result();
}

int pb2xmpp_topic_delete_member_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                                  std::string& body) {
    // For notices the name given to the packet ends in _notify, while the request and the ack of
    // the same operation share the plain name.
    InboundPacket packet(envelope, kTopicInfoFamily, N, "delete_member_notify", header, body);
    const auto& notice = envelope.family_topic().delete_member_notify();
    PB2X_PARAM(packet, notice.header(), s_basemsgid);

    // One top-level element per removal, side by side, without a root around them.
    TiXmlDocument document;
    // The repeated field has the same name as the notice that holds it, so this walks the removals
    // inside one notice. Two removals with one and two members give two top-level elements holding
    // one and two member children. With no removals the document stays empty and still goes to
    // xmlBody.
    for (const auto& item : notice.delete_member_notify()) {
        TiXmlElement& removal = *addElement(document, "delete_member_notify");
        PB2X_ATTR(removal, item, topic_id);
        PB2X_ATTR(removal, item, manager);
        PB2X_ATTR(removal, item, manager_lid);
        PB2X_ATTR(removal, item, manager_name);
        PB2X_ATTR(removal, item, topic_name);
        // These members carry lid and name besides imid, so addMemberIds, which writes imid alone,
        // cannot be used.
        for (const auto& m : item.member()) {
            TiXmlElement& member = *addElement(removal, "member");
            PB2X_ATTR(member, m, imid);
            PB2X_ATTR(member, m, lid);
            PB2X_ATTR(member, m, name);
        }
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_create_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                           std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, R, "create", header, body);
    const auto& req = envelope.family_topic().create_req();
    const auto& h = req.header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, v_url);
    PB2X_PARAM(packet, h, v_time);
    PB2X_PARAM(packet, h, v_period);
    PB2X_PARAM(packet, h, v_code);

    TiXmlDocument document;
    // Tells an absent create_topic from one that is set but empty. Absent leaves the document
    // without elements; set but empty gives a create_topic element with an empty member_set
    // inside.
    if (req.has_create_topic()) {
        const auto& create = req.create_topic();
        TiXmlElement& root = *addElement(document, "create_topic");
        if (create.has_topic_info()) {
            TiXmlElement& info = *addElement(root, "topic_info");
            PB2X_ATTR(info, create.topic_info(), name);
        }
        // Added outside the topic_info check, so member_set is there whenever create_topic is,
        // with or without a name or members. Its items also carry src_id and src_type, hence the
        // separate loop instead of addMemberIds.
        TiXmlElement& members = *addElement(root, "member_set");
        for (const auto& item : create.member_set()) {
            TiXmlElement& member = *addElement(members, "member");
            PB2X_ATTR(member, item, imid);
            PB2X_ATTR(member, item, src_id);
            PB2X_ATTR(member, item, src_type);
        }
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_create_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                           std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, A, "create", header, body);
    const auto& ack = envelope.family_topic().create_ack();
    PB2X_PARAM(packet, ack.header(), code);
    PB2X_PARAM(packet, ack.header(), topic_id);
    PB2X_PARAM(packet, ack.header(), topic_name);

    TiXmlDocument document;
    // Here member_set is the top-level element, whereas the create request nests it under
    // create_topic. Code that reads both bodies has to look at different depths.
    addMemberIds(*addElement(document, "member_set"), ack.member_set());
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_get_R(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, R, "get", header, body);
    const auto& h = envelope.family_topic().get_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, topic_id);
    PB2X_PARAM(packet, h, timestamp);
    return packet.result();
}

int pb2xmpp_topic_get_A(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, A, "get", header, body);
    const auto& ack = envelope.family_topic().get_ack();
    PB2X_PARAM(packet, ack.header(), code);
    PB2X_PARAM(packet, ack.header(), timestamp);

    TiXmlDocument document;
    // Without this check an unset topic would be read as protobuf's default instance, and the body
    // would hold a topic element although the ack has none. With it, such an ack gives an empty
    // document next to its code and timestamp.
    if (ack.has_topic()) {
        const auto& t = ack.topic();
        TiXmlElement& topic = *addElement(document, "topic");
        PB2X_ATTR(topic, t, topic_id);
        PB2X_ATTR(topic, t, inner_group);
        PB2X_ATTR(topic, t, name);
        PB2X_ATTR(topic, t, owner);
        PB2X_ATTR(topic, t, head);
        PB2X_ATTR(topic, t, is_auto_name);
        PB2X_ATTR(topic, t, create_time);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_set_info_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                             std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, R, "set_info", header, body);
    const auto& req = envelope.family_topic().set_info_req();
    PB2X_PARAM(packet, req.header(), uid);
    PB2X_PARAM(packet, req.header(), topic_id);

    TiXmlDocument document;
    if (req.has_set_info()) {
        const auto& info = req.set_info();
        TiXmlElement& setInfo = *addElement(document, "set_info");
        // The topic id goes out twice, as a parameter from the request header and as an attribute
        // from set_info. The two are separate fields and are copied without being compared.
        PB2X_ATTR(setInfo, info, topic_id);
        // A second, inner check: set_info without a topic still yields the set_info element, just
        // with no topic child and so no name.
        if (info.has_topic()) {
            TiXmlElement& topic = *addElement(setInfo, "topic");
            PB2X_ATTR(topic, info.topic(), name);
        }
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_set_info_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                             std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, A, "set_info", header, body);
    PB2X_PARAM(packet, envelope.family_topic().set_info_ack().header(), code);
    return packet.result();
}

int pb2xmpp_topic_set_info_notify_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                                    std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, N, "set_info_notify", header, body);
    // The method's own name already ends in notify, so the schema getter and the enumerator carry
    // the word twice, while the name given to the packet has it once.
    const auto& notice = envelope.family_topic().set_info_notify_notify();
    PB2X_PARAM(packet, notice.header(), s_basemsgid);

    TiXmlDocument document;
    if (notice.has_topic()) {
        const auto& t = notice.topic();
        TiXmlElement& topic = *addElement(document, "topic");
        // set_name and name are two separate fields. In protobuf's C++ classes the getter of the
        // first has the same name as the setter of the second, and they differ by their arguments.
        PB2X_ATTR(topic, t, set_name);
        PB2X_ATTR(topic, t, name);
        PB2X_ATTR(topic, t, set_lid);
        PB2X_ATTR(topic, t, set_uid);
        PB2X_ATTR(topic, t, topic_id);
        PB2X_ATTR(topic, t, is_auto_name);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_get_member_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                               std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, R, "get_member", header, body);
    const auto& h = envelope.family_topic().get_member_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, topic_id);
    // start_idx and page_size are passed on as they came; no range is checked and no paging is
    // done here.
    PB2X_PARAM(packet, h, start_idx);
    PB2X_PARAM(packet, h, page_size);
    PB2X_PARAM(packet, h, timestamp);
    return packet.result();
}

int pb2xmpp_topic_get_member_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                               std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, A, "get_member", header, body);
    const auto& ack = envelope.family_topic().get_member_ack();
    PB2X_PARAM(packet, ack.header(), code);
    PB2X_PARAM(packet, ack.header(), timestamp);
    PB2X_PARAM(packet, ack.header(), topic_id);

    TiXmlDocument document;
    // Neither start_idx nor page_size is copied from this ack, so the packet does not say which
    // part of the member list it holds. The member_set element is present even for an empty part.
    addMemberIds(*addElement(document, "member_set"), ack.member_set());
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_get_msg_scheme_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                   std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, R, "get_msg_scheme", header, body);
    const auto& h = envelope.family_topic().get_msg_scheme_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, topic_id);
    return packet.result();
}

int pb2xmpp_topic_get_msg_scheme_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                   std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, A, "get_msg_scheme", header, body);
    const auto& ack = envelope.family_topic().get_msg_scheme_ack();
    PB2X_PARAM(packet, ack.header(), code);
    PB2X_PARAM(packet, ack.header(), topic_id);

    TiXmlDocument document;
    if (ack.has_msg_scheme()) {
        TiXmlElement& scheme = *addElement(document, "msg_scheme");
        // This topic_id comes from the msg_scheme message, the parameter above from the ack
        // header, so either can be set without the other.
        PB2X_ATTR(scheme, ack.msg_scheme(), topic_id);
        // The first scheme is the local XML element, the last one the schema field of the same
        // name.
        PB2X_ATTR(scheme, ack.msg_scheme(), scheme);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_set_msg_scheme_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                   std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, R, "set_msg_scheme", header, body);
    const auto& req = envelope.family_topic().set_msg_scheme_req();
    PB2X_PARAM(packet, req.header(), uid);
    PB2X_PARAM(packet, req.header(), topic_id);

    TiXmlDocument document;
    if (req.has_msg_scheme()) {
        TiXmlElement& scheme = *addElement(document, "msg_scheme");
        // Only the scheme goes into the element; the topic it applies to is given by the topic_id
        // parameter. The get_msg_scheme ack, by contrast, repeats the id inside its element.
        PB2X_ATTR(scheme, req.msg_scheme(), scheme);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_set_msg_scheme_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                   std::string& body) {
    InboundPacket packet(envelope, kTopicInfoFamily, A, "set_msg_scheme", header, body);
    PB2X_PARAM(packet, envelope.family_topic().set_msg_scheme_ack().header(), code);
    return packet.result();
}

}  // namespace

void registerTopicInfoHandlers(InboundHandlerMap& map) {
    constexpr uint32_t family = KRIMProtocol::TOPIC;
    // A new handler also needs an entry here. The enumerator has to belong to the same message the
    // handler reads, because a handler takes its own submessage from the envelope and does not
    // look at the method: under a wrong entry it would convert a default, empty message.
    addInboundHandler(map, family, FamilyTopic::DELETE_MEMBER_REQ, pb2xmpp_topic_delete_member_R);
    addInboundHandler(map, family, FamilyTopic::DELETE_MEMBER_ACK, pb2xmpp_topic_delete_member_A);
    addInboundHandler(map, family, FamilyTopic::DELETE_MEMBER_NOTIFY,
                      pb2xmpp_topic_delete_member_N);
    addInboundHandler(map, family, FamilyTopic::CREATE_REQ, pb2xmpp_topic_create_R);
    addInboundHandler(map, family, FamilyTopic::CREATE_ACK, pb2xmpp_topic_create_A);
    addInboundHandler(map, family, FamilyTopic::GET_REQ, pb2xmpp_topic_get_R);
    addInboundHandler(map, family, FamilyTopic::GET_ACK, pb2xmpp_topic_get_A);
    addInboundHandler(map, family, FamilyTopic::SET_INFO_REQ, pb2xmpp_topic_set_info_R);
    addInboundHandler(map, family, FamilyTopic::SET_INFO_ACK, pb2xmpp_topic_set_info_A);
    addInboundHandler(map, family, FamilyTopic::SET_INFO_NOTIFY_NOTIFY,
                      pb2xmpp_topic_set_info_notify_N);
    addInboundHandler(map, family, FamilyTopic::GET_MEMBER_REQ, pb2xmpp_topic_get_member_R);
    addInboundHandler(map, family, FamilyTopic::GET_MEMBER_ACK, pb2xmpp_topic_get_member_A);
    addInboundHandler(map, family, FamilyTopic::GET_MSG_SCHEME_REQ, pb2xmpp_topic_get_msg_scheme_R);
    addInboundHandler(map, family, FamilyTopic::GET_MSG_SCHEME_ACK, pb2xmpp_topic_get_msg_scheme_A);
    addInboundHandler(map, family, FamilyTopic::SET_MSG_SCHEME_REQ, pb2xmpp_topic_set_msg_scheme_R);
    addInboundHandler(map, family, FamilyTopic::SET_MSG_SCHEME_ACK, pb2xmpp_topic_set_msg_scheme_A);
}

}  // namespace quenda::engine
