// Timestamp, user, config, cm and conntest packets as text. The expected texts are written out
// in full, parameters in ascending key order.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

using namespace std::string_literals;

// Fills protobuf envelopes through their generated setters, converts them to text packets and
// compares the result with whole texts written by hand. Two tests build a single envelope and pin
// its body length as a number; two others pass a table to expectTexts, where a row holds a title,
// a family type, a function that fills the envelope and the text it must become. The remaining
// test covers packets that must be refused. A fill function sets the method type, which decides
// the kind letter and the method parameter, then only as much of the matching sub-message as its
// case needs, because absent, empty and zero content give different texts.
TEST(TimestampInbound, AckOfTheWorkedExample) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::TIMESTAMP, 7, "1.0");
    auto& family = *envelope.mutable_family_timestamp();
    family.set_method_type(FamilyTimestamp::USER_ACK);
    family.mutable_user_ack()->mutable_header()->set_code(0);
    family.mutable_user_ack()->mutable_timestamp()->set_user_query(5);
    family.mutable_user_ack()->mutable_timestamp()->set_friend_get_team(12);
    const std::string body = "<timestamp user_query=\"5\" friend_get_team=\"12\" />\n";
    // Checks the hand count behind the content-length:50 below, so a slip in the literal is not
    // mistaken for a converter error. The closing newline belongs to the body: 49 characters of
    // markup plus one.
    ASSERT_EQ(body.size(), 50u);
    EXPECT_EQ(convert(envelope),
              "timestamp 1.0 A 7\r\ncode:0\r\ncontent-length:50\r\n"
              "content-type:text\r\nmethod:user\r\n\r\n" +
                  body);
}

// The kind letter follows the method type: USER_REQ gives R, USER_ACK gives A and BATCH_NOTIFY
// gives N. Content parameters appear only in rows whose text has a body.
TEST(TimestampUserInbound, TextOfEveryHandler) {
    expectTexts({
        {"timestamp request without header", KRIMProtocol::TIMESTAMP,
         [](KRIMProtocol& e) {
             // Only the method type is set and user_req is never created, yet a packet must still
             // come out, without a uid parameter.
             e.mutable_family_timestamp()->set_method_type(FamilyTimestamp::USER_REQ);
         },
         "timestamp 2 R 3\r\nmethod:user\r\n\r\n"},
        {"timestamp request", KRIMProtocol::TIMESTAMP,
         [](KRIMProtocol& e) {
             e.mutable_family_timestamp()->set_method_type(FamilyTimestamp::USER_REQ);
             // The largest 32-bit unsigned value; a converter that went through a signed int would
             // print -1 here.
             e.mutable_family_timestamp()->mutable_user_req()->mutable_header()->set_uid(
                 4294967295u);
         },
         "timestamp 2 R 3\r\nmethod:user\r\nuid:4294967295\r\n\r\n"},
        {"timestamp ack, all stamps", KRIMProtocol::TIMESTAMP,
         [](KRIMProtocol& e) {
             e.mutable_family_timestamp()->set_method_type(FamilyTimestamp::USER_ACK);
             // The stamps are set in the reverse of the order in which the text lists them. The
             // attribute order is therefore fixed by the converter and does not depend on the
             // calls made here.
             auto& t = *e.mutable_family_timestamp()->mutable_user_ack()->mutable_timestamp();
             t.set_topic_get_list(7);
             t.set_shared_data(6);
             t.set_group_get_list(5);
             t.set_friend_get_friend(4);
             t.set_friend_get_block(3);
             t.set_friend_get_team(2);
             t.set_user_query(1);
         },
         "timestamp 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:user\r\n\r\n"
         "<timestamp user_query=\"1\" friend_get_team=\"2\" friend_get_block=\"3\" "
         "friend_get_friend=\"4\" group_get_list=\"5\" shared_data=\"6\" topic_get_list=\"7\" "
         "/>\n"},
        {"timestamp ack, empty stamps", KRIMProtocol::TIMESTAMP,
         [](KRIMProtocol& e) {
             e.mutable_family_timestamp()->set_method_type(FamilyTimestamp::USER_ACK);
             // Calling the mutable accessor is enough to make the timestamp present. A present
             // message without fields still gives a body, an element with no attributes.
             e.mutable_family_timestamp()->mutable_user_ack()->mutable_timestamp();
         },
         "timestamp 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:user\r\n\r\n"
         "<timestamp />\n"},
        {"user query request", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             auto& q = *userFamily(e, FamilyUser::QUERY_REQ).mutable_query_req();
             q.mutable_header()->set_uid(9);
             // Enum values travel as lower-case names joined by semicolons, in the order they were
             // added.
             q.mutable_query()->add_fields(FamilyUser::PUSH_QUARN_ANSWER_SWITCH);
             q.mutable_query()->add_fields(FamilyUser::KORVAER_INFO);
         },
         "user 2 R 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:query\r\nuid:9\r\n\r\n"
         "<query fields=\"push_quarn_answer_switch;korvaer_info\" />\n"},
        {"user query request, empty field list", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             // With no fields added the attribute is left out altogether; it is not written as
             // fields="". The header is absent too, so no uid parameter appears.
             userFamily(e, FamilyUser::QUERY_REQ).mutable_query_req()->mutable_query();
         },
         "user 2 R 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:query\r\n\r\n"
         "<query />\n"},
        {"user query ack", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             auto& a = *userFamily(e, FamilyUser::QUERY_ACK).mutable_query_ack();
             a.mutable_header()->set_code(200);
             a.mutable_user()->set_uid(10);
             auto& acc = *a.mutable_user()->mutable_account();
             acc.set_korvaer_info(1);
             // Presence decides, not the value: sex is written as "0" because it was set, while
             // account fields that were never set do not appear.
             acc.set_sex(0);
             // The less-than sign has to come out as &lt; or the body would no longer be
             // well-formed XML.
             acc.set_nickname("a<b");
         },
         "user 2 A 3\r\ncode:200\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:query\r\n"
         "\r\n<user uid=\"10\">\n    <account nickname=\"a&lt;b\" sex=\"0\" korvaer_info=\"1\" />\n"
         "</user>\n"},
        {"user set request without account", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             // Only the header is filled, but the body is still written as an empty user element.
             // Compare the config ack without a config, which has no body at all.
             userFamily(e, FamilyUser::SET_REQ).mutable_set_req()->mutable_header()->set_uid(4);
         },
         "user 2 R 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:set\r\nuid:4\r\n\r\n"
         "<user />\n"},
        {"user set request", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             // The user message of a set request holds the changed values directly, whereas the
             // query ack nests them in an account message. The text has an account element inside
             // user in both cases.
             auto& acc = *userFamily(e, FamilyUser::SET_REQ).mutable_set_req()->mutable_user();
             acc.set_mobile_mode(2);
             acc.set_status("away");
         },
         "user 2 R 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:set\r\n\r\n"
         "<user>\n    <account status=\"away\" mobile_mode=\"2\" />\n</user>\n"},
        {"user set ack", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             // A code of 0 is still written because it was set. The ack carries nothing else, so
             // both content parameters are missing.
             userFamily(e, FamilyUser::SET_ACK).mutable_set_ack()->mutable_header()->set_code(0);
         },
         "user 2 A 3\r\ncode:0\r\nmethod:set\r\n\r\n"},
        {"user get data request", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             auto& r = *userFamily(e, FamilyUser::GET_DATA_REQ).mutable_get_data_req();
             r.mutable_header()->set_uid(1);
             r.mutable_header()->set_subid(2);
             // These data field names use dots, as in roaming.switcher, unlike the underscores in
             // the names of the user query fields.
             r.mutable_data()->add_field(FamilyUser::ROAMING_SWITCHER);
             r.mutable_data()->add_field(FamilyUser::MULTI_ONLINE_TIME);
         },
         "user 2 R 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_data\r\nsubid:2\r\n"
         "uid:1\r\n\r\n<data field=\"roaming.switcher;multi.online.time\" />\n"},
        {"user get data ack", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             auto& a = *userFamily(e, FamilyUser::GET_DATA_ACK).mutable_get_data_ack();
             auto& f = *a.add_data();
             f.set_name(FamilyUser::VOICE);
             f.set_value("1");
             f.set_result("ok");
             // The second entry has only a value, so its element has only that attribute. Each
             // entry gives one field element in the order added, and the row after this one shows
             // that no entries give an empty data element.
             a.add_data()->set_value("x");
         },
         "user 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_data\r\n\r\n"
         "<data>\n    <field name=\"voice\" value=\"1\" result=\"ok\" />\n    <field value=\"x\" "
         "/>\n"
         "</data>\n"},
        {"user get data ack without entries", KRIMProtocol::USER,
         [](KRIMProtocol& e) { userFamily(e, FamilyUser::GET_DATA_ACK).mutable_get_data_ack(); },
         "user 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_data\r\n\r\n"
         "<data />\n"},
        {"user batch notify", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             auto& n = *userFamily(e, FamilyUser::BATCH_NOTIFY).mutable_batch_notify();
             n.mutable_header()->set_uid(8);
             // The s suffix makes a std::string of all five bytes. As a plain C string the data
             // would end at the first zero byte, after one byte. The expected text needs the
             // suffix for the same reason, and a binary body gets no newline appended.
             n.set_binary_data("\x01\0\0\0z"s);
         },
         "user 2 N 3\r\ncontent-length:#\r\ncontent-type:binary\r\nmethod:batch_notify\r\n"
         "uid:8\r\n\r\n\x01\0\0\0z"s},
        {"user batch notify, empty data", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             // The data is present but has length zero, and that counts as no body: both content
             // parameters disappear.
             userFamily(e, FamilyUser::BATCH_NOTIFY).mutable_batch_notify()->set_binary_data("");
         },
         "user 2 N 3\r\nmethod:batch_notify\r\n\r\n"},
        {"user batch request", KRIMProtocol::USER,
         [](KRIMProtocol& e) {
             // The method is written batch_request, although the enum value is the shorter
             // BATCH_REQ. Even plain letters are sent as binary here, since the type comes from
             // the kind of packet and not from its bytes.
             userFamily(e, FamilyUser::BATCH_REQ).mutable_batch_req()->set_binary_data("ab");
         },
         "user 2 R 3\r\ncontent-length:#\r\ncontent-type:binary\r\nmethod:batch_request\r\n\r\nab"},
    });
}

// An enum value without a text name makes the converter refuse the whole packet; it does not skip
// the one entry and send the rest.
TEST(TimestampUserInbound, FieldTypesWithoutNameDropThePacket) {
    KRIMProtocol query = makeEnvelope(KRIMProtocol::USER, 1, "1");
    auto& fields = *userFamily(query, FamilyUser::QUERY_REQ).mutable_query_req()->mutable_query();
    fields.add_fields(FamilyUser::NICKNAME);
    // The bad value comes after a good one, so the check has to reach past the first entry of the
    // list.
    fields.add_fields(FamilyUser::DEFAULT_FIELD_TYPE);
    EXPECT_TRUE(refuses(query));

    KRIMProtocol request = makeEnvelope(KRIMProtocol::USER, 1, "1");
    userFamily(request, FamilyUser::GET_DATA_REQ)
        .mutable_get_data_req()
        ->mutable_data()
        ->add_field(FamilyUser::DEFAULT_DATA_FIELD_TYPE);
    EXPECT_TRUE(refuses(request));

    KRIMProtocol ack = makeEnvelope(KRIMProtocol::USER, 1, "1");
    auto& data = *userFamily(ack, FamilyUser::GET_DATA_ACK).mutable_get_data_ack();
    data.add_data()->set_name(FamilyUser::LATEST);
    // The same pattern for the ack: a first entry with a valid name must not let the second one
    // through.
    data.add_data()->set_name(FamilyUser::DEFAULT_DATA_FIELD_TYPE);
    EXPECT_TRUE(refuses(ack));
}

// The media and menuConfig elements only wrap a forward and a menu element, and they are written
// even when the config has neither group. The other groups leave no trace when they are absent.
TEST(ConfigInbound, EmptyConfigKeepsItsTwoHolders) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::CONFIG, 3, "2");
    auto& ack = *configFamily(envelope, FamilyConfig::GET_DYNAMIC_CONFIG_ACK)
                     .mutable_get_dynamic_config_ack();
    // Makes the config present but empty, which is what separates this case from the ack without a
    // config below.
    ack.mutable_config();
    const std::string body = "<config>\n    <media />\n    <menuConfig />\n</config>\n";
    // The four lines take 9, 14, 19 and 10 bytes, newlines and indents included, which adds up to
    // 52.
    ASSERT_EQ(body.size(), 52u);
    EXPECT_EQ(convert(envelope),
              "config 2 A 3\r\ncontent-length:52\r\ncontent-type:text\r\n"
              "method:get_dynamic_config\r\n\r\n" +
                  body);
}

TEST(ConfigInbound, TextOfEveryHandler) {
    expectTexts({
        {"config request", KRIMProtocol::CONFIG,
         [](KRIMProtocol& e) {
             configFamily(e, FamilyConfig::GET_DYNAMIC_CONFIG_REQ)
                 .mutable_get_dynamic_config_req()
                 ->mutable_header()
                 ->set_uid(77);
         },
         "config 2 R 3\r\nmethod:get_dynamic_config\r\nuid:77\r\n\r\n"},
        {"config ack without config", KRIMProtocol::CONFIG,
         [](KRIMProtocol& e) {
             // The config is never created here, so there is no body, and the two wrapper elements
             // are not written either.
             configFamily(e, FamilyConfig::GET_DYNAMIC_CONFIG_ACK)
                 .mutable_get_dynamic_config_ack()
                 ->mutable_header()
                 ->set_code(0);
         },
         "config 2 A 3\r\ncode:0\r\nmethod:get_dynamic_config\r\n\r\n"},
        {"config ack, every group", KRIMProtocol::CONFIG,
         [](KRIMProtocol& e) {
             auto& c = *configFamily(e, FamilyConfig::GET_DYNAMIC_CONFIG_ACK)
                            .mutable_get_dynamic_config_ack()
                            ->mutable_config();
             auto& ff = *c.mutable_file_forward();
             ff.set_active_band_width(1);
             ff.set_inactive_band_width(2);
             ff.set_max_count(3);
             // Generated C++ accessors are all lower case, but the text must keep the mixed-case
             // spelling, here nAPGapTime. The ImgHead and nNatDirtConGap groups follow the same
             // rule.
             ff.set_napgaptime(4);
             ff.set_file_svrdir_mspeed(5);
             c.mutable_media()->set_max_band_width(6);
             c.mutable_media()->set_max_count(7);
             auto& img = *c.mutable_imghead();
             img.set_upload_maxspeed(8);
             img.set_download_maxspeed(9);
             img.set_upload_conti(10);
             img.set_download_conti(11);
             c.mutable_nnatdirtcongap()->set_nnatdirtcongap(12);
             c.mutable_menuconfig()->set_id("m");
             c.mutable_menuconfig()->set_visibility("v");
             // The ampersand must be written as &amp; inside the attribute.
             c.mutable_menuconfig()->set_url("http://x/?a=1&b=2");
             c.mutable_voiceconfig()->set_type("t");
             // Set to false on purpose: the attribute must appear with the word false and not
             // vanish or turn into 0.
             c.mutable_voiceconfig()->set_visible(false);
             c.mutable_voiceconfig()->set_version(13);
             // switch is a C++ keyword, so protobuf adds an underscore to the accessor. The
             // attribute is still plain switch.
             c.mutable_mchat()->set_switch_(1);
             c.mutable_windowhandle()->set_report_limit(14);
             c.mutable_windowhandle()->set_reboot_limit(15);
             c.mutable_groupfile()->set_switch_(0);
             // One more than the largest 32-bit value, so narrowing to 32 bits would give 0.
             c.mutable_groupfile()->set_max_file_size(4294967296u);
         },
         "config 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\n"
         "method:get_dynamic_config\r\n\r\n"
         "<config>\n"
         "    <file_forward active_band_width=\"1\" inactive_band_width=\"2\" max_count=\"3\" "
         "nAPGapTime=\"4\" file_SvRdir_mspeed=\"5\" />\n"
         "    <media>\n        <forward max_band_width=\"6\" max_count=\"7\" />\n    </media>\n"
         "    <ImgHead Upload_MaxSpeed=\"8\" Download_MaxSpeed=\"9\" Upload_Conti=\"10\" "
         "Download_Conti=\"11\" />\n"
         "    <nNatDirtConGap nNatDirtConGap=\"12\" />\n"
         "    <menuConfig>\n        <menu id=\"m\" visibility=\"v\" url=\"http://x/?a=1&amp;b=2\" "
         "/>\n"
         "    </menuConfig>\n"
         "    <voiceconfig type=\"t\" visible=\"false\" version=\"13\" />\n"
         "    <mchat switch=\"1\" />\n"
         "    <windowhandle report_limit=\"14\" reboot_limit=\"15\" />\n"
         "    <groupfile switch=\"0\" max_file_size=\"4294967296\" />\n"
         "</config>\n"},
        {"cm typ request", KRIMProtocol::CM,
         [](KRIMProtocol& e) {
             e.mutable_family_cm()->set_method_type(FamilyCm::TYP_REQ);
             // These header fields all become parameters, with sub_id and sys_sess spelled with
             // underscores. There is no body.
             auto& h = *e.mutable_family_cm()->mutable_typ_req()->mutable_header();
             h.set_from(1);
             h.set_sub_id(2);
             h.set_sys_sess("s");
             h.set_to(3);
             h.set_type(4);
             h.set_uid(5);
         },
         "cm 2 R 3\r\nfrom:1\r\nmethod:typ\r\nsub_id:2\r\nsys_sess:s\r\nto:3\r\ntype:4\r\n"
         "uid:5\r\n\r\n"},
        {"cm typ ack", KRIMProtocol::CM,
         [](KRIMProtocol& e) {
             e.mutable_family_cm()->set_method_type(FamilyCm::TYP_ACK);
             e.mutable_family_cm()->mutable_typ_ack()->mutable_header()->set_code(0);
         },
         "cm 2 A 3\r\ncode:0\r\nmethod:typ\r\n\r\n"},
        {"conntest notice", KRIMProtocol::CONNTEST,
         [](KRIMProtocol& e) {
             e.mutable_family_conntest()->set_method_type(FamilyConntest::TU_NOTIFY);
             auto& n = *e.mutable_family_conntest()->mutable_tu_notify();
             n.mutable_header()->set_sys_sess("q");
             // Five bytes that include a line break and two zero bytes. The line break also
             // separates header lines, so the body has to be copied as it is, with nothing split,
             // trimmed or escaped.
             n.set_binary_data("\0\r\n\0x"s);
         },
         "conntest 2 N 3\r\ncontent-length:#\r\ncontent-type:binary\r\nmethod:TU\r\nsys_sess:q\r\n"
         "\r\n\0\r\n\0x"s},
        {"conntest notice without data", KRIMProtocol::CONNTEST,
         [](KRIMProtocol& e) {
             // The notice message itself is missing here, and the packet must still be written
             // with its method alone.
             e.mutable_family_conntest()->set_method_type(FamilyConntest::TU_NOTIFY);
         },
         "conntest 2 N 3\r\nmethod:TU\r\n\r\n"},
    });
}

}  // namespace
}  // namespace quenda::engine::test
