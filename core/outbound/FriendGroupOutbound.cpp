// Friend and group families, outbound: the two paged friend lists and the friend type of
// another user; the group list, the information of one group and its message scheme.

#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyFriend;
using schema::FamilyGroup;
using schema::KRIMProtocol;

// Opens the friend converters: the envelope is started for the FRIEND family, then its friend
// message is created and tagged with the method. The pointer stays owned by the envelope, so
// callers fill it in place and never free it.
FamilyFriend* startFriend(const IMPacketHeader& header, KRIMProtocol& envelope,
                          FamilyFriend::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::FRIEND);
    FamilyFriend* family = envelope.mutable_family_friend();
    family->set_method_type(method);
    return family;
}

// The same opening for the group converters. It is kept apart from startFriend because the family
// message and its MethodType enumeration are different types, so a friend method cannot be passed
// here by mistake.
FamilyGroup* startGroup(const IMPacketHeader& header, KRIMProtocol& envelope,
                        FamilyGroup::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::GROUP);
    FamilyGroup* family = envelope.mutable_family_group();
    family->set_method_type(method);
    return family;
}

// --- friend: requests and the type ack (header only; the body is never read) ---------------------

int xmpp2pb_friend_get_multi_friend_R(const IMPacketHeader& header, const char*, int32_t,
                                      KRIMProtocol& envelope, bool strict) {
    FamilyFriend* family = startFriend(header, envelope, FamilyFriend::GET_MULTI_FRIEND_REQ);
    // The first call creates the request and its header, and later calls return the same header,
    // so all parameters below end up in one message.
    auto h = [family] { return family->mutable_get_multi_friend_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), page);
    X2PB_PARAM(params, h(), pagesize);
    X2PB_PARAM(params, h(), tid);
    // Closes the parameter reading: with strict on, a parameter that was not asked for above makes
    // the converter fail. A new header field therefore needs its X2PB_PARAM line before this one.
    return params.finish(strict);
}

// The single-list request reads the same four paging and identity parameters as the multi-list
// one, plus timestamp. Its header is a message type of its own, so each converter has its own list
// of reads.
int xmpp2pb_friend_get_friend_R(const IMPacketHeader& header, const char*, int32_t,
                                KRIMProtocol& envelope, bool strict) {
    FamilyFriend* family = startFriend(header, envelope, FamilyFriend::GET_FRIEND_REQ);
    auto h = [family] { return family->mutable_get_friend_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), tid);
    X2PB_PARAM(params, h(), pagesize);
    X2PB_PARAM(params, h(), page);
    X2PB_PARAM(params, h(), timestamp);
    return params.finish(strict);
}

int xmpp2pb_friend_q_type_R(const IMPacketHeader& header, const char*, int32_t,
                            KRIMProtocol& envelope, bool strict) {
    FamilyFriend* family = startFriend(header, envelope, FamilyFriend::Q_TYPE_REQ);
    auto h = [family] { return family->mutable_q_type_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), q);
    return params.finish(strict);
}

// An answer without a body: the whole result travels in header parameters, so the converter has
// the shape of a request and cannot fail on XML.
int xmpp2pb_friend_q_type_A(const IMPacketHeader& header, const char*, int32_t,
                            KRIMProtocol& envelope, bool strict) {
    FamilyFriend* family = startFriend(header, envelope, FamilyFriend::Q_TYPE_ACK);
    auto h = [family] { return family->mutable_q_type_ack()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), code);
    X2PB_PARAM(params, h(), q);
    X2PB_PARAM(params, h(), t);
    return params.finish(strict);
}

// --- friend: the two lists ---------------------------------------------------------------------

// Every "friend_set" root, every "friend" in it one item of the ack the callable gives.
template <typename Ack>
int readFriendSets(const ParamReader& params, const char* body, int32_t length, bool strict,
                   Ack ack) {
    // The steps both list answers share. The caller has already read its own header parameters
    // through `params`, and this function only adds the check at the end. The ack comes in as a
    // callable of template type because the two answers are different messages that both have a
    // friend_set list.
    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // The first callable makes a new item for each "friend", the second fills it from that
    // element's attributes. Items from all roots follow one another in one list: two "friend_set"
    // roots with two friends and one friend give three items, with no trace of which set they came
    // from.
    X2PB_TRY(readRootItems(
        document, "friend_set", "friend", strict, [&] { return ack()->add_friend_set(); },
        [](ElementReader& reader, auto* item) {
            X2PB_ATTR(reader, item, imid);
            X2PB_ATTR(reader, item, team);
            X2PB_ATTR(reader, item, validated);
            X2PB_ATTR(reader, item, monicker);
        }));
    // The parameter check is done here for both callers, so neither calls finish itself.
    return params.finish(strict);
}

int xmpp2pb_friend_get_multi_friend_A(const IMPacketHeader& header, const char* body,
                                      int32_t length, KRIMProtocol& envelope, bool strict) {
    FamilyFriend* family = startFriend(header, envelope, FamilyFriend::GET_MULTI_FRIEND_ACK);
    auto ack = [family] { return family->mutable_get_multi_friend_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    // Has to be read before readFriendSets is called, since that function ends by checking which
    // parameters were used.
    X2PB_PARAM(params, ack()->mutable_header(), tid);
    return readFriendSets(params, body, length, strict, ack);
}

int xmpp2pb_friend_get_friend_A(const IMPacketHeader& header, const char* body, int32_t length,
                                KRIMProtocol& envelope, bool strict) {
    FamilyFriend* family = startFriend(header, envelope, FamilyFriend::GET_FRIEND_ACK);
    auto ack = [family] { return family->mutable_get_friend_ack(); };
    ParamReader params(header);
    // Only the code is read for this answer. A tid parameter, which the multi-list answer accepts,
    // is left unread here and so counts against the packet in strict mode.
    X2PB_PARAM(params, ack()->mutable_header(), code);
    return readFriendSets(params, body, length, strict, ack);
}

// --- group: requests (header only; the body is never read) ---------------------------------------

int xmpp2pb_group_get_list_R(const IMPacketHeader& header, const char*, int32_t,
                             KRIMProtocol& envelope, bool strict) {
    FamilyGroup* family = startGroup(header, envelope, FamilyGroup::GET_LIST_REQ);
    ParamReader params(header);
    // With a single parameter to read, the header is reached directly, without the helper lambda
    // the longer requests use.
    X2PB_PARAM(params, family->mutable_get_list_req()->mutable_header(), uid);
    return params.finish(strict);
}

int xmpp2pb_group_get_R(const IMPacketHeader& header, const char*, int32_t, KRIMProtocol& envelope,
                        bool strict) {
    FamilyGroup* family = startGroup(header, envelope, FamilyGroup::GET_REQ);
    // Creates the header on the first call and returns it again for each further parameter.
    auto h = [family] { return family->mutable_get_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), gid);
    X2PB_PARAM(params, h(), timestamp);
    return params.finish(strict);
}

int xmpp2pb_group_get_msg_scheme_R(const IMPacketHeader& header, const char*, int32_t,
                                   KRIMProtocol& envelope, bool strict) {
    // The same header parameters as the plain group request but without timestamp, so a timestamp
    // sent with this request fails strict mode.
    FamilyGroup* family = startGroup(header, envelope, FamilyGroup::GET_MSG_SCHEME_REQ);
    auto h = [family] { return family->mutable_get_msg_scheme_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), gid);
    return params.finish(strict);
}

// --- group: acks -------------------------------------------------------------------------------

int xmpp2pb_group_get_list_A(const IMPacketHeader& header, const char* body, int32_t length,
                             KRIMProtocol& envelope, bool strict) {
    FamilyGroup* family = startGroup(header, envelope, FamilyGroup::GET_LIST_ACK);
    auto ack = [family] { return family->mutable_get_list_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);

    TiXmlDocument document;
    // Ends the converter with the parser's code for any outcome but kXmlParsed; the list and the
    // parameter check are then skipped.
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Each "group" in each "group_set" root becomes one item of a single list. The elements carry
    // just these five attributes; the fuller record of one group is read by xmpp2pb_group_get_A.
    X2PB_TRY(readRootItems(
        document, "group_set", "group", strict, [&] { return ack()->add_group_set(); },
        [](ElementReader& reader, auto* group) {
            X2PB_ATTR(reader, group, gid);
            X2PB_ATTR(reader, group, inner_group);
            X2PB_ATTR(reader, group, name);
            X2PB_ATTR(reader, group, owner);
            X2PB_ATTR(reader, group, remark);
        }));
    return params.finish(strict);
}

int xmpp2pb_group_get_A(const IMPacketHeader& header, const char* body, int32_t length,
                        KRIMProtocol& envelope, bool strict) {
    FamilyGroup* family = startGroup(header, envelope, FamilyGroup::GET_ACK);
    auto ack = [family] { return family->mutable_get_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);
    // This answer has a timestamp next to the code, matching the one its request can carry.
    X2PB_PARAM(params, ack()->mutable_header(), timestamp);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Only the first "group" root is read. If there is none the converter still succeeds, and the
    // ack goes out without a group.
    if (const TiXmlElement* root = document.FirstChildElement("group")) {
        auto* group = ack()->mutable_group();
        ElementReader reader(*root);
        X2PB_ATTR(reader, group, gid);
        X2PB_ATTR(reader, group, name);
        X2PB_ATTR(reader, group, owner);
        X2PB_ATTR(reader, group, head);
        X2PB_ATTR(reader, group, bulletin);
        X2PB_ATTR(reader, group, desc);
        X2PB_ATTR(reader, group, friendly_level);
        X2PB_ATTR(reader, group, tag);
        X2PB_ATTR(reader, group, class1);
        X2PB_ATTR(reader, group, class2);
        X2PB_ATTR(reader, group, web_visible);
        // The managers of every "manager_set" make one list.
        X2PB_TRY(forEachChild(reader, "manager_set", [&](const TiXmlElement& setElement) {
            ElementReader managers(setElement);
            X2PB_TRY(forEachChild(managers, "manager", [&](const TiXmlElement& element) {
                // Added to the group before the attribute is read, so a "manager" without an imid
                // still produces an item.
                auto* manager = group->add_manager_set();
                ElementReader managerReader(element);
                X2PB_ATTR(managerReader, manager, imid);
                return managerReader.finish(strict);
            }));
            // Checks the set element itself, once its managers have been read through the same
            // reader.
            return managers.finish(strict);
        }));
        // These two attributes belong to the group, not to the managers. They may be read after
        // the children, but not after the finish below.
        X2PB_ATTR(reader, group, ban);
        X2PB_ATTR(reader, group, inner_group);
        // The group element is checked before the parameters, so its error is the one returned
        // when both are wrong.
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

int xmpp2pb_group_get_msg_scheme_A(const IMPacketHeader& header, const char* body, int32_t length,
                                   KRIMProtocol& envelope, bool strict) {
    FamilyGroup* family = startGroup(header, envelope, FamilyGroup::GET_MSG_SCHEME_ACK);
    auto ack = [family] { return family->mutable_get_msg_scheme_ack(); };
    ParamReader params(header);
    X2PB_PARAM(params, ack()->mutable_header(), code);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    if (const TiXmlElement* root = document.FirstChildElement("msg_scheme")) {
        auto* scheme = ack()->mutable_msg_scheme();
        ElementReader reader(*root);
        X2PB_ATTR(reader, scheme, gid);
        // The first `scheme` is the local message pointer, the second names both the field in it
        // and the attribute in the text.
        X2PB_ATTR(reader, scheme, scheme);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

}  // namespace

// Each converter is entered under family, method and kind letter, r for a request and a for an
// answer. The method part must match the packet's "method" parameter: "group_get_list_r" belongs
// to method "get_list" and "group_get_r" to method "get". A converter left out of this list is not
// found, and its packets are sent as text.
void registerFriendGroupOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "friend_get_multi_friend_r", xmpp2pb_friend_get_multi_friend_R);
    addOutboundHandler(map, "friend_get_multi_friend_a", xmpp2pb_friend_get_multi_friend_A);
    addOutboundHandler(map, "friend_get_friend_r", xmpp2pb_friend_get_friend_R);
    addOutboundHandler(map, "friend_get_friend_a", xmpp2pb_friend_get_friend_A);
    addOutboundHandler(map, "friend_q_type_r", xmpp2pb_friend_q_type_R);
    addOutboundHandler(map, "friend_q_type_a", xmpp2pb_friend_q_type_A);
    addOutboundHandler(map, "group_get_list_r", xmpp2pb_group_get_list_R);
    addOutboundHandler(map, "group_get_list_a", xmpp2pb_group_get_list_A);
    addOutboundHandler(map, "group_get_r", xmpp2pb_group_get_R);
    addOutboundHandler(map, "group_get_a", xmpp2pb_group_get_A);
    addOutboundHandler(map, "group_get_msg_scheme_r", xmpp2pb_group_get_msg_scheme_R);
    addOutboundHandler(map, "group_get_msg_scheme_a", xmpp2pb_group_get_msg_scheme_A);
}

}  // namespace quenda::engine
