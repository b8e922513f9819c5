// Query family packets as text: offline messages, history, latest contacts, list changes and
// the operation list. The expected texts are written out in full.

#include <gtest/gtest.h>

#include <string>

#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

using namespace std::string_literals;

// Both directions of a call carry the same method line, so the letter after the version tells them
// apart: R for the request, A for the ack. The version and the number come from makeEnvelope, and
// the header lines follow in alphabetical order of their keys, whatever order the setters ran in.
// A blank line closes the headers even when no body follows.
TEST(QueryInbound, OfflineMessagesRequestAndAck) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::QUERY, 7, "1.0");
    auto& rh = *queryFamily(request, FamilyQuery::GET_OFFLINE_MSG_REQ)
                    .mutable_get_offline_msg_req()
                    ->mutable_header();
    rh.set_uid(10001);
    rh.set_type(1);
    rh.set_start_time(1600000000000);
    // A zero that was set explicitly is still written, as start_id:0. Omitting zero values would
    // break this text.
    rh.set_start_id(0);
    // 4294967296 is 2^32, one more than 32 bits can hold. A conversion that narrowed gid would
    // print 0 here.
    rh.set_gid(4294967296);
    EXPECT_EQ(convert(request),
              "query 1.0 R 7\r\ngid:4294967296\r\nmethod:get_offline_msg\r\nstart_id:0\r\n"
              "start_time:1600000000000\r\ntype:1\r\nuid:10001\r\n\r\n");

    KRIMProtocol ack = makeEnvelope(KRIMProtocol::QUERY, 7, "1.0");
    auto& payload =
        *queryFamily(ack, FamilyQuery::GET_OFFLINE_MSG_ACK).mutable_get_offline_msg_ack();
    auto& ah = *payload.mutable_header();
    ah.set_code(200);
    ah.set_tid(3);
    ah.set_last_time(99);
    ah.set_last_id(4294967297);
    EXPECT_EQ(convert(ack),
              "query 1.0 A 7\r\ncode:200\r\nlast_id:4294967297\r\nlast_time:99\r\n"
              "method:get_offline_msg\r\ntid:3\r\n\r\n");

    // The s suffix keeps the NUL inside the string, so the payload is three bytes and
    // content-length is 3. The same ack is converted again through the reference taken above,
    // which shows that the two content headers appear only once there is data, sorted in among the
    // others.
    payload.set_binary_data("a\0b"s);
    // The expected text needs the s suffix too. As a plain C string it would end at the NUL and
    // the comparison would miss the last byte. The suffix applies to all the adjacent literals
    // joined together, and the binary body gets no line feed at its end.
    EXPECT_EQ(convert(ack),
              "query 1.0 A 7\r\ncode:200\r\ncontent-length:3\r\ncontent-type:binary\r\n"
              "last_id:4294967297\r\nlast_time:99\r\nmethod:get_offline_msg\r\ntid:3\r\n\r\na\0b"s);
}

TEST(QueryInbound, OfflineMessageCountAndNotice) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::QUERY, 1, "v");
    auto& rh = *queryFamily(request, FamilyQuery::OFFLINE_MSG_COUNT_REQ)
                    .mutable_offline_msg_count_req()
                    ->mutable_header();
    rh.set_uid(5);
    rh.set_type(2);
    rh.set_msg_type(3);
    rh.set_gid(4294967296);
    EXPECT_EQ(convert(request),
              "query v R 1\r\ngid:4294967296\r\nmethod:offline_msg_count\r\nmsg_type:3\r\n"
              "type:2\r\nuid:5\r\n\r\n");

    KRIMProtocol ack = makeEnvelope(KRIMProtocol::QUERY, 1, "v");
    auto& ah = *queryFamily(ack, FamilyQuery::OFFLINE_MSG_COUNT_ACK)
                    .mutable_offline_msg_count_ack()
                    ->mutable_header();
    ah.set_code(0);
    // This is the largest unsigned 32-bit value. It has to come out as 4294967295, so formatting
    // it through a signed 32-bit type, which would give -1, fails the test.
    ah.set_uid(4294967295U);
    ah.set_count(12);
    EXPECT_EQ(convert(ack),
              "query v A 1\r\ncode:0\r\ncount:12\r\nmethod:offline_msg_count\r\n"
              "uid:4294967295\r\n\r\n");

    // The notice reads nothing of its payload.
    KRIMProtocol notice = makeEnvelope(KRIMProtocol::QUERY, 2, "v");
    queryFamily(notice, FamilyQuery::OFFLINE_MSG_NOTIFY)
        .mutable_offline_msg_notify()
        ->mutable_header();
    EXPECT_EQ(convert(notice), "query v N 2\r\nmethod:offline_msg_notify\r\n\r\n");
}

// The request is converted three times while its payload grows: without the range, with an empty
// range, and with a filled one. The body depends on whether the range message is present, not on
// whether it has any fields set.
TEST(QueryInbound, DiffMessagesRequestAndAck) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::QUERY, 4, "v");
    auto& payload =
        *queryFamily(request, FamilyQuery::GET_DIFF_MSGS_REQ).mutable_get_diff_msgs_req();
    payload.mutable_header()->set_uid(8);
    EXPECT_EQ(convert(request), "query v R 4\r\nmethod:get_diff_msgs\r\nuid:8\r\n\r\n");

    // Calling the mutable accessor is enough to mark the submessage as present, so its return
    // value is not needed. The element is then written without attributes: 17 characters for the
    // tag plus the closing line feed make the content-length of 18.
    payload.mutable_get_diff_msgs();
    EXPECT_EQ(convert(request),
              "query v R 4\r\ncontent-length:18\r\ncontent-type:text\r\nmethod:get_diff_msgs\r\n"
              "uid:8\r\n\r\n<get_diff_msgs />\n");

    auto& range = *payload.mutable_get_diff_msgs();
    // The setters run in a different order from the expected attributes. Unlike header lines,
    // attributes are not sorted by name but keep a fixed order for each element, here starting
    // with type and chat_id, so a reordering in the converter shows up as a failure.
    range.set_bind_device_id("dev");
    range.set_page_size(20);
    range.set_end_msg_id(4294967295U);
    range.set_chat_id(4294967296);
    range.set_type(1);
    range.set_start_msg_id(5);
    range.set_start_s_basemsgid(6);
    range.set_end_s_basemsgid(7);
    // The ampersand must be escaped in the attribute. The content-length below is taken from the
    // escaped body, so k&amp;1 counts as seven bytes and not three.
    range.set_bind_key("k&1");
    const std::string body =
        "<get_diff_msgs type=\"1\" chat_id=\"4294967296\" start_msg_id=\"5\" "
        "end_msg_id=\"4294967295\" start_s_basemsgid=\"6\" end_s_basemsgid=\"7\" page_size=\"20\" "
        "bind_key=\"k&amp;1\" bind_device_id=\"dev\" />\n";
    EXPECT_EQ(convert(request),
              "query v R 4\r\ncontent-length:" + std::to_string(body.size()) +
                  "\r\ncontent-type:text\r\nmethod:get_diff_msgs\r\nuid:8\r\n\r\n" + body);

    KRIMProtocol ack = makeEnvelope(KRIMProtocol::QUERY, 4, "v");
    auto& ah = *queryFamily(ack, FamilyQuery::GET_DIFF_MSGS_ACK)
                    .mutable_get_diff_msgs_ack()
                    ->mutable_header();
    ah.set_code(200);
    ah.set_bind(false);
    // A negative value in this field is written as its unsigned 32-bit counterpart: -1 becomes
    // 2^32 - 1 = 4294967295. The bind flag above is written as the word false, not as 0, and is
    // kept although it is false.
    ah.set_type(-1);
    ah.set_chat_id(4294967296);
    EXPECT_EQ(convert(ack),
              "query v A 4\r\nbind:false\r\nchat_id:4294967296\r\ncode:200\r\n"
              "method:get_diff_msgs\r\ntype:4294967295\r\n\r\n");
}

TEST(QueryInbound, LastMessagesRequest) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::QUERY, 2, "v");
    // Only the family is kept here, because the payload must stay unset for the first conversion.
    // Calling mutable_get_last_messages_req() any earlier would create it and the absent case
    // would no longer be tested.
    auto& family = queryFamily(request, FamilyQuery::GET_LAST_MESSAGES_REQ);
    // The root is written also when the payload is absent.
    EXPECT_EQ(convert(request),
              "query v R 2\r\ncontent-length:13\r\ncontent-type:text\r\n"
              "method:get_last_messages\r\n\r\n<contacts />\n");

    auto& payload = *family.mutable_get_last_messages_req();
    payload.mutable_header()->set_uid(77);
    auto& contact = *payload.add_contacts();
    contact.set_last_recv(3);
    contact.set_type(1);
    contact.set_chat_id(2);
    // An entry with no fields set still yields its own empty contact element, so the number of
    // elements matches the number of entries.
    payload.add_contacts();
    const std::string body =
        "<contacts>\n    <contact type=\"1\" chat_id=\"2\" last_recv=\"3\" />\n    <contact />\n"
        "</contacts>\n";
    EXPECT_EQ(convert(request), "query v R 2\r\ncontent-length:" + std::to_string(body.size()) +
                                    "\r\ncontent-type:text\r\nmethod:get_last_messages\r\n"
                                    "uid:77\r\n\r\n" +
                                    body);
}

TEST(QueryInbound, BatchDiffMessagesRequest) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::QUERY, 3, "v");
    auto& payload = *queryFamily(request, FamilyQuery::BATCH_GET_DIFF_MSGS_REQ)
                         .mutable_batch_get_diff_msgs_req();
    // The payload exists here but has no header and no entries. The root element is written all
    // the same, 15 characters and a line feed, while header fields such as uid are left out
    // because nothing set them.
    EXPECT_EQ(convert(request),
              "query v R 3\r\ncontent-length:16\r\ncontent-type:text\r\n"
              "method:batch_get_diff_msgs\r\n\r\n<contact_set />\n");

    auto& h = *payload.mutable_header();
    h.set_uid(1);
    // The semicolon passes through unchanged in a header line. The empty bind_device_id below was
    // set explicitly, so its key is written with nothing after the colon instead of being dropped.
    h.set_bind_key("key;1");
    h.set_bind_device_id("");
    h.set_is_forward(0);
    h.set_total_msg_count(50);
    auto& contact = *payload.add_contact_set();
    contact.set_chat_type(2);
    contact.set_chat_id(4294967296);
    contact.set_start_s_msgid2(10);
    contact.set_stop_s_msgid2(4294967295U);
    contact.set_start_s_basemsgid(11);
    contact.set_stop_s_basemsgid(12);
    contact.set_limit_count(20);
    const std::string body =
        "<contact_set>\n    <contact chat_type=\"2\" chat_id=\"4294967296\" start_s_msgid2=\"10\" "
        "stop_s_msgid2=\"4294967295\" start_s_basemsgid=\"11\" stop_s_basemsgid=\"12\" "
        "limit_count=\"20\" />\n</contact_set>\n";
    EXPECT_EQ(convert(request),
              "query v R 3\r\nbind_device_id:\r\nbind_key:key;1\r\ncontent-length:" +
                  std::to_string(body.size()) +
                  "\r\ncontent-type:text\r\nis_forward:0\r\nmethod:batch_get_diff_msgs\r\n"
                  "total_msg_count:50\r\nuid:1\r\n\r\n" +
                  body);
}

// The batch ack carries raw message bytes in attributes; LF, TAB and CR come back raw, every
// other control byte stays a character reference.
TEST(QueryInbound, BatchDiffMessagesAck) {
    KRIMProtocol ack = makeEnvelope(KRIMProtocol::QUERY, 3, "v");
    auto& payload =
        *queryFamily(ack, FamilyQuery::BATCH_GET_DIFF_MSGS_ACK).mutable_batch_get_diff_msgs_ack();
    EXPECT_EQ(convert(ack),
              "query v A 3\r\ncontent-length:16\r\ncontent-type:text\r\n"
              "method:batch_get_diff_msgs\r\n\r\n<contact_set />\n");

    payload.mutable_header()->set_code(200);
    payload.mutable_header()->set_bind(true);
    payload.mutable_header()->set_is_forward(1);
    auto& contact = *payload.add_contact_set();
    // The signed value -1 turns into 4294967295 in the attribute, by the same unsigned 32-bit rule
    // that the diff ack applies to its type header.
    contact.set_chat_type(-1);
    contact.set_chat_id(9);
    contact.set_result(0);
    contact.set_next_s_msgid2(4294967296);
    contact.set_next_s_basemsgid(13);
    // One string covers the escaping cases. The real LF, TAB and CR come out raw, NUL becomes a
    // reference, and the less-than sign and both quotes become entities. The six characters &#x0A;
    // already in the input also come out as a single line feed. The s suffix is needed because the
    // text goes on after the NUL. This value contains a double quote and is the one attribute in
    // these tests that is wrapped in single quotes.
    contact.add_msgs()->set_body("a\nb\tc\rd\0e<&#x0A;\"'"s);
    // A message without a body gives an element with no body attribute at all, which differs from
    // an attribute with an empty value.
    contact.add_msgs();
    payload.add_contact_set()->set_limit_count(1);
    const std::string body =
        "<contact_set>\n"
        "    <contact chat_type=\"4294967295\" chat_id=\"9\" result=\"0\" "
        "next_s_msgid2=\"4294967296\" next_s_basemsgid=\"13\">\n"
        "        <msgs body='a\nb\tc\rd&#x00;e&lt;\n&quot;&apos;' />\n"
        "        <msgs />\n"
        "    </contact>\n"
        "    <contact limit_count=\"1\" />\n"
        "</contact_set>\n";
    EXPECT_EQ(convert(ack), "query v A 3\r\nbind:true\r\ncode:200\r\ncontent-length:" +
                                std::to_string(body.size()) +
                                "\r\ncontent-type:text\r\nis_forward:1\r\n"
                                "method:batch_get_diff_msgs\r\n\r\n" +
                                body);
}

TEST(QueryInbound, LatestContacts) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::QUERY, 11, "v");
    auto& rh = *queryFamily(request, FamilyQuery::GET_LATEST_CONTACTS_REQ)
                    .mutable_get_latest_contacts_req()
                    ->mutable_header();
    rh.set_datas("a;b;c");
    rh.set_uid(3);
    rh.set_count(50);
    EXPECT_EQ(convert(request),
              "query v R 11\r\ncount:50\r\ndatas:a;b;c\r\nmethod:get_latest_contacts\r\n"
              "uid:3\r\n\r\n");

    KRIMProtocol ack = makeEnvelope(KRIMProtocol::QUERY, 11, "v");
    auto& payload =
        *queryFamily(ack, FamilyQuery::GET_LATEST_CONTACTS_ACK).mutable_get_latest_contacts_ack();
    EXPECT_EQ(convert(ack),
              "query v A 11\r\ncontent-length:20\r\ncontent-type:text\r\n"
              "method:get_latest_contacts\r\n\r\n<latest_contacts />\n");

    payload.mutable_header()->set_code(200);
    // The count header is copied from the message and not computed from the list: it stays 1
    // although two contact elements are written below.
    payload.mutable_header()->set_count(1);
    auto& contact = *payload.add_latest_contacts();
    // Repeated ids are joined with commas into one attribute, so 10, 11 and 12 become "10,11,12".
    // The delete_set of a list change joins its ids with semicolons instead.
    contact.add_at_msgids(10);
    contact.add_at_msgids(11);
    contact.add_at_msgids(12);
    contact.set_at_me(false);
    contact.set_topicname("t");
    contact.set_mchatname("m");
    contact.set_showtype(0);
    // The content-length below comes from std::string::size(), which counts bytes. These two
    // characters therefore add their full encoded length, not two.
    contact.set_showname("张三");
    contact.set_username("u");
    // The line feed stays a character reference in this packet. The list-change ack, by contrast,
    // writes the one in its sign attribute raw, so the two conversions must not be made to share
    // one treatment of line breaks.
    contact.set_groupname("g\nh");
    contact.set_unread_count(2);
    contact.set_last_recv(7);
    contact.set_last_read(6);
    contact.set_last_recv_time(5);
    contact.set_chat_id(4294967296);
    contact.set_type(1);
    payload.add_latest_contacts();
    const std::string body =
        "<latest_contacts>\n"
        "    <contact type=\"1\" chat_id=\"4294967296\" last_recv_time=\"5\" last_read=\"6\" "
        "last_recv=\"7\" unread_count=\"2\" groupname=\"g&#x0A;h\" username=\"u\" "
        "showname=\"张三\" showtype=\"0\" mchatname=\"m\" topicname=\"t\" at_me=\"false\" "
        "at_msgids=\"10,11,12\" />\n"
        "    <contact />\n"
        "</latest_contacts>\n";
    EXPECT_EQ(convert(ack),
              "query v A 11\r\ncode:200\r\ncontent-length:" + std::to_string(body.size()) +
                  "\r\ncontent-type:text\r\ncount:1\r\n"
                  "method:get_latest_contacts\r\n\r\n" +
                  body);
}

// The ack is converted first without a result set, which gives headers only, and then with an
// empty one. That a body appears depends on the presence of the result set, not on its contents.
TEST(QueryInbound, ListChangeRequestAndEmptyAcks) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::QUERY, 6, "v");
    auto& rh = *queryFamily(request, FamilyQuery::GET_LIST_CHANGE_REQ)
                    .mutable_get_list_change_req()
                    ->mutable_header();
    rh.set_uid(1);
    rh.set_timestamp(4294967296);
    rh.set_list_type(2);
    rh.set_count(3);
    rh.set_page_start(0);
    rh.set_page_size(100);
    rh.set_latest_msg_count(5);
    rh.set_clear_offline(1);
    EXPECT_EQ(convert(request),
              "query v R 6\r\nclear_offline:1\r\ncount:3\r\nlatest_msg_count:5\r\nlist_type:2\r\n"
              "method:get_list_change\r\npage_size:100\r\npage_start:0\r\n"
              "timestamp:4294967296\r\nuid:1\r\n\r\n");

    KRIMProtocol ack = makeEnvelope(KRIMProtocol::QUERY, 6, "v");
    auto& payload =
        *queryFamily(ack, FamilyQuery::GET_LIST_CHANGE_ACK).mutable_get_list_change_ack();
    auto& h = *payload.mutable_header();
    h.set_code(210);
    h.set_list_type(2);
    h.set_mode("full");
    h.set_timestamp(8);
    h.set_page_start(1);
    h.set_page_size(2);
    const std::string params =
        "code:210\r\nlist_type:2\r\nmethod:get_list_change\r\nmode:full\r\npage_size:2\r\n"
        "page_start:1\r\ntimestamp:8\r\n";
    EXPECT_EQ(convert(ack), "query v A 6\r\n" + params + "\r\n");

    // An empty result set still holds an empty change_set element, while delete_set and
    // unknown_set are left out until they are created. The three lines are 13, 19 and 14 bytes
    // long with their line feeds, which gives the content-length of 46.
    payload.mutable_result_set();
    EXPECT_EQ(convert(ack),
              "query v A 6\r\ncode:210\r\ncontent-length:46\r\ncontent-type:text\r\n"
              "list_type:2\r\nmethod:get_list_change\r\nmode:full\r\npage_size:2\r\n"
              "page_start:1\r\ntimestamp:8\r\n\r\n"
              "<result_set>\n    <change_set />\n</result_set>\n");
}

// A list-change ack with entries, id sets and the recent messages of an entry as nested packets
// of both kinds: an envelope (converted to text) and a text packet (taken as it is), both in
// Base64 with their line breaks raw after the restoring step.
TEST(QueryInbound, ListChangeAckWithNestedPackets) {
    // This inner packet is a complete message with its own start line, headers and body. Its XML
    // is written without indentation or a final line feed, unlike the outer query bodies, and that
    // is why its inner content-length is 26.
    KRIMProtocol nested = makeEnvelope(KRIMProtocol::MSG, 5, "2");
    auto& notify = *msgFamily(nested, FamilyMsg::MSG_NOTIFY).mutable_msg_notify();
    notify.mutable_header()->set_from(1001);
    notify.mutable_header()->set_to(1002);
    notify.mutable_header()->set_type(1);
    notify.mutable_msg()->add_text()->set_c("hi");
    notify.mutable_msg()->add_text_index(0);

    KRIMProtocol ack = makeEnvelope(KRIMProtocol::QUERY, 6, "v");
    auto& set = *queryFamily(ack, FamilyQuery::GET_LIST_CHANGE_ACK)
                     .mutable_get_list_change_ack()
                     ->mutable_result_set();
    auto& info = *set.add_change_set();
    // The setters run in exactly the reverse of the expected attribute order, so the result has to
    // come from the converter's own order. Note that at_msgids stands before at_me in this
    // element, while the latest contacts write them the other way round.
    info.set_last_read_s_basemsgid(99);
    info.set_at_me(true);
    info.add_at_msgids(10);
    info.add_at_msgids(11);
    info.set_type(1);
    info.set_unread_count(3);
    info.set_last_recv(4);
    info.set_last_read(5);
    info.set_last_recv_time(6);
    info.set_is_auto_name(0);
    info.set_msg_scheme(1);
    info.set_remark("r&");
    info.set_owner(4294967295U);
    info.set_name("grp");
    info.set_corp(2);
    info.set_sign("s\nt");
    info.set_head("h");
    info.set_nickname("n");
    info.set_monicker("m");
    info.set_validated(1);
    info.set_root(0);
    info.set_team(3);
    info.set_id(4294967296);
    // The offline entries are added before the latest messages but are written after them, because
    // the converter places the two child lists in its own order. The second entry sets just one id
    // and gets just that attribute.
    auto& offline = *info.add_offline_msg();
    offline.set_s_basemsgid(20);
    offline.set_s_msgid2(21);
    info.add_offline_msg()->set_s_msgid2(22);
    info.add_latest_msg()->set_body(nestedEnvelope(nested));
    info.add_latest_msg()->set_body(nestedText("msg 1 N 9\r\nmethod:msg_notify\r\n\r\n"));
    // The last three entries separate cases that look alike. With no body set, the attribute is
    // missing. With an empty body, or with one that cannot be converted, it is present and empty.
    // A nested packet that fails therefore neither removes its entry nor stops the rest of the ack
    // from being written.
    info.add_latest_msg();
    info.add_latest_msg()->set_body("");
    info.add_latest_msg()->set_body("\x08\x09\x01");  // an envelope that does not parse
    // All changed entries share one change_set element, each as an info child. This one has no
    // fields set and becomes an empty info element, so it is not skipped.
    set.add_change_set();
    set.mutable_delete_set()->add_id_list(7);
    set.mutable_delete_set()->add_id_list(9);
    // Creating the empty submessage is enough for an empty unknown_set element to appear, just as
    // an empty range does in the diff request.
    set.mutable_unknown_set();

    // Base64 of
    // "msg 2 N 5\r\ncontent-length:26\r\ncontent-type:text\r\nfrom:1001\r\nmethod:msg_notify\r\n"
    // "to:1002\r\ntype:1\r\n\r\n<msg><text c=\"hi\" /></msg>", a line feed after 72 characters
    // and after every 71 more.
    const std::string nestedBase64 =
        "bXNnIDIgTiA1DQpjb250ZW50LWxlbmd0aDoyNg0KY29udGVudC10eXBlOnRleHQNCmZyb206\n"
        "MTAwMQ0KbWV0aG9kOm1zZ19ub3RpZnkNCnRvOjEwMDINCnR5cGU6MQ0KDQo8bXNnPjx0ZXh\n"
        "0IGM9ImhpIiAvPjwvbXNnPg==";
    // This packet is 32 bytes long and encodes to 44 characters, fewer than the first break
    // position, so it stays on one line.
    const std::string textBase64 = "bXNnIDEgTiA5DQptZXRob2Q6bXNnX25vdGlmeQ0KDQo=";
    const std::string body =
        "<result_set>\n"
        "    <change_set>\n"
        "        <info id=\"4294967296\" team=\"3\" root=\"0\" validated=\"1\" monicker=\"m\" "
        "nickname=\"n\" head=\"h\" sign=\"s\nt\" corp=\"2\" name=\"grp\" owner=\"4294967295\" "
        "remark=\"r&amp;\" msg_scheme=\"1\" is_auto_name=\"0\" last_recv_time=\"6\" "
        "last_read=\"5\" last_recv=\"4\" unread_count=\"3\" type=\"1\" at_msgids=\"10,11\" "
        "at_me=\"true\" last_read_s_basemsgid=\"99\">\n"
        "            <latest_msg body=\"" +
        nestedBase64 +
        "\" />\n"
        "            <latest_msg body=\"" +
        textBase64 +
        "\" />\n"
        "            <latest_msg />\n"
        "            <latest_msg body=\"\" />\n"
        "            <latest_msg body=\"\" />\n"
        "            <offline_msg s_basemsgid=\"20\" s_msgid2=\"21\" />\n"
        "            <offline_msg s_msgid2=\"22\" />\n"
        "        </info>\n"
        "        <info />\n"
        "    </change_set>\n"
        "    <delete_set>7;9</delete_set>\n"
        "    <unknown_set />\n"
        "</result_set>\n";
    EXPECT_EQ(convert(ack), "query v A 6\r\ncontent-length:" + std::to_string(body.size()) +
                                "\r\ncontent-type:text\r\nmethod:get_list_change\r\n\r\n" + body);
}

TEST(QueryInbound, OperationList) {
    KRIMProtocol request = makeEnvelope(KRIMProtocol::QUERY, 12, "v");
    auto& rh = *queryFamily(request, FamilyQuery::GET_OP_LIST_REQ)
                    .mutable_get_op_list_req()
                    ->mutable_header();
    rh.set_list_type(1);
    rh.set_timestamp(4294967296);
    rh.set_page_size(10);
    // Starting at zero is a real position in the list, so the header must contain start:0 and not
    // leave the key out.
    rh.set_start(0);
    EXPECT_EQ(convert(request),
              "query v R 12\r\nlist_type:1\r\nmethod:get_op_list\r\npage_size:10\r\nstart:0\r\n"
              "timestamp:4294967296\r\n\r\n");

    KRIMProtocol ack = makeEnvelope(KRIMProtocol::QUERY, 12, "v");
    auto& payload = *queryFamily(ack, FamilyQuery::GET_OP_LIST_ACK).mutable_get_op_list_ack();
    // The root element is written even for a payload with neither header nor operations: 10
    // characters plus the line feed give the content-length of 11.
    EXPECT_EQ(convert(ack),
              "query v A 12\r\ncontent-length:11\r\ncontent-type:text\r\nmethod:get_op_list\r\n"
              "\r\n<op_set />\n");

    auto& h = *payload.mutable_header();
    h.set_list_type(1);
    h.set_code(200);
    h.set_next_start(40);
    h.set_timestamp(5);
    auto& op = *payload.add_op_set();
    // The fields are again set in reverse of the expected attribute order. The 64-bit op_time of
    // 2^32 must survive in an attribute just as the timestamp does in the request header.
    op.set_s_basemsgid(5);
    op.set_s_msgid2(4);
    op.set_chat_id(3);
    op.set_chat_type(2);
    op.set_op_time(4294967296);
    const std::string body =
        "<op_set>\n    <op op_time=\"4294967296\" chat_type=\"2\" chat_id=\"3\" s_msgid2=\"4\" "
        "s_basemsgid=\"5\" />\n</op_set>\n";
    EXPECT_EQ(convert(ack),
              "query v A 12\r\ncode:200\r\ncontent-length:" + std::to_string(body.size()) +
                  "\r\ncontent-type:text\r\nlist_type:1\r\nmethod:get_op_list\r\n"
                  "next_start:40\r\ntimestamp:5\r\n\r\n" +
                  body);
}

}  // namespace
}  // namespace quenda::engine::test
