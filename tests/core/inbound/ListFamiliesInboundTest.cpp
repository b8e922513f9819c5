// Friend, group, contact and topic packets as text. The expected texts are written out in
// full; "content-length:#" stands for the byte count of the body written after it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

// These cases fill an envelope field by field and compare the whole packet text it converts to,
// for the friend, group, contact and topic families. Each case holds a label, a lambda that sets
// the fields and the expected text, and expectTexts takes them together with the family. The
// expected first lines show version 2 and sequence 3, with R, A or N for request, ack and notice.
// Header fields become parameter lines in ascending key order, while body fields become XML
// attributes in an order fixed per handler. The last two tests work on envelopes of their own and
// cover packets that are refused or do not parse.
TEST(FriendInbound, TextOfEveryHandler) {
    expectTexts(
        KRIMProtocol::FRIEND,
        {
            {"multi request",
             [](KRIMProtocol& e) {
                 // The setters run uid, page, pagesize, tid, but the text lists method, page,
                 // pagesize, tid, uid, because parameters are sorted by key.
                 auto& h = *friendFamily(e, FamilyFriend::GET_MULTI_FRIEND_REQ)
                                .mutable_get_multi_friend_req()
                                ->mutable_header();
                 h.set_uid(1);
                 // A zero that was set is still written, as "page:0". What counts is whether the
                 // field is present, not whether its value differs from the default.
                 h.set_page(0);
                 h.set_pagesize(50);
                 h.set_tid(7);
             },
             "friend 2 R "
             "3\r\nmethod:get_multi_friend\r\npage:0\r\npagesize:50\r\ntid:7\r\nuid:1\r\n\r\n"},
            {"multi ack",
             [](KRIMProtocol& e) {
                 // The attributes come out as imid, team, validated, monicker, whatever order the
                 // setters ran in. The single-friend ack below uses another order for the same
                 // four fields, so the two lists cannot be shared without changing a text.
                 auto& a = *friendFamily(e, FamilyFriend::GET_MULTI_FRIEND_ACK)
                                .mutable_get_multi_friend_ack();
                 a.mutable_header()->set_code(0);
                 auto& f = *a.add_friend_set();
                 // A line feed inside an attribute value is written as the reference &#x0A;, so
                 // the value stays on one line of the body.
                 f.set_monicker("m\n");
                 f.set_validated(0);
                 f.set_team(2);
                 // The largest unsigned 32-bit value. Passing it through a signed 32-bit type
                 // would print -1 instead.
                 f.set_imid(4294967295u);
                 // An entry with no field set still yields its own element, "<friend />". An ack
                 // with no entries at all, as in the next case, yields "<friend_set />" and a line
                 // feed, which is 14 + 1 = 15 bytes.
                 a.add_friend_set();
             },
             "friend 2 A "
             "3\r\ncode:0\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_multi_"
             "friend\r\n\r\n"
             "<friend_set>\n    <friend imid=\"4294967295\" team=\"2\" validated=\"0\" "
             "monicker=\"m&#x0A;\" />\n"
             "    <friend />\n</friend_set>\n"},
            {"multi ack, empty",
             [](KRIMProtocol& e) { friendFamily(e, FamilyFriend::GET_MULTI_FRIEND_ACK); },
             "friend 2 A "
             "3\r\ncontent-length:15\r\ncontent-type:text\r\nmethod:get_multi_friend\r\n\r\n<"
             "friend_set />\n"},
            {"friend request",
             [](KRIMProtocol& e) {
                 auto& h = *friendFamily(e, FamilyFriend::GET_FRIEND_REQ)
                                .mutable_get_friend_req()
                                ->mutable_header();
                 // 4294967296 is 2^32, one more than 32 bits can hold. A tid cut to 32 bits would
                 // print as 0.
                 h.set_tid(4294967296u);
                 h.set_timestamp(9);
             },
             "friend 2 R 3\r\nmethod:get_friend\r\ntid:4294967296\r\ntimestamp:9\r\n\r\n"},
            {"friend ack",
             [](KRIMProtocol& e) {
                 // Here team comes last: imid, validated, monicker, team. The setters follow the
                 // order of the multi ack, so a handler that reused that order or the order of the
                 // calls would fail. No header is set, so the text has no code line.
                 auto& f = *friendFamily(e, FamilyFriend::GET_FRIEND_ACK)
                                .mutable_get_friend_ack()
                                ->add_friend_set();
                 f.set_imid(1);
                 f.set_team(2);
                 f.set_validated(3);
                 f.set_monicker("x");
             },
             "friend 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_friend\r\n\r\n"
             "<friend_set>\n    <friend imid=\"1\" validated=\"3\" monicker=\"x\" team=\"2\" "
             "/>\n</friend_set>\n"},
            {"q_type request",
             [](KRIMProtocol& e) {
                 // Method and parameter names keep their underscores, and "q" sorts after "method"
                 // and before "uid".
                 auto& h = *friendFamily(e, FamilyFriend::Q_TYPE_REQ)
                                .mutable_q_type_req()
                                ->mutable_header();
                 h.set_uid(1);
                 h.set_q(2);
             },
             "friend 2 R 3\r\nmethod:q_type\r\nq:2\r\nuid:1\r\n\r\n"},
            {"q_type ack",
             [](KRIMProtocol& e) {
                 // This ack carries header values and no body, so the content-length and
                 // content-type lines are absent too and the text ends at the blank line.
                 auto& h = *friendFamily(e, FamilyFriend::Q_TYPE_ACK)
                                .mutable_q_type_ack()
                                ->mutable_header();
                 h.set_code(0);
                 h.set_q(2);
                 h.set_t(3);
             },
             "friend 2 A 3\r\ncode:0\r\nmethod:q_type\r\nq:2\r\nt:3\r\n\r\n"},
        });
}

// The group cases separate two kinds of absence: a list ack without entries still has a body
// holding an empty set element, while a get ack without its group has no body at all.
TEST(GroupInbound, TextOfEveryHandler) {
    expectTexts(
        KRIMProtocol::GROUP,
        {
            {"list request",
             [](KRIMProtocol& e) {
                 // A single header value gives a single parameter line next to the method. The
                 // empty list ack that follows needs no ack message: "<group_set />" plus a line
                 // feed makes its 14 bytes.
                 groupFamily(e, FamilyGroup::GET_LIST_REQ)
                     .mutable_get_list_req()
                     ->mutable_header()
                     ->set_uid(5);
             },
             "group 2 R 3\r\nmethod:get_list\r\nuid:5\r\n\r\n"},
            {"list ack, empty", [](KRIMProtocol& e) { groupFamily(e, FamilyGroup::GET_LIST_ACK); },
             "group 2 A "
             "3\r\ncontent-length:14\r\ncontent-type:text\r\nmethod:get_list\r\n\r\n<group_set "
             "/>\n"},
            {"list ack",
             [](KRIMProtocol& e) {
                 // The setters run in exactly the reverse of the expected attribute order gid,
                 // inner_group, name, owner, remark, so a handler that wrote fields in the order
                 // they were set would be caught.
                 auto& g = *groupFamily(e, FamilyGroup::GET_LIST_ACK)
                                .mutable_get_list_ack()
                                ->add_group_set();
                 g.set_remark("r");
                 g.set_owner(1);
                 g.set_name("n");
                 g.set_inner_group(0);
                 // 2^32 shows that the group id keeps more than 32 bits on its way into the
                 // attribute.
                 g.set_gid(4294967296u);
             },
             "group 2 A "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_list\r\n\r\n<group_set>\n"
             "    <group gid=\"4294967296\" inner_group=\"0\" name=\"n\" owner=\"1\" remark=\"r\" "
             "/>\n</group_set>\n"},
            {"get request",
             [](KRIMProtocol& e) {
                 // "gid" sorts before "method", so the method line is not always the first
                 // parameter.
                 auto& h =
                     *groupFamily(e, FamilyGroup::GET_REQ).mutable_get_req()->mutable_header();
                 h.set_uid(1);
                 h.set_gid(2);
                 h.set_timestamp(3);
             },
             "group 2 R 3\r\ngid:2\r\nmethod:get\r\ntimestamp:3\r\nuid:1\r\n\r\n"},
            {"get ack without group",
             [](KRIMProtocol& e) {
                 // The group message is never touched, so it stays absent and the packet is only
                 // header lines. Compare the case without managers below, where the group is
                 // present but empty.
                 auto& h =
                     *groupFamily(e, FamilyGroup::GET_ACK).mutable_get_ack()->mutable_header();
                 h.set_code(0);
                 h.set_timestamp(4);
             },
             "group 2 A 3\r\ncode:0\r\nmethod:get\r\ntimestamp:4\r\n\r\n"},
            {"get ack",
             [](KRIMProtocol& e) {
                 // The expected order is gid, desc, web_visible, ban, inner_group, which is
                 // neither alphabetical nor the order of the calls. The managers are wrapped in a
                 // manager_set child, one level deeper at eight blanks.
                 auto& g = *groupFamily(e, FamilyGroup::GET_ACK).mutable_get_ack()->mutable_group();
                 g.set_inner_group(1);
                 // Zero is written as ban="0", since the field was set.
                 g.set_ban(0);
                 g.set_web_visible(2);
                 g.set_gid(9);
                 g.set_desc("d");
                 g.add_manager_set()->set_imid(11);
                 // A manager without an imid is kept as "<manager />" and not skipped.
                 g.add_manager_set();
             },
             "group 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get\r\n\r\n"
             "<group gid=\"9\" desc=\"d\" web_visible=\"2\" ban=\"0\" inner_group=\"1\">\n    "
             "<manager_set>\n"
             "        <manager imid=\"11\" />\n        <manager />\n    "
             "</manager_set>\n</group>\n"},
            {"get ack without managers",
             [](KRIMProtocol& e) {
                 // Calling mutable_group() is enough to make the group present, though none of its
                 // fields is set. The body therefore appears, and the group holds an empty
                 // manager_set even without managers.
                 groupFamily(e, FamilyGroup::GET_ACK).mutable_get_ack()->mutable_group();
             },
             "group 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get\r\n\r\n<group>\n  "
             "  <manager_set />\n</group>\n"},
            {"scheme request",
             [](KRIMProtocol& e) {
                 // The same two header values as in the get request, without a timestamp, so no
                 // timestamp line appears.
                 auto& h = *groupFamily(e, FamilyGroup::GET_MSG_SCHEME_REQ)
                                .mutable_get_msg_scheme_req()
                                ->mutable_header();
                 h.set_uid(1);
                 h.set_gid(2);
             },
             "group 2 R 3\r\ngid:2\r\nmethod:get_msg_scheme\r\nuid:1\r\n\r\n"},
            {"scheme ack",
             [](KRIMProtocol& e) {
                 // The scheme is one element without a list around it. The id of 2^32 and the
                 // scheme of 0 both have to survive: the first must not be cut to 32 bits, the
                 // second must not be dropped as a default.
                 auto& s = *groupFamily(e, FamilyGroup::GET_MSG_SCHEME_ACK)
                                .mutable_get_msg_scheme_ack()
                                ->mutable_msg_scheme();
                 s.set_gid(4294967296u);
                 s.set_scheme(0);
             },
             "group 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_msg_scheme\r\n\r\n"
             "<msg_scheme gid=\"4294967296\" scheme=\"0\" />\n"},
        });
}

// The contact cases cover lists joined into one attribute, enumerators written as names, a signed
// value and children of different types under one contact.
TEST(ContactInbound, TextOfEveryHandler) {
    expectTexts(
        KRIMProtocol::CONTACT,
        {
            {"query request",
             [](KRIMProtocol& e) {
                 // The body is one query element. Its repeated fields become one attribute each,
                 // with the values joined by semicolons, unlike the topic family, which joins ids
                 // with commas.
                 auto& r = *contactFamily(e, FamilyContact::QUERY_REQ).mutable_query_req();
                 r.mutable_header()->set_uid(1);
                 auto& q = *r.mutable_query();
                 // Field types are written as lower-case names in the order they were added:
                 // STATUS, NICKNAME, NAME gives "status;nickname;name". They are not sorted.
                 q.add_fields(FamilyContact::STATUS);
                 q.add_fields(FamilyContact::NICKNAME);
                 q.add_fields(FamilyContact::NAME);
                 // The flag is written as the word "false", not as 0, and it is written although
                 // false is also the default.
                 q.set_is_phone(false);
                 // This is one string that already holds a comma. It is copied as it stands and
                 // not rejoined with semicolons.
                 q.set_phones("1,2");
                 q.add_id(10);
                 q.add_id(20);
                 // A list of one value has no separator: timestamp="5".
                 q.add_timestamp(5);
                 q.add_korvaid("a");
                 q.add_korvaid("b");
             },
             "contact 2 R "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:query\r\nuid:1\r\n\r\n"
             "<query fields=\"status;nickname;name\" is_phone=\"false\" phones=\"1,2\" "
             "id=\"10;20\" "
             "timestamp=\"5\" korvaid=\"a;b\" />\n"},
            {"query ack, empty",
             [](KRIMProtocol& e) { contactFamily(e, FamilyContact::QUERY_ACK); },
             "contact 2 A "
             "3\r\ncontent-length:16\r\ncontent-type:text\r\nmethod:query\r\n\r\n<contact_set "
             "/>\n"},
            {"query ack",
             [](KRIMProtocol& e) {
                 // The header's code and the contact's code are separate fields: the first becomes
                 // the line "code:0", the second the attribute code="-1". "bind" sorts ahead of
                 // "code".
                 auto& a = *contactFamily(e, FamilyContact::QUERY_ACK).mutable_query_ack();
                 a.mutable_header()->set_code(0);
                 a.mutable_header()->set_bind(1);
                 // The four attributes set directly on the contact come out in reverse of these
                 // calls: imid, code, camera, friendee_relation.
                 auto& c = *a.add_contact_set();
                 c.set_friendee_relation(3);
                 c.set_camera(1);
                 // This field is signed, so -1 must print as "-1" and not as a large unsigned
                 // number.
                 c.set_code(-1);
                 c.set_imid(7);
                 // The staff details become a child element, written ahead of the resources, with
                 // dept before type although type is set first.
                 c.mutable_staff_detail()->set_type(2);
                 c.mutable_staff_detail()->set_dept("d");
                 // Each resource is a further child of the contact. Its time is 2^32, so it needs
                 // more than 32 bits, and platform is written before it.
                 auto& r = *c.add_resource();
                 r.set_time(4294967296u);
                 r.set_platform(1);
             },
             "contact 2 A "
             "3\r\nbind:1\r\ncode:0\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:"
             "query\r\n\r\n"
             "<contact_set>\n    <contact imid=\"7\" code=\"-1\" camera=\"1\" "
             "friendee_relation=\"3\">\n"
             "        <staff_detail dept=\"d\" type=\"2\" />\n        <resource platform=\"1\" "
             "time=\"4294967296\" />\n"
             "    </contact>\n</contact_set>\n"},
            {"notice without contact",
             [](KRIMProtocol& e) { contactFamily(e, FamilyContact::CONTACT_NOTIFY); },
             "contact 2 N 3\r\nmethod:notify\r\n\r\n"},
            {"notice",
             [](KRIMProtocol& e) {
                 // A notice has the contact itself as the root of the body, without the
                 // contact_set around it that the query ack uses. The case above leaves the
                 // contact absent and gets no body. In both, CONTACT_NOTIFY is written as
                 // "method:notify", not as "contact_notify".
                 auto& c = *contactFamily(e, FamilyContact::CONTACT_NOTIFY)
                                .mutable_contact_notify()
                                ->mutable_contact();
                 c.set_push_app_switch(1);
                 c.set_custom_status("busy");
                 // A zero that was set appears as has_camera="0".
                 c.set_has_camera(0);
                 c.set_imid(8);
                 c.add_resource()->set_device("pc");
             },
             "contact 2 N 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:notify\r\n\r\n"
             "<contact imid=\"8\" has_camera=\"0\" custom_status=\"busy\" push_app_switch=\"1\">\n"
             "    <resource device=\"pc\" />\n</contact>\n"},
        });
}

// A field type that has no text name makes the whole conversion fail; it is not left out of the
// list. refuses() also checks that the caller's text stays unchanged, so no partly built packet
// gets out.
TEST(ContactInbound, FieldTypeWithoutNameDropsThePacket) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::CONTACT, 1, "1");
    auto& q =
        *contactFamily(envelope, FamilyContact::QUERY_REQ).mutable_query_req()->mutable_query();
    // The first type does have a name, so the failure must come from the second one, after the
    // list has already been started.
    q.add_fields(FamilyContact::STATUS);
    q.add_fields(FamilyContact::DEFAULT_FIELD_TYPE);
    EXPECT_TRUE(refuses(envelope));
}

// The topic cases cover the longest list of methods. Topic attributes are ordered differently from
// one handler to the next, so each expected text stands for its own handler and not for a common
// topic layout.
TEST(TopicInbound, TextOfEveryHandler) {
    expectTexts(
        KRIMProtocol::TOPIC,
        {
            {"delete member request",
             [](KRIMProtocol& e) {
                 // The length is written out here: 16 bytes for the opening line, 24 for each of
                 // the two member lines and 17 for the closing line give 16 + 48 + 17 = 81. Line
                 // feeds and indentation count.
                 auto& r =
                     *topicFamily(e, FamilyTopic::DELETE_MEMBER_REQ).mutable_delete_member_req();
                 r.mutable_header()->set_uid(1);
                 // 2^32 checks that the topic id is not cut to 32 bits in the header lines.
                 r.mutable_header()->set_topic_id(4294967296u);
                 r.add_delete_member()->set_imid(1);
                 r.add_delete_member()->set_imid(2);
             },
             "topic 2 R 3\r\ncontent-length:81\r\ncontent-type:text\r\nmethod:delete_member\r\n"
             "topic_id:4294967296\r\nuid:1\r\n\r\n<delete_member>\n    <member imid=\"1\" />\n"
             "    <member imid=\"2\" />\n</delete_member>\n"},
            {"delete member request, no members",
             [](KRIMProtocol& e) { topicFamily(e, FamilyTopic::DELETE_MEMBER_REQ); },
             "topic 2 R "
             "3\r\ncontent-length:18\r\ncontent-type:text\r\nmethod:delete_member\r\n\r\n<delete_"
             "member />\n"},
            {"delete member ack",
             [](KRIMProtocol& e) {
                 // The ack has only header values, so no body and no content lines follow.
                 topicFamily(e, FamilyTopic::DELETE_MEMBER_ACK)
                     .mutable_delete_member_ack()
                     ->mutable_header()
                     ->set_code(0);
             },
             "topic 2 A 3\r\ncode:0\r\nmethod:delete_member\r\n\r\n"},
            {"delete member notice",
             [](KRIMProtocol& e) {
                 // Each entry becomes a root element of its own, one after the other with no list
                 // element around them. A reader of this body has to accept more than one root.
                 // The method keeps its ending here: "delete_member_notify".
                 auto& n = *topicFamily(e, FamilyTopic::DELETE_MEMBER_NOTIFY)
                                .mutable_delete_member_notify();
                 n.mutable_header()->set_s_basemsgid(6);
                 auto& d = *n.add_delete_member_notify();
                 d.set_manager_lid(12);
                 d.set_topic_id(3);
                 // Members sit directly inside their entry, without a member_set between them.
                 auto& m = *d.add_member();
                 m.set_imid(5);
                 m.set_lid("l");
                 // An empty string that was set is written as name="". An unset one would leave
                 // the attribute out.
                 m.set_name("");
                 // The second entry has a topic name and no members, so it closes itself.
                 n.add_delete_member_notify()->set_topic_name("t");
             },
             "topic 2 N "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:delete_member_notify\r\ns_"
             "basemsgid:6\r\n\r\n"
             "<delete_member_notify topic_id=\"3\" manager_lid=\"12\">\n    <member imid=\"5\" "
             "lid=\"l\" name=\"\" />\n"
             "</delete_member_notify>\n<delete_member_notify topic_name=\"t\" />\n"},
            {"delete member notice, empty",
             [](KRIMProtocol& e) {
                 // Without entries there is no element to write, since this notice has no list
                 // element, and so there is no body. The delete member request above differs: with
                 // no members it still writes "<delete_member />".
                 topicFamily(e, FamilyTopic::DELETE_MEMBER_NOTIFY)
                     .mutable_delete_member_notify()
                     ->mutable_header()
                     ->set_s_basemsgid(0);
             },
             "topic 2 N 3\r\nmethod:delete_member_notify\r\ns_basemsgid:0\r\n\r\n"},
            {"create request, empty topic",
             [](KRIMProtocol& e) {
                 auto& r = *topicFamily(e, FamilyTopic::CREATE_REQ).mutable_create_req();
                 // The largest unsigned 64-bit value. A signed 64-bit type would print it as -1.
                 r.mutable_header()->set_v_time(18446744073709551615u);
                 // The topic is present but empty. Its member_set is written anyway while
                 // topic_info is left out, which gives 15 + 19 + 16 = 50 bytes.
                 r.mutable_create_topic();
             },
             "topic 2 R "
             "3\r\ncontent-length:50\r\ncontent-type:text\r\nmethod:create\r\nv_time:"
             "18446744073709551615\r\n\r\n"
             "<create_topic>\n    <member_set />\n</create_topic>\n"},
            {"create request",
             [](KRIMProtocol& e) {
                 // Header values set as uid, v_url, v_period, v_code are written as uid, v_code,
                 // v_period, v_url.
                 auto& r = *topicFamily(e, FamilyTopic::CREATE_REQ).mutable_create_req();
                 auto& h = *r.mutable_header();
                 h.set_uid(1);
                 h.set_v_url("u");
                 h.set_v_period("p");
                 h.set_v_code("c");
                 // topic_info is written only once it is present, and it goes ahead of the
                 // member_set.
                 r.mutable_create_topic()->mutable_topic_info()->set_name("n");
                 auto& m = *r.mutable_create_topic()->add_member_set();
                 m.set_imid(2);
                 m.set_src_id(3);
                 m.set_src_type(4);
             },
             "topic 2 R "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:create\r\nuid:1\r\nv_code:"
             "c\r\nv_period:p\r\nv_url:u\r\n\r\n"
             "<create_topic>\n    <topic_info name=\"n\" />\n    <member_set>\n"
             "        <member imid=\"2\" src_id=\"3\" src_type=\"4\" />\n    "
             "</member_set>\n</create_topic>\n"},
            {"create ack",
             [](KRIMProtocol& e) {
                 // Nothing but the header is set, yet the ack has a body: the empty "<member_set
                 // />" and its line feed, 15 bytes.
                 auto& a = *topicFamily(e, FamilyTopic::CREATE_ACK).mutable_create_ack();
                 a.mutable_header()->set_topic_name("t");
                 a.mutable_header()->set_topic_id(1);
             },
             "topic 2 A "
             "3\r\ncontent-length:15\r\ncontent-type:text\r\nmethod:create\r\ntopic_id:1\r\ntopic_"
             "name:t\r\n\r\n<member_set />\n"},
            {"get request",
             [](KRIMProtocol& e) {
                 // "timestamp" sorts before "topic_id" because "i" comes before "o" in the second
                 // letter.
                 auto& h =
                     *topicFamily(e, FamilyTopic::GET_REQ).mutable_get_req()->mutable_header();
                 h.set_uid(1);
                 h.set_topic_id(2);
                 h.set_timestamp(3);
             },
             "topic 2 R 3\r\nmethod:get\r\ntimestamp:3\r\ntopic_id:2\r\nuid:1\r\n\r\n"},
            {"get ack",
             [](KRIMProtocol& e) {
                 // The attribute order is topic_id, owner, is_auto_name, create_time, the reverse
                 // of the calls below.
                 auto& t = *topicFamily(e, FamilyTopic::GET_ACK).mutable_get_ack()->mutable_topic();
                 t.set_create_time(8);
                 t.set_is_auto_name(0);
                 t.set_owner(4);
                 t.set_topic_id(1);
             },
             "topic 2 A 3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get\r\n\r\n"
             "<topic topic_id=\"1\" owner=\"4\" is_auto_name=\"0\" create_time=\"8\" />\n"},
            {"set info request",
             [](KRIMProtocol& e) {
                 // With a topic id and no nested topic the element closes itself: 25 bytes and the
                 // line feed make 26.
                 topicFamily(e, FamilyTopic::SET_INFO_REQ)
                     .mutable_set_info_req()
                     ->mutable_set_info()
                     ->set_topic_id(5);
             },
             "topic 2 R "
             "3\r\ncontent-length:26\r\ncontent-type:text\r\nmethod:set_info\r\n\r\n<set_info "
             "topic_id=\"5\" />\n"},
            {"set info request with topic",
             [](KRIMProtocol& e) {
                 // Touching the nested topic is enough to add an empty "<topic />" child, so
                 // presence decides here too. The ack after this case has neither header nor body
                 // and is left with its method line alone.
                 topicFamily(e, FamilyTopic::SET_INFO_REQ)
                     .mutable_set_info_req()
                     ->mutable_set_info()
                     ->mutable_topic();
             },
             "topic 2 R "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:set_info\r\n\r\n<set_info>\n    "
             "<topic />\n</set_info>\n"},
            {"set info ack", [](KRIMProtocol& e) { topicFamily(e, FamilyTopic::SET_INFO_ACK); },
             "topic 2 A 3\r\nmethod:set_info\r\n\r\n"},
            {"set info notice",
             [](KRIMProtocol& e) {
                 // The order set_name, name, set_lid, set_uid, topic_id, is_auto_name belongs to
                 // this notice; the get ack starts with topic_id. One of the two endings in
                 // SET_INFO_NOTIFY_NOTIFY remains in the text, as "set_info_notify".
                 auto& t = *topicFamily(e, FamilyTopic::SET_INFO_NOTIFY_NOTIFY)
                                .mutable_set_info_notify_notify()
                                ->mutable_topic();
                 t.set_is_auto_name(1);
                 t.set_set_uid(2);
                 t.set_set_lid("a");
                 t.set_name("n");
                 t.set_set_name("s");
                 t.set_topic_id(3);
             },
             "topic 2 N "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:set_info_notify\r\n\r\n"
             "<topic set_name=\"s\" name=\"n\" set_lid=\"a\" set_uid=\"2\" topic_id=\"3\" "
             "is_auto_name=\"1\" />\n"},
            {"member request",
             [](KRIMProtocol& e) {
                 // The key is "page_size" here but "pagesize" in the friend family. The two
                 // spellings are separate and must both stay.
                 auto& h = *topicFamily(e, FamilyTopic::GET_MEMBER_REQ)
                                .mutable_get_member_req()
                                ->mutable_header();
                 // Index 0 is a real value and is written, as "start_idx:0".
                 h.set_start_idx(0);
                 h.set_page_size(100);
             },
             "topic 2 R 3\r\nmethod:get_member\r\npage_size:100\r\nstart_idx:0\r\n\r\n"},
            {"member ack",
             [](KRIMProtocol& e) {
                 // The header values and the member list are independent: timestamp and topic_id
                 // go into the parameter lines, the member into the body's member_set.
                 auto& a = *topicFamily(e, FamilyTopic::GET_MEMBER_ACK).mutable_get_member_ack();
                 a.mutable_header()->set_timestamp(1);
                 a.mutable_header()->set_topic_id(2);
                 a.add_member_set()->set_imid(9);
             },
             "topic 2 A "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_member\r\ntimestamp:"
             "1\r\ntopic_id:2\r\n\r\n"
             "<member_set>\n    <member imid=\"9\" />\n</member_set>\n"},
            {"scheme request",
             [](KRIMProtocol& e) {
                 // One id in the header gives one parameter line and no body.
                 topicFamily(e, FamilyTopic::GET_MSG_SCHEME_REQ)
                     .mutable_get_msg_scheme_req()
                     ->mutable_header()
                     ->set_topic_id(2);
             },
             "topic 2 R 3\r\nmethod:get_msg_scheme\r\ntopic_id:2\r\n\r\n"},
            {"scheme ack",
             [](KRIMProtocol& e) {
                 // The topic id exists twice, once in the header and once in the scheme. The
                 // values 2 and 3 differ on purpose, so mixing up the two sources would show in
                 // the text.
                 auto& a =
                     *topicFamily(e, FamilyTopic::GET_MSG_SCHEME_ACK).mutable_get_msg_scheme_ack();
                 a.mutable_header()->set_topic_id(2);
                 a.mutable_msg_scheme()->set_topic_id(3);
                 a.mutable_msg_scheme()->set_scheme(0);
             },
             "topic 2 A "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_msg_scheme\r\ntopic_id:"
             "2\r\n\r\n"
             "<msg_scheme topic_id=\"3\" scheme=\"0\" />\n"},
            {"set scheme request",
             [](KRIMProtocol& e) {
                 // The scheme has no topic id set, so its element has the scheme attribute alone.
                 auto& r =
                     *topicFamily(e, FamilyTopic::SET_MSG_SCHEME_REQ).mutable_set_msg_scheme_req();
                 r.mutable_header()->set_uid(1);
                 r.mutable_msg_scheme()->set_scheme(2);
             },
             "topic 2 R "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:set_msg_scheme\r\nuid:1\r\n\r\n<"
             "msg_scheme scheme=\"2\" />\n"},
            {"set scheme ack",
             [](KRIMProtocol& e) {
                 // A code other than 0 is still an ordinary ack text; the conversion itself does
                 // not fail because of it.
                 topicFamily(e, FamilyTopic::SET_MSG_SCHEME_ACK)
                     .mutable_set_msg_scheme_ack()
                     ->mutable_header()
                     ->set_code(1);
             },
             "topic 2 A 3\r\ncode:1\r\nmethod:set_msg_scheme\r\n\r\n"},
            {"personal notice",
             [](KRIMProtocol& e) {
                 // Sorting places imid between content-type and method, and s_basemsgid ahead of
                 // topic_id, so header values and generated lines share one order.
                 auto& n = *topicFamily(e, FamilyTopic::PERSONAL_NOTIFY_NOTIFY)
                                .mutable_personal_notify_notify();
                 n.mutable_header()->set_imid(1);
                 n.mutable_header()->set_topic_id(2);
                 n.mutable_header()->set_s_basemsgid(3);
                 // The topic is made present and left empty, which gives the 10-byte body "<topic
                 // />" plus a line feed.
                 n.mutable_topic();
             },
             "topic 2 N "
             "3\r\ncontent-length:10\r\ncontent-type:text\r\nimid:1\r\nmethod:personal_notify\r\ns_"
             "basemsgid:3\r\ntopic_id:2\r\n\r\n<topic />\n"},
            {"latest request",
             [](KRIMProtocol& e) {
                 // The keys count and end_time sort before "method", start_time and uid after it.
                 auto& h = *topicFamily(e, FamilyTopic::GET_LATEST_TOPICS_REQ)
                                .mutable_get_latest_topics_req()
                                ->mutable_header();
                 h.set_start_time(1);
                 h.set_end_time(2);
                 h.set_count(3);
                 h.set_uid(4);
             },
             "topic 2 R "
             "3\r\ncount:3\r\nend_time:2\r\nmethod:get_latest_topics\r\nstart_time:1\r\nuid:"
             "4\r\n\r\n"},
            {"latest ack, empty",
             [](KRIMProtocol& e) { topicFamily(e, FamilyTopic::GET_LATEST_TOPICS_ACK); },
             "topic 2 A "
             "3\r\ncontent-length:15\r\ncontent-type:text\r\nmethod:get_latest_topics\r\n\r\n<"
             "topic_list />\n"},
            {"latest ack",
             [](KRIMProtocol& e) {
                 // Each topic is wrapped in topic_list, with the order topic_id, head,
                 // last_active_time, create_time. An ack without topics, as in the case above,
                 // still writes the empty list element of 15 bytes.
                 auto& t = *topicFamily(e, FamilyTopic::GET_LATEST_TOPICS_ACK)
                                .mutable_get_latest_topics_ack()
                                ->add_topic_list();
                 t.set_create_time(7);
                 t.set_last_active_time(5);
                 t.set_head("h");
                 t.set_topic_id(4294967296u);
             },
             "topic 2 A "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_latest_topics\r\n\r\n<topic_"
             "list>\n"
             "    <topic topic_id=\"4294967296\" head=\"h\" last_active_time=\"5\" "
             "create_time=\"7\" />\n</topic_list>\n"},
            {"all ids request",
             [](KRIMProtocol& e) {
                 // A timestamp of 0 that was set is sent as "timestamp:0" and not treated as
                 // missing.
                 topicFamily(e, FamilyTopic::GET_ALL_TOPIC_IDS_REQ)
                     .mutable_get_all_topic_ids_req()
                     ->mutable_header()
                     ->set_timestamp(0);
             },
             "topic 2 R 3\r\nmethod:get_all_topic_ids\r\ntimestamp:0\r\n\r\n"},
            {"all ids ack, empty list",
             [](KRIMProtocol& e) {
                 // The id list is present but empty, so its element appears without a topic_ids
                 // attribute, 18 bytes with the line feed.
                 topicFamily(e, FamilyTopic::GET_ALL_TOPIC_IDS_ACK)
                     .mutable_get_all_topic_ids_ack()
                     ->mutable_get_topic_ids();
             },
             "topic 2 A "
             "3\r\ncontent-length:18\r\ncontent-type:text\r\nmethod:get_all_topic_ids\r\n\r\n<get_"
             "topic_ids />\n"},
            {"all ids ack",
             [](KRIMProtocol& e) {
                 // The ids are joined by commas into one attribute instead of getting an element
                 // each. The second is the largest unsigned 64-bit value, so each id must be
                 // printed unsigned and in full.
                 auto& ids = *topicFamily(e, FamilyTopic::GET_ALL_TOPIC_IDS_ACK)
                                  .mutable_get_all_topic_ids_ack()
                                  ->mutable_get_topic_ids();
                 ids.add_topic_ids(1);
                 ids.add_topic_ids(18446744073709551615u);
             },
             "topic 2 A "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:get_all_topic_ids\r\n\r\n"
             "<get_topic_ids topic_ids=\"1,18446744073709551615\" />\n"},
            {"batch request",
             [](KRIMProtocol& e) {
                 // A repeated field in the header becomes one line with its values joined by
                 // commas, "topic_ids:1,2,3", and not one line per value.
                 auto& h = *topicFamily(e, FamilyTopic::BATCH_GET_REQ)
                                .mutable_batch_get_req()
                                ->mutable_header();
                 h.add_topic_ids(1);
                 h.add_topic_ids(2);
                 h.add_topic_ids(3);
             },
             "topic 2 R 3\r\nmethod:batch_get\r\ntopic_ids:1,2,3\r\n\r\n"},
            {"batch ack",
             [](KRIMProtocol& e) {
                 // The entries are named topic inside a topic_set. The empty name and the zero
                 // is_auto_name were both set, so both are written.
                 auto& t = *topicFamily(e, FamilyTopic::BATCH_GET_ACK)
                                .mutable_batch_get_ack()
                                ->add_topic_set();
                 t.set_is_auto_name(0);
                 t.set_owner(2);
                 t.set_timestamp(1);
                 t.set_name("");
             },
             "topic 2 A "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:batch_get\r\n\r\n<topic_set>\n"
             "    <topic name=\"\" timestamp=\"1\" owner=\"2\" is_auto_name=\"0\" "
             "/>\n</topic_set>\n"},
            {"server modify notice",
             [](KRIMProtocol& e) {
                 // The notice has the topic as its root, ordered topic_id, head, name. The method
                 // keeps its ending: "server_modify_info_notify".
                 auto& t = *topicFamily(e, FamilyTopic::SERVER_MODIFY_INFO_NOTIFY)
                                .mutable_server_modify_info_notify()
                                ->mutable_topic();
                 t.set_topic_id(1);
                 t.set_head("h");
                 t.set_name("n");
             },
             "topic 2 N "
             "3\r\ncontent-length:#\r\ncontent-type:text\r\nmethod:server_modify_info_"
             "notify\r\n\r\n"
             "<topic topic_id=\"1\" head=\"h\" name=\"n\" />\n"},
            {"batch members request",
             [](KRIMProtocol& e) {
                 // Both topic_ids and timestamp are lists here, and each is joined on its own
                 // line. Their lengths, three and two, need not match for the packet to convert.
                 auto& h = *topicFamily(e, FamilyTopic::BATCH_GET_MEMBERS_REQ)
                                .mutable_batch_get_members_req()
                                ->mutable_header();
                 h.add_topic_ids(1);
                 h.add_topic_ids(2);
                 h.add_topic_ids(3);
                 h.add_timestamp(7);
                 h.add_timestamp(8);
                 h.set_need_members(1);
                 h.set_uid(9);
             },
             "topic 2 R "
             "3\r\nmethod:batch_get_members\r\nneed_members:1\r\ntimestamp:7,8\r\ntopic_ids:1,2,"
             "3\r\nuid:9\r\n\r\n"},
            {"batch members ack",
             [](KRIMProtocol& e) {
                 // Each entry becomes a topic element whose members are joined by commas in one
                 // attribute. The length is 16 for the opening line, 53 for the topic line and 17
                 // for the closing line, 86 in all.
                 auto& a = *topicFamily(e, FamilyTopic::BATCH_GET_MEMBERS_ACK)
                                .mutable_batch_get_members_ack();
                 auto& t = *a.add_topic_members();
                 t.set_topic_id(7);
                 // The count is a field of its own, written before the member list.
                 t.set_count(2);
                 t.add_members(10);
                 t.add_members(20);
             },
             "topic 2 A "
             "3\r\ncontent-length:86\r\ncontent-type:text\r\nmethod:batch_get_members\r\n\r\n<"
             "topic_members>\n"
             "    <topic topic_id=\"7\" count=\"2\" members=\"10,20\" />\n</topic_members>\n"},
            {"batch members ack, empty",
             [](KRIMProtocol& e) { topicFamily(e, FamilyTopic::BATCH_GET_MEMBERS_ACK); },
             "topic 2 A "
             "3\r\ncontent-length:18\r\ncontent-type:text\r\nmethod:batch_get_members\r\n\r\n<"
             "topic_members />\n"},
            {"batch scheme request",
             [](KRIMProtocol& e) {
                 // A list with a single id is written without a comma.
                 topicFamily(e, FamilyTopic::BATCH_GET_MSG_SCHEME_REQ)
                     .mutable_batch_get_msg_scheme_req()
                     ->mutable_header()
                     ->add_topic_ids(5);
             },
             "topic 2 R 3\r\nmethod:batch_get_msg_scheme\r\ntopic_ids:5\r\n\r\n"},
            {"batch scheme ack",
             [](KRIMProtocol& e) {
                 // These topics name their id "id", not "topic_id" as the single scheme ack does.
                 // The length adds up as 14 + 32 + 21 + 15 = 82.
                 auto& a = *topicFamily(e, FamilyTopic::BATCH_GET_MSG_SCHEME_ACK)
                                .mutable_batch_get_msg_scheme_ack();
                 auto& t = *a.add_msg_schemes();
                 t.set_id(5);
                 t.set_scheme(1);
                 // No scheme is set for the second entry, so its attribute is left out instead of
                 // being written as 0.
                 a.add_msg_schemes()->set_id(6);
             },
             "topic 2 A "
             "3\r\ncontent-length:82\r\ncontent-type:text\r\nmethod:batch_get_msg_scheme\r\n\r\n<"
             "msg_schemes>\n"
             "    <topic id=\"5\" scheme=\"1\" />\n    <topic id=\"6\" />\n</msg_schemes>\n"},
        });
}

// The delete-member request's header and members have required fields: an envelope that lacks
// one of them is no envelope at all, whatever its method.
TEST(TopicInbound, MissingRequiredFieldsFailToParse) {
    // In turn these leave out the header's uid, the header's topic_id and the imid of a member.
    std::vector<std::function<void(FamilyTopic::DeleteMemberReq&)>> incomplete = {
        [](auto& r) { r.mutable_header()->set_topic_id(1); },
        [](auto& r) { r.mutable_header()->set_uid(1); },
        [](auto& r) { r.add_delete_member(); },
    };
    for (const auto& breakIt : incomplete) {
        KRIMProtocol envelope = makeEnvelope(KRIMProtocol::TOPIC, 1, "1");
        // The method is GET_REQ, which converts elsewhere in these tests, while the incomplete
        // message sits in the delete-member field. The refusal therefore comes from parsing the
        // envelope and not from the delete-member handler.
        breakIt(*topicFamily(envelope, FamilyTopic::GET_REQ).mutable_delete_member_req());
        // The partial form writes the bytes although required fields are missing. The ordinary
        // serialize() helper expects a complete message and is not meant for this one.
        std::string bytes = envelope.SerializePartialAsString();
        std::string text = "untouched";
        EXPECT_FALSE(ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), text));
        // A failed conversion must leave the caller's text as it was, not empty it.
        EXPECT_EQ(text, "untouched");
        // The result -1 means that the bytes did not parse. An envelope that parses but finds no
        // handler gives -2, so this check tells the two failures apart.
        EXPECT_EQ(pb2xml(bytes.data(), static_cast<uint32_t>(bytes.size()), text), -1);
    }

    // Without any header and with complete members the request converts.
    KRIMProtocol complete = makeEnvelope(KRIMProtocol::TOPIC, 1, "1");
    // Required fields count only inside a message that is present. With no header at all, its uid
    // and topic_id are not missed, and the one member has its imid.
    topicFamily(complete, FamilyTopic::DELETE_MEMBER_REQ)
        .mutable_delete_member_req()
        ->add_delete_member()
        ->set_imid(4);
    // The text has no uid or topic_id line, so an absent header adds no lines and no default
    // values.
    EXPECT_EQ(convert(complete),
              withContentLength("topic 1 R 1\r\ncontent-length:#\r\ncontent-type:text\r\n"
                                "method:delete_member\r\n\r\n<delete_member>\n"
                                "    <member imid=\"4\" />\n</delete_member>\n"));
}

}  // namespace
}  // namespace quenda::engine::test
