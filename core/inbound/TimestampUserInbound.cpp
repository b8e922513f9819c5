// Timestamp and user families, inbound: the list time stamps, the profile query and update of
// an account, the per-user data items and the opaque batch packets.

#include "core/inbound/FieldTypeNames.h"
#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

using schema::FamilyTimestamp;
using schema::FamilyUser;
using schema::KRIMProtocol;

using namespace inbound_kinds;

// Converts timestamp and user messages into packets, using parameters for header fields and either
// XML or raw bytes for the payload. Two families are served, so the family name is given in each
// handler instead of in a shared constant. Profile field selectors and data item names travel as
// enum values and are translated to text through lookup maps; a value without a name makes the
// handler return kInboundUnknownFieldType instead of packet.result(). The account helpers fill in
// the long attribute lists for the profile reply and the profile update.
// registerTimestampUserHandlers makes all handlers reachable.
int pb2xmpp_timestamp_user_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                             std::string& body) {
    InboundPacket packet(envelope, "timestamp", R, "user", header, body);
    PB2X_PARAM(packet, envelope.family_timestamp().user_req().header(), uid);
    return packet.result();
}

int pb2xmpp_timestamp_user_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                             std::string& body) {
    // Here "user" is the command within the "timestamp" family. In the handlers further down the
    // same word is the family, so the two strings must not be exchanged.
    InboundPacket packet(envelope, "timestamp", A, "user", header, body);
    const auto& ack = envelope.family_timestamp().user_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // The stamps are attributes of one element, one for each kind of list or data. If the reply
    // has none, no root is created and the document goes to xmlBody empty.
    if (ack.has_timestamp()) {
        const auto& stamps = ack.timestamp();
        TiXmlElement& root = *addElement(document, "timestamp");
        PB2X_ATTR(root, stamps, user_query);
        PB2X_ATTR(root, stamps, friend_get_team);
        PB2X_ATTR(root, stamps, friend_get_block);
        PB2X_ATTR(root, stamps, friend_get_friend);
        PB2X_ATTR(root, stamps, group_get_list);
        PB2X_ATTR(root, stamps, shared_data);
        PB2X_ATTR(root, stamps, topic_get_list);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_user_query_R(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, "user", R, "query", header, body);
    const auto& req = envelope.family_user().query_req();
    PB2X_PARAM(packet, req.header(), uid);

    TiXmlDocument document;
    if (req.has_query()) {
        TiXmlElement& query = *addElement(document, "query");
        // Three cases stay distinct: no query gives no element, a query without fields gives a
        // bare "query" element, and a query with fields adds the "fields" attribute.
        if (!req.query().fields().empty()) {
            std::string names;
            // The enum values are translated to names through the profile field map and collected
            // in names. Any result other than 0 counts as failure, so whatever names holds at that
            // point is not used.
            if (joinFieldTypeNames(pb2xmpp_user_field_type_map(), req.query().fields(), names) !=
                0) {
                // Leaves before xmlBody and packet.result(). The uid has already been passed to
                // the packet by then, so a caller should go by the return code and not by what the
                // header holds.
                return kInboundUnknownFieldType;
            }
            setAttribute(query, "fields", std::string_view(names));
        }
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

// Adds the profile as returned by a query. It is separate from addChangedAccount because the two
// take different message types and their fields only partly overlap: wealth and vitality, for
// example, occur only here, while music and mobile_mode occur only in an update. A new field that
// belongs to both has to be added in both places.
void addQueriedAccount(TiXmlElement& user, const FamilyUser::QueryAck::User::Account& a) {
    TiXmlElement& account = *addElement(user, "account");
    PB2X_ATTR(account, a, korvaid);
    PB2X_ATTR(account, a, nickname);
    PB2X_ATTR(account, a, personal_comment);
    PB2X_ATTR(account, a, head);
    PB2X_ATTR(account, a, friendly_level);
    PB2X_ATTR(account, a, info_open_level);
    PB2X_ATTR(account, a, name);
    PB2X_ATTR(account, a, sex);
    PB2X_ATTR(account, a, birthday);
    PB2X_ATTR(account, a, account_type);
    PB2X_ATTR(account, a, email_fixed);
    PB2X_ATTR(account, a, email);
    PB2X_ATTR(account, a, personal_desc);
    PB2X_ATTR(account, a, frequency_sort);
    PB2X_ATTR(account, a, psp_msg_count);
    PB2X_ATTR(account, a, vitality);
    PB2X_ATTR(account, a, wealth);
    PB2X_ATTR(account, a, sns_visible);
    PB2X_ATTR(account, a, sns_visible_detail);
    PB2X_ATTR(account, a, key);
    PB2X_ATTR(account, a, phone);
    PB2X_ATTR(account, a, visible);
    PB2X_ATTR(account, a, tmsg_policy);
    PB2X_ATTR(account, a, push_quarn_answer_switch);
    PB2X_ATTR(account, a, push_quarn_question_switch);
    PB2X_ATTR(account, a, push_quarn_setbestanswer_switch);
    PB2X_ATTR(account, a, push_lexim_goodeditor_switch);
    PB2X_ATTR(account, a, push_space_addfriend_switch);
    PB2X_ATTR(account, a, push_space_leavemessage_switch);
    PB2X_ATTR(account, a, push_space_blogremark_switch);
    PB2X_ATTR(account, a, personal_comment_bind_iplazo_switch);
    PB2X_ATTR(account, a, push_quarn_class1_ask_switch);
    PB2X_ATTR(account, a, push_quarn_class2_promotion_switch);
    PB2X_ATTR(account, a, push_quarn_class3_team_switch);
    PB2X_ATTR(account, a, push_quarn_class4_personal_switch);
    PB2X_ATTR(account, a, push_app_switch);
    PB2X_ATTR(account, a, korvaer_info);
}

int pb2xmpp_user_query_A(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, "user", A, "query", header, body);
    const auto& ack = envelope.family_user().query_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // The two tests nest as the elements do. A reply without a user gives an empty document; a
    // user without an account gives a "user" element that has no "account" child.
    if (ack.has_user()) {
        const auto& user = ack.user();
        TiXmlElement& element = *addElement(document, "user");
        PB2X_ATTR(element, user, uid);
        if (user.has_account()) {
            addQueriedAccount(element, user.account());
        }
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

// Writes the profile values of an update request under "user". The attribute list follows the
// fields of SetReq::Account, which include switches that the queried account does not have, such
// as sns_levelup_visible.
void addChangedAccount(TiXmlElement& user, const FamilyUser::SetReq::Account& a) {
    TiXmlElement& account = *addElement(user, "account");
    PB2X_ATTR(account, a, status);
    PB2X_ATTR(account, a, personal_comment);
    PB2X_ATTR(account, a, music);
    PB2X_ATTR(account, a, nickname);
    PB2X_ATTR(account, a, name);
    PB2X_ATTR(account, a, personal_desc);
    PB2X_ATTR(account, a, birthday);
    PB2X_ATTR(account, a, sex);
    PB2X_ATTR(account, a, head);
    PB2X_ATTR(account, a, frequency_sort);
    PB2X_ATTR(account, a, email);
    PB2X_ATTR(account, a, friendly_level);
    PB2X_ATTR(account, a, info_open_level);
    PB2X_ATTR(account, a, has_camera);
    PB2X_ATTR(account, a, phone);
    PB2X_ATTR(account, a, visible);
    PB2X_ATTR(account, a, tmsg_policy);
    PB2X_ATTR(account, a, sns_visible);
    PB2X_ATTR(account, a, sns_modsign_visible);
    PB2X_ATTR(account, a, sns_modheadpic_visible);
    PB2X_ATTR(account, a, sns_levelup_visible);
    PB2X_ATTR(account, a, sns_postscript_visible);
    PB2X_ATTR(account, a, sns_space_visible);
    PB2X_ATTR(account, a, sns_plazo_visible);
    PB2X_ATTR(account, a, sns_quarn_visible);
    PB2X_ATTR(account, a, push_quarn_answer_switch);
    PB2X_ATTR(account, a, push_quarn_question_switch);
    PB2X_ATTR(account, a, push_quarn_setbestanswer_switch);
    PB2X_ATTR(account, a, push_quarn_class1_ask_switch);
    PB2X_ATTR(account, a, push_quarn_class2_promotion_switch);
    PB2X_ATTR(account, a, push_quarn_class3_team_switch);
    PB2X_ATTR(account, a, push_quarn_class4_personal_switch);
    PB2X_ATTR(account, a, push_app_switch);
    PB2X_ATTR(account, a, push_lexim_goodeditor_switch);
    PB2X_ATTR(account, a, push_space_addfriend_switch);
    PB2X_ATTR(account, a, push_space_leavemessage_switch);
    PB2X_ATTR(account, a, push_space_blogremark_switch);
    PB2X_ATTR(account, a, personal_comment_bind_iplazo_switch);
    PB2X_ATTR(account, a, krsid);
    PB2X_ATTR(account, a, mobile_mode);
}

int pb2xmpp_user_set_R(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, "user", R, "set", header, body);
    const auto& req = envelope.family_user().set_req();
    PB2X_PARAM(packet, req.header(), uid);

    // The "user" element is written even without an account to change.
    TiXmlDocument document;
    TiXmlElement& user = *addElement(document, "user");
    // The schema field is called user, but its type is Account, so there is no separate account to
    // test for. The extra "account" level in the XML comes from addChangedAccount.
    if (req.has_user()) {
        addChangedAccount(user, req.user());
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

// The reply reports only a code. The changed values are not repeated, so a reader that needs them
// has to keep the request or query the profile again.
int pb2xmpp_user_set_A(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, "user", A, "set", header, body);
    PB2X_PARAM(packet, envelope.family_user().set_ack().header(), code);
    return packet.result();
}

int pb2xmpp_user_get_data_R(const KRIMProtocol& envelope, IMPacketHeader& header,
                            std::string& body) {
    InboundPacket packet(envelope, "user", R, "get_data", header, body);
    const auto& req = envelope.family_user().get_data_req();
    PB2X_PARAM(packet, req.header(), uid);
    PB2X_PARAM(packet, req.header(), subid);

    TiXmlDocument document;
    if (req.has_data()) {
        TiXmlElement& data = *addElement(document, "data");
        // Works like the profile query, with two differences that matter when copying code between
        // them: the names come from the data item map, and the attribute is "field" in the
        // singular.
        if (!req.data().field().empty()) {
            std::string names;
            if (joinFieldTypeNames(pb2xmpp_user_data_field_type_map(), req.data().field(), names) !=
                0) {
                // One value that cannot be named rejects the whole request; the tree built so far
                // is dropped with the local document and no XML body is set.
                return kInboundUnknownFieldType;
            }
            setAttribute(data, "field", std::string_view(names));
        }
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

int pb2xmpp_user_get_data_A(const KRIMProtocol& envelope, IMPacketHeader& header,
                            std::string& body) {
    InboundPacket packet(envelope, "user", A, "get_data", header, body);
    const auto& ack = envelope.family_user().get_data_ack();
    PB2X_PARAM(packet, ack.header(), code);

    TiXmlDocument document;
    // Written before the loop and without a test, so a reply with no items still has an empty
    // "data" element. The request above creates its "data" element only if the message has one.
    TiXmlElement& data = *addElement(document, "data");
    const auto& names = pb2xmpp_user_data_field_type_map();
    for (const auto& entry : ack.data()) {
        TiXmlElement& field = *addElement(data, "field");
        // The name is optional. An entry without one skips the lookup and still gets its "field"
        // element with value and result, so it cannot cause the unknown field error.
        if (entry.has_name()) {
            auto it = names.find(entry.name());
            // A single unknown name fails the entire reply. With three entries of which the second
            // is unknown, the first element is discarded, the third entry is never looked at, and
            // xmlBody is not reached.
            if (it == names.end()) {
                return kInboundUnknownFieldType;
            }
            // The lookup runs from enum value to text, the same direction as in the request, and
            // through the same map, so both packets spell an item's name alike.
            setAttribute(field, "name", std::string_view(it->second));
        }
        PB2X_ATTR(field, entry, value);
        // The result is kept per item, next to its value, apart from the code parameter that
        // covers the whole reply.
        PB2X_ATTR(field, entry, result);
    }
    packet.xmlBody(document, XmlPrintMode::Indented);
    return packet.result();
}

// The payload passes through as opaque bytes; only the uid is taken from the message header. No
// lookup takes place, so this handler cannot return the unknown field error.
int pb2xmpp_user_batch_N(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    InboundPacket packet(envelope, "user", N, "batch_notify", header, body);
    const auto& notice = envelope.family_user().batch_notify();
    PB2X_PARAM(packet, notice.header(), uid);
    packet.rawBody(notice.binary_data());
    return packet.result();
}

int pb2xmpp_user_batch_R(const KRIMProtocol& envelope, IMPacketHeader& header, std::string& body) {
    // The command string is "batch_request", although the constant it is registered under ends in
    // _REQ. Other requests here use the plain command name with no such ending.
    InboundPacket packet(envelope, "user", R, "batch_request", header, body);
    const auto& req = envelope.family_user().batch_req();
    PB2X_PARAM(packet, req.header(), uid);
    packet.rawBody(req.binary_data());
    return packet.result();
}

}  // namespace

// Files the handlers under two family codes, so the right code has to go with each group: the
// command constants come from different enums, FamilyTimestamp and FamilyUser, and mean something
// only within their own family.
void registerTimestampUserHandlers(InboundHandlerMap& map) {
    constexpr uint32_t timestamp = KRIMProtocol::TIMESTAMP;
    addInboundHandler(map, timestamp, FamilyTimestamp::USER_REQ, pb2xmpp_timestamp_user_R);
    addInboundHandler(map, timestamp, FamilyTimestamp::USER_ACK, pb2xmpp_timestamp_user_A);

    constexpr uint32_t user = KRIMProtocol::USER;
    addInboundHandler(map, user, FamilyUser::QUERY_REQ, pb2xmpp_user_query_R);
    addInboundHandler(map, user, FamilyUser::QUERY_ACK, pb2xmpp_user_query_A);
    addInboundHandler(map, user, FamilyUser::SET_REQ, pb2xmpp_user_set_R);
    addInboundHandler(map, user, FamilyUser::SET_ACK, pb2xmpp_user_set_A);
    addInboundHandler(map, user, FamilyUser::GET_DATA_REQ, pb2xmpp_user_get_data_R);
    addInboundHandler(map, user, FamilyUser::GET_DATA_ACK, pb2xmpp_user_get_data_A);
    // The batch commands have no reply handler here: one is a notice and the other a request, each
    // with its own submessage.
    addInboundHandler(map, user, FamilyUser::BATCH_NOTIFY, pb2xmpp_user_batch_N);
    addInboundHandler(map, user, FamilyUser::BATCH_REQ, pb2xmpp_user_batch_R);
}

}  // namespace quenda::engine
