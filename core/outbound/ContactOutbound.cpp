// Contact family, outbound: the contact query with one record per contact, and the notice of a
// contact's presence or profile change.

#include "core/outbound/FieldTypeValues.h"
#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyContact;
using schema::KRIMProtocol;

// Opens all three contact converters: envelope first, then the family message inside it, then the
// method type that tells the receiver which submessage to expect. The envelope keeps ownership of
// the returned message.
FamilyContact* startContact(const IMPacketHeader& header, KRIMProtocol& envelope,
                            FamilyContact::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::CONTACT);
    FamilyContact* family = envelope.mutable_family_contact();
    family->set_method_type(method);
    return family;
}

// A list attribute joined by ";": each piece that is not empty becomes one item, read as the
// list's element type. The attribute counts once, also when it gives no item.
#define X2PB_LIST_ATTR(reader, message, field)                                           \
    do {                                                                                 \
        if (const char* list_ = (reader).attribute(#field)) {                            \
            forEachPiece(list_, ';', [&](std::string_view piece_) {                      \
                (message)->add_##field(                                                  \
                    valueFromText<std::decay_t<decltype((message)->field(0))>>(piece_)); \
            });                                                                          \
        }                                                                                \
    } while (false)

int xmpp2pb_contact_query_R(const IMPacketHeader& header, const char* body, int32_t length,
                            KRIMProtocol& envelope, bool strict) {
    FamilyContact* family = startContact(header, envelope, FamilyContact::QUERY_REQ);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_query_req()->mutable_header(), uid);

    TiXmlDocument document;
    // Any result but kXmlParsed becomes the converter's own result, and the parameter check at the
    // end is then not reached.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // A document without a "query" root is accepted: the envelope then carries the header fields
    // only.
    if (const TiXmlElement* root = document.FirstChildElement("query")) {
        auto* query = family->mutable_query_req()->mutable_query();
        ElementReader reader(*root);
        // A null result means the attribute is absent, and the step is skipped. An attribute that
        // is present but empty is different: it splits into one empty piece, which is in no table,
        // so the converter fails even when strict is off. A trailing ";" fails in the same way.
        if (const char* fields = reader.attribute("fields")) {
            // Every piece must name a field, an empty one included.
            if (!readFieldTypeNames(
                    fields, ';', xmpp2pb_contact_field_type_map(), [query](int32_t value) {
                        query->add_fields(static_cast<FamilyContact::FieldType>(value));
                    })) {
                // The values before the unknown name are already in the query. They never go out,
                // because both callers of the handlers serialise nothing after a code other than
                // kOutboundOk.
                return kOutboundUnknownName;
            }
        }
        X2PB_ATTR(reader, query, bind_device_id);
        X2PB_ATTR(reader, query, bind_key);
        X2PB_ATTR(reader, query, is_phone);
        X2PB_ATTR(reader, query, phones);
        // Unlike "fields", these lists drop empty pieces: "7;;9" gives two items, 7 and 9, so
        // positions are not kept across a gap. The macro takes the item type from field(0) inside
        // decltype, which is not evaluated, so an empty list is no problem.
        X2PB_LIST_ATTR(reader, query, id);
        X2PB_LIST_ATTR(reader, query, timestamp);
        X2PB_LIST_ATTR(reader, query, staff_timestamp);
        X2PB_ATTR(reader, query, is_uname);
        X2PB_LIST_ATTR(reader, query, korvaid);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

// Every "resource" child of the contact, one item each.
template <typename Contact>
int readResources(ElementReader& contact, Contact* c, bool strict) {
    // A template because the query answer and the notice have different contact types with the
    // same resource fields. The code of each element's check is handed back through forEachChild.
    return forEachChild(contact, "resource", [&](const TiXmlElement& element) {
        // The item is added before its attributes are read, so a "resource" without attributes
        // still yields an item.
        auto* resource = c->add_resource();
        ElementReader reader(element);
        X2PB_ATTR(reader, resource, platform);
        X2PB_ATTR(reader, resource, time);
        X2PB_ATTR(reader, resource, device);
        X2PB_ATTR(reader, resource, location);
        X2PB_ATTR(reader, resource, status);
        return reader.finish(strict);
    });
}

// Fills one contact of the query answer from one element. Attributes, the staff record and the
// resources are all asked for through the same reader, and finish must stay last so that strict
// mode sees everything that was read. A new attribute needs its own line here, or strict
// conversion refuses packets that carry it.
int readQueriedContact(const TiXmlElement& element, FamilyContact::QueryAck::Contact* c,
                       bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, c, imid);
    X2PB_ATTR(reader, c, req_phone);
    X2PB_ATTR(reader, c, code);
    X2PB_ATTR(reader, c, korvaid);
    X2PB_ATTR(reader, c, nickname);
    X2PB_ATTR(reader, c, name);
    X2PB_ATTR(reader, c, personal_comment);
    X2PB_ATTR(reader, c, sex);
    X2PB_ATTR(reader, c, personal_desc);
    X2PB_ATTR(reader, c, birthday);
    X2PB_ATTR(reader, c, korvaer_info);
    // Only the first staff record is read.
    if (const TiXmlElement* staffElement = reader.child("staff_detail")) {
        // Created only inside this branch, so a contact without staff data carries no empty staff
        // message.
        auto* staff = c->mutable_staff_detail();
        ElementReader staffReader(*staffElement);
        X2PB_ATTR(staffReader, staff, email);
        X2PB_ATTR(staffReader, staff, name);
        X2PB_ATTR(staffReader, staff, dept);
        X2PB_ATTR(staffReader, staff, mobile);
        X2PB_ATTR(staffReader, staff, seat);
        X2PB_ATTR(staffReader, staff, tel);
        X2PB_ATTR(staffReader, staff, type);
        X2PB_TRY(staffReader.finish(strict));
    }
    // This timestamp is an attribute of the contact itself, not of the "staff_detail" element,
    // hence the outer reader.
    X2PB_ATTR(reader, c, staff_timestamp);
    X2PB_ATTR(reader, c, head);
    X2PB_ATTR(reader, c, email_fixed);
    X2PB_ATTR(reader, c, email);
    X2PB_ATTR(reader, c, friendly_level);
    X2PB_ATTR(reader, c, info_open_level);
    X2PB_ATTR(reader, c, camera);
    X2PB_ATTR(reader, c, phone);
    X2PB_ATTR(reader, c, vitality);
    X2PB_ATTR(reader, c, music);
    X2PB_ATTR(reader, c, cli_type);
    X2PB_ATTR(reader, c, platform);
    X2PB_ATTR(reader, c, cli_version);
    X2PB_ATTR(reader, c, status);
    X2PB_ATTR(reader, c, psp_status);
    X2PB_ATTR(reader, c, friend_relation);
    X2PB_ATTR(reader, c, show_name_type);
    X2PB_ATTR(reader, c, show_name);
    X2PB_ATTR(reader, c, account_type);
    X2PB_ATTR(reader, c, timestamp);
    // Resources are children among attribute reads; each read fills its own field, so the place
    // matters only in that it precedes finish.
    X2PB_TRY(readResources(reader, c, strict));
    X2PB_ATTR(reader, c, friendee_relation);
    return reader.finish(strict);
}

int xmpp2pb_contact_query_A(const IMPacketHeader& header, const char* body, int32_t length,
                            KRIMProtocol& envelope, bool strict) {
    FamilyContact* family = startContact(header, envelope, FamilyContact::QUERY_ACK);
    // Gives the same ack message on every call, for the header fields and for each contact added
    // below.
    auto ack = [family] { return family->mutable_query_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    X2PB_PARAM(params, ack()->mutable_header(), bind);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Contacts from every "contact_set" root go into one flat list: two roots with two and three
    // contacts give five items, and the split between roots is lost.
    X2PB_TRY(forEachRoot(document, "contact_set", [&](const TiXmlElement& root) {
        ElementReader contacts(root);
        X2PB_TRY(forEachChild(contacts, "contact", [&](const TiXmlElement& element) {
            // The new item exists before the contact is read, so a contact that fails its check
            // leaves a half-filled item behind, which is dropped with the envelope.
            return readQueriedContact(element, ack()->add_contact_set(), strict);
        }));
        // Checks the set element itself; its contacts have each been checked by
        // readQueriedContact.
        return contacts.finish(strict);
    }));
    return params.finish(strict);
}

// The notice has no header fields: every parameter but the content ones fails strict mode.
int xmpp2pb_contact_contact_N(const IMPacketHeader& header, const char* body, int32_t length,
                              KRIMProtocol& envelope, bool strict) {
    FamilyContact* family = startContact(header, envelope, FamilyContact::CONTACT_NOTIFY);
    // Const because no parameter is read from it; it exists for the final check alone.
    const ParamReader params(header);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Only the first "contact" root is used, whereas the query answer collects all of them.
    if (const TiXmlElement* root = document.FirstChildElement("contact")) {
        // The attribute list is separate from readQueriedContact because the two messages differ:
        // has_camera, visible and wealth are read here, camera and account_type only there. An
        // attribute added to one is not picked up by the other.
        auto* c = family->mutable_contact_notify()->mutable_contact();
        ElementReader reader(*root);
        X2PB_ATTR(reader, c, imid);
        X2PB_ATTR(reader, c, status);
        X2PB_ATTR(reader, c, platform);
        X2PB_ATTR(reader, c, has_camera);
        X2PB_ATTR(reader, c, music);
        X2PB_ATTR(reader, c, psp_status);
        X2PB_ATTR(reader, c, cli_type);
        X2PB_ATTR(reader, c, korvaer_info);
        X2PB_ATTR(reader, c, personal_comment);
        X2PB_ATTR(reader, c, nickname);
        X2PB_ATTR(reader, c, head);
        X2PB_ATTR(reader, c, info_open_level);
        X2PB_ATTR(reader, c, korvaid);
        X2PB_ATTR(reader, c, name);
        X2PB_ATTR(reader, c, email);
        X2PB_ATTR(reader, c, friendly_level);
        X2PB_ATTR(reader, c, vitality);
        X2PB_ATTR(reader, c, psp_msg_count);
        X2PB_ATTR(reader, c, personal_desc);
        X2PB_ATTR(reader, c, birthday);
        X2PB_ATTR(reader, c, sex);
        X2PB_ATTR(reader, c, phone);
        X2PB_ATTR(reader, c, visible);
        X2PB_ATTR(reader, c, tmsg_policy);
        X2PB_ATTR(reader, c, wealth);
        // The resource list has the same form as in the query answer, so the template serves both.
        X2PB_TRY(readResources(reader, c, strict));
        X2PB_ATTR(reader, c, frequency_sort);
        X2PB_ATTR(reader, c, custom_status);
        X2PB_ATTR(reader, c, push_app_switch);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

#undef X2PB_LIST_ATTR

}  // namespace

void registerContactOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "contact_query_r", xmpp2pb_contact_query_R);
    addOutboundHandler(map, "contact_query_a", xmpp2pb_contact_query_A);
    // The key takes the method name "notify" from the packet, although the function is named after
    // the "contact" element it reads.
    addOutboundHandler(map, "contact_notify_n", xmpp2pb_contact_contact_N);
}

}  // namespace quenda::engine
