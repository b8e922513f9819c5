// Topic family, outbound: the latest topics, the ids of all topics, the three batch queries by
// topic ids, and the personal and server-modify notices.

#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyTopic;
using schema::KRIMProtocol;

// Converts topic packets that ask for or bring many topics at once, and two notices about a single
// topic, from text to the protobuf envelope. Requests are read from the header parameters alone,
// with lists of ids packed into one value and split by readNumberList. Acknowledgements and
// notices take their header fields first, then parse the XML body and copy its elements into the
// payload. A parse failure returns at once; otherwise the result of params.finish closes the
// handler. The FamilyTopic pointer belongs to the envelope, and registerTopicListOutbound makes
// the handlers reachable from outside.
FamilyTopic* startTopicList(const IMPacketHeader& header, KRIMProtocol& envelope,
                            FamilyTopic::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::TOPIC);
    FamilyTopic* family = envelope.mutable_family_topic();
    family->set_method_type(method);
    return family;
}

// A list of numbers in one value: cut at every ",", each piece that is not empty read as one
// item of type T and handed to `add`, so no item is made (and nothing created) for an empty
// value or one of commas only. The caller has already counted the value as read.
template <typename T, typename Add>
void readNumberList(std::string_view text, Add add) {
    // T cannot be deduced from the arguments, so the caller names it and thereby picks the number
    // type. The text "12,,7" leads to add(12) and add(7). The pieces are views into the text, but
    // add receives the converted number, so nothing has to keep the text alive afterwards.
    forEachPiece(text, ',', [&](std::string_view piece) { add(string_to_value<T>(piece)); });
}

// --- requests (header only; the body is never read) ----------------------------------------------

int xmpp2pb_topic_get_latest_topics_R(const IMPacketHeader& header, const char*, int32_t,
                                      KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::GET_LATEST_TOPICS_REQ);
    // The payload comes into being when h() is first evaluated, not on this line, because a
    // protobuf mutable call creates the submessage it returns. The lambda holds a copy of the
    // family pointer, which stays good as long as the envelope lives.
    auto h = [family] { return family->mutable_get_latest_topics_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), start_time);
    X2PB_PARAM(params, h(), end_time);
    X2PB_PARAM(params, h(), count);
    X2PB_PARAM(params, h(), uid);
    return params.finish(strict);
}

int xmpp2pb_topic_get_all_topic_ids_R(const IMPacketHeader& header, const char*, int32_t,
                                      KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::GET_ALL_TOPIC_IDS_REQ);
    // This request has no list although its answer does: the ids come back in the body of the
    // acknowledgement.
    auto h = [family] { return family->mutable_get_all_topic_ids_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), timestamp);
    X2PB_PARAM(params, h(), uid);
    return params.finish(strict);
}

int xmpp2pb_topic_batch_get_R(const IMPacketHeader& header, const char*, int32_t,
                              KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::BATCH_GET_REQ);
    auto h = [family] { return family->mutable_batch_get_req()->mutable_header(); };
    ParamReader params(header);
    // take() gives null when the parameter is missing, so the list then stays empty. The lists
    // cannot go through X2PB_PARAM like uid does, since one value has to become several entries of
    // a repeated field.
    if (const std::string* list = params.take("topic_ids")) {
        // Topic ids are read as 64-bit numbers and the timestamps below as 32-bit ones. A value of
        // "11,12" makes two add_topic_ids calls on the same header.
        readNumberList<uint64_t>(*list, [&](auto value) { h()->add_topic_ids(value); });
    }
    if (const std::string* list = params.take("timestamp")) {
        // The timestamps are split on their own, and nothing here ties them to the ids or compares
        // the two lengths. As empty pieces are skipped, an entry's position in the result can
        // differ from its position in the text.
        readNumberList<uint32_t>(*list, [&](auto value) { h()->add_timestamp(value); });
    }
    X2PB_PARAM(params, h(), uid);
    return params.finish(strict);
}

int xmpp2pb_topic_batch_get_members_R(const IMPacketHeader& header, const char*, int32_t,
                                      KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::BATCH_GET_MEMBERS_REQ);
    // Same two lists as in the batch query for topics, but written into another message type,
    // which is why the reading is repeated with this h().
    auto h = [family] { return family->mutable_batch_get_members_req()->mutable_header(); };
    ParamReader params(header);
    if (const std::string* list = params.take("topic_ids")) {
        readNumberList<uint64_t>(*list, [&](auto value) { h()->add_topic_ids(value); });
    }
    if (const std::string* list = params.take("timestamp")) {
        readNumberList<uint32_t>(*list, [&](auto value) { h()->add_timestamp(value); });
    }
    // This is a single value beside the lists: it applies to the whole request and not to one
    // topic id.
    X2PB_PARAM(params, h(), need_members);
    X2PB_PARAM(params, h(), uid);
    return params.finish(strict);
}

int xmpp2pb_topic_batch_get_msg_scheme_R(const IMPacketHeader& header, const char*, int32_t,
                                         KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::BATCH_GET_MSG_SCHEME_REQ);
    auto h = [family] { return family->mutable_batch_get_msg_scheme_req()->mutable_header(); };
    ParamReader params(header);
    // Unlike the other two batch queries, this one reads no timestamp list.
    if (const std::string* list = params.take("topic_ids")) {
        readNumberList<uint64_t>(*list, [&](auto value) { h()->add_topic_ids(value); });
    }
    X2PB_PARAM(params, h(), uid);
    return params.finish(strict);
}

// --- list acks -------------------------------------------------------------------------------

int xmpp2pb_topic_get_latest_topics_A(const IMPacketHeader& header, const char* body,
                                      int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::GET_LATEST_TOPICS_ACK);
    auto ack = [family] { return family->mutable_get_latest_topics_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);

    TiXmlDocument document;
    // The method type is already set by now and header fields may be too, so after a failed parse
    // the envelope must not be taken for a finished packet; the returned code decides.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // The first lambda supplies a new entry for a topic element, the second fills it. Since ack()
    // runs inside the first lambda, a body without topics adds no entry and does not create the
    // payload from here.
    X2PB_TRY(readRootItems(
        document, "topic_list", "topic", strict, [&] { return ack()->add_topic_list(); },
        [](ElementReader& reader, auto* topic) {
            // The lambda only names the attributes. It has no finish call of its own because
            // readRootItems supplies the reader and is given strict as well.
            X2PB_ATTR(reader, topic, topic_id);
            X2PB_ATTR(reader, topic, head);
            X2PB_ATTR(reader, topic, name);
            X2PB_ATTR(reader, topic, owner);
            X2PB_ATTR(reader, topic, last_active_time);
            X2PB_ATTR(reader, topic, is_auto_name);
            X2PB_ATTR(reader, topic, create_time);
        }));
    return params.finish(strict);
}

int xmpp2pb_topic_batch_get_A(const IMPacketHeader& header, const char* body, int32_t length,
                              KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::BATCH_GET_ACK);
    auto ack = [family] { return family->mutable_batch_get_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // The element name topic is shared by the batch answers, and only the wrapper tells them
    // apart: topic_set here, topic_members and msg_schemes in the two that follow. A wrong wrapper
    // name would match nothing and leave the list empty.
    X2PB_TRY(readRootItems(
        document, "topic_set", "topic", strict, [&] { return ack()->add_topic_set(); },
        [](ElementReader& reader, auto* topic) {
            X2PB_ATTR(reader, topic, topic_id);
            X2PB_ATTR(reader, topic, head);
            X2PB_ATTR(reader, topic, name);
            // The timestamp belongs to the single topic here; the header of this acknowledgement
            // is read for a code only.
            X2PB_ATTR(reader, topic, timestamp);
            X2PB_ATTR(reader, topic, owner);
            X2PB_ATTR(reader, topic, is_auto_name);
        }));
    return params.finish(strict);
}

int xmpp2pb_topic_batch_get_members_A(const IMPacketHeader& header, const char* body,
                                      int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::BATCH_GET_MEMBERS_ACK);
    auto ack = [family] { return family->mutable_batch_get_members_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(readRootItems(
        document, "topic_members", "topic", strict, [&] { return ack()->add_topic_members(); },
        [](ElementReader& reader, auto* topic) {
            X2PB_ATTR(reader, topic, topic_id);
            X2PB_ATTR(reader, topic, count);
            X2PB_ATTR(reader, topic, timestamp);
            // The members stand in one attribute and not in child elements. The null test has to
            // come first, because readNumberList takes a string_view, and building one from a null
            // pointer is undefined.
            if (const char* members = reader.attribute("members")) {
                // Members are read as 32-bit numbers, unlike the 64-bit topic ids. With
                // members="5,9" the topic gets two entries; count is copied from its own attribute
                // and not worked out from this list.
                readNumberList<uint32_t>(members,
                                         [topic](uint32_t value) { topic->add_members(value); });
            }
        }));
    return params.finish(strict);
}

int xmpp2pb_topic_batch_get_msg_scheme_A(const IMPacketHeader& header, const char* body,
                                         int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::BATCH_GET_MSG_SCHEME_ACK);
    auto ack = [family] { return family->mutable_batch_get_msg_scheme_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    X2PB_TRY(readRootItems(
        document, "msg_schemes", "topic", strict, [&] { return ack()->add_msg_schemes(); },
        [](ElementReader& reader, auto* topic) {
            // The topic is identified by id in this answer, while the other two batch answers use
            // topic_id.
            X2PB_ATTR(reader, topic, id);
            X2PB_ATTR(reader, topic, scheme);
        }));
    return params.finish(strict);
}

// --- single elements
// -------------------------------------------------------------------------------

int xmpp2pb_topic_get_all_topic_ids_A(const IMPacketHeader& header, const char* body,
                                      int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::GET_ALL_TOPIC_IDS_ACK);
    auto ack = [family] { return family->mutable_get_all_topic_ids_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    X2PB_PARAM(params, ack()->mutable_header(), timestamp);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // The ids arrive as one attribute of one element, so there is no loop over items. A missing
    // element is no error in itself; the acknowledgement then has its header fields alone.
    if (const TiXmlElement* root = document.FirstChildElement("get_topic_ids")) {
        auto* ids = ack()->mutable_get_topic_ids();
        ElementReader reader(*root);
        if (const char* list = reader.attribute("topic_ids")) {
            // ids points into the envelope and the list text into the parsed document. Both
            // outlive this call, and the numbers are copied out of the text while it runs.
            readNumberList<uint64_t>(list, [ids](uint64_t value) { ids->add_topic_ids(value); });
        }
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

int xmpp2pb_topic_personal_notify_N(const IMPacketHeader& header, const char* body, int32_t length,
                                    KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::PERSONAL_NOTIFY_NOTIFY);
    auto notice = [family] { return family->mutable_personal_notify_notify(); };
    ParamReader params(header);
    X2PB_PARAM(params, notice()->mutable_header(), s_basemsgid);
    // Topic and member are named in the header, and the body adds only the scheme. In the
    // server-modify notice it is the other way round: the topic_id is an attribute of the body
    // element.
    X2PB_PARAM(params, notice()->mutable_header(), topic_id);
    X2PB_PARAM(params, notice()->mutable_header(), imid);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    if (const TiXmlElement* root = document.FirstChildElement("topic")) {
        auto* topic = notice()->mutable_topic();
        ElementReader reader(*root);
        X2PB_ATTR(reader, topic, scheme);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

int xmpp2pb_topic_server_modify_info_N(const IMPacketHeader& header, const char* body,
                                       int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyTopic* family = startTopicList(header, envelope, FamilyTopic::SERVER_MODIFY_INFO_NOTIFY);
    auto notice = [family] { return family->mutable_server_modify_info_notify(); };
    ParamReader params(header);
    X2PB_PARAM(params, notice()->mutable_header(), s_basemsgid);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Only the first topic element at the top level is read, so one notice describes one topic.
    // Its message is created even when the element has no attributes.
    if (const TiXmlElement* root = document.FirstChildElement("topic")) {
        auto* topic = notice()->mutable_topic();
        ElementReader reader(*root);
        X2PB_ATTR(reader, topic, topic_id);
        X2PB_ATTR(reader, topic, head);
        X2PB_ATTR(reader, topic, name);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

}  // namespace

// Fills the caller's map with the handlers of this file, which have internal linkage and cannot be
// named elsewhere. The key has to match the packet's method text, not the function name:
// xmpp2pb_topic_server_modify_info_N, for one, is entered with an additional notify in its key. A
// handler left out here would compile but never run.
void registerTopicListOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "topic_personal_notify_n", xmpp2pb_topic_personal_notify_N);
    addOutboundHandler(map, "topic_get_latest_topics_r", xmpp2pb_topic_get_latest_topics_R);
    addOutboundHandler(map, "topic_get_latest_topics_a", xmpp2pb_topic_get_latest_topics_A);
    addOutboundHandler(map, "topic_get_all_topic_ids_r", xmpp2pb_topic_get_all_topic_ids_R);
    addOutboundHandler(map, "topic_get_all_topic_ids_a", xmpp2pb_topic_get_all_topic_ids_A);
    addOutboundHandler(map, "topic_batch_get_r", xmpp2pb_topic_batch_get_R);
    addOutboundHandler(map, "topic_batch_get_a", xmpp2pb_topic_batch_get_A);
    addOutboundHandler(map, "topic_server_modify_info_notify_n",
                       xmpp2pb_topic_server_modify_info_N);
    addOutboundHandler(map, "topic_batch_get_members_r", xmpp2pb_topic_batch_get_members_R);
    addOutboundHandler(map, "topic_batch_get_members_a", xmpp2pb_topic_batch_get_members_A);
    addOutboundHandler(map, "topic_batch_get_msg_scheme_r", xmpp2pb_topic_batch_get_msg_scheme_R);
    addOutboundHandler(map, "topic_batch_get_msg_scheme_a", xmpp2pb_topic_batch_get_msg_scheme_A);
}

}  // namespace quenda::engine
