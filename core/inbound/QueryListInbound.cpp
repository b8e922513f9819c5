// Query family, inbound: latest contacts, list changes since a time stamp (with the recent
// messages of each entry as nested packets) and the operation list.

#include "core/inbound/ConvertPB2XMPP.h"
#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyQuery;
using schema::KRIMProtocol;

// Converts the query messages that deal with lists: recent contacts, changes to a list, and list
// operations. The requests become parameters only, while the replies also build an XML tree in a
// local document and pass it to xmlBody once it is complete. The list change reply is the deepest
// one and leaves its parts to addChangeInfo and addIdSet, which append to an element their caller
// has already placed in the tree. registerQueryListHandlers makes the handlers reachable under the
// same family as the message history handlers.
constexpr const char* kQueryListFamily = "query";
using namespace inbound_kinds;

int pb2xmpp_query_get_latest_contacts_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                        std::string& body) {
    InboundPacket packet(envelope, kQueryListFamily, R, "get_latest_contacts", header, body);
    const auto& h = envelope.family_query().get_latest_contacts_req().header();
    PB2X_PARAM(packet, h, datas);
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, count);
    return packet.result();
}

int pb2xmpp_query_get_latest_contacts_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                        std::string& body) {
    InboundPacket packet(envelope, kQueryListFamily, A, "get_latest_contacts", header, body);
    const auto& ack = envelope.family_query().get_latest_contacts_ack();
    PB2X_PARAM(packet, ack.header(), code);
    PB2X_PARAM(packet, ack.header(), count);

    TiXmlDocument document;
    // Created ahead of the loop, so a reply without contacts still has a "latest_contacts"
    // element. The count parameter comes from the reply header and is not computed from, or
    // compared with, the number of entries written here.
    TiXmlElement& root = *addElement(document, "latest_contacts");
    for (const auto& item : ack.latest_contacts()) {
        TiXmlElement& contact = *addElement(root, "contact");
        PB2X_ATTR(contact, item, type);
        PB2X_ATTR(contact, item, chat_id);
        PB2X_ATTR(contact, item, last_recv_time);
        PB2X_ATTR(contact, item, last_read);
        PB2X_ATTR(contact, item, last_recv);
        PB2X_ATTR(contact, item, unread_count);
        PB2X_ATTR(contact, item, groupname);
        PB2X_ATTR(contact, item, username);
        PB2X_ATTR(contact, item, showname);
        PB2X_ATTR(contact, item, showtype);
        PB2X_ATTR(contact, item, mchatname);
        PB2X_ATTR(contact, item, topicname);
        PB2X_ATTR(contact, item, at_me);
        // A repeated field has no has_ method, so emptiness decides whether the attribute is
        // wanted. The ids are joined with commas: 5 and 9 become "5,9". The join is evaluated
        // before the call even for an empty list, where its result is not needed.
        setAttributeIf(contact, "at_msgids", !item.at_msgids().empty(),
                       joinDecimal(item.at_msgids(), ','));
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_query_get_list_change_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                    std::string& body) {
    InboundPacket packet(envelope, kQueryListFamily, R, "get_list_change", header, body);
    const auto& h = envelope.family_query().get_list_change_req().header();
    PB2X_PARAM(packet, h, uid);
    PB2X_PARAM(packet, h, timestamp);
    PB2X_PARAM(packet, h, list_type);
    PB2X_PARAM(packet, h, count);
    PB2X_PARAM(packet, h, page_start);
    PB2X_PARAM(packet, h, page_size);
    PB2X_PARAM(packet, h, latest_msg_count);
    PB2X_PARAM(packet, h, clear_offline);
    return packet.result();
}

// Appends one "info" element for a changed entry to the given change set. Single values become
// attributes, while the repeated messages become child elements, first all latest_msg and then all
// offline_msg.
void addChangeInfo(TiXmlElement& changeSet,
                   const FamilyQuery::GetListChangeAck::ResultSet::Info& entry) {
    TiXmlElement& info = *addElement(changeSet, "info");
    PB2X_ATTR(info, entry, id);
    PB2X_ATTR(info, entry, team);
    PB2X_ATTR(info, entry, root);
    PB2X_ATTR(info, entry, validated);
    PB2X_ATTR(info, entry, monicker);
    PB2X_ATTR(info, entry, nickname);
    PB2X_ATTR(info, entry, head);
    PB2X_ATTR(info, entry, sign);
    PB2X_ATTR(info, entry, corp);
    PB2X_ATTR(info, entry, name);
    PB2X_ATTR(info, entry, owner);
    PB2X_ATTR(info, entry, remark);
    PB2X_ATTR(info, entry, msg_scheme);
    PB2X_ATTR(info, entry, is_auto_name);
    PB2X_ATTR(info, entry, last_recv_time);
    PB2X_ATTR(info, entry, last_read);
    PB2X_ATTR(info, entry, last_recv);
    PB2X_ATTR(info, entry, unread_count);
    PB2X_ATTR(info, entry, type);
    setAttributeIf(info, "at_msgids", !entry.at_msgids().empty(),
                   joinDecimal(entry.at_msgids(), ','));
    PB2X_ATTR(info, entry, at_me);
    PB2X_ATTR(info, entry, last_read_s_basemsgid);
    for (const auto& message : entry.latest_msg()) {
        TiXmlElement& latest = *addElement(info, "latest_msg");
        // The element is added before this test, so a message without a body still leaves an empty
        // "latest_msg" and the number of elements matches the number of messages.
        if (message.has_body()) {
            // The body is turned into text by bytes_to_base64_protocol before it goes into an
            // attribute. A temporary string made in this expression lives until the setAttribute
            // call ends, so the view is good for the call but must not be kept after it.
            setAttribute(latest, "body",
                         std::string_view(bytes_to_base64_protocol(message.body())));
        }
    }
    // Offline messages are listed by their two ids alone; no body is written for them, in contrast
    // to the latest messages above.
    for (const auto& offline : entry.offline_msg()) {
        TiXmlElement& element = *addElement(info, "offline_msg");
        PB2X_ATTR(element, offline, s_basemsgid);
        PB2X_ATTR(element, offline, s_msgid2);
    }
}

// A template so that the delete set and the unknown set can share it. The set type only has to
// offer an id_list() that has empty() and that joinDecimal accepts.
template <typename IdSet>
void addIdSet(TiXmlElement& resultSet, const char* name, const IdSet& set) {
    TiXmlElement& element = *addElement(resultSet, name);
    // The ids become the element's text, not an attribute, and are separated by semicolons where
    // at_msgids uses commas: 5 and 9 give "5;9". An empty list leaves the element in place without
    // text.
    if (!set.id_list().empty()) {
        addText(element, joinDecimal(set.id_list(), ';'));
    }
}

int pb2xmpp_query_get_list_change_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                    std::string& body) {
    InboundPacket packet(envelope, kQueryListFamily, A, "get_list_change", header, body);
    const auto& ack = envelope.family_query().get_list_change_ack();
    const auto& h = ack.header();
    PB2X_PARAM(packet, h, code);
    PB2X_PARAM(packet, h, list_type);
    PB2X_PARAM(packet, h, mode);
    PB2X_PARAM(packet, h, timestamp);
    PB2X_PARAM(packet, h, page_start);
    PB2X_PARAM(packet, h, page_size);

    TiXmlDocument document;
    // Without a result set the document stays empty, though the parameters above are still set and
    // xmlBody still runs.
    if (ack.has_result_set()) {
        const auto& set = ack.result_set();
        TiXmlElement& resultSet = *addElement(document, "result_set");
        // Written whenever there is a result set, even if nothing changed, and ahead of the other
        // two sets. A reader can therefore expect "change_set" as the first child of "result_set".
        TiXmlElement& changeSet = *addElement(resultSet, "change_set");
        for (const auto& entry : set.change_set()) {
            addChangeInfo(changeSet, entry);
        }
        // Unlike the change set, this set and the next appear only when present in the reply. That
        // keeps two cases apart: a missing element means no set was sent, an empty element means a
        // set without ids.
        if (set.has_delete_set()) {
            addIdSet(resultSet, "delete_set", set.delete_set());
        }
        if (set.has_unknown_set()) {
            addIdSet(resultSet, "unknown_set", set.unknown_set());
        }
    }
    packet.xmlBody(document, XmlPrintMode::IndentedRestored);
    return packet.result();
}

int pb2xmpp_query_get_op_list_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                                std::string& body) {
    InboundPacket packet(envelope, kQueryListFamily, R, "get_op_list", header, body);
    const auto& h = envelope.family_query().get_op_list_req().header();
    PB2X_PARAM(packet, h, list_type);
    PB2X_PARAM(packet, h, timestamp);
    PB2X_PARAM(packet, h, page_size);
    PB2X_PARAM(packet, h, start);
    return packet.result();
}

int pb2xmpp_query_get_op_list_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                                std::string& body) {
    InboundPacket packet(envelope, kQueryListFamily, A, "get_op_list", header, body);
    const auto& ack = envelope.family_query().get_op_list_ack();
    const auto& h = ack.header();
    PB2X_PARAM(packet, h, list_type);
    PB2X_PARAM(packet, h, code);
    PB2X_PARAM(packet, h, next_start);
    PB2X_PARAM(packet, h, timestamp);

    TiXmlDocument document;
    // The operations are written in the order received under a root that exists even when there
    // are none. The position for a following request travels outside the XML, as the next_start
    // parameter.
    TiXmlElement& root = *addElement(document, "op_set");
    for (const auto& item : ack.op_set()) {
        TiXmlElement& op = *addElement(root, "op");
        PB2X_ATTR(op, item, op_time);
        PB2X_ATTR(op, item, chat_type);
        PB2X_ATTR(op, item, chat_id);
        PB2X_ATTR(op, item, s_msgid2);
        PB2X_ATTR(op, item, s_basemsgid);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

}  // namespace

// Each request and its reply are separate commands with separate handlers. When a command is
// added, its constant and its handler have to be paired by hand here, since every handler fits
// every slot as far as types go.
void registerQueryListHandlers(InboundHandlerMap& map) {
    constexpr uint32_t family = KRIMProtocol::QUERY;
    addInboundHandler(map, family, FamilyQuery::GET_LATEST_CONTACTS_REQ,
                      pb2xmpp_query_get_latest_contacts_R);
    addInboundHandler(map, family, FamilyQuery::GET_LATEST_CONTACTS_ACK,
                      pb2xmpp_query_get_latest_contacts_A);
    addInboundHandler(map, family, FamilyQuery::GET_LIST_CHANGE_REQ,
                      pb2xmpp_query_get_list_change_R);
    addInboundHandler(map, family, FamilyQuery::GET_LIST_CHANGE_ACK,
                      pb2xmpp_query_get_list_change_A);
    addInboundHandler(map, family, FamilyQuery::GET_OP_LIST_REQ, pb2xmpp_query_get_op_list_R);
    addInboundHandler(map, family, FamilyQuery::GET_OP_LIST_ACK, pb2xmpp_query_get_op_list_A);
}

}  // namespace quenda::engine
