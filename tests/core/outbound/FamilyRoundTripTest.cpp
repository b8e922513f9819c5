// Every converter pair of the timestamp, user, friend, group, contact, topic and config
// families: an envelope converted to its text packet by the inbound converter and back by the
// outbound one (with every strict check on) comes back field for field, presence included, and
// the text it gives is the text it came from.

#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <iterator>
#include <map>
#include <set>
#include <string>

#include "core/engine/MemoryRecorder.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

// Runs a table of hand-written envelopes through the converters in both directions and checks that
// nothing is lost or changed. A case gives the registry key, the envelope field and the message as
// protobuf text; envelopeOf turns it into a full envelope. The first test converts that to a
// packet, parses it back and compares, then goes through the second pair of entries, and finally
// checks the table against the registry so that no converter of these families goes untested. The
// second test looks only at the registry: the expected keys exist, no two share a handler, and the
// total is right.
struct Case {
    const char* key;  // the outbound converter the text packet goes to
    // Used twice by envelopeOf, as the name of the envelope field and as the lookup key for the
    // family type, so it must be spelled exactly as in kFamilyTypes.
    const char* family;
    const char* payload;  // the family message in protobuf text form
};

// The big records, every field set.
#define USER_QUERIED_ACCOUNT                                                                   \
    "korvaid: \"korvaid 1\" nickname: \"nick & <name>\" personal_comment: \"a\\nb\" head: "    \
    "\"head 4\" friendly_level: 1005 info_open_level: 1006 name: \"名字\" sex: 0 birthday: " \
    "\"birthday 9\" account_type: \"account_type 10\" email_fixed: 1011 email: \"email 12\" "  \
    "personal_desc: \"personal_desc 13\" frequency_sort: 1014 psp_msg_count: 1015 vitality: "  \
    "\"vitality 16\" wealth: 1017 sns_visible: 1018 sns_visible_detail: \"sns_visible_detail " \
    "19\" key: \"key 20\" phone: \"phone 21\" visible: 1022 tmsg_policy: 1023 "                \
    "push_quarn_answer_switch: 1024 push_quarn_question_switch: 1025 "                         \
    "push_quarn_setbestanswer_switch: 1026 push_lexim_goodeditor_switch: 1027 "                \
    "push_space_addfriend_switch: 1028 push_space_leavemessage_switch: 1029 "                  \
    "push_space_blogremark_switch: 1030 personal_comment_bind_iplazo_switch: 1031 "            \
    "push_quarn_class1_ask_switch: 1032 push_quarn_class2_promotion_switch: 1033 "             \
    "push_quarn_class3_team_switch: 1034 push_quarn_class4_personal_switch: 1035 "             \
    "push_app_switch: 1036 korvaer_info: 4294967295"

// Values carry the position of their field: strings end in it and numbers are 1000 plus it, so the
// eighth field is sex: 1008 and the last is mobile_mode: 1040. No two fields share a value, so a
// converter that swaps two of them fails the comparison. The macro holds only the fields, and the
// braces come from the row that uses it. Keep the numbering unique when you add a field.
#define USER_CHANGED_ACCOUNT                                                                       \
    "status: \"status 1\" personal_comment: \"personal_comment 2\" music: \"music 3\" nickname: "  \
    "\"nickname 4\" name: \"name 5\" personal_desc: \"personal_desc 6\" birthday: \"birthday 7\" " \
    "sex: 1008 head: \"head 9\" frequency_sort: 1010 email: \"email 11\" friendly_level: 1012 "    \
    "info_open_level: 1013 has_camera: 1014 phone: \"phone 15\" visible: 1016 tmsg_policy: 1017 "  \
    "sns_visible: 1018 sns_modsign_visible: 1019 sns_modheadpic_visible: 1020 "                    \
    "sns_levelup_visible: 1021 sns_postscript_visible: 1022 sns_space_visible: 1023 "              \
    "sns_plazo_visible: 1024 sns_quarn_visible: 1025 push_quarn_answer_switch: 1026 "              \
    "push_quarn_question_switch: 1027 push_quarn_setbestanswer_switch: 1028 "                      \
    "push_quarn_class1_ask_switch: 1029 push_quarn_class2_promotion_switch: 1030 "                 \
    "push_quarn_class3_team_switch: 1031 push_quarn_class4_personal_switch: 1032 "                 \
    "push_app_switch: 1033 push_lexim_goodeditor_switch: 1034 push_space_addfriend_switch: 1035 "  \
    "push_space_leavemessage_switch: 1036 push_space_blogremark_switch: 1037 "                     \
    "personal_comment_bind_iplazo_switch: 1038 krsid: \"krsid 39\" mobile_mode: 1040"

// Numbered like the account records, with a few deliberate exceptions. The code is -1 to test a
// signed value, and the resource time is the largest 64-bit unsigned number. Positions 12 and 33
// belong to nested messages, staff_detail and the repeated resource, which is why staff_timestamp
// is 1013 and friendee_relation is 1034. The second resource sets only its platform, so its
// missing fields must stay missing after the round trip.
#define CONTACT_RECORD                                                                            \
    "imid: 4294967295 req_phone: \"req_phone 2\" code: -1 korvaid: \"korvaid 4\" nickname: "      \
    "\"nickname 5\" name: \"name 6\" personal_comment: \"personal_comment 7\" sex: 1008 "         \
    "personal_desc: \"personal_desc 9\" birthday: \"birthday 10\" korvaer_info: 1011 "            \
    "staff_detail { email: \"e\" name: \"n\" dept: \"d\" mobile: \"m\" seat: \"s\" tel: \"t\" "   \
    "type: 7 } staff_timestamp: 1013 head: \"head 14\" email_fixed: 1015 email: \"email 16\" "    \
    "friendly_level: 1017 info_open_level: 1018 camera: 1019 phone: \"phone 20\" vitality: "      \
    "\"vitality 21\" music: \"music 22\" cli_type: 1023 platform: 1024 cli_version: "             \
    "\"cli_version 25\" status: \"status 26\" psp_status: 1027 friend_relation: 1028 "            \
    "show_name_type: 1029 show_name: \"show_name 30\" account_type: \"account_type 31\" "         \
    "timestamp: 1032 resource { platform: 1 time: 18446744073709551615 device: \"pc\" location: " \
    "\"here\" status: 2 } resource { platform: 3 } friendee_relation: 1034"

// The numbering starts again here and the order differs from CONTACT_RECORD: nickname is 10 in
// this record and 5 in that one. The two records also differ in their fields, such as has_camera
// here against camera there, so one cannot replace the other. Position 26 is the resource, which
// holds nothing but a time.
#define CONTACT_NOTICE_RECORD                                                                      \
    "imid: 4294967295 status: \"status 2\" platform: 1003 has_camera: 1004 music: \"music 5\" "    \
    "psp_status: 1006 cli_type: 1007 korvaer_info: 1008 personal_comment: \"personal_comment "     \
    "9\" nickname: \"nickname 10\" head: \"head 11\" info_open_level: 1012 korvaid: \"korvaid "    \
    "13\" name: \"name 14\" email: \"email 15\" friendly_level: 1016 vitality: \"vitality 17\" "   \
    "psp_msg_count: 1018 personal_desc: \"personal_desc 19\" birthday: \"birthday 20\" sex: 1021 " \
    "phone: \"phone 22\" visible: 1023 tmsg_policy: 1024 wealth: 1025 resource { time: 5 } "       \
    "frequency_sort: 1027 custom_status: \"custom_status 28\" push_app_switch: 1029"

// Each payload starts with a method_type that must agree with the sub-message after it. Several
// keys have a second row for content that is present but empty, such as timestamp { }, because
// presence has to survive as well. Values like 4294967296 and 18446744073709551615 check that
// 64-bit fields are not cut to 32 bits. Escapes are read twice: \\005 in the source is \005 for
// the protobuf text parser, which makes it one byte. A new converter in these families needs a row
// here, or the check at the end of the first test fails.
const Case kCases[] = {
    // timestamp and user
    {"timestamp_user_r", "family_timestamp",
     "method_type: USER_REQ user_req { header { uid: 4294967295 } }"},
    {"timestamp_user_a", "family_timestamp",
     "method_type: USER_ACK user_ack { header { code: 0 } timestamp { user_query: 1 "
     "friend_get_team: 2 friend_get_block: 3 friend_get_friend: 4 group_get_list: 5 shared_data: "
     "6 topic_get_list: 4294967295 } }"},
    {"timestamp_user_a", "family_timestamp",
     "method_type: USER_ACK user_ack { header { code: 7 } timestamp { } }"},
    {"user_query_r", "family_user",
     "method_type: QUERY_REQ query_req { header { uid: 5 } query { fields: 1 fields: 36 fields: 2 "
     "fields: 1 } }"},
    {"user_query_r", "family_user", "method_type: QUERY_REQ query_req { query { } }"},
    {"user_query_a", "family_user",
     "method_type: QUERY_ACK query_ack { header { code: 200 } user { uid: 4294967295 account "
     "{ " USER_QUERIED_ACCOUNT " } } }"},
    {"user_set_r", "family_user",
     "method_type: SET_REQ set_req { header { uid: 9 } user { " USER_CHANGED_ACCOUNT " } }"},
    {"user_set_a", "family_user", "method_type: SET_ACK set_ack { header { code: 0 } }"},
    {"user_get_data_r", "family_user",
     "method_type: GET_DATA_REQ get_data_req { header { uid: 1 subid: 2 } data { field: 1 field: "
     "6 field: 3 } }"},
    {"user_get_data_a", "family_user",
     "method_type: GET_DATA_ACK get_data_ack { header { code: 0 } data { name: 1 value: \"on\" "
     "result: \"ok\" } data { } data { name: 6 value: \"\" } }"},
    {"user_batch_notify_n", "family_user",
     "method_type: BATCH_NOTIFY batch_notify { header { uid: 3 } binary_data: "
     "\"\\005\\000\\000\\000\\r\\n\\000\\377x\" }"},
    {"user_batch_request_r", "family_user",
     "method_type: BATCH_REQ batch_req { header { uid: 3 } binary_data: \"abc\" }"},
    // friend
    {"friend_get_multi_friend_r", "family_friend",
     "method_type: GET_MULTI_FRIEND_REQ get_multi_friend_req { header { uid: 1 page: 2 pagesize: "
     "3 tid: 4294967295 } }"},
    {"friend_get_multi_friend_a", "family_friend",
     "method_type: GET_MULTI_FRIEND_ACK get_multi_friend_ack { header { code: 0 tid: 4 } "
     "friend_set { imid: 1 team: 2 validated: 3 monicker: \"m & n\" } friend_set { } }"},
    {"friend_get_friend_r", "family_friend",
     "method_type: GET_FRIEND_REQ get_friend_req { header { uid: 1 tid: 18446744073709551615 "
     "pagesize: 3 page: 4 timestamp: 4294967296 } }"},
    {"friend_get_friend_a", "family_friend",
     "method_type: GET_FRIEND_ACK get_friend_ack { header { code: 0 } friend_set { imid: 1 "
     "validated: 2 monicker: \"好友\" team: 3 } friend_set { imid: 5 } }"},
    {"friend_q_type_r", "family_friend",
     "method_type: Q_TYPE_REQ q_type_req { header { uid: 1 q: 4294967295 } }"},
    {"friend_q_type_a", "family_friend",
     "method_type: Q_TYPE_ACK q_type_ack { header { code: 0 q: 2 t: 3 } }"},
    // group
    {"group_get_list_r", "family_group",
     "method_type: GET_LIST_REQ get_list_req { header { uid: 1 } }"},
    {"group_get_list_a", "family_group",
     "method_type: GET_LIST_ACK get_list_ack { header { code: 0 } group_set { gid: "
     "18446744073709551615 inner_group: 1 name: \"g\" owner: 2 remark: \"r\" } group_set { } }"},
    {"group_get_r", "family_group",
     "method_type: GET_REQ get_req { header { uid: 1 gid: 2 timestamp: 3 } }"},
    {"group_get_a", "family_group",
     "method_type: GET_ACK get_ack { header { code: 0 timestamp: 9 } group { gid: 4294967296 "
     "name: \"n\" owner: 1 head: \"h\" bulletin: \"b\\nc\" desc: \"d\" friendly_level: 2 tag: "
     "\"t\" class1: 3 class2: 4 web_visible: 5 manager_set { imid: 6 } manager_set { imid: 7 } "
     "ban: 8 inner_group: 9 } }"},
    {"group_get_a", "family_group", "method_type: GET_ACK get_ack { group { } }"},
    {"group_get_msg_scheme_r", "family_group",
     "method_type: GET_MSG_SCHEME_REQ get_msg_scheme_req { header { uid: 1 gid: 2 } }"},
    {"group_get_msg_scheme_a", "family_group",
     "method_type: GET_MSG_SCHEME_ACK get_msg_scheme_ack { header { code: 0 } msg_scheme { gid: "
     "18446744073709551615 scheme: 2 } }"},
    // contact
    {"contact_query_r", "family_contact",
     "method_type: QUERY_REQ query_req { header { uid: 1 } query { fields: 1 fields: 28 fields: 4 "
     "bind_device_id: \"dev\" bind_key: \"key\" is_phone: true phones: \"1;2\" id: 10 id: "
     "4294967295 timestamp: 0 staff_timestamp: 3 staff_timestamp: 4 is_uname: false korvaid: "
     "\"a\" korvaid: \"b c\" } }"},
    {"contact_query_a", "family_contact",
     "method_type: QUERY_ACK query_ack { header { code: 0 bind: 1 } contact_set { " CONTACT_RECORD
     " } contact_set { imid: 2 } }"},
    {"contact_notify_n", "family_contact",
     "method_type: CONTACT_NOTIFY contact_notify { contact { " CONTACT_NOTICE_RECORD " } }"},
    // topic: membership, creation and information
    {"topic_delete_member_r", "family_topic",
     "method_type: DELETE_MEMBER_REQ delete_member_req { header { uid: 1 topic_id: "
     "18446744073709551615 topic_name: \"t\" } delete_member { imid: 2 } delete_member { imid: 3 "
     "} }"},
    {"topic_delete_member_a", "family_topic",
     "method_type: DELETE_MEMBER_ACK delete_member_ack { header { code: 0 } }"},
    {"topic_delete_member_notify_n", "family_topic",
     "method_type: DELETE_MEMBER_NOTIFY delete_member_notify { header { s_basemsgid: "
     "18446744073709551615 } delete_member_notify { topic_id: 1 manager: 2 manager_lid: 3 "
     "manager_name: \"m\" topic_name: \"t\" member { imid: 4 lid: \"l\" name: \"n\" } member { } } "
     "delete_member_notify { } }"},
    {"topic_create_r", "family_topic",
     "method_type: CREATE_REQ create_req { header { uid: 1 v_url: \"http://x?a=1&b=2\" v_time: "
     "4294967296 v_period: \"p\" v_code: \"c\" } create_topic { topic_info { name: \"讨论\" } "
     "member_set { imid: 2 src_id: 18446744073709551615 src_type: 3 } member_set { imid: 4 } } }"},
    {"topic_create_r", "family_topic", "method_type: CREATE_REQ create_req { create_topic { } }"},
    {"topic_create_a", "family_topic",
     "method_type: CREATE_ACK create_ack { header { code: 0 topic_id: 4294967296 topic_name: "
     "\"t\" } member_set { imid: 1 } member_set { imid: 2 } }"},
    {"topic_get_r", "family_topic",
     "method_type: GET_REQ get_req { header { uid: 1 topic_id: 4294967296 timestamp: 3 } }"},
    {"topic_get_a", "family_topic",
     "method_type: GET_ACK get_ack { header { code: 0 timestamp: 1 } topic { topic_id: "
     "4294967296 inner_group: 2 name: \"n\" owner: 3 head: \"h\" is_auto_name: 1 create_time: "
     "18446744073709551615 } }"},
    {"topic_set_info_r", "family_topic",
     "method_type: SET_INFO_REQ set_info_req { header { uid: 1 topic_id: 2 } set_info { "
     "topic_id: 4294967296 topic { name: \"n\" } } }"},
    {"topic_set_info_r", "family_topic", "method_type: SET_INFO_REQ set_info_req { set_info { } }"},
    {"topic_set_info_a", "family_topic",
     "method_type: SET_INFO_ACK set_info_ack { header { code: 0 } }"},
    {"topic_set_info_notify_n", "family_topic",
     "method_type: SET_INFO_NOTIFY_NOTIFY set_info_notify_notify { header { s_basemsgid: 1 } "
     "topic { set_name: \"s\" name: \"n\" set_lid: \"l\" set_uid: 2 topic_id: "
     "18446744073709551615 is_auto_name: 0 } }"},
    {"topic_get_member_r", "family_topic",
     "method_type: GET_MEMBER_REQ get_member_req { header { uid: 1 topic_id: 4294967296 "
     "start_idx: 0 page_size: 50 timestamp: 4 } }"},
    {"topic_get_member_a", "family_topic",
     "method_type: GET_MEMBER_ACK get_member_ack { header { code: 0 timestamp: 1 topic_id: "
     "4294967296 } member_set { imid: 1 } member_set { imid: 4294967295 } }"},
    {"topic_get_msg_scheme_r", "family_topic",
     "method_type: GET_MSG_SCHEME_REQ get_msg_scheme_req { header { uid: 1 topic_id: 2 } }"},
    {"topic_get_msg_scheme_a", "family_topic",
     "method_type: GET_MSG_SCHEME_ACK get_msg_scheme_ack { header { code: 0 topic_id: 1 } "
     "msg_scheme { topic_id: 4294967296 scheme: 2 } }"},
    {"topic_set_msg_scheme_r", "family_topic",
     "method_type: SET_MSG_SCHEME_REQ set_msg_scheme_req { header { uid: 1 topic_id: 2 } "
     "msg_scheme { scheme: 3 } }"},
    {"topic_set_msg_scheme_a", "family_topic",
     "method_type: SET_MSG_SCHEME_ACK set_msg_scheme_ack { header { code: 0 } }"},
    // topic: lists, batches and notices
    {"topic_personal_notify_n", "family_topic",
     "method_type: PERSONAL_NOTIFY_NOTIFY personal_notify_notify { header { s_basemsgid: 1 "
     "topic_id: 4294967296 imid: 3 } topic { scheme: 4 } }"},
    {"topic_personal_notify_n", "family_topic",
     "method_type: PERSONAL_NOTIFY_NOTIFY personal_notify_notify { topic { } }"},
    {"topic_get_latest_topics_r", "family_topic",
     "method_type: GET_LATEST_TOPICS_REQ get_latest_topics_req { header { start_time: 1 "
     "end_time: 18446744073709551615 count: 3 uid: 4 } }"},
    {"topic_get_latest_topics_a", "family_topic",
     "method_type: GET_LATEST_TOPICS_ACK get_latest_topics_ack { header { code: 0 } topic_list { "
     "topic_id: 4294967296 head: \"h\" name: \"n\" owner: 1 last_active_time: 2 is_auto_name: 3 "
     "create_time: 4 } topic_list { } }"},
    {"topic_get_all_topic_ids_r", "family_topic",
     "method_type: GET_ALL_TOPIC_IDS_REQ get_all_topic_ids_req { header { timestamp: 1 uid: 2 } }"},
    {"topic_get_all_topic_ids_a", "family_topic",
     "method_type: GET_ALL_TOPIC_IDS_ACK get_all_topic_ids_ack { header { code: 0 timestamp: 1 } "
     "get_topic_ids { topic_ids: 1 topic_ids: 18446744073709551615 topic_ids: 0 } }"},
    {"topic_get_all_topic_ids_a", "family_topic",
     "method_type: GET_ALL_TOPIC_IDS_ACK get_all_topic_ids_ack { get_topic_ids { } }"},
    {"topic_batch_get_r", "family_topic",
     "method_type: BATCH_GET_REQ batch_get_req { header { topic_ids: 1 topic_ids: "
     "18446744073709551615 timestamp: 3 timestamp: 0 uid: 5 } }"},
    {"topic_batch_get_a", "family_topic",
     "method_type: BATCH_GET_ACK batch_get_ack { header { code: 0 } topic_set { topic_id: 1 "
     "head: \"h\" name: \"n\" timestamp: 2 owner: 3 is_auto_name: 4 } topic_set { } }"},
    {"topic_server_modify_info_notify_n", "family_topic",
     "method_type: SERVER_MODIFY_INFO_NOTIFY server_modify_info_notify { header { s_basemsgid: 1 "
     "} topic { topic_id: 4294967296 head: \"h\" name: \"n\" } }"},
    {"topic_batch_get_members_r", "family_topic",
     "method_type: BATCH_GET_MEMBERS_REQ batch_get_members_req { header { topic_ids: 1 "
     "timestamp: 2 need_members: 1 uid: 4 } }"},
    {"topic_batch_get_members_a", "family_topic",
     "method_type: BATCH_GET_MEMBERS_ACK batch_get_members_ack { header { code: 0 } "
     "topic_members { topic_id: 4294967296 count: 2 timestamp: 3 members: 10 members: "
     "4294967295 } topic_members { topic_id: 5 } }"},
    {"topic_batch_get_msg_scheme_r", "family_topic",
     "method_type: BATCH_GET_MSG_SCHEME_REQ batch_get_msg_scheme_req { header { topic_ids: "
     "4294967296 topic_ids: 2 uid: 3 } }"},
    {"topic_batch_get_msg_scheme_a", "family_topic",
     "method_type: BATCH_GET_MSG_SCHEME_ACK batch_get_msg_scheme_ack { header { code: 0 } "
     "msg_schemes { id: 18446744073709551615 scheme: 1 } msg_schemes { } }"},
    // config
    {"config_get_dynamic_config_r", "family_config",
     "method_type: GET_DYNAMIC_CONFIG_REQ get_dynamic_config_req { header { uid: 1 } }"},
    {"config_get_dynamic_config_a", "family_config",
     "method_type: GET_DYNAMIC_CONFIG_ACK get_dynamic_config_ack { header { code: 0 } config { "
     "file_forward { active_band_width: 1 inactive_band_width: 2 max_count: 3 nAPGapTime: 4 "
     "file_SvRdir_mspeed: 5 } media { max_band_width: 6 max_count: 7 } ImgHead { "
     "Upload_MaxSpeed: 8 Download_MaxSpeed: 9 Upload_Conti: 10 Download_Conti: 11 } "
     "nNatDirtConGap { nNatDirtConGap: 12 } menuConfig { id: \"i\" visibility: \"v\" url: "
     "\"http://u?a&b\" } voiceconfig { type: \"t\" visible: true version: 13 } mchat { switch: "
     "14 } windowhandle { report_limit: 15 reboot_limit: 16 } groupfile { switch: 17 "
     "max_file_size: 18446744073709551615 } } }"},
    {"config_get_dynamic_config_a", "family_config",
     "method_type: GET_DYNAMIC_CONFIG_ACK get_dynamic_config_ack { config { media { } "
     "menuConfig { } voiceconfig { visible: false } } }"},
};

// Wraps the payload in envelope fields and lets protobuf's text parser build the message, so a row
// stays short and its field names are checked against the schema.
KRIMProtocol envelopeOf(const Case& c) {
    // Maps the envelope field to the enum name for family_type. The lookup uses at(), which throws
    // std::out_of_range for a family that is not listed, so a new family has to be added here
    // before its rows can run.
    static const std::map<std::string, const char*> kFamilyTypes = {
        {"family_timestamp", "TIMESTAMP"}, {"family_user", "USER"},
        {"family_friend", "FRIEND"},       {"family_group", "GROUP"},
        {"family_contact", "CONTACT"},     {"family_topic", "TOPIC"},
        {"family_config", "CONFIG"}};
    // For the first row this gives family_type: TIMESTAMP seq_id: 4294967295 version: "2.1"
    // family_timestamp { ... }. The sequence number is the largest 32-bit value, so the rows test
    // that limit in the packet's first line too. The leading std::string is needed because two C
    // strings cannot be added with a plus sign.
    const std::string text = std::string("family_type: ") + kFamilyTypes.at(c.family) +
                             " seq_id: 4294967295 version: \"2.1\" " + c.family + " { " +
                             c.payload + " }";
    KRIMProtocol envelope;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    // After a failed parse the function still returns whatever was read, and the failure message
    // shows the whole text so that a typo in a row is easy to find.
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &envelope)) << text;
    return envelope;
}

// Works row by row. An EXPECT failure lets the row go on, but an ASSERT failure leaves the whole
// test, so later rows and the coverage check at the end do not run. Fix the first fatal failure
// before reading anything into missing ones.
TEST(FamilyRoundTrip, EveryConverterPairGivesBackWhatItWasGiven) {
    // A set, since several rows may use the same key. Its size is therefore the number of
    // converters covered and not the number of rows.
    std::set<std::string> keysSeen;
    for (const Case& c : kCases) {
        // The rows share the assertions below, so this adds the key and the payload to any failure
        // message inside the loop.
        SCOPED_TRACE(std::string(c.key) + ": " + c.payload);
        keysSeen.insert(c.key);
        const KRIMProtocol envelope = envelopeOf(c);
        // Confirms that required fields are all set before the envelope is converted, so an
        // incomplete row is reported as such and not as a conversion failure.
        ASSERT_TRUE(envelope.IsInitialized());

        // protobuf -> text -> protobuf, with every strict check on.
        const std::string text = convert(envelope);
        // Without a text there is nothing to parse, and the checks below would only repeat the
        // same failure in other words.
        ASSERT_FALSE(text.empty());
        IMPacketHeader header;
        size_t bodyStart = 0;
        // Parses the header on its own, apart from the conversion, to get the three parts that
        // select a converter: family, method and kind. A result of 0 means success. The body
        // offset is an output the call requires, and it is not used afterwards.
        ASSERT_EQ(header.parse(text.data(), text.size(), bodyStart), 0);
        std::string kind;
        // The lookup takes the kind as text, so the parsed value is formatted first.
        IMPacketHeader::formatType(header.kind(), kind);
        // Checks that the packet itself leads to the converter named in the row: family timestamp,
        // method user and a request kind must find the same function as the key timestamp_user_r.
        // Two null results would also compare equal, so an unregistered key is left for the count
        // at the end of this test to catch.
        EXPECT_EQ(get_xmpp2pb_handler(header.family(), header.getParam("method"), kind),
                  get_xmpp2pb_handler(c.key))
            << text;
        KRIMProtocol back;
        // Calls the outbound conversion directly with the strict flag on, so that a packet the
        // checks reject ends the test here with its text shown.
        ASSERT_EQ(runConverter(text, true, back), 0) << text;
        // Compares with the envelope built from the row, so seq_id and version from envelopeOf
        // have to return as well. A field that was absent must not come back as present with a
        // default value.
        EXPECT_SAME_ENVELOPE(back, envelope);

        // text -> protobuf -> text through both entries.
        KRIMProtocol sent;
        // This ParseFromString reads the binary wire format, unlike the text parser in envelopeOf.
        // The second path thus goes through serialized bytes, and a message that could not be
        // encoded and decoded would show up here.
        ASSERT_TRUE(sent.ParseFromString(protobufOf(text)));
        EXPECT_SAME_ENVELOPE(sent, envelope);
        // Closes the circle in the other direction. Equal messages alone would not show that the
        // text is stable, so the envelope obtained from the text has to produce that very text
        // again.
        EXPECT_EQ(convert(sent), text);
    }
    // The table covers every converter of these families.
    size_t familyKeys = 0;
    // Walks the registry rather than the table, because only the registry knows about a converter
    // that nobody has written a row for.
    for (const auto& [key, handler] : xmpp_to_pb_handler_map()) {
        for (const char* prefix :
             {"timestamp_", "user_", "friend_", "group_", "contact_", "topic_", "config_"}) {
            // A starts-with test: rfind with position 0 can match only at the start of the key.
            // For topic_get_a the prefix topic_ is found at 0, while a key of another family gives
            // npos. No prefix in the list begins another one, so a key is counted at most once.
            if (key.rfind(prefix, 0) == 0) {
                ++familyKeys;
                // A set's count is 0 or 1, so this means the key was seen in at least one row. The
                // failure message names the converter that has none.
                EXPECT_EQ(keysSeen.count(key), 1U) << key;
            }
        }
    }
    // Covers the opposite direction. If all registered keys were seen and the sizes still differ,
    // some row uses a key that is not in the registry.
    EXPECT_EQ(familyKeys, keysSeen.size());
}

// Checks the registry without converting anything. The keys are spelled out here again on purpose:
// a list derived from the registry or from kCases could not reveal that a name had been changed or
// dropped.
TEST(FamilyRoundTrip, RegistryHoldsAllEightySixConverters) {
    // Lists the 55 keys of the seven families covered by the table above. Keys end in r for a
    // request, a for an ack or n for a notice.
    const char* keys[] = {"timestamp_user_r",
                          "timestamp_user_a",
                          "user_query_r",
                          "user_query_a",
                          "user_set_r",
                          "user_set_a",
                          "user_get_data_r",
                          "user_get_data_a",
                          "user_batch_notify_n",
                          "user_batch_request_r",
                          "friend_get_multi_friend_r",
                          "friend_get_multi_friend_a",
                          "friend_get_friend_r",
                          "friend_get_friend_a",
                          "friend_q_type_r",
                          "friend_q_type_a",
                          "group_get_list_r",
                          "group_get_list_a",
                          "group_get_r",
                          "group_get_a",
                          "group_get_msg_scheme_r",
                          "group_get_msg_scheme_a",
                          "contact_query_r",
                          "contact_query_a",
                          "contact_notify_n",
                          "topic_delete_member_r",
                          "topic_delete_member_a",
                          "topic_delete_member_notify_n",
                          "topic_create_r",
                          "topic_create_a",
                          "topic_get_r",
                          "topic_get_a",
                          "topic_set_info_r",
                          "topic_set_info_a",
                          "topic_set_info_notify_n",
                          "topic_get_member_r",
                          "topic_get_member_a",
                          "topic_get_msg_scheme_r",
                          "topic_get_msg_scheme_a",
                          "topic_set_msg_scheme_r",
                          "topic_set_msg_scheme_a",
                          "topic_personal_notify_n",
                          "topic_get_latest_topics_r",
                          "topic_get_latest_topics_a",
                          "topic_get_all_topic_ids_r",
                          "topic_get_all_topic_ids_a",
                          "topic_batch_get_r",
                          "topic_batch_get_a",
                          "topic_server_modify_info_notify_n",
                          "topic_batch_get_members_r",
                          "topic_batch_get_members_a",
                          "topic_batch_get_msg_scheme_r",
                          "topic_batch_get_msg_scheme_a",
                          "config_get_dynamic_config_r",
                          "config_get_dynamic_config_a"};
    // Holds function pointers, so two keys registered with the same handler collapse into one
    // entry. A copied registration line with only its key changed would be found this way.
    std::set<OutboundHandler> distinct;
    for (const char* key : keys) {
        OutboundHandler handler = get_xmpp2pb_handler(key);
        // Not fatal, so one run reports all missing keys. It is needed beside the size check
        // below: a single null pointer also counts as one distinct entry, so one missing key would
        // leave the size at 55.
        EXPECT_NE(handler, nullptr) << key;
        distinct.insert(handler);
    }
    // The expected number comes from the array itself, so adding a key needs no change here. If
    // two keys shared a handler, the set would hold 54 entries against 55 names.
    EXPECT_EQ(distinct.size(), std::size(keys));
    // With the query, msg, cm and conntest converters: one per packet of the protocol.
    EXPECT_EQ(xmpp_to_pb_handler_map().size(), 86U);
}

}  // namespace
}  // namespace quenda::engine::test
