// Topic family, outbound: removing members, creating a topic, the information of one topic and
// setting it, the members of one topic and its message scheme.

#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyTopic;
using schema::KRIMProtocol;

// Turns the text form of topic packets, header parameters and in some cases an XML body, into the
// protobuf envelope, with one handler for each kind of packet. A handler sets its method through
// startTopic, copies the header parameters it knows, parses the body if it uses one, fills the
// payload from the elements and ends with the result of params.finish. A body that does not parse
// ends the handler earlier, with the parser's code. The FamilyTopic pointer belongs to the
// envelope and is valid only as long as the envelope is. Handlers keep no state between calls and
// are reached through the map that registerTopicInfoOutbound fills.
FamilyTopic* startTopic(const IMPacketHeader& header, KRIMProtocol& envelope,
                        FamilyTopic::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::TOPIC);
    FamilyTopic* family = envelope.mutable_family_topic();
    family->set_method_type(method);
    return family;
}

// Every top-level wrapper of that name, every "member" in it one item with its "imid"; the
// callable gives the new item (creating the payload at the first one).
template <typename AddMember>
int readMemberIds(const TiXmlDocument& document, const char* wrapper, bool strict,
                  AddMember addMember) {
    // Only imid is read for a member. The item pointer is auto because the callers hand over items
    // of their own messages, so an item type fits here as soon as it has an imid field. The
    // removal notice and the creation request read more attributes of a member and walk their
    // elements themselves.
    return readRootItems(document, wrapper, "member", strict, addMember,
                         [](ElementReader& reader, auto* member) {
                             X2PB_ATTR(reader, member, imid);
                         });
}

// --- packets without a body ----------------------------------------------------------------------

int xmpp2pb_topic_delete_member_A(const IMPacketHeader& header, const char*, int32_t,
                                  KRIMProtocol& envelope, bool strict) {
    // Body and length have no names in this signature because the acknowledgement is taken from
    // the header alone. They stay in the parameter list so that the handler can go into the same
    // map as those that do parse a body.
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::DELETE_MEMBER_ACK);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_delete_member_ack()->mutable_header(), code);
    return params.finish(strict);
}

int xmpp2pb_topic_get_R(const IMPacketHeader& header, const char*, int32_t, KRIMProtocol& envelope,
                        bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::GET_REQ);
    // In protobuf a mutable call on a submessage creates it and marks it present, so the calls are
    // wrapped in a lambda and run only where h() is used. A pointer fetched here instead would
    // mark get_req present before a single parameter had been looked for. Repeated h() calls
    // return the same header.
    auto h = [family] { return family->mutable_get_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), topic_id);
    X2PB_PARAM(params, h(), timestamp);
    return params.finish(strict);
}

int xmpp2pb_topic_set_info_A(const IMPacketHeader& header, const char*, int32_t,
                             KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::SET_INFO_ACK);
    ParamReader params(header);
    // The code is the whole content, as in the acknowledgements for removing members and setting
    // the scheme. What tells the three apart is the method type and which payload is filled, so
    // both must name the same method.
    X2PB_PARAM(params, family->mutable_set_info_ack()->mutable_header(), code);
    return params.finish(strict);
}

int xmpp2pb_topic_get_member_R(const IMPacketHeader& header, const char*, int32_t,
                               KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::GET_MEMBER_REQ);
    auto h = [family] { return family->mutable_get_member_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), topic_id);
    X2PB_PARAM(params, h(), start_idx);
    // This spelling and the one below end in the same field. The block below runs later, so a
    // packet with page_size 20 and pagesize 50 ends with 50.
    X2PB_PARAM(params, h(), page_size);
    // The topic module writes the page size as "pagesize".
    if (const std::string* value = params.take("pagesize")) {
        // The target type comes from the getter, so the conversion follows the schema if the field
        // changes its type. Inside decltype h() is not evaluated and creates nothing; only the h()
        // in front of set_page_size does. std::decay_t strips a reference or const from the
        // getter's type.
        h()->set_page_size(valueFromText<std::decay_t<decltype(h()->page_size())>>(*value));
    }
    X2PB_PARAM(params, h(), timestamp);
    return params.finish(strict);
}

// The user and the topic are the whole request. The request that sets the scheme has the same two
// header fields and adds a body.
int xmpp2pb_topic_get_msg_scheme_R(const IMPacketHeader& header, const char*, int32_t,
                                   KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::GET_MSG_SCHEME_REQ);
    auto h = [family] { return family->mutable_get_msg_scheme_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), topic_id);
    return params.finish(strict);
}

int xmpp2pb_topic_set_msg_scheme_A(const IMPacketHeader& header, const char*, int32_t,
                                   KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::SET_MSG_SCHEME_ACK);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_set_msg_scheme_ack()->mutable_header(), code);
    return params.finish(strict);
}

// --- member lists
// ----------------------------------------------------------------------------------

// The schema requires the header's uid and topic_id and every member's imid; a text without
// them converts here, and the serialiser then refuses the envelope, so the packet goes as text.
int xmpp2pb_topic_delete_member_R(const IMPacketHeader& header, const char* body, int32_t length,
                                  KRIMProtocol& envelope, bool strict) {
    // The envelope is changed before the body is parsed: the method type is set here and header
    // fields may follow. When this handler returns an error the envelope can be half filled, so
    // the caller has to go by the returned code and not by what the envelope holds.
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::DELETE_MEMBER_REQ);
    // This lambda stops at the request and not at its header, because the header and the member
    // list both hang on it.
    auto req = [family] { return family->mutable_delete_member_req(); };
    ParamReader params(header);
    X2PB_PARAM(params, req()->mutable_header(), uid);
    X2PB_PARAM(params, req()->mutable_header(), topic_id);
    X2PB_PARAM(params, req()->mutable_header(), topic_name);

    TiXmlDocument document;
    // A code other than kXmlParsed is passed on unchanged, and params.finish is then never
    // reached, so a parse failure takes precedence over whatever finish would report about the
    // parameters.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(readMemberIds(document, "delete_member", strict,
                           [&] { return req()->add_delete_member(); }));
    return params.finish(strict);
}

// The members come under a member_set at the top level of the body, while the creation request has
// its member_set inside create_topic. The two bodies therefore need different walks, although the
// wrapper has the same name.
int xmpp2pb_topic_create_A(const IMPacketHeader& header, const char* body, int32_t length,
                           KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::CREATE_ACK);
    auto ack = [family] { return family->mutable_create_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    X2PB_PARAM(params, ack()->mutable_header(), topic_id);
    X2PB_PARAM(params, ack()->mutable_header(), topic_name);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // In spite of its name, add_member_set() adds one member and not one set: a member_set element
    // with three member elements gives three entries in the repeated field.
    X2PB_TRY(
        readMemberIds(document, "member_set", strict, [&] { return ack()->add_member_set(); }));
    return params.finish(strict);
}

// The body has the same shape as in the creation acknowledgement and goes through the same helper;
// the difference lies in the header, which has a timestamp here and no topic name.
int xmpp2pb_topic_get_member_A(const IMPacketHeader& header, const char* body, int32_t length,
                               KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::GET_MEMBER_ACK);
    auto ack = [family] { return family->mutable_get_member_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    X2PB_PARAM(params, ack()->mutable_header(), timestamp);
    X2PB_PARAM(params, ack()->mutable_header(), topic_id);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(
        readMemberIds(document, "member_set", strict, [&] { return ack()->add_member_set(); }));
    return params.finish(strict);
}

// --- removal notice, creation and setting
// ----------------------------------------------------------

// Several top-level removals side by side, without a root around them.
int xmpp2pb_topic_delete_member_N(const IMPacketHeader& header, const char* body, int32_t length,
                                  KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::DELETE_MEMBER_NOTIFY);
    auto notice = [family] { return family->mutable_delete_member_notify(); };
    ParamReader params(header);
    X2PB_PARAM(params, notice()->mutable_header(), s_basemsgid);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // One packet can report removals from several topics. Two delete_member_notify elements, the
    // first with two members and the second with one, give two entries in the notice that hold two
    // members and one. Looking up FirstChildElement, as the handlers for single elements do, would
    // reach only the first of them.
    X2PB_TRY(forEachRoot(document, "delete_member_notify", [&](const TiXmlElement& element) {
        // The entry is added before its attributes are read, so an element without attributes
        // still leaves an entry. Members added later go into this entry's own list, so the pointer
        // stays usable throughout the lambda.
        auto* removal = notice()->add_delete_member_notify();
        ElementReader reader(element);
        X2PB_ATTR(reader, removal, topic_id);
        X2PB_ATTR(reader, removal, manager);
        X2PB_ATTR(reader, removal, manager_lid);
        X2PB_ATTR(reader, removal, manager_name);
        X2PB_ATTR(reader, removal, topic_name);
        // A return inside these lambdas leaves only the lambda. The result for a member goes back
        // to forEachChild, whose result is checked in the lambda for the removal; that lambda's
        // own result goes back to forEachRoot and is checked in the handler. Each level has to
        // hand its code on, or a failure deep in the body would be lost.
        X2PB_TRY(forEachChild(reader, "member", [&](const TiXmlElement& memberElement) {
            auto* member = removal->add_member();
            ElementReader memberReader(memberElement);
            X2PB_ATTR(memberReader, member, imid);
            X2PB_ATTR(memberReader, member, lid);
            X2PB_ATTR(memberReader, member, name);
            return memberReader.finish(strict);
        }));
        return reader.finish(strict);
    }));
    return params.finish(strict);
}

int xmpp2pb_topic_create_R(const IMPacketHeader& header, const char* body, int32_t length,
                           KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::CREATE_REQ);
    // This covers the header only. The create_topic part below starts from family again, and as
    // mutable_create_req() returns the existing payload once there is one, both parts end up in
    // the same request.
    auto h = [family] { return family->mutable_create_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), v_url);
    X2PB_PARAM(params, h(), v_time);
    X2PB_PARAM(params, h(), v_period);
    X2PB_PARAM(params, h(), v_code);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Without a create_topic element the pointer is null and the handler goes on with the header
    // fields alone, which is not an error at this point. Further create_topic elements beside the
    // first are not looked at.
    if (const TiXmlElement* root = document.FirstChildElement("create_topic")) {
        auto* create = family->mutable_create_req()->mutable_create_topic();
        ElementReader reader(*root);
        // The topic_info message is made only when its element is there, so a missing element
        // stays distinct from one that has no name.
        if (const TiXmlElement* infoElement = reader.child("topic_info")) {
            auto* info = create->mutable_topic_info();
            ElementReader infoReader(*infoElement);
            X2PB_ATTR(infoReader, info, name);
            X2PB_TRY(infoReader.finish(strict));
        }
        // The members of every "member_set" make one list.
        X2PB_TRY(forEachChild(reader, "member_set", [&](const TiXmlElement& setElement) {
            // The set needs a reader of its own to walk its children and to be finished under the
            // same strict setting, but nothing of the set itself is stored.
            ElementReader members(setElement);
            X2PB_TRY(forEachChild(members, "member", [&](const TiXmlElement& element) {
                // Entries are added straight to create, so the borders between sets are lost: a
                // set of two members and a set of three give one list of five.
                auto* member = create->add_member_set();
                ElementReader memberReader(element);
                X2PB_ATTR(memberReader, member, imid);
                X2PB_ATTR(memberReader, member, src_id);
                X2PB_ATTR(memberReader, member, src_type);
                return memberReader.finish(strict);
            }));
            return members.finish(strict);
        }));
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

int xmpp2pb_topic_set_info_R(const IMPacketHeader& header, const char* body, int32_t length,
                             KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::SET_INFO_REQ);
    auto h = [family] { return family->mutable_set_info_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), topic_id);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    if (const TiXmlElement* root = document.FirstChildElement("set_info")) {
        auto* info = family->mutable_set_info_req()->mutable_set_info();
        ElementReader reader(*root);
        // The topic id has two places in this request, the header parameter and this attribute of
        // the element. They go into separate fields; the handler neither fills one from the other
        // nor compares them.
        X2PB_ATTR(reader, info, topic_id);
        if (const TiXmlElement* topicElement = reader.child("topic")) {
            auto* topic = info->mutable_topic();
            ElementReader topicReader(*topicElement);
            X2PB_ATTR(topicReader, topic, name);
            // The nested reader is finished on its own, since the finish call of the outer reader
            // below is made on a different element.
            X2PB_TRY(topicReader.finish(strict));
        }
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

// --- single elements
// -------------------------------------------------------------------------------

int xmpp2pb_topic_get_A(const IMPacketHeader& header, const char* body, int32_t length,
                        KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::GET_ACK);
    auto ack = [family] { return family->mutable_get_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    X2PB_PARAM(params, ack()->mutable_header(), timestamp);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // The topic message is created as soon as the element is found, even if it has no attributes.
    // If the element is missing, the acknowledgement keeps only what the header gave.
    if (const TiXmlElement* root = document.FirstChildElement("topic")) {
        auto* topic = ack()->mutable_topic();
        ElementReader reader(*root);
        X2PB_ATTR(reader, topic, topic_id);
        X2PB_ATTR(reader, topic, inner_group);
        X2PB_ATTR(reader, topic, name);
        X2PB_ATTR(reader, topic, owner);
        X2PB_ATTR(reader, topic, head);
        X2PB_ATTR(reader, topic, is_auto_name);
        X2PB_ATTR(reader, topic, create_time);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

int xmpp2pb_topic_set_info_notify_N(const IMPacketHeader& header, const char* body, int32_t length,
                                    KRIMProtocol& envelope, bool strict) {
    // The last NOTIFY marks the kind of packet, and the one before it belongs to the method's
    // name. That is why the map key has a notify as well as the final n.
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::SET_INFO_NOTIFY_NOTIFY);
    auto notice = [family] { return family->mutable_set_info_notify_notify(); };
    ParamReader params(header);
    X2PB_PARAM(params, notice()->mutable_header(), s_basemsgid);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // The element has the same name as in the answer to the get request but another set of
    // attributes, such as set_uid and set_lid, and it fills another message, so the two readers
    // are kept apart.
    if (const TiXmlElement* root = document.FirstChildElement("topic")) {
        auto* topic = notice()->mutable_topic();
        ElementReader reader(*root);
        X2PB_ATTR(reader, topic, set_name);
        X2PB_ATTR(reader, topic, name);
        X2PB_ATTR(reader, topic, set_lid);
        X2PB_ATTR(reader, topic, set_uid);
        X2PB_ATTR(reader, topic, topic_id);
        X2PB_ATTR(reader, topic, is_auto_name);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

int xmpp2pb_topic_get_msg_scheme_A(const IMPacketHeader& header, const char* body, int32_t length,
                                   KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::GET_MSG_SCHEME_ACK);
    auto ack = [family] { return family->mutable_get_msg_scheme_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    X2PB_PARAM(params, ack()->mutable_header(), topic_id);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    if (const TiXmlElement* root = document.FirstChildElement("msg_scheme")) {
        auto* scheme = ack()->mutable_msg_scheme();
        ElementReader reader(*root);
        X2PB_ATTR(reader, scheme, topic_id);
        // The first scheme is the local pointer to the message, the second the field within it.
        // Renaming the local variable must leave the second one as it is.
        X2PB_ATTR(reader, scheme, scheme);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

int xmpp2pb_topic_set_msg_scheme_R(const IMPacketHeader& header, const char* body, int32_t length,
                                   KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopic(header, envelope, FamilyTopic::SET_MSG_SCHEME_REQ);
    auto req = [family] { return family->mutable_set_msg_scheme_req(); };
    ParamReader params(header);
    X2PB_PARAM(params, req()->mutable_header(), uid);
    // The topic is named in the header only. The body element of this request is read for the
    // scheme alone, unlike the one in the get acknowledgement, which has a topic_id too.
    X2PB_PARAM(params, req()->mutable_header(), topic_id);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    if (const TiXmlElement* root = document.FirstChildElement("msg_scheme")) {
        auto* scheme = req()->mutable_msg_scheme();
        ElementReader reader(*root);
        X2PB_ATTR(reader, scheme, scheme);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

}  // namespace

// The handlers have internal linkage, so an entry here is their only way out of this file; a new
// handler without one would never be called. The key's ending goes with the method type: r for the
// REQ values, a for ACK and n for NOTIFY. The function names do not follow the keys in every case:
// topic_delete_member_notify_n belongs to xmpp2pb_topic_delete_member_N.
void registerTopicInfoOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "topic_delete_member_r", xmpp2pb_topic_delete_member_R);
    addOutboundHandler(map, "topic_delete_member_a", xmpp2pb_topic_delete_member_A);
    addOutboundHandler(map, "topic_delete_member_notify_n", xmpp2pb_topic_delete_member_N);
    addOutboundHandler(map, "topic_create_r", xmpp2pb_topic_create_R);
    addOutboundHandler(map, "topic_create_a", xmpp2pb_topic_create_A);
    addOutboundHandler(map, "topic_get_r", xmpp2pb_topic_get_R);
    addOutboundHandler(map, "topic_get_a", xmpp2pb_topic_get_A);
    addOutboundHandler(map, "topic_set_info_r", xmpp2pb_topic_set_info_R);
    addOutboundHandler(map, "topic_set_info_a", xmpp2pb_topic_set_info_A);
    addOutboundHandler(map, "topic_set_info_notify_n", xmpp2pb_topic_set_info_notify_N);
    addOutboundHandler(map, "topic_get_member_r", xmpp2pb_topic_get_member_R);
    addOutboundHandler(map, "topic_get_member_a", xmpp2pb_topic_get_member_A);
    addOutboundHandler(map, "topic_get_msg_scheme_r", xmpp2pb_topic_get_msg_scheme_R);
    addOutboundHandler(map, "topic_get_msg_scheme_a", xmpp2pb_topic_get_msg_scheme_A);
    addOutboundHandler(map, "topic_set_msg_scheme_r", xmpp2pb_topic_set_msg_scheme_R);
    addOutboundHandler(map, "topic_set_msg_scheme_a", xmpp2pb_topic_set_msg_scheme_A);
}

}  // namespace quenda::engine
