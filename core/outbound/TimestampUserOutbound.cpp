// Timestamp and user families, outbound: the list time stamps, the profile query and update of
// an account, the per-user data items and the opaque batch packets.

#include "core/outbound/FieldTypeValues.h"
#include "core/outbound/OutboundPacket.h"

namespace quenda::engine {
namespace {

using schema::FamilyTimestamp;
using schema::FamilyUser;
using schema::KRIMProtocol;

// Selects the TIMESTAMP type and the method, and returns the family that lives inside the
// envelope. The handler then fills the request or ack submessage that belongs to the same method
// value; nothing here checks that the two agree.
FamilyTimestamp* startTimestamp(const IMPacketHeader& header, KRIMProtocol& envelope,
                                FamilyTimestamp::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::TIMESTAMP);
    FamilyTimestamp* family = envelope.mutable_family_timestamp();
    family->set_method_type(method);
    return family;
}

// The user counterpart of startTimestamp, shared by the eight user handlers below. It creates the
// family but no request or ack inside it; those appear when a handler first calls their mutable_
// accessor.
FamilyUser* startUser(const IMPacketHeader& header, KRIMProtocol& envelope,
                      FamilyUser::MethodType method) {
    startEnvelope(header, envelope, KRIMProtocol::USER);
    FamilyUser* family = envelope.mutable_family_user();
    family->set_method_type(method);
    return family;
}

// --- timestamp ---------------------------------------------------------------------------------

int xmpp2pb_timestamp_user_R(const IMPacketHeader& header, const char*, int32_t,
                             KRIMProtocol& envelope, bool strict) {
    FamilyTimestamp* family = startTimestamp(header, envelope, FamilyTimestamp::USER_REQ);
    ParamReader params(header);
    // With a single header parameter the accessor chain is written out in place; handlers with
    // more of them use a small lambda instead.
    X2PB_PARAM(params, family->mutable_user_req()->mutable_header(), uid);
    return params.finish(strict);
}

// The result code comes from the packet header and the stamps from attributes of one body element,
// so both sources have to be read for a full ack.
int xmpp2pb_timestamp_user_A(const IMPacketHeader& header, const char* body, int32_t length,
                             KRIMProtocol& envelope, bool strict) {
    FamilyTimestamp* family = startTimestamp(header, envelope, FamilyTimestamp::USER_ACK);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_user_ack()->mutable_header(), code);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Only the first "timestamp" root is used. If there is none, the stamps stay unset and the
    // handler still ends normally through params.finish.
    if (const TiXmlElement* root = document.FirstChildElement("timestamp")) {
        // Called before any attribute is read, so an element without attributes gives a present
        // but empty timestamp message.
        auto* stamps = family->mutable_user_ack()->mutable_timestamp();
        ElementReader reader(*root);
        X2PB_ATTR(reader, stamps, user_query);
        X2PB_ATTR(reader, stamps, friend_get_team);
        X2PB_ATTR(reader, stamps, friend_get_block);
        X2PB_ATTR(reader, stamps, friend_get_friend);
        X2PB_ATTR(reader, stamps, group_get_list);
        X2PB_ATTR(reader, stamps, shared_data);
        X2PB_ATTR(reader, stamps, topic_get_list);
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

// --- user: profile query and update --------------------------------------------------------------

int xmpp2pb_user_query_R(const IMPacketHeader& header, const char* body, int32_t length,
                         KRIMProtocol& envelope, bool strict) {
    // Unlike the timestamp request, this one has a body to parse: the header says whose profile is
    // wanted and the "query" element says which fields.
    FamilyUser* family = startUser(header, envelope, FamilyUser::QUERY_REQ);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_query_req()->mutable_header(), uid);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    if (const TiXmlElement* root = document.FirstChildElement("query")) {
        auto* query = family->mutable_query_req()->mutable_query();
        ElementReader reader(*root);
        // A missing attribute is accepted and leaves the field list empty, whereas an attribute
        // that is there has to pass the name check below.
        if (const char* fields = reader.attribute("fields")) {
            // Every piece must name a field, an empty one included.
            if (!readFieldTypeNames(
                    fields, ';', xmpp2pb_user_field_type_map(), [query](int32_t value) {
                        // The map holds plain int32_t numbers, so the cast relies on its values
                        // being those of FamilyUser::FieldType. Fields are appended as they come,
                        // so a name given twice is added twice.
                        query->add_fields(static_cast<FamilyUser::FieldType>(value));
                    })) {
                // One name that is not matched fails the whole request instead of being skipped.
                // In "x;;y" the empty middle piece counts as a name to match as well.
                return kOutboundUnknownName;
            }
        }
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

// Copies the account attributes of a profile answer one by one. An attribute with no line here
// does not reach the ack, so a new profile field needs a line as well as a schema field. The list
// is close to that of readChangedAccount but not equal: korvaid, vitality and wealth, for
// instance, are found only here.
int readQueriedAccount(const TiXmlElement& element, FamilyUser::QueryAck::User::Account* a,
                       bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, a, korvaid);
    X2PB_ATTR(reader, a, nickname);
    X2PB_ATTR(reader, a, personal_comment);
    X2PB_ATTR(reader, a, head);
    X2PB_ATTR(reader, a, friendly_level);
    X2PB_ATTR(reader, a, info_open_level);
    X2PB_ATTR(reader, a, name);
    X2PB_ATTR(reader, a, sex);
    X2PB_ATTR(reader, a, birthday);
    X2PB_ATTR(reader, a, account_type);
    X2PB_ATTR(reader, a, email_fixed);
    X2PB_ATTR(reader, a, email);
    X2PB_ATTR(reader, a, personal_desc);
    X2PB_ATTR(reader, a, frequency_sort);
    X2PB_ATTR(reader, a, psp_msg_count);
    X2PB_ATTR(reader, a, vitality);
    X2PB_ATTR(reader, a, wealth);
    X2PB_ATTR(reader, a, sns_visible);
    X2PB_ATTR(reader, a, sns_visible_detail);
    X2PB_ATTR(reader, a, key);
    X2PB_ATTR(reader, a, phone);
    X2PB_ATTR(reader, a, visible);
    X2PB_ATTR(reader, a, tmsg_policy);
    X2PB_ATTR(reader, a, push_quarn_answer_switch);
    X2PB_ATTR(reader, a, push_quarn_question_switch);
    X2PB_ATTR(reader, a, push_quarn_setbestanswer_switch);
    X2PB_ATTR(reader, a, push_lexim_goodeditor_switch);
    X2PB_ATTR(reader, a, push_space_addfriend_switch);
    X2PB_ATTR(reader, a, push_space_leavemessage_switch);
    X2PB_ATTR(reader, a, push_space_blogremark_switch);
    X2PB_ATTR(reader, a, personal_comment_bind_iplazo_switch);
    X2PB_ATTR(reader, a, push_quarn_class1_ask_switch);
    X2PB_ATTR(reader, a, push_quarn_class2_promotion_switch);
    X2PB_ATTR(reader, a, push_quarn_class3_team_switch);
    X2PB_ATTR(reader, a, push_quarn_class4_personal_switch);
    X2PB_ATTR(reader, a, push_app_switch);
    X2PB_ATTR(reader, a, korvaer_info);
    return reader.finish(strict);
}

// Here the uid is an attribute of the body's "user" element, while the requests take it from the
// header. The header of this ack supplies just the code.
int xmpp2pb_user_query_A(const IMPacketHeader& header, const char* body, int32_t length,
                         KRIMProtocol& envelope, bool strict) {
    FamilyUser* family = startUser(header, envelope, FamilyUser::QUERY_ACK);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_query_ack()->mutable_header(), code);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    if (const TiXmlElement* root = document.FirstChildElement("user")) {
        // The user message is present once the root is found, even when neither uid nor account
        // follows.
        auto* user = family->mutable_query_ack()->mutable_user();
        ElementReader reader(*root);
        X2PB_ATTR(reader, user, uid);
        // The account message is created in the argument list of the next call, so it stays absent
        // when the element is absent. The first "account" child is the one converted.
        if (const TiXmlElement* account = reader.child("account")) {
            X2PB_TRY(readQueriedAccount(*account, user->mutable_account(), strict));
        }
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

// Works on the account type of the update request, which is a separate schema type from the one in
// the query ack, so the two functions cannot share their lines as they stand. status, music,
// has_camera, krsid and mobile_mode are found only here. The sns settings come as separate flags,
// where the query ack has one sns_visible_detail.
int readChangedAccount(const TiXmlElement& element, FamilyUser::SetReq::Account* a, bool strict) {
    ElementReader reader(element);
    X2PB_ATTR(reader, a, status);
    X2PB_ATTR(reader, a, personal_comment);
    X2PB_ATTR(reader, a, music);
    X2PB_ATTR(reader, a, nickname);
    X2PB_ATTR(reader, a, name);
    X2PB_ATTR(reader, a, personal_desc);
    X2PB_ATTR(reader, a, birthday);
    X2PB_ATTR(reader, a, sex);
    X2PB_ATTR(reader, a, head);
    X2PB_ATTR(reader, a, frequency_sort);
    X2PB_ATTR(reader, a, email);
    X2PB_ATTR(reader, a, friendly_level);
    X2PB_ATTR(reader, a, info_open_level);
    X2PB_ATTR(reader, a, has_camera);
    X2PB_ATTR(reader, a, phone);
    X2PB_ATTR(reader, a, visible);
    X2PB_ATTR(reader, a, tmsg_policy);
    X2PB_ATTR(reader, a, sns_visible);
    X2PB_ATTR(reader, a, sns_modsign_visible);
    X2PB_ATTR(reader, a, sns_modheadpic_visible);
    X2PB_ATTR(reader, a, sns_levelup_visible);
    X2PB_ATTR(reader, a, sns_postscript_visible);
    X2PB_ATTR(reader, a, sns_space_visible);
    X2PB_ATTR(reader, a, sns_plazo_visible);
    X2PB_ATTR(reader, a, sns_quarn_visible);
    X2PB_ATTR(reader, a, push_quarn_answer_switch);
    X2PB_ATTR(reader, a, push_quarn_question_switch);
    X2PB_ATTR(reader, a, push_quarn_setbestanswer_switch);
    X2PB_ATTR(reader, a, push_quarn_class1_ask_switch);
    X2PB_ATTR(reader, a, push_quarn_class2_promotion_switch);
    X2PB_ATTR(reader, a, push_quarn_class3_team_switch);
    X2PB_ATTR(reader, a, push_quarn_class4_personal_switch);
    X2PB_ATTR(reader, a, push_app_switch);
    X2PB_ATTR(reader, a, push_lexim_goodeditor_switch);
    X2PB_ATTR(reader, a, push_space_addfriend_switch);
    X2PB_ATTR(reader, a, push_space_leavemessage_switch);
    X2PB_ATTR(reader, a, push_space_blogremark_switch);
    X2PB_ATTR(reader, a, personal_comment_bind_iplazo_switch);
    X2PB_ATTR(reader, a, krsid);
    X2PB_ATTR(reader, a, mobile_mode);
    return reader.finish(strict);
}

// Takes the account to change from the header uid and the new values from the body. A body with no
// "user" root is not an error in itself: the request then carries no changes.
int xmpp2pb_user_set_R(const IMPacketHeader& header, const char* body, int32_t length,
                       KRIMProtocol& envelope, bool strict) {
    FamilyUser* family = startUser(header, envelope, FamilyUser::SET_REQ);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_set_req()->mutable_header(), uid);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // "user" only holds the account; without "account" nothing of the body is converted.
    if (const TiXmlElement* root = document.FirstChildElement("user")) {
        ElementReader reader(*root);
        if (const TiXmlElement* account = reader.child("account")) {
            // The XML nests "account" inside "user", but the request has one level less: the
            // account's attributes go straight into the user field of set_req. The query ack keeps
            // both levels, so code cannot be copied between the two without care.
            X2PB_TRY(
                readChangedAccount(*account, family->mutable_set_req()->mutable_user(), strict));
        }
        // Runs with or without an account, so the "user" element itself is judged in both cases.
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

// The answer to an update is a code in the header; the body and its length are left unnamed
// because they are not used.
int xmpp2pb_user_set_A(const IMPacketHeader& header, const char*, int32_t, KRIMProtocol& envelope,
                       bool strict) {
    FamilyUser* family = startUser(header, envelope, FamilyUser::SET_ACK);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_set_ack()->mutable_header(), code);
    return params.finish(strict);
}

// --- user: data items ----------------------------------------------------------------------------

int xmpp2pb_user_get_data_R(const IMPacketHeader& header, const char* body, int32_t length,
                            KRIMProtocol& envelope, bool strict) {
    FamilyUser* family = startUser(header, envelope, FamilyUser::GET_DATA_REQ);
    // Two header parameters share this lambda. Calling it creates the request and its header on
    // first use and returns the same header afterwards.
    auto h = [family] { return family->mutable_get_data_req()->mutable_header(); };
    ParamReader params(header);
    X2PB_PARAM(params, h(), uid);
    X2PB_PARAM(params, h(), subid);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    if (const TiXmlElement* root = document.FirstChildElement("data")) {
        // Present as soon as the "data" root exists, so a request with no field names still
        // differs from one with no body element.
        auto* data = family->mutable_get_data_req()->mutable_data();
        ElementReader reader(*root);
        // The attribute is "field" in the singular, though it holds a list, while the profile
        // query reads "fields". The two names are not interchangeable.
        if (const char* fields = reader.attribute("field")) {
            // Uses the map of data fields, not that of profile fields: the two name sets belong to
            // different enums, and the wrong map would put numbers of one enum into the other.
            if (!readFieldTypeNames(
                    fields, ';', xmpp2pb_user_data_field_type_map(), [data](int32_t value) {
                        data->add_field(static_cast<FamilyUser::DataFieldType>(value));
                    })) {
                // Returns at once, so neither reader.finish nor params.finish is reached after an
                // unknown name.
                return kOutboundUnknownName;
            }
        }
        X2PB_TRY(reader.finish(strict));
    }
    return params.finish(strict);
}

// Turns every "field" child of every "data" root into one entry of a single list, so two roots
// with 1 and 2 fields give 3 entries. Each entry can carry a name, a value and a result.
int xmpp2pb_user_get_data_A(const IMPacketHeader& header, const char* body, int32_t length,
                            KRIMProtocol& envelope, bool strict) {
    FamilyUser* family = startUser(header, envelope, FamilyUser::GET_DATA_ACK);
    ParamReader params(header);
    X2PB_PARAM(params, family->mutable_get_data_ack()->mutable_header(), code);

    TiXmlDocument document;
    if (int code = parseXmlBody(body, length, document); code != kXmlParsed) {
        return code;
    }
    // Fetched once before the loops; the callbacks capture it by reference.
    const auto& names = xmpp2pb_user_data_field_type_map();
    X2PB_TRY(forEachRoot(document, "data", [&](const TiXmlElement& root) {
        ElementReader data(root);
        X2PB_TRY(forEachChild(data, "field", [&](const TiXmlElement& element) {
            // The entry is there also when the element carries no attribute.
            auto* entry = family->mutable_get_data_ack()->add_data();
            // A fresh reader for each element, so what was read from one field has no part in the
            // finish of the next.
            ElementReader reader(element);
            // A missing name is accepted and leaves the name of the entry unset, but a name that
            // is present has to be in the map.
            if (const char* name = reader.attribute("name")) {
                auto it = names.find(std::string_view(name));
                if (it == names.end()) {
                    // Leaves only the inner callback; the code then travels up through the two
                    // loops. The entry was added before this check, so it is still in the envelope
                    // when the conversion fails.
                    return kOutboundUnknownName;
                }
                // Names become enum numbers here, while value and result below are taken over from
                // their attributes under their own names.
                entry->set_name(static_cast<FamilyUser::DataFieldType>(it->second));
            }
            X2PB_ATTR(reader, entry, value);
            X2PB_ATTR(reader, entry, result);
            return reader.finish(strict);
        }));
        // The "data" element gets its own finish after its fields are done, apart from the finish
        // each field had.
        return data.finish(strict);
    }));
    return params.finish(strict);
}

// --- user: batches -------------------------------------------------------------------------------

// The body is carried byte for byte; the payload and its bytes are always there.
template <typename Payload>
int carryBatch(const IMPacketHeader& header, const char* body, int32_t length, Payload* payload,
               bool strict) {
    // The header is read the usual way, but no XML is parsed, so the body may hold anything. A
    // template because the notify and request payloads are different types with the same
    // accessors.
    ParamReader params(header);
    X2PB_PARAM(params, payload->mutable_header(), uid);
    // Has to come before the cast below: as a 64-bit size_t, a length of -1 would become
    // 18446744073709551615. On this return the payload exists but has no binary data.
    if (length < 0) {
        return kOutboundNegativeLength;
    }
    // The length is passed explicitly, so zero bytes inside the body do not end it: three bytes
    // with a zero in the middle stay three bytes.
    payload->set_binary_data(body != nullptr ? body : "", static_cast<size_t>(length));
    return params.finish(strict);
}

int xmpp2pb_user_batch_N(const IMPacketHeader& header, const char* body, int32_t length,
                         KRIMProtocol& envelope, bool strict) {
    FamilyUser* family = startUser(header, envelope, FamilyUser::BATCH_NOTIFY);
    // mutable_batch_notify runs before carryBatch is entered, which is why the payload is present
    // whatever the parameters hold.
    return carryBatch(header, body, length, family->mutable_batch_notify(), strict);
}

int xmpp2pb_user_batch_R(const IMPacketHeader& header, const char* body, int32_t length,
                         KRIMProtocol& envelope, bool strict) {
    FamilyUser* family = startUser(header, envelope, FamilyUser::BATCH_REQ);
    // Differs from the notification only in the method value and the payload; the two have to be
    // changed together, since BATCH_REQ with the notify payload would still compile.
    return carryBatch(header, body, length, family->mutable_batch_req(), strict);
}

}  // namespace

// Adds both families of this source file to the shared map. As the handlers are local to the file,
// one without a line here cannot be found by its packet name.
void registerTimestampUserOutbound(OutboundHandlerMap& map) {
    addOutboundHandler(map, "timestamp_user_r", xmpp2pb_timestamp_user_R);
    addOutboundHandler(map, "timestamp_user_a", xmpp2pb_timestamp_user_A);
    addOutboundHandler(map, "user_query_r", xmpp2pb_user_query_R);
    addOutboundHandler(map, "user_query_a", xmpp2pb_user_query_A);
    addOutboundHandler(map, "user_set_r", xmpp2pb_user_set_R);
    addOutboundHandler(map, "user_set_a", xmpp2pb_user_set_A);
    addOutboundHandler(map, "user_get_data_r", xmpp2pb_user_get_data_R);
    addOutboundHandler(map, "user_get_data_a", xmpp2pb_user_get_data_A);
    // The batch keys say more than the function names do: "user_batch_notify_n" leads to the
    // handler ending in _N, and "user_batch_request_r" to the one ending in _R. Searching for a
    // key by its handler name misses these two.
    addOutboundHandler(map, "user_batch_notify_n", xmpp2pb_user_batch_N);
    addOutboundHandler(map, "user_batch_request_r", xmpp2pb_user_batch_R);
}

}  // namespace quenda::engine
