// Query family, outbound: offline messages, their count and notice, and the history queries
// (one chat between two positions, the last messages of many chats, many chats at once).

#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyQuery;
using schema::KRIMProtocol;

// Creates the query family inside the envelope and hands back a pointer the envelope still owns.
// Since this runs before any parameter or body is read, a converter that later fails leaves a
// partly filled envelope, which its caller discards.
FamilyQuery* startQuery(const IMPacketHeader& header, KRIMProtocol& envelope,
                        FamilyQuery::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::QUERY);
    FamilyQuery* family = envelope.mutable_family_query();
    family->set_method_type(method);
    return family;
}

// --- header-only packets -------------------------------------------------------------------------

int xmpp2pb_query_get_offline_msg_R(const IMPacketHeader& header, const char*, int32_t,
                                    KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::GET_OFFLINE_MSG_REQ);
    // A lambda rather than a stored pointer: X2PB_PARAM evaluates h() only once the parameter is
    // found, so a packet with none of these parameters gets no payload at all. Calling the mutable
    // accessors up front would create an empty payload and header each time.
    auto h = [family] { return family->mutable_get_offline_msg_req()->mutable_header(); };
    ParamReader params(header);
    // The macro uses the field name itself as the parameter name and the field's type to pick the
    // conversion. Renaming a field in the schema therefore also changes the text key that is
    // looked up here.
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), type);
    X2PB_PARAM(params, h(), start_time);
    X2PB_PARAM(params, h(), start_id);
    X2PB_PARAM(params, h(), gid);
    X2PB_PARAM(params, h(), tid);
    // The body and its length are unnamed in the header-only converters, so even a negative length
    // is not reported by them.
    return params.finish(strict);
}

int xmpp2pb_query_offline_msg_count_R(const IMPacketHeader& header, const char*, int32_t,
                                      KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::OFFLINE_MSG_COUNT_REQ);
    auto h = [family] { return family->mutable_offline_msg_count_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), type);
    X2PB_PARAM(params, h(), msg_type);
    X2PB_PARAM(params, h(), gid);
    // With method, uid, type and tid in the header, this converter reads two and the fixed names
    // add one: 3 of 4, so strict mode answers kOutboundExtraParam. The same header passes in the
    // get_offline_msg request, which does read tid.
    return params.finish(strict);
}

int xmpp2pb_query_offline_msg_count_A(const IMPacketHeader& header, const char*, int32_t,
                                      KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::OFFLINE_MSG_COUNT_ACK);
    auto h = [family] { return family->mutable_offline_msg_count_ack()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), code);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), type);
    X2PB_PARAM(params, h(), msg_type);
    X2PB_PARAM(params, h(), gid);
    X2PB_PARAM(params, h(), count);
    // Strict mode looks for leftovers, not for gaps: a parameter missing from the header just
    // leaves its field unset and the result is still kOutboundOk.
    return params.finish(strict);
}

// The notice carries nothing but its method; its payload is never filled.
int xmpp2pb_query_offline_msg_N(const IMPacketHeader& header, const char*, int32_t,
                                KRIMProtocol& envelope, bool strict) {
    startQuery(header, envelope, FamilyQuery::OFFLINE_MSG_NOTIFY);
    // A fresh reader has converted nothing, so in strict mode the header may hold only method,
    // content-length and content-type.
    return ParamReader(header).finish(strict);
}

// --- raw-bytes acks ----------------------------------------------------------------------------

// The body is the acknowledged messages, carried unchanged (zero bytes included); the payload
// is always created, an empty body giving a present, empty binary_data.
template <typename Ack>
int finishRawAck(Ack* ack, const char* body, int32_t length, const ParamReader& params,
                 bool strict) {
    // Tested before the cast below, which would turn a negative length into a huge size. The
    // payload already exists by then, as the callers create it while passing the argument.
    if (length < 0) {
        return kOutboundNegativeLength;
    }
    // The overload with a length keeps zero bytes, where a plain C string would end at the first
    // one. The empty literal stands in for a null body only because a null body comes with length
    // 0; a positive length would read beyond it.
    ack->set_binary_data(body != nullptr ? body : "", static_cast<size_t>(length));
    return params.finish(strict);
}

int xmpp2pb_query_get_offline_msg_A(const IMPacketHeader& header, const char* body, int32_t length,
                                    KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::GET_OFFLINE_MSG_ACK);
    auto h = [family] { return family->mutable_get_offline_msg_ack()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), code);
    X2PB_PARAM(params, h(), type);
    X2PB_PARAM(params, h(), gid);
    X2PB_PARAM(params, h(), tid);
    X2PB_PARAM(params, h(), last_time);
    X2PB_PARAM(params, h(), last_id);
    // Here the payload is asked for directly and not through h(), so it exists even when no
    // parameter was found.
    return finishRawAck(family->mutable_get_offline_msg_ack(), body, length, params, strict);
}

int xmpp2pb_query_get_diff_msgs_A(const IMPacketHeader& header, const char* body, int32_t length,
                                  KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::GET_DIFF_MSGS_ACK);
    auto h = [family] { return family->mutable_get_diff_msgs_ack()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), code);
    X2PB_PARAM(params, h(), bind);
    // A signed field written as the unsigned value of its 32 bits: read back bit for bit.
    if (const std::string* type = params.take("type")) {
        // X2PB_PARAM would convert by the signed field type and clamp: "4294967295" would become
        // 2147483647. Read as uint32_t and then cast, it gives -1, and so does the text "-1". take
        // has already counted the parameter for the strict test.
        h()->set_type(static_cast<int32_t>(string_to_value<uint32_t>(*type)));
    }
    X2PB_PARAM(params, h(), chat_id);
    return finishRawAck(family->mutable_get_diff_msgs_ack(), body, length, params, strict);
}

int xmpp2pb_query_get_last_messages_A(const IMPacketHeader& header, const char* body,
                                      int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::GET_LAST_MESSAGES_ACK);
    auto h = [family] { return family->mutable_get_last_messages_ack()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), code);
    // Only the result code travels in the header; the messages stay opaque bytes, so their content
    // is not checked here.
    return finishRawAck(family->mutable_get_last_messages_ack(), body, length, params, strict);
}

// --- XML packets -----------------------------------------------------------------------------

int xmpp2pb_query_get_diff_msgs_R(const IMPacketHeader& header, const char* body, int32_t length,
                                  KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::GET_DIFF_MSGS_REQ);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_get_diff_msgs_req()->mutable_header(), uid);

    TiXmlDocument document;
    // Every code but kXmlParsed ends the converter, including kOutboundOk for an empty body. In
    // that case the request goes out with whatever the header gave, here uid, and without a range.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // One range per request: only the first element is read.
    if (const TiXmlElement* element = document.FirstChildElement("get_diff_msgs")) {
        auto* range = family->mutable_get_diff_msgs_req()->mutable_get_diff_msgs();
        // The reader only refers to the element, which the document owns, so `document` has to
        // outlive each reader made from it.
        ElementReader reader(*element);
        X2PB_ATTR(reader, range, type);
        X2PB_ATTR(reader, range, chat_id);
        X2PB_ATTR(reader, range, start_msg_id);
        X2PB_ATTR(reader, range, end_msg_id);
        X2PB_ATTR(reader, range, start_s_basemsgid);
        X2PB_ATTR(reader, range, end_s_basemsgid);
        X2PB_ATTR(reader, range, page_size);
        X2PB_ATTR(reader, range, bind_key);
        X2PB_ATTR(reader, range, bind_device_id);
        // The element is tested before the header, so with leftovers in both the caller sees the
        // element's code: an unread attribute and an unread parameter together give
        // kOutboundExtraAttribute.
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

int xmpp2pb_query_get_last_messages_R(const IMPacketHeader& header, const char* body,
                                      int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::GET_LAST_MESSAGES_REQ);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_get_last_messages_req()->mutable_header(), uid);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Inside a lambda X2PB_TRY returns from that lambda only. A failing contact thus passes its
    // code to forEachChild, from there to the outer lambda and forEachRoot, and the outermost
    // X2PB_TRY finally leaves the converter; the contacts after it are not read.
    X2PB_TRY(forEachRoot(document, "contacts", [&](const TiXmlElement& root) {
        ElementReader contacts(root);
        X2PB_TRY(forEachChild(contacts, "contact", [&](const TiXmlElement& element) {
            // The entry is added before its attributes are read, so a contact without any still
            // takes its place in the list. Order and duplicates are kept, and several top-level
            // elements feed one list: two with 2 and 3 contacts give 5 entries.
            auto* contact = family->mutable_get_last_messages_req()->add_contacts();
            ElementReader reader(element);
            X2PB_ATTR(reader, contact, type);
            X2PB_ATTR(reader, contact, chat_id);
            X2PB_ATTR(reader, contact, last_recv);
            return reader.finish(strict);
        }));
        // Runs after all contacts are counted, so any child with another name, or any attribute on
        // the wrapper itself, fails strict mode. A wrapper without contacts passes and adds
        // nothing.
        return contacts.finish(strict);
    }));
    return params.finish(strict);
}

int xmpp2pb_query_batch_get_diff_msgs_R(const IMPacketHeader& header, const char* body,
                                        int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::BATCH_GET_DIFF_MSGS_REQ);
    auto h = [family] { return family->mutable_batch_get_diff_msgs_req()->mutable_header(); };
    ParamReader params(header);
    // These settings hold for the whole batch and come from the header, while each contact's range
    // comes from the body. The single-range request differs: it reads bind_key and bind_device_id
    // as attributes of its element.
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), bind_key);
    X2PB_PARAM(params, h(), bind_device_id);
    X2PB_PARAM(params, h(), is_forward);
    X2PB_PARAM(params, h(), total_msg_count);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(forEachRoot(document, "contact_set", [&](const TiXmlElement& root) {
        ElementReader contactSet(root);
        X2PB_TRY(forEachChild(contactSet, "contact", [&](const TiXmlElement& element) {
            // The repeated field bears the wrapper's name, but one entry stands for one contact
            // element; the wrapper has no message of its own.
            auto* contact = family->mutable_batch_get_diff_msgs_req()->add_contact_set();
            ElementReader reader(element);
            X2PB_ATTR(reader, contact, chat_type);
            X2PB_ATTR(reader, contact, chat_id);
            X2PB_ATTR(reader, contact, start_s_msgid2);
            // The batch packets spell the far end of a range with stop_, where get_diff_msgs uses
            // end_. An attribute with the other spelling is ignored in lenient mode and gives
            // kOutboundExtraAttribute in strict mode.
            X2PB_ATTR(reader, contact, stop_s_msgid2);
            X2PB_ATTR(reader, contact, start_s_basemsgid);
            X2PB_ATTR(reader, contact, stop_s_basemsgid);
            X2PB_ATTR(reader, contact, limit_count);
            return reader.finish(strict);
        }));
        return contactSet.finish(strict);
    }));
    // Reached only when every contact was read without an error, so a kOutboundExtraParam from
    // here means that the body itself was accepted.
    return params.finish(strict);
}

int xmpp2pb_query_batch_get_diff_msgs_A(const IMPacketHeader& header, const char* body,
                                        int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyQuery* family = startQuery(header, envelope, FamilyQuery::BATCH_GET_DIFF_MSGS_ACK);
    auto h = [family] { return family->mutable_batch_get_diff_msgs_ack()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), code);
    X2PB_PARAM(params, h(), bind);
    X2PB_PARAM(params, h(), is_forward);

    TiXmlDocument document;
    // Unlike the raw-bytes acks, this ack has its body parsed, so malformed or too deeply nested
    // XML is refused here instead of being carried along.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(forEachRoot(document, "contact_set", [&](const TiXmlElement& root) {
        ElementReader contactSet(root);
        X2PB_TRY(forEachChild(contactSet, "contact", [&](const TiXmlElement& element) {
            auto* contact = family->mutable_batch_get_diff_msgs_ack()->add_contact_set();
            ElementReader reader(element);
            // Signed, written as the unsigned value of its 32 bits.
            if (const char* chatType = reader.attribute("chat_type")) {
                // Works as for the type in the get_diff_msgs ack: "2147483649" becomes -2147483647
                // instead of being clamped to 2147483647. Fetching it through the reader keeps the
                // attribute in the strict count.
                contact->set_chat_type(static_cast<int32_t>(string_to_value<uint32_t>(chatType)));
            }
            X2PB_ATTR(reader, contact, chat_id);
            X2PB_ATTR(reader, contact, start_s_msgid2);
            X2PB_ATTR(reader, contact, stop_s_msgid2);
            X2PB_ATTR(reader, contact, start_s_basemsgid);
            X2PB_ATTR(reader, contact, stop_s_basemsgid);
            X2PB_ATTR(reader, contact, limit_count);
            X2PB_ATTR(reader, contact, result);
            X2PB_ATTR(reader, contact, next_s_msgid2);
            X2PB_ATTR(reader, contact, next_s_basemsgid);
            // The msgs elements are walked through the contact's own reader, which counts them as
            // its children. Walking them in another way would leave that count at 0, and strict
            // mode would refuse each contact that has messages.
            X2PB_TRY(forEachChild(reader, "msgs", [&](const TiXmlElement& msgsElement) {
                auto* msgs = contact->add_msgs();
                ElementReader msgsReader(msgsElement);
                X2PB_ATTR(msgsReader, msgs, body);
                return msgsReader.finish(strict);
            }));
            // Has to follow the msgs loop: before it, a contact with two msgs would compare 2
            // children with 0 counted and fail with kOutboundExtraChild.
            return reader.finish(strict);
        }));
        return contactSet.finish(strict);
    }));
    return params.finish(strict);
}

}  // namespace

// The converters have internal linkage, so these entries are the way other sources reach them. The
// results are not looked at: a key some earlier group has taken would keep that group's converter
// without notice, so keys must be unique across all groups.
void registerQueryHistoryOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "query_get_offline_msg_r", xmpp2pb_query_get_offline_msg_R);
    addOutboundHandler(map, "query_get_offline_msg_a", xmpp2pb_query_get_offline_msg_A);
    addOutboundHandler(map, "query_offline_msg_count_r", xmpp2pb_query_offline_msg_count_R);
    addOutboundHandler(map, "query_offline_msg_count_a", xmpp2pb_query_offline_msg_count_A);
    addOutboundHandler(map, "query_get_diff_msgs_r", xmpp2pb_query_get_diff_msgs_R);
    addOutboundHandler(map, "query_get_diff_msgs_a", xmpp2pb_query_get_diff_msgs_A);
    addOutboundHandler(map, "query_get_last_messages_r", xmpp2pb_query_get_last_messages_R);
    addOutboundHandler(map, "query_get_last_messages_a", xmpp2pb_query_get_last_messages_A);
    // The key decides the lookup, not the function's name: the method word here is
    // offline_msg_notify, though the converter is called offline_msg_N.
    addOutboundHandler(map, "query_offline_msg_notify_n", xmpp2pb_query_offline_msg_N);
    addOutboundHandler(map, "query_batch_get_diff_msgs_r", xmpp2pb_query_batch_get_diff_msgs_R);
    addOutboundHandler(map, "query_batch_get_diff_msgs_a", xmpp2pb_query_batch_get_diff_msgs_A);
}

}  // namespace quenda::engine
