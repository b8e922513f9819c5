// Contact family, inbound: the contact query with one record per contact, and the notice the
// server pushes when a contact's presence or profile changes.

#include "core/inbound/FieldTypeNames.h"
#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyContact;
using schema::KRIMProtocol;

constexpr const char* kContactFamily = "contact";
using namespace inbound_kinds;

// The strings joined by ";" as they are.
std::string joinStrings(const google::protobuf::RepeatedPtrField<std::string>& values) {
    std::string joined;
    // A flag is used instead of testing whether joined is empty, because a leading empty string
    // would otherwise lose its separator. Example: an empty string followed by b gives ";b", and
    // a, an empty string and b give "a;;b". The values are not escaped, so one that contains a
    // semicolon reads as two.
    bool first = true;
    for (const auto& value : values) {
        if (!first) {
            joined += ';';
        }
        first = false;
        joined += value;
    }
    return joined;
}

// Turns a contact query into a packet with the uid as parameter and the search terms as attributes
// of one query element. It is the only handler here that can stop early, before a body has been
// set.
int pb2xmpp_contact_query_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                            std::string& body) {
    InboundPacket packet(envelope, kContactFamily, R, "query", header, body);
    const auto& req = envelope.family_contact().query_req();
    PB2X_PARAM(packet, req.header(), uid);

    TiXmlDocument document;
    if (req.has_query()) {
        const auto& q = req.query();
        TiXmlElement& query = *addElement(document, "query");
        // The field types arrive as numbers and go out as names. One type without a name in the
        // map fails the whole request with kInboundUnknownFieldType, so a new type in the schema
        // needs its entry in that map first.
        if (!q.fields().empty()) {
            std::string names;
            if (joinFieldTypeNames(pb2xmpp_contact_field_type_map(), q.fields(), names) != 0) {
                return kInboundUnknownFieldType;
            }
            setAttribute(query, "fields", std::string_view(names));
        }
        PB2X_ATTR(query, q, bind_device_id);
        PB2X_ATTR(query, q, bind_key);
        PB2X_ATTR(query, q, is_phone);
        PB2X_ATTR(query, q, phones);
        // Repeated fields have no has_ accessor, so being non-empty stands for being set. Several
        // numbers share one attribute: ids 12 and 7 give "12;7".
        setAttributeIf(query, "id", !q.id().empty(), joinDecimal(q.id(), ';'));
        setAttributeIf(query, "timestamp", !q.timestamp().empty(), joinDecimal(q.timestamp(), ';'));
        setAttributeIf(query, "staff_timestamp", !q.staff_timestamp().empty(),
                       joinDecimal(q.staff_timestamp(), ';'));
        PB2X_ATTR(query, q, is_uname);
        // These ids are strings, so they go through joinStrings and not through joinDecimal like
        // the numeric lists above.
        setAttributeIf(query, "korvaid", !q.korvaid().empty(), joinStrings(q.korvaid()));
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

// A template because the query answer and the notice each pass items of their own contact message.
// Any type used here must have these five fields, or the code does not compile.
template <typename Resource>
void addResource(TiXmlElement& contact, const Resource& item) {
    TiXmlElement& resource = *addElement(contact, "resource");
    PB2X_ATTR(resource, item, platform);
    PB2X_ATTR(resource, item, time);
    PB2X_ATTR(resource, item, device);
    PB2X_ATTR(resource, item, location);
    PB2X_ATTR(resource, item, status);
}

// Writes one contact of the query answer as attributes plus nested elements. The notice further
// down has its own list with partly different fields (camera here, has_camera there), so a field
// added to one does not appear in the other.
void addQueriedContact(TiXmlElement& contactSet, const FamilyContact::QueryAck::Contact& c) {
    TiXmlElement& contact = *addElement(contactSet, "contact");
    PB2X_ATTR(contact, c, imid);
    PB2X_ATTR(contact, c, req_phone);
    PB2X_ATTR(contact, c, code);
    PB2X_ATTR(contact, c, korvaid);
    PB2X_ATTR(contact, c, nickname);
    PB2X_ATTR(contact, c, name);
    PB2X_ATTR(contact, c, personal_comment);
    PB2X_ATTR(contact, c, sex);
    PB2X_ATTR(contact, c, personal_desc);
    PB2X_ATTR(contact, c, birthday);
    PB2X_ATTR(contact, c, korvaer_info);
    PB2X_ATTR(contact, c, staff_timestamp);
    PB2X_ATTR(contact, c, head);
    PB2X_ATTR(contact, c, email_fixed);
    PB2X_ATTR(contact, c, email);
    PB2X_ATTR(contact, c, friendly_level);
    PB2X_ATTR(contact, c, info_open_level);
    PB2X_ATTR(contact, c, camera);
    PB2X_ATTR(contact, c, phone);
    PB2X_ATTR(contact, c, vitality);
    PB2X_ATTR(contact, c, music);
    PB2X_ATTR(contact, c, cli_type);
    PB2X_ATTR(contact, c, platform);
    PB2X_ATTR(contact, c, cli_version);
    PB2X_ATTR(contact, c, status);
    PB2X_ATTR(contact, c, psp_status);
    PB2X_ATTR(contact, c, friend_relation);
    PB2X_ATTR(contact, c, show_name_type);
    PB2X_ATTR(contact, c, show_name);
    PB2X_ATTR(contact, c, account_type);
    PB2X_ATTR(contact, c, timestamp);
    // The staff record gets an element of its own because its email and name would otherwise
    // collide with the contact's attributes of the same names.
    if (c.has_staff_detail()) {
        const auto& s = c.staff_detail();
        TiXmlElement& staff = *addElement(contact, "staff_detail");
        PB2X_ATTR(staff, s, email);
        PB2X_ATTR(staff, s, name);
        PB2X_ATTR(staff, s, dept);
        PB2X_ATTR(staff, s, mobile);
        PB2X_ATTR(staff, s, seat);
        PB2X_ATTR(staff, s, tel);
        PB2X_ATTR(staff, s, type);
    }
    // One child per entry, in the order of the message; with no entries there is no resource
    // element at all.
    for (const auto& item : c.resource()) {
        addResource(contact, item);
    }
    // Set after the children were added, yet still an attribute of the contact itself: XML
    // attributes belong to the start tag, whatever the order of these calls.
    PB2X_ATTR(contact, c, friendee_relation);
}

int pb2xmpp_contact_query_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                            std::string& body) {
    InboundPacket packet(envelope, kContactFamily, A, "query", header, body);
    const auto& ack = envelope.family_contact().query_ack();
    PB2X_PARAM(packet, ack.header(), code);
    PB2X_PARAM(packet, ack.header(), bind);

    TiXmlDocument document;
    // Written before looking at the contacts, so an answer without matches still has an empty
    // contact_set, and readers can rely on the root being there.
    TiXmlElement& contactSet = *addElement(document, "contact_set");
    for (const auto& item : ack.contact_set()) {
        addQueriedContact(contactSet, item);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_contact_contact_N(const KRIMProtocol& envelope, IMPacketHeader& header,
                              std::string& body) {
    // The method name is "notify", unlike the function's name and the schema's CONTACT_NOTIFY;
    // receivers have to match on "notify". No parameters are added, so everything the notice says
    // is in the body.
    InboundPacket packet(envelope, kContactFamily, N, "notify", header, body);
    const auto& notice = envelope.family_contact().contact_notify();

    TiXmlDocument document;
    // The contact is the root element here, without the contact_set around it that the query
    // answer uses. A notice without a contact still passes an empty document to xmlBody.
    if (notice.has_contact()) {
        const auto& c = notice.contact();
        TiXmlElement& contact = *addElement(document, "contact");
        PB2X_ATTR(contact, c, imid);
        PB2X_ATTR(contact, c, status);
        PB2X_ATTR(contact, c, platform);
        PB2X_ATTR(contact, c, has_camera);
        PB2X_ATTR(contact, c, music);
        PB2X_ATTR(contact, c, psp_status);
        PB2X_ATTR(contact, c, cli_type);
        PB2X_ATTR(contact, c, korvaer_info);
        PB2X_ATTR(contact, c, personal_comment);
        PB2X_ATTR(contact, c, nickname);
        PB2X_ATTR(contact, c, head);
        PB2X_ATTR(contact, c, info_open_level);
        PB2X_ATTR(contact, c, korvaid);
        PB2X_ATTR(contact, c, name);
        PB2X_ATTR(contact, c, email);
        PB2X_ATTR(contact, c, friendly_level);
        PB2X_ATTR(contact, c, vitality);
        PB2X_ATTR(contact, c, psp_msg_count);
        PB2X_ATTR(contact, c, personal_desc);
        PB2X_ATTR(contact, c, birthday);
        PB2X_ATTR(contact, c, sex);
        PB2X_ATTR(contact, c, phone);
        PB2X_ATTR(contact, c, visible);
        PB2X_ATTR(contact, c, tmsg_policy);
        PB2X_ATTR(contact, c, wealth);
        // Uses the same helper as the query answer, so a resource looks alike in both packets and
        // a change there affects both.
        for (const auto& item : c.resource()) {
            addResource(contact, item);
        }
        PB2X_ATTR(contact, c, frequency_sort);
        PB2X_ATTR(contact, c, custom_status);
        PB2X_ATTR(contact, c, push_app_switch);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

}  // namespace

// Joins each message type of the contact family to its handler. The handlers are local to this
// namespace, so an entry missing here leaves its handler unreachable.
void registerContactHandlers(InboundHandlerMap& map) {
    constexpr uint32_t family = KRIMProtocol::CONTACT;
    addInboundHandler(map, family, FamilyContact::QUERY_REQ, pb2xmpp_contact_query_R);
    addInboundHandler(map, family, FamilyContact::QUERY_ACK, pb2xmpp_contact_query_A);
    addInboundHandler(map, family, FamilyContact::CONTACT_NOTIFY, pb2xmpp_contact_contact_N);
}

}  // namespace quenda::engine
