// Query family, outbound: latest contacts, list changes (with the latest messages of each
// entry as nested packets) and the operation list.

#include "core/outbound/ConvertXMPP2PB.h"
#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyQuery;
using schema::KRIMProtocol;

// Common start of the six handlers below: it hands the header and the QUERY type to startEnvelope,
// then stamps the method on the query family. The returned pointer points into the caller's
// envelope, which owns the family, so it must not be deleted or kept longer than the envelope.
FamilyQuery* startQueryList(const IMPacketHeader& header, KRIMProtocol& envelope,
                            FamilyQuery::MethodType method) {
    // The type passed here and the family made present on the next line have to name the same
    // family; a handler for another family needs its own start function.
    startEnvelope(header, envelope, KRIMProtocol::QUERY);
    FamilyQuery* family = envelope.mutable_family_query();
    family->set_method_type(method);
    return family;
}

// "at_msgids": ids joined by ","; the attribute counts once even when it gives no id.
template <typename Item>
void readAtMsgids(ElementReader& reader, Item* item) {
    if (const char* ids = reader.attribute("at_msgids")) {
        // With "12,34" the callback runs for "12" and for "34", so the item gets two at_msgids, in
        // that order. The separator differs from the ";" of the id sets below.
        forEachPiece(ids, ',', [item](std::string_view id) {
            item->add_at_msgids(string_to_value<uint64_t>(id));
        });
    }
}

// The text of an id-set element: ids joined by ";".
template <typename Set>
int readIdSet(const TiXmlElement& element, Set* set, bool strict) {
    // No attribute is read through this reader; it is here so that finish can judge the element
    // under strict like the others.
    ElementReader reader(element);
    // TinyXML gives null when the element has no child or its first child is not text. The set
    // then gets no ids and the result still comes from finish.
    if (const char* ids = element.GetText()) {
        forEachPiece(ids, ';', [set](std::string_view id) {
            // The text "7;9" gives two calls, adding 7 and then 9. Ids are appended, so a repeated
            // id is kept twice.
            set->add_id_list(string_to_value<uint64_t>(id));
        });
    }
    return reader.finish(strict);
}

// --- requests (header only; the body is never read) ---------------------------------------------

int xmpp2pb_query_get_latest_contacts_R(const IMPacketHeader& header, const char*, int32_t,
                                        KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQueryList(header, envelope, FamilyQuery::GET_LATEST_CONTACTS_REQ);
    // A lambda rather than a stored pointer: protobuf's mutable_ accessors make a submessage
    // present as soon as they are called, so nothing is created before an X2PB_PARAM line
    // evaluates h(). Later calls return the same header.
    auto h = [family] { return family->mutable_get_latest_contacts_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), datas);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), count);
    // The params reader has to see every X2PB_PARAM line before finish, because the result of
    // finish is the result of the handler.
    return params.finish(strict);
}

// Paging, the count of latest messages and the offline flag all travel as header parameters, so
// the whole request is built without parsing XML. The matching ack handler further down does need
// the body.
int xmpp2pb_query_get_list_change_R(const IMPacketHeader& header, const char*, int32_t,
                                    KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQueryList(header, envelope, FamilyQuery::GET_LIST_CHANGE_REQ);
    auto h = [family] { return family->mutable_get_list_change_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), timestamp);
    X2PB_PARAM(params, h(), list_type);
    X2PB_PARAM(params, h(), count);
    X2PB_PARAM(params, h(), page_start);
    X2PB_PARAM(params, h(), page_size);
    X2PB_PARAM(params, h(), latest_msg_count);
    X2PB_PARAM(params, h(), clear_offline);
    return params.finish(strict);
}

// Pages by a start position and a size, unlike the list change request above, which has
// page_start. The ack answers with next_start.
int xmpp2pb_query_get_op_list_R(const IMPacketHeader& header, const char*, int32_t,
                                KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQueryList(header, envelope, FamilyQuery::GET_OP_LIST_REQ);
    auto h = [family] { return family->mutable_get_op_list_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), list_type);
    X2PB_PARAM(params, h(), timestamp);
    X2PB_PARAM(params, h(), page_size);
    X2PB_PARAM(params, h(), start);
    return params.finish(strict);
}

// --- acks ------------------------------------------------------------------------------------

int xmpp2pb_query_get_latest_contacts_A(const IMPacketHeader& header, const char* body,
                                        int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQueryList(header, envelope, FamilyQuery::GET_LATEST_CONTACTS_ACK);
    // Stops at the ack, not at its header, because the same lambda serves the header parameters
    // and, further down, the contacts added from the body.
    auto ack = [family] { return family->mutable_get_latest_contacts_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    X2PB_PARAM(params, ack()->mutable_header(), count);

    TiXmlDocument document;
    // The header values are already in the envelope when parsing fails, so the return code, not
    // the content of the envelope, tells whether the conversion went through.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Every root of the name is read; their contacts make one list.
    X2PB_TRY(forEachRoot(document, "latest_contacts", [&](const TiXmlElement& root) {
        // This reader covers the root element itself and the one inside the inner callback covers
        // a single contact; both need their own finish.
        ElementReader contacts(root);
        X2PB_TRY(forEachChild(contacts, "contact", [&](const TiXmlElement& element) {
            // The entry is added before its attributes are read, so a contact element without
            // attributes still makes an entry. Contacts with the same chat_id are not merged.
            auto* contact = ack()->add_latest_contacts();
            ElementReader reader(element);
            X2PB_ATTR(reader, contact, type);
            X2PB_ATTR(reader, contact, chat_id);
            X2PB_ATTR(reader, contact, last_recv_time);
            X2PB_ATTR(reader, contact, last_read);
            X2PB_ATTR(reader, contact, last_recv);
            X2PB_ATTR(reader, contact, unread_count);
            X2PB_ATTR(reader, contact, groupname);
            X2PB_ATTR(reader, contact, username);
            X2PB_ATTR(reader, contact, showname);
            X2PB_ATTR(reader, contact, showtype);
            X2PB_ATTR(reader, contact, mchatname);
            X2PB_ATTR(reader, contact, topicname);
            X2PB_ATTR(reader, contact, at_me);
            // Ids come as one joined attribute but go into a repeated field, so the plain
            // X2PB_ATTR line does not fit here.
            readAtMsgids(reader, contact);
            return reader.finish(strict);
        }));
        return contacts.finish(strict);
    }));
    // Comes last, so a body that cannot be parsed is reported ahead of anything finish has to say
    // about the header parameters.
    return params.finish(strict);
}

// Same shape as the contacts ack: header parameters first, then two nested loops over the body.
// Operations from several "op_set" roots end up in the one op_set list of the ack.
int xmpp2pb_query_get_op_list_A(const IMPacketHeader& header, const char* body, int32_t length,
                                KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQueryList(header, envelope, FamilyQuery::GET_OP_LIST_ACK);
    auto ack = [family] { return family->mutable_get_op_list_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), list_type);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    X2PB_PARAM(params, ack()->mutable_header(), next_start);
    X2PB_PARAM(params, ack()->mutable_header(), timestamp);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(forEachRoot(document, "op_set", [&](const TiXmlElement& root) {
        ElementReader opSet(root);
        X2PB_TRY(forEachChild(opSet, "op", [&](const TiXmlElement& element) {
            // One entry for each op element visited, also when the element is empty; nothing here
            // sorts by op_time or drops repeats.
            auto* op = ack()->add_op_set();
            ElementReader reader(element);
            X2PB_ATTR(reader, op, op_time);
            X2PB_ATTR(reader, op, chat_type);
            X2PB_ATTR(reader, op, chat_id);
            X2PB_ATTR(reader, op, s_msgid2);
            X2PB_ATTR(reader, op, s_basemsgid);
            return reader.finish(strict);
        }));
        return opSet.finish(strict);
    }));
    return params.finish(strict);
}

using ListChangeInfo = FamilyQuery::GetListChangeAck::ResultSet::Info;

// Fills one entry of the change set from one "info" element. A single reader serves the attributes
// and both kinds of child element, so finish may run only after the last of these reads. The
// caller owns info and has already added it to the result set, so an error leaves a partly filled
// entry behind.
int readListChangeInfo(const TiXmlElement& element, ListChangeInfo* info, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, info, id);
    X2PB_ATTR(reader, info, team);
    X2PB_ATTR(reader, info, root);
    X2PB_ATTR(reader, info, validated);
    X2PB_ATTR(reader, info, monicker);
    X2PB_ATTR(reader, info, nickname);
    X2PB_ATTR(reader, info, head);
    X2PB_ATTR(reader, info, sign);
    X2PB_ATTR(reader, info, corp);
    X2PB_ATTR(reader, info, name);
    X2PB_ATTR(reader, info, owner);
    X2PB_ATTR(reader, info, remark);
    X2PB_ATTR(reader, info, msg_scheme);
    X2PB_ATTR(reader, info, is_auto_name);
    X2PB_ATTR(reader, info, last_recv_time);
    X2PB_ATTR(reader, info, last_read);
    X2PB_ATTR(reader, info, last_recv);
    X2PB_ATTR(reader, info, unread_count);
    X2PB_ATTR(reader, info, type);
    readAtMsgids(reader, info);
    X2PB_ATTR(reader, info, at_me);
    // Each latest message is a whole packet, Base64 text in the attribute: it goes back to the
    // server as an envelope when it converts, else as its own text.
    X2PB_TRY(forEachChild(reader, "latest_msg", [&](const TiXmlElement& msgElement) {
        // A latest_msg element without "body" still adds a message, with its body field unset, so
        // the number of messages follows the number of elements.
        auto* msg = info->add_latest_msg();
        ElementReader msgReader(msgElement);
        if (const char* nested = msgReader.attribute("body")) {
            msg->set_body(base64_protocol_to_bytes(nested));
        }
        return msgReader.finish(strict);
    }));
    X2PB_TRY(forEachChild(reader, "offline_msg", [&](const TiXmlElement& offlineElement) {
        // Carries two message ids and no content, so no nested packet has to be converted here.
        auto* offline = info->add_offline_msg();
        ElementReader offlineReader(offlineElement);
        X2PB_ATTR(offlineReader, offline, s_basemsgid);
        X2PB_ATTR(offlineReader, offline, s_msgid2);
        return offlineReader.finish(strict);
    }));
    // Attributes are found by name, so reading this one after the children makes no difference to
    // its value, but it has to stay ahead of finish.
    X2PB_ATTR(reader, info, last_read_s_basemsgid);
    return reader.finish(strict);
}

// Builds the ack from header parameters and one "result_set" root, which holds changed entries,
// deleted ids and unknown ids. Without that root the ack has no result set and the outcome rests
// on the header parameters alone.
int xmpp2pb_query_get_list_change_A(const IMPacketHeader& header, const char* body, int32_t length,
                                    KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQueryList(header, envelope, FamilyQuery::GET_LIST_CHANGE_ACK);
    auto h = [family] { return family->mutable_get_list_change_ack()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), code);
    X2PB_PARAM(params, h(), list_type);
    X2PB_PARAM(params, h(), mode);
    X2PB_PARAM(params, h(), timestamp);
    X2PB_PARAM(params, h(), page_start);
    X2PB_PARAM(params, h(), page_size);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Only the first result set is read, and in it the first delete and unknown sets.
    if (const TiXmlElement* root = document.FirstChildElement("result_set")) {
        // Makes the result set present even if the root turns out to be empty, so an empty answer
        // differs from a missing one.
        auto* resultSet = family->mutable_get_list_change_ack()->mutable_result_set();
        ElementReader reader(*root);
        // Here every "change_set" is visited, and their entries run together: two sets with 2 and
        // 3 infos give 5 entries in the result.
        X2PB_TRY(forEachChild(reader, "change_set", [&](const TiXmlElement& changeElement) {
            ElementReader changeSet(changeElement);
            X2PB_TRY(forEachChild(changeSet, "info", [&](const TiXmlElement& infoElement) {
                return readListChangeInfo(infoElement, resultSet->add_change_set(), strict);
            }));
            return changeSet.finish(strict);
        }));
        // mutable_delete_set is reached only inside this branch. An element with no ids therefore
        // gives a present but empty set, and no element gives no set; the same holds for the
        // unknown set.
        if (const TiXmlElement* deleteSet = reader.child("delete_set")) {
            X2PB_TRY(readIdSet(*deleteSet, resultSet->mutable_delete_set(), strict));
        }
        if (const TiXmlElement* unknownSet = reader.child("unknown_set")) {
            X2PB_TRY(readIdSet(*unknownSet, resultSet->mutable_unknown_set(), strict));
        }
        // Closes the result_set reader after the three kinds of child were asked for; it stays in
        // this block because the reader lives here.
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

}  // namespace

// The handlers have internal linkage, so this map is how other source files reach them. A new
// handler stays unused until it gets a line here. Keys are lower case, with "_r" for the request
// and "_a" for the ack.
void registerQueryListOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "query_get_latest_contacts_r", xmpp2pb_query_get_latest_contacts_R);
    addOutboundHandler(map, "query_get_latest_contacts_a", xmpp2pb_query_get_latest_contacts_A);
    addOutboundHandler(map, "query_get_list_change_r", xmpp2pb_query_get_list_change_R);
    addOutboundHandler(map, "query_get_list_change_a", xmpp2pb_query_get_list_change_A);
    addOutboundHandler(map, "query_get_op_list_r", xmpp2pb_query_get_op_list_R);
    addOutboundHandler(map, "query_get_op_list_a", xmpp2pb_query_get_op_list_A);
}

}  // namespace quenda::engine
