// Query family, inbound: offline messages, their count, the messages of one chat between two
// positions, of many chats at once, and the last messages of a list of chats.

#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyQuery;
using schema::KRIMProtocol;

// Converts protobuf query messages about stored chat messages into a packet header and body. A
// typical handler wraps the caller's header and body in an InboundPacket, picks its own request or
// reply out of the envelope, passes header fields on as parameters, then adds any payload as raw
// bytes or as a small XML tree, and returns packet.result(). The handlers keep no state between
// calls and have the same signature, which lets registerQueryHistoryHandlers file them in one map.
// They are local to this file, so other code reaches them only through that map.
constexpr const char* kQueryHistoryFamily = "query";
using namespace inbound_kinds;

// Parameters only, with no body step. The chained getters need no null checks: protobuf returns a
// default instance for a submessage that is not set, so the reference stays valid even if the
// envelope does not carry this request.
int pb2xmpp_query_get_offline_msg_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                    std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, R, "get_offline_msg", header, body);
    const auto& h = envelope.family_query().get_offline_msg_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, type);
    PB2X_PARAM(packet, h, start_time);
    PB2X_PARAM(packet, h, start_id);
    PB2X_PARAM(packet, h, gid);
    PB2X_PARAM(packet, h, tid);
    return packet.result();
}

int pb2xmpp_query_get_offline_msg_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                    std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, A, "get_offline_msg", header, body);
    const auto& ack = envelope.family_query().get_offline_msg_ack();
    const auto& h = ack.header();
    PB2X_PARAM(packet, h, code);
    PB2X_PARAM(packet, h, type);
    PB2X_PARAM(packet, h, gid);
    PB2X_PARAM(packet, h, tid);
    PB2X_PARAM(packet, h, last_time);
    PB2X_PARAM(packet, h, last_id);
    // The messages stay one opaque block of bytes, handed over without being parsed here. The
    // batch reply further down differs: it spells out its messages as XML elements.
    packet.rawBody(ack.binary_data());
    return packet.result();
}

int pb2xmpp_query_offline_msg_count_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, R, "offline_msg_count", header, body);
    const auto& h = envelope.family_query().offline_msg_count_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, type);
    PB2X_PARAM(packet, h, msg_type);
    PB2X_PARAM(packet, h, gid);
    return packet.result();
}

// The reply repeats the four parameters of the request (uid, type, msg_type, gid) around the code
// and count, so a reader can tell what was counted without having kept the request.
int pb2xmpp_query_offline_msg_count_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, A, "offline_msg_count", header, body);
    const auto& h = envelope.family_query().offline_msg_count_ack().header();
    PB2X_PARAM(packet, h, code);
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, type);
    PB2X_PARAM(packet, h, msg_type);
    PB2X_PARAM(packet, h, gid);
    PB2X_PARAM(packet, h, count);
    return packet.result();
}

int pb2xmpp_query_get_diff_msgs_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                  std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, R, "get_diff_msgs", header, body);
    const auto& req = envelope.family_query().get_diff_msgs_req();
    PB2X_PARAM(packet, req.header(), uid);

    TiXmlDocument document;
    // The root element exists only if the request carries a range. Without one, xmlBody still
    // runs, but on a document with no elements, unlike the list requests below, which write their
    // root in every case.
    if (req.has_get_diff_msgs()) {
        const auto& range = req.get_diff_msgs();
        TiXmlElement& root = *addElement(document, "get_diff_msgs");
        PB2X_ATTR(root, range, type);
        PB2X_ATTR(root, range, chat_id);
        // The range is named twice, by message ids and by base message ids, and both pairs are
        // passed on as received. With start_msg_id 100 and end_msg_id 200 the element simply
        // carries both numbers; nothing here compares them, swaps them or decides whether the ends
        // are included.
        PB2X_ATTR(root, range, start_msg_id);
        PB2X_ATTR(root, range, end_msg_id);
        PB2X_ATTR(root, range, start_s_basemsgid);
        PB2X_ATTR(root, range, end_s_basemsgid);
        PB2X_ATTR(root, range, page_size);
        PB2X_ATTR(root, range, bind_key);
        PB2X_ATTR(root, range, bind_device_id);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_query_get_diff_msgs_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                  std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, A, "get_diff_msgs", header, body);
    const auto& ack = envelope.family_query().get_diff_msgs_ack();
    const auto& h = ack.header();
    PB2X_PARAM(packet, h, code);
    PB2X_PARAM(packet, h, bind);
    // Written out by hand because the value has to pass through asUnsigned32 first. That argument
    // is evaluated even when type is not set; the getter then yields the protobuf default, and the
    // has_type() flag tells paramIf about the absence.
    packet.paramIf("type", h.has_type(), asUnsigned32(h.type()));
    PB2X_PARAM(packet, h, chat_id);
    packet.rawBody(ack.binary_data());
    return packet.result();
}

int pb2xmpp_query_get_last_messages_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, R, "get_last_messages", header, body);
    const auto& req = envelope.family_query().get_last_messages_req();
    PB2X_PARAM(packet, req.header(), uid);

    TiXmlDocument document;
    // The root is created before the loop, so an empty contact list still gives a "contacts"
    // element, just without children.
    TiXmlElement& root = *addElement(document, "contacts");
    // One element per entry, in the order received. Entries are not merged, so a chat listed twice
    // appears twice.
    for (const auto& item : req.contacts()) {
        TiXmlElement& contact = *addElement(root, "contact");
        PB2X_ATTR(contact, item, type);
        PB2X_ATTR(contact, item, chat_id);
        PB2X_ATTR(contact, item, last_recv);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_query_get_last_messages_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                      std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, A, "get_last_messages", header, body);
    const auto& ack = envelope.family_query().get_last_messages_ack();
    PB2X_PARAM(packet, ack.header(), code);
    packet.rawBody(ack.binary_data());
    return packet.result();
}

// A bare notice: no field of the envelope is read, and the packet gets neither parameters nor a
// body. A reader learns only that the notice came. The command string is "offline_msg_notify",
// which is longer than the function name suggests.
int pb2xmpp_query_offline_msg_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                                std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, N, "offline_msg_notify", header, body);
    return packet.result();
}

int pb2xmpp_query_batch_get_diff_msgs_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                        std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, R, "batch_get_diff_msgs", header, body);
    const auto& req = envelope.family_query().batch_get_diff_msgs_req();
    const auto& h = req.header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, bind_key);
    // In this batch form bind_key and bind_device_id are parameters of the whole packet, whereas
    // the request for a single chat carries them as attributes of its range element.
    PB2X_PARAM(packet, h, bind_device_id);
    PB2X_PARAM(packet, h, is_forward);
    PB2X_PARAM(packet, h, total_msg_count);

    TiXmlDocument document;
    TiXmlElement& root = *addElement(document, "contact_set");
    for (const auto& item : req.contact_set()) {
        TiXmlElement& contact = *addElement(root, "contact");
        PB2X_ATTR(contact, item, chat_type);
        PB2X_ATTR(contact, item, chat_id);
        // The batch messages name their bounds start_ and stop_ with s_msgid2, not start_msg_id
        // and end_msg_id as in the single-chat request. Each contact has its own bounds and its
        // own limit_count, so one request can ask for a different stretch of every chat.
        PB2X_ATTR(contact, item, start_s_msgid2);
        PB2X_ATTR(contact, item, stop_s_msgid2);
        PB2X_ATTR(contact, item, start_s_basemsgid);
        PB2X_ATTR(contact, item, stop_s_basemsgid);
        PB2X_ATTR(contact, item, limit_count);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_query_batch_get_diff_msgs_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                        std::string& body) {
    InboundPacket packet(envelope, kQueryHistoryFamily, A, "batch_get_diff_msgs", header, body);
    const auto& ack = envelope.family_query().batch_get_diff_msgs_ack();
    const auto& h = ack.header();
    PB2X_PARAM(packet, h, code);
    PB2X_PARAM(packet, h, bind);
    PB2X_PARAM(packet, h, is_forward);

    TiXmlDocument document;
    TiXmlElement& root = *addElement(document, "contact_set");
    for (const auto& item : ack.contact_set()) {
        TiXmlElement& contact = *addElement(root, "contact");
        // The reply converts chat_type with asUnsigned32, so it cannot use the short PB2X_ATTR
        // form that the request uses for the same attribute. The has_chat_type() flag goes along
        // to mark an absent value.
        setAttributeIf(contact, "chat_type", item.has_chat_type(), asUnsigned32(item.chat_type()));
        PB2X_ATTR(contact, item, chat_id);
        PB2X_ATTR(contact, item, start_s_msgid2);
        PB2X_ATTR(contact, item, stop_s_msgid2);
        PB2X_ATTR(contact, item, start_s_basemsgid);
        PB2X_ATTR(contact, item, stop_s_basemsgid);
        PB2X_ATTR(contact, item, limit_count);
        // The result belongs to this one chat, while the code parameter belongs to the whole
        // reply. The two are passed on separately and neither is derived from the other, so a
        // reader has to look at both.
        PB2X_ATTR(contact, item, result);
        PB2X_ATTR(contact, item, next_s_msgid2);
        PB2X_ATTR(contact, item, next_s_basemsgid);
        // Each message becomes its own "msgs" element directly under its contact, with no
        // enclosing list element. A contact with three messages gets three such siblings; one
        // without messages keeps its attributes and has no children.
        for (const auto& message : item.msgs()) {
            TiXmlElement& msgs = *addElement(contact, "msgs");
            PB2X_ATTR(msgs, message, body);
        }
    }
    // This reply carries message bodies inside the XML and is printed with IndentedRestored, as is
    // the list change reply in the other query file. The remaining XML bodies use Indented.
    packet.xmlBody(document, XmlPrintMode::IndentedRestored);
    return packet.result();
}

}  // namespace

// Binds each query command to its handler. All handlers have the same type, so the compiler cannot
// notice a swapped pair: a handler filed under the wrong command would read a submessage that is
// not set and see only default values. The list handlers register under the same family, so the
// command values of the two sets must stay distinct.
void registerQueryHistoryHandlers(InboundHandlerMap& map) {
    constexpr uint32_t family = KRIMProtocol::QUERY;
    addInboundHandler(map, family, FamilyQuery::GET_OFFLINE_MSG_REQ,
                      pb2xmpp_query_get_offline_msg_R);
    addInboundHandler(map, family, FamilyQuery::GET_OFFLINE_MSG_ACK,
                      pb2xmpp_query_get_offline_msg_A);
    addInboundHandler(map, family, FamilyQuery::OFFLINE_MSG_COUNT_REQ,
                      pb2xmpp_query_offline_msg_count_R);
    addInboundHandler(map, family, FamilyQuery::OFFLINE_MSG_COUNT_ACK,
                      pb2xmpp_query_offline_msg_count_A);
    addInboundHandler(map, family, FamilyQuery::GET_DIFF_MSGS_REQ, pb2xmpp_query_get_diff_msgs_R);
    addInboundHandler(map, family, FamilyQuery::GET_DIFF_MSGS_ACK, pb2xmpp_query_get_diff_msgs_A);
    addInboundHandler(map, family, FamilyQuery::GET_LAST_MESSAGES_REQ,
                      pb2xmpp_query_get_last_messages_R);
    addInboundHandler(map, family, FamilyQuery::GET_LAST_MESSAGES_ACK,
                      pb2xmpp_query_get_last_messages_A);
    addInboundHandler(map, family, FamilyQuery::OFFLINE_MSG_NOTIFY, pb2xmpp_query_offline_msg_N);
    addInboundHandler(map, family, FamilyQuery::BATCH_GET_DIFF_MSGS_REQ,
                      pb2xmpp_query_batch_get_diff_msgs_R);
    addInboundHandler(map, family, FamilyQuery::BATCH_GET_DIFF_MSGS_ACK,
                      pb2xmpp_query_batch_get_diff_msgs_A);
}

}  // namespace quenda::engine
