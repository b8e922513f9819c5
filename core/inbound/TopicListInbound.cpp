// Topic family, inbound: the latest topics, the ids of all topics, the three batch queries by
// topic ids, and the personal and server-modify notices.

#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyTopic;
using schema::KRIMProtocol;

// Converts the topic messages that deal with many topics at once, plus two notices, into header
// parameters and an XML body. Lists take two forms: repeated messages become child elements under
// a fixed root, while repeated numbers become one joined value, through listParam for parameters
// and listAttribute for attributes. Requests put all their data into parameters; acks and notices
// also build a document and pass it to xmlBody before returning packet.result(). No state is kept
// between calls, and registerTopicListHandlers enters the handlers in the map under the TOPIC
// family.
constexpr const char* kTopicListFamily = "topic";
using namespace inbound_kinds;

// A list of numbers in one value: joined by ",", left out altogether when empty.
template <typename Range>
void listParam(InboundPacket& packet, const char* key, const Range& values) {
    // The test is on the number of values, not on what they are: 5, 9 and 12 give "5,9,12", a
    // single 0 gives "0", and no values give no parameter at all.
    if (!values.empty()) {
        // The view refers to text that joinDecimal makes within this statement, so it should not
        // be kept in a variable that outlives the statement.
        packet.param(key, std::string_view(joinDecimal(values, ',')));
    }
}

template <typename Range>
void listAttribute(TiXmlElement& element, const char* name, const Range& values) {
    // The same rule for XML: a reader finds the attribute missing, not present with an empty
    // value, when the list has no entries.
    if (!values.empty()) {
        setAttribute(element, name, std::string_view(joinDecimal(values, ',')));
    }
}

int pb2xmpp_topic_personal_notify_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                                    std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, N, "personal_notify", header, body);
    const auto& notice = envelope.family_topic().personal_notify_notify();
    PB2X_PARAM(packet, notice.header(), s_basemsgid);
    PB2X_PARAM(packet, notice.header(), topic_id);
    PB2X_PARAM(packet, notice.header(), imid);

    TiXmlDocument document;
    // The topic and the imid are named by parameters, so the element holds nothing but the scheme.
    // If the notice has no topic, the parameters still go out and the document stays empty.
    if (notice.has_topic()) {
        TiXmlElement& topic = *addElement(document, "topic");
        PB2X_ATTR(topic, notice.topic(), scheme);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_get_latest_topics_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, R, "get_latest_topics", header, body);
    const auto& h = envelope.family_topic().get_latest_topics_req().header();
    PB2X_PARAM(packet, h, start_time);
    PB2X_PARAM(packet, h, end_time);
    PB2X_PARAM(packet, h, count);
    PB2X_PARAM(packet, h, uid);
    return packet.result();
}

int pb2xmpp_topic_get_latest_topics_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, A, "get_latest_topics", header, body);
    const auto& ack = envelope.family_topic().get_latest_topics_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // The root is added before the loop and without a check, so an ack without topics gives an
    // empty topic_list element, not an empty document. The topics keep the order they have in the
    // message.
    TiXmlElement& root = *addElement(document, "topic_list");
    for (const auto& item : ack.topic_list()) {
        TiXmlElement& topic = *addElement(root, "topic");
        PB2X_ATTR(topic, item, topic_id);
        PB2X_ATTR(topic, item, head);
        PB2X_ATTR(topic, item, name);
        PB2X_ATTR(topic, item, owner);
        PB2X_ATTR(topic, item, last_active_time);
        PB2X_ATTR(topic, item, is_auto_name);
        PB2X_ATTR(topic, item, create_time);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_get_all_topic_ids_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, R, "get_all_topic_ids", header, body);
    const auto& h = envelope.family_topic().get_all_topic_ids_req().header();
    // One single timestamp for the whole query, unlike the batch requests below, where timestamp
    // is a repeated field and goes through listParam.
    PB2X_PARAM(packet, h, timestamp);
    PB2X_PARAM(packet, h, uid);
    return packet.result();
}

int pb2xmpp_topic_get_all_topic_ids_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, A, "get_all_topic_ids", header, body);
    const auto& ack = envelope.family_topic().get_all_topic_ids_ack();
    PB2X_PARAM(packet, ack.header(), code);
    PB2X_PARAM(packet, ack.header(), timestamp);

    TiXmlDocument document;
    // Three outcomes are possible. With ids 5 and 9 the element gets topic_ids="5,9"; with
    // get_topic_ids set but empty the element has no attribute; with get_topic_ids unset there is
    // no element at all.
    if (ack.has_get_topic_ids()) {
        TiXmlElement& ids = *addElement(document, "get_topic_ids");
        listAttribute(ids, "topic_ids", ack.get_topic_ids().topic_ids());
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_batch_get_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                              std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, R, "batch_get", header, body);
    const auto& h = envelope.family_topic().batch_get_req().header();
    // Each list is joined on its own and their lengths are not compared. Ids 5 and 9 without
    // timestamps give topic_ids as "5,9" and no timestamp parameter, so a reader cannot count on
    // both being there.
    listParam(packet, "topic_ids", h.topic_ids());
    listParam(packet, "timestamp", h.timestamp());
    PB2X_PARAM(packet, h, uid);
    return packet.result();
}

int pb2xmpp_topic_batch_get_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                              std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, A, "batch_get", header, body);
    const auto& ack = envelope.family_topic().batch_get_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // Present even when no topic came back, so a reader can loop over the children without first
    // testing for the root.
    TiXmlElement& root = *addElement(document, "topic_set");
    for (const auto& item : ack.topic_set()) {
        TiXmlElement& topic = *addElement(root, "topic");
        PB2X_ATTR(topic, item, topic_id);
        PB2X_ATTR(topic, item, head);
        PB2X_ATTR(topic, item, name);
        // Here every topic has a timestamp of its own, matching the request, which can send a list
        // of them. The latest-topics ack has last_active_time and create_time in its elements
        // instead.
        PB2X_ATTR(topic, item, timestamp);
        PB2X_ATTR(topic, item, owner);
        PB2X_ATTR(topic, item, is_auto_name);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_server_modify_info_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                                       std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, N, "server_modify_info_notify", header, body);
    const auto& notice = envelope.family_topic().server_modify_info_notify();
    PB2X_PARAM(packet, notice.header(), s_basemsgid);

    TiXmlDocument document;
    // Keeps an unset topic from showing up as an element built from protobuf's default values; in
    // that case only s_basemsgid is passed on.
    if (notice.has_topic()) {
        TiXmlElement& topic = *addElement(document, "topic");
        PB2X_ATTR(topic, notice.topic(), topic_id);
        PB2X_ATTR(topic, notice.topic(), head);
        PB2X_ATTR(topic, notice.topic(), name);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_batch_get_members_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, R, "batch_get_members", header, body);
    const auto& h = envelope.family_topic().batch_get_members_req().header();
    listParam(packet, "topic_ids", h.topic_ids());
    listParam(packet, "timestamp", h.timestamp());
    // A single value for the whole request, not one per topic, so it is copied as a plain
    // parameter between the lists and uid.
    PB2X_PARAM(packet, h, need_members);
    PB2X_PARAM(packet, h, uid);
    return packet.result();
}

int pb2xmpp_topic_batch_get_members_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, A, "batch_get_members", header, body);
    const auto& ack = envelope.family_topic().batch_get_members_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // One topic child follows for each entry of the ack, and the ids of its members sit in an
    // attribute, not in child elements.
    TiXmlElement& root = *addElement(document, "topic_members");
    for (const auto& item : ack.topic_members()) {
        TiXmlElement& topic = *addElement(root, "topic");
        PB2X_ATTR(topic, item, topic_id);
        // Copied from the message, not counted from the members list, so the two values can
        // differ.
        PB2X_ATTR(topic, item, count);
        PB2X_ATTR(topic, item, timestamp);
        // An entry without members keeps its topic element with topic_id, count and timestamp and
        // just lacks this attribute. Members 11 and 12 give members="11,12".
        listAttribute(topic, "members", item.members());
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_topic_batch_get_msg_scheme_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                         std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, R, "batch_get_msg_scheme", header, body);
    const auto& h = envelope.family_topic().batch_get_msg_scheme_req().header();
    // Of the three batch requests this is the one without a timestamp list; the ids are joined in
    // the same way.
    listParam(packet, "topic_ids", h.topic_ids());
    PB2X_PARAM(packet, h, uid);
    return packet.result();
}

int pb2xmpp_topic_batch_get_msg_scheme_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                         std::string& body) {
    InboundPacket packet(envelope, kTopicListFamily, A, "batch_get_msg_scheme", header, body);
    const auto& ack = envelope.family_topic().batch_get_msg_scheme_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // The schemes of all topics share this one root, which is written for an empty answer too.
    TiXmlElement& root = *addElement(document, "msg_schemes");
    for (const auto& item : ack.msg_schemes()) {
        TiXmlElement& topic = *addElement(root, "topic");
        // In this message the topic's id field is called id, so the attribute is id as well and
        // not topic_id as in the other batch acks.
        PB2X_ATTR(topic, item, id);
        PB2X_ATTR(topic, item, scheme);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

}  // namespace

void registerTopicListHandlers(InboundHandlerMap& map) {
    // The other topic handlers are registered under this same family, so entries are told apart by
    // the method alone. A method should therefore be listed in one place only, next to a handler
    // that reads the matching submessage.
    constexpr uint32_t family = KRIMProtocol::TOPIC;
    addInboundHandler(map, family, FamilyTopic::PERSONAL_NOTIFY_NOTIFY,
                      pb2xmpp_topic_personal_notify_N);
    addInboundHandler(map, family, FamilyTopic::GET_LATEST_TOPICS_REQ,
                      pb2xmpp_topic_get_latest_topics_R);
    addInboundHandler(map, family, FamilyTopic::GET_LATEST_TOPICS_ACK,
                      pb2xmpp_topic_get_latest_topics_A);
    addInboundHandler(map, family, FamilyTopic::GET_ALL_TOPIC_IDS_REQ,
                      pb2xmpp_topic_get_all_topic_ids_R);
    addInboundHandler(map, family, FamilyTopic::GET_ALL_TOPIC_IDS_ACK,
                      pb2xmpp_topic_get_all_topic_ids_A);
    addInboundHandler(map, family, FamilyTopic::BATCH_GET_REQ, pb2xmpp_topic_batch_get_R);
    addInboundHandler(map, family, FamilyTopic::BATCH_GET_ACK, pb2xmpp_topic_batch_get_A);
    addInboundHandler(map, family, FamilyTopic::SERVER_MODIFY_INFO_NOTIFY,
                      pb2xmpp_topic_server_modify_info_N);
    addInboundHandler(map, family, FamilyTopic::BATCH_GET_MEMBERS_REQ,
                      pb2xmpp_topic_batch_get_members_R);
    addInboundHandler(map, family, FamilyTopic::BATCH_GET_MEMBERS_ACK,
                      pb2xmpp_topic_batch_get_members_A);
    addInboundHandler(map, family, FamilyTopic::BATCH_GET_MSG_SCHEME_REQ,
                      pb2xmpp_topic_batch_get_msg_scheme_R);
    addInboundHandler(map, family, FamilyTopic::BATCH_GET_MSG_SCHEME_ACK,
                      pb2xmpp_topic_batch_get_msg_scheme_A);
}

}  // namespace quenda::engine
