// Query family, outbound: offline messages and history (header-only, raw-bytes and XML
// packets) and latest contacts, list changes and the operation list.

#include <gtest/gtest.h>

#include <string>

#include "core/outbound/ConvertXMPP2PB.h"
#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

using namespace std::string_literals;

// --- offline messages and history ----------------------------------------------------------------

TEST(QueryHistoryOutbound, HeaderOnlyPacketsReadTheirParametersAndNeverTheBody) {
    // Seven parameters stand beside a body that no XML parser would accept. The conversion runs in
    // strict mode and must still return 0, which shows both that the names are known and that the
    // body is never parsed. The start_time of 4294967296 is 2^32, one more than 32 bits can hold,
    // so a narrowing read would show up in the comparison.
    const std::string request = textPacket("query 3.0 R 11",
                                           {{"method", "get_offline_msg"},
                                            {"uid", "10"},
                                            {"type", "2"},
                                            {"start_time", "4294967296"},
                                            {"start_id", "7"},
                                            {"gid", "8"},
                                            {"tid", "9"}},
                                           "<not even xml");
    // The first line supplies the envelope's own fields: "query 3.0 R 11" gives the family,
    // version "3.0" and sequence 11, and R together with the method selects the request payload.
    // The version is compared as text, so "3.0" must not turn into "3".
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::QUERY, 11, "3.0");
    auto* h = queryFamily(expected, FamilyQuery::GET_OFFLINE_MSG_REQ)
                  .mutable_get_offline_msg_req()
                  ->mutable_header();
    h->set_uid(10);
    h->set_type(2);
    h->set_start_time(4294967296ULL);
    h->set_start_id(7);
    h->set_gid(8);
    h->set_tid(9);
    EXPECT_SAME_ENVELOPE(converted(request), expected);

    // A negative length is not looked at either.
    KRIMProtocol envelope;
    // The last argument makes runConverter pass -1 in place of the computed length. Result 0 with
    // an identical envelope means a header-only converter does not validate the length, while the
    // raw-bytes converters tested further down refuse the same value.
    EXPECT_EQ(runConverter(request, true, envelope, -1, true), 0);
    EXPECT_SAME_ENVELOPE(envelope, expected);

    // The letter A in the first line selects the acknowledgement of the method. The gid is 2^64 -
    // 1, the largest unsigned 64-bit value, and would be damaged by a signed or narrower read.
    const std::string count = textPacket("query 1 A 2", {{"method", "offline_msg_count"},
                                                         {"code", "200"},
                                                         {"uid", "5"},
                                                         {"type", "1"},
                                                         {"msg_type", "3"},
                                                         {"gid", "18446744073709551615"},
                                                         {"count", "0"}});
    KRIMProtocol countExpected = makeEnvelope(KRIMProtocol::QUERY, 2, "1");
    auto* ch = queryFamily(countExpected, FamilyQuery::OFFLINE_MSG_COUNT_ACK)
                   .mutable_offline_msg_count_ack()
                   ->mutable_header();
    ch->set_code(200);
    ch->set_uid(5);
    ch->set_type(1);
    ch->set_msg_type(3);
    ch->set_gid(18446744073709551615ULL);
    // A count of zero must be set explicitly here. Under proto2 presence a field set to 0 differs
    // from an absent one, so leaving this line out would fail the comparison although count()
    // reads 0 both ways.
    ch->set_count(0);
    EXPECT_SAME_ENVELOPE(converted(count), countExpected);

    // The method name is the same as in the packet above, and only R in place of A leads to the
    // request payload. With no body after the blank line, runConverter hands over a null pointer
    // and length 0.
    const std::string countRequest =
        textPacket("query 1 R 2", {{"method", "offline_msg_count"}, {"uid", "5"}, {"gid", "6"}});
    KRIMProtocol countRequestExpected = makeEnvelope(KRIMProtocol::QUERY, 2, "1");
    auto* crh = queryFamily(countRequestExpected, FamilyQuery::OFFLINE_MSG_COUNT_REQ)
                    .mutable_offline_msg_count_req()
                    ->mutable_header();
    // Only the two parameters that were sent may appear; a converter that wrote defaults for the
    // missing ones would fail the comparison.
    crh->set_uid(5);
    crh->set_gid(6);
    EXPECT_SAME_ENVELOPE(converted(countRequest), countRequestExpected);
}

// Runs each packet shape with and without a parameter that no converter knows, to pin down when
// strict mode looks at parameter names at all.
TEST(QueryHistoryOutbound, StrictParameterCheckOfEachShape) {
    // {packet, strict result without "extra", with "extra"}
    struct Case {
        std::string firstLine;
        std::string method;
        std::string body;
        int extra;
    };
    // The body decides the outcome for XML packets: get_diff_msgs as a request gives 0 without a
    // body, because the converter finishes before the parameter check, and -3 once a root element
    // is there. Header-only and raw-bytes packets have no such early exit. The root "<other/>" is
    // not an error in itself, so its -3 comes from the parameter alone.
    const Case cases[] = {
        {"query 1 R 1", "get_offline_msg", "", -3},
        {"query 1 R 1", "get_offline_msg", "<x/>", -3},
        {"query 1 N 1", "offline_msg_notify", "", -3},
        {"query 1 A 1", "get_offline_msg", "", -3},  // raw bytes: the check runs also when empty
        {"query 1 A 1", "get_last_messages", "abc", -3},
        {"query 1 R 1", "get_diff_msgs", "", 0},  // XML, empty body: no check
        {"query 1 R 1", "get_diff_msgs", "<get_diff_msgs/>", -3},
        {"query 1 R 1", "get_last_messages", "<other/>", -3},
        {"query 1 A 1", "batch_get_diff_msgs", "", 0},
    };
    for (const Case& c : cases) {
        // Several rows share a method, so the trace adds the body to tell which row failed.
        SCOPED_TRACE(c.method + " " + c.body);
        const std::string plain = textPacket(c.firstLine, {{"method", c.method}}, c.body);
        const std::string extra =
            textPacket(c.firstLine, {{"method", c.method}, {"extra", "1"}}, c.body);
        // The plain packet has to pass in strict mode first; only then can the code of the next
        // check be put down to the extra parameter.
        EXPECT_EQ(runConverter(plain, true), 0);
        EXPECT_EQ(runConverter(extra, true), c.extra);
        // Outside strict mode the unknown parameter is ignored for every row, whatever the strict
        // result was.
        EXPECT_EQ(runConverter(extra, false), 0);
    }
    // The notice fills nothing beyond its method.
    KRIMProtocol notice = converted(textPacket("query 1 N 4", {{"method", "offline_msg_notify"}}));
    KRIMProtocol noticeExpected = makeEnvelope(KRIMProtocol::QUERY, 4, "1");
    // Setting the method type is enough to make the query family present. No payload message is
    // touched, so a converter that created an empty one for the notice would be caught.
    queryFamily(noticeExpected, FamilyQuery::OFFLINE_MSG_NOTIFY);
    EXPECT_SAME_ENVELOPE(notice, noticeExpected);
}

TEST(QueryHistoryOutbound, RawBytesAcksCarryTheBodyUnchanged) {
    // The s suffix builds the string from the literal's full length of 5 bytes: a, NUL, b, CR, LF.
    // Without it the string would end at the NUL and hold just "a", and the test could no longer
    // detect a converter that treats the body as a C string.
    const std::string body = "a\0b\r\n"s;
    KRIMProtocol ack = converted(textPacket("query 1 A 3",
                                            {{"method", "get_offline_msg"},
                                             {"code", "200"},
                                             {"last_time", "12"},
                                             {"content-type", "binary"},
                                             {"content-length", "5"}},
                                            body));
    // Although the packet also carries content-type and content-length, strict mode accepts both
    // and neither leaves a trace in the header, so the expected envelope holds only code and
    // last_time.
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::QUERY, 3, "1");
    auto* payload =
        queryFamily(expected, FamilyQuery::GET_OFFLINE_MSG_ACK).mutable_get_offline_msg_ack();
    payload->mutable_header()->set_code(200);
    payload->mutable_header()->set_last_time(12);
    payload->set_binary_data(body);
    EXPECT_SAME_ENVELOPE(ack, expected);

    // An empty body gives a present, empty binary_data.
    KRIMProtocol empty = converted(textPacket("query 1 A 3", {{"method", "get_last_messages"}}));
    // The payload getters return a default instance when the message is absent, so its presence is
    // asserted first; otherwise the checks below could be reading that default.
    ASSERT_TRUE(empty.family_query().has_get_last_messages_ack());
    // Presence and content are checked separately, because binary_data() returns "" for an absent
    // field too.
    EXPECT_TRUE(empty.family_query().get_last_messages_ack().has_binary_data());
    EXPECT_EQ(empty.family_query().get_last_messages_ack().binary_data(), "");

    KRIMProtocol envelope;
    // The raw-bytes converter needs a usable length, since it copies that many bytes. A length of
    // -1 is refused with code -1, even though this packet has no body.
    EXPECT_EQ(runConverter(textPacket("query 1 A 3", {{"method", "get_diff_msgs"}}), true, envelope,
                           -1, true),
              -1);
}

TEST(QueryHistoryOutbound, DiffAckReadsBoolAndSignedType) {
    struct Case {
        std::string bind;
        bool value;
    };
    // Only the word "true" counts, in any of the letter cases tried here. "1" reads as false,
    // unlike in integer parameters such as is_forward, and so does an empty value.
    for (const Case& c :
         {Case{"True", true}, Case{"TRUE", true}, Case{"1", false}, Case{"", false}}) {
        KRIMProtocol ack = converted(textPacket("query 1 A 3", {{"method", "get_diff_msgs"},
                                                                {"bind", c.bind},
                                                                {"type", "4294967295"},
                                                                {"chat_id", "4294967296"}}));
        const auto& h = ack.family_query().get_diff_msgs_ack().header();
        // A false value still has to be stored: the parameter was sent, so the field must be
        // present even when its text is empty or is not a recognised word.
        EXPECT_TRUE(h.has_bind()) << c.bind;
        EXPECT_EQ(h.bind(), c.value) << c.bind;
        // The type field is signed and 32 bits wide. The text 4294967295 is 2^32 - 1, whose bit
        // pattern reads as -1, so the value wraps here instead of being limited to the largest
        // signed number.
        EXPECT_EQ(h.type(), -1);
        EXPECT_EQ(h.chat_id(), 4294967296ULL);
    }
}

TEST(QueryHistoryOutbound, DiffRequestReadsTheFirstRangeOnly) {
    // The body has two root elements side by side. The second one carries the unknown attribute
    // "bogus", yet the strict conversion returns 0, so roots after the first are neither read nor
    // checked.
    const std::string body =
        "<get_diff_msgs type=\"1\" chat_id=\"4294967296\" start_msg_id=\"5\" "
        "end_msg_id=\"4294967296\" start_s_basemsgid=\"6\" end_s_basemsgid=\"7\" page_size=\"20\" "
        "bind_key=\"k&amp;1\" bind_device_id=\"dev\"/><get_diff_msgs type=\"2\" bogus=\"1\"/>";
    KRIMProtocol envelope =
        converted(textPacket("query 1 R 5", {{"method", "get_diff_msgs"}, {"uid", "3"}}, body));
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::QUERY, 5, "1");
    auto* req = queryFamily(expected, FamilyQuery::GET_DIFF_MSGS_REQ).mutable_get_diff_msgs_req();
    req->mutable_header()->set_uid(3);
    auto* range = req->mutable_get_diff_msgs();
    range->set_type(1);
    range->set_chat_id(4294967296ULL);
    range->set_start_msg_id(5);
    // The text 4294967296 does not fit and ends at the field's maximum instead of wrapping to 0.
    // The same text in chat_id stays intact because that field has 64 bits.
    range->set_end_msg_id(4294967295U);  // a 32-bit field
    range->set_start_s_basemsgid(6);
    range->set_end_s_basemsgid(7);
    range->set_page_size(20);
    // Entities in attribute values are decoded before storing: "k&amp;1" in the packet becomes the
    // three characters k&1.
    range->set_bind_key("k&1");
    range->set_bind_device_id("dev");
    EXPECT_SAME_ENVELOPE(envelope, expected);

    // Strict failures keep what was read before them.
    KRIMProtocol partial;
    // An unknown attribute gives -5 and an unknown child element gives -4. Attributes are handled
    // in document order, so type is already stored when "other" stops the conversion.
    EXPECT_EQ(runConverter(textPacket("query 1 R 5", {{"method", "get_diff_msgs"}},
                                      "<get_diff_msgs type=\"1\" other=\"2\"/>"),
                           true, partial),
              -5);
    // The envelope is not cleared on failure, so a caller must go by the return code and not by
    // the presence of fields.
    EXPECT_EQ(partial.family_query().get_diff_msgs_req().get_diff_msgs().type(), 1U);
    EXPECT_EQ(runConverter(textPacket("query 1 R 5", {{"method", "get_diff_msgs"}},
                                      "<get_diff_msgs type=\"1\"><x/></get_diff_msgs>"),
                           true),
              -4);
}

TEST(QueryHistoryOutbound, LastMessagesRequestJoinsEveryRoot) {
    // Contacts from both "contacts" roots end up in one list, in document order, and the foreign
    // root between them is skipped without an error even in strict mode.
    const std::string body =
        "<contacts><contact type=\"1\" chat_id=\"2\" last_recv=\"3\"/></contacts>"
        "<other/><contacts><contact chat_id=\"4294967296\"/></contacts>";
    KRIMProtocol envelope =
        converted(textPacket("query 1 R 5", {{"method", "get_last_messages"}}, body));
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::QUERY, 5, "1");
    auto* req =
        queryFamily(expected, FamilyQuery::GET_LAST_MESSAGES_REQ).mutable_get_last_messages_req();
    auto* first = req->add_contacts();
    first->set_type(1);
    first->set_chat_id(2);
    first->set_last_recv(3);
    // The second contact names only chat_id, so type and last_recv must stay absent and not
    // inherit anything from the first contact.
    req->add_contacts()->set_chat_id(4294967296ULL);
    EXPECT_SAME_ENVELOPE(envelope, expected);

    // An empty root and no parameter leave the payload absent.
    KRIMProtocol empty =
        converted(textPacket("query 1 R 5", {{"method", "get_last_messages"}}, "<contacts/>"));
    // The payload message comes into being only when there is something to put in it. A reader of
    // the envelope therefore has to check for presence and cannot rely on the method type alone.
    EXPECT_FALSE(empty.family_query().has_get_last_messages_req());

    struct Case {
        std::string body;
        int code;
    };
    // Unknown attributes give -5 and unknown elements -4, on the root as well as on a contact. The
    // last three rows fail earlier, in XML parsing, with -7: blanks alone hold no element, "abc"
    // is bare text, and the last root is never closed.
    const Case failures[] = {
        {"<contacts a=\"1\"><contact/></contacts>", -5},
        {"<contacts><contact/><item/></contacts>", -4},
        {"<contacts><contact x=\"1\"/></contacts>", -5},
        {"<contacts><contact><y/></contact></contacts>", -4},
        {"   ", -7},
        {"abc", -7},
        {"<contacts>", -7},
    };
    for (const Case& c : failures) {
        EXPECT_EQ(runConverter(textPacket("query 1 R 5", {{"method", "get_last_messages"}}, c.body),
                               true),
                  c.code)
            << c.body;
    }
    // Outside strict mode the unknown names are passed over.
    EXPECT_EQ(
        runConverter(textPacket("query 1 R 5", {{"method", "get_last_messages"}}, failures[0].body),
                     false),
        0);
}

TEST(QueryHistoryOutbound, BatchPacketsReadContactsAndMessages) {
    // The root element is itself named contact_set and wraps the contact elements. In the message
    // contact_set is the repeated field, so each contact becomes one entry and the root adds none.
    const std::string request =
        textPacket("query 1 R 8",
                   {{"method", "batch_get_diff_msgs"},
                    {"uid", "1"},
                    {"bind_key", "a b"},
                    {"bind_device_id", "d"},
                    {"is_forward", "1"},
                    {"total_msg_count", "50"}},
                   "<contact_set><contact chat_type=\"6\" chat_id=\"7\" start_s_msgid2=\"8\" "
                   "stop_s_msgid2=\"9\" start_s_basemsgid=\"10\" stop_s_basemsgid=\"11\" "
                   "limit_count=\"12\"/></contact_set>");
    KRIMProtocol expectedRequest = makeEnvelope(KRIMProtocol::QUERY, 8, "1");
    auto* req = queryFamily(expectedRequest, FamilyQuery::BATCH_GET_DIFF_MSGS_REQ)
                    .mutable_batch_get_diff_msgs_req();
    req->mutable_header()->set_uid(1);
    req->mutable_header()->set_bind_key("a b");
    req->mutable_header()->set_bind_device_id("d");
    // is_forward is a number in this header, so "1" is stored as 1; it does not go through the
    // true/false reading used for bind.
    req->mutable_header()->set_is_forward(1);
    req->mutable_header()->set_total_msg_count(50);
    auto* rc = req->add_contact_set();
    rc->set_chat_type(6);
    rc->set_chat_id(7);
    rc->set_start_s_msgid2(8);
    rc->set_stop_s_msgid2(9);
    rc->set_start_s_basemsgid(10);
    rc->set_stop_s_basemsgid(11);
    rc->set_limit_count(12);
    EXPECT_SAME_ENVELOPE(converted(request), expectedRequest);

    // The message bodies hold raw line feeds (the inbound side restores them).
    const std::string ack = textPacket(
        "query 1 A 8", {{"method", "batch_get_diff_msgs"}, {"code", "200"}, {"bind", "false"}},
        "<contact_set>\n    <contact chat_type=\"4294967295\" result=\"1\" "
        "next_s_msgid2=\"4294967296\" next_s_basemsgid=\"2\">\n"
        "        <msgs body=\"line1\nline2\tx\r\" />\n        <msgs />\n    </contact>\n"
        "</contact_set>\n");
    // Standard XML attribute normalisation would turn the literal line feed and tab inside the
    // body attribute into spaces. The expected text keeps the line feed, the tab and the trailing
    // carriage return, so message text must reach the envelope without that step.
    KRIMProtocol expectedAck = makeEnvelope(KRIMProtocol::QUERY, 8, "1");
    auto* batch = queryFamily(expectedAck, FamilyQuery::BATCH_GET_DIFF_MSGS_ACK)
                      .mutable_batch_get_diff_msgs_ack();
    batch->mutable_header()->set_code(200);
    batch->mutable_header()->set_bind(false);
    auto* contact = batch->add_contact_set();
    // The text 4294967295 wraps to -1 in this signed 32-bit field, while the 2^32 in next_s_msgid2
    // below needs and keeps 64 bits.
    contact->set_chat_type(-1);
    contact->set_result(1);
    contact->set_next_s_msgid2(4294967296ULL);
    contact->set_next_s_basemsgid(2);
    contact->add_msgs()->set_body("line1\nline2\tx\r");
    // An element without a body attribute still yields an entry, with body absent and not empty.
    // Dropping it would change the number of messages in the contact.
    contact->add_msgs();
    EXPECT_SAME_ENVELOPE(converted(ack), expectedAck);

    // The strict check reaches down to the message level: the unknown attribute y sits on a msgs
    // element, three levels deep.
    EXPECT_EQ(runConverter(textPacket("query 1 A 8", {{"method", "batch_get_diff_msgs"}},
                                      "<contact_set><contact><msgs body=\"x\" y=\"1\"/>"
                                      "</contact></contact_set>"),
                           true),
              -5);
    // The element is named msg and not msgs, and the near miss counts as an unknown child of the
    // contact.
    EXPECT_EQ(runConverter(textPacket("query 1 A 8", {{"method", "batch_get_diff_msgs"}},
                                      "<contact_set><contact><msg/></contact></contact_set>"),
                           true),
              -4);
}

// --- latest contacts, list change, operation list ----------------------------------------------

TEST(QueryListOutbound, RequestsReadParametersOnly) {
    // The body is well-formed XML this time, and it still has no effect on the result: strict mode
    // reports neither the element nor its name.
    KRIMProtocol latest = converted(textPacket(
        "query 1 R 1",
        {{"method", "get_latest_contacts"}, {"datas", "a;b;c"}, {"uid", "3"}, {"count", "20"}},
        "<ignored/>"));
    KRIMProtocol latestExpected = makeEnvelope(KRIMProtocol::QUERY, 1, "1");
    auto* lh = queryFamily(latestExpected, FamilyQuery::GET_LATEST_CONTACTS_REQ)
                   .mutable_get_latest_contacts_req()
                   ->mutable_header();
    // The semicolon-separated list is kept as one string; the converter does not split it.
    lh->set_datas("a;b;c");
    lh->set_uid(3);
    lh->set_count(20);
    EXPECT_SAME_ENVELOPE(latest, latestExpected);

    KRIMProtocol change = converted(textPacket("query 1 R 1", {{"method", "get_list_change"},
                                                               {"uid", "3"},
                                                               {"timestamp", "4294967296"},
                                                               {"list_type", "1"},
                                                               {"count", "2"},
                                                               {"page_start", "3"},
                                                               {"page_size", "4"},
                                                               {"latest_msg_count", "5"},
                                                               {"clear_offline", "1"}}));
    // Only three values are compared here, but the strict conversion must return 0, so all the
    // parameter names in the packet have to be known to this converter. The reference points into
    // change, which has to outlive it.
    const auto& ch = change.family_query().get_list_change_req().header();
    EXPECT_EQ(ch.timestamp(), 4294967296ULL);
    EXPECT_EQ(ch.clear_offline(), 1U);
    EXPECT_EQ(ch.latest_msg_count(), 5U);

    KRIMProtocol op = converted(textPacket("query 1 R 1", {{"method", "get_op_list"},
                                                           {"list_type", "2"},
                                                           {"timestamp", "9"},
                                                           {"page_size", "10"},
                                                           {"start", "0"}}));
    KRIMProtocol opExpected = makeEnvelope(KRIMProtocol::QUERY, 1, "1");
    auto* oh = queryFamily(opExpected, FamilyQuery::GET_OP_LIST_REQ)
                   .mutable_get_op_list_req()
                   ->mutable_header();
    oh->set_list_type(2);
    oh->set_timestamp(9);
    oh->set_page_size(10);
    // The start of 0 was sent explicitly and must be present in the result, as a first-page
    // request differs from one without a start.
    oh->set_start(0);
    EXPECT_SAME_ENVELOPE(op, opExpected);

    // The operation list has no "uid".
    EXPECT_EQ(
        runConverter(textPacket("query 1 R 1", {{"method", "get_op_list"}, {"uid", "1"}}), true),
        -3);
}

TEST(QueryListOutbound, LatestContactsAckReadsEveryRootAndAnyAttributeOrder) {
    // The attributes come in a different order from the setters below, with at_msgids and at_me
    // first. The list ",5,,6" has a leading and a doubled comma, whose empty pieces are dropped,
    // leaving 5 and 6.
    const std::string body =
        "<latest_contacts>\n"
        "    <contact at_msgids=\",5,,6\" at_me=\"True\" type=\"1\" chat_id=\"4294967296\" "
        "last_recv_time=\"2\" last_read=\"3\" last_recv=\"4\" unread_count=\"5\" "
        "groupname=\"g&#x0A;n\" username=\"u\" showname=\"s\" showtype=\"6\" mchatname=\"m\" "
        "topicname=\"t\" />\n"
        "</latest_contacts>\n<latest_contacts><contact at_me=\"1\" at_msgids=\"\"/>"
        "</latest_contacts>";
    KRIMProtocol envelope = converted(textPacket(
        "query 1 A 2", {{"method", "get_latest_contacts"}, {"code", "200"}, {"count", "2"}}, body));
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::QUERY, 2, "1");
    auto* ack = queryFamily(expected, FamilyQuery::GET_LATEST_CONTACTS_ACK)
                    .mutable_get_latest_contacts_ack();
    ack->mutable_header()->set_code(200);
    ack->mutable_header()->set_count(2);
    auto* c = ack->add_latest_contacts();
    c->set_type(1);
    c->set_chat_id(4294967296ULL);
    c->set_last_recv_time(2);
    c->set_last_read(3);
    c->set_last_recv(4);
    c->set_unread_count(5);
    // The line feed was written as the character reference &#x0A; in the packet and has to arrive
    // decoded.
    c->set_groupname("g\nn");
    c->set_username("u");
    c->set_showname("s");
    c->set_showtype(6);
    c->set_mchatname("m");
    c->set_topicname("t");
    c->set_at_me(true);
    c->add_at_msgids(5);
    c->add_at_msgids(6);
    // The contact of the second root joins the same list. Its at_me of "1" is not the word true,
    // so it gives a present false, and its empty at_msgids gives no ids, not a single 0.
    ack->add_latest_contacts()->set_at_me(false);
    EXPECT_SAME_ENVELOPE(envelope, expected);

    // The empty root alone makes no ack; with an unknown parameter strict mode refuses it.
    const std::string emptyRoot = "<latest_contacts/>";
    KRIMProtocol bare =
        converted(textPacket("query 1 A 2", {{"method", "get_latest_contacts"}}, emptyRoot));
    EXPECT_FALSE(bare.family_query().has_get_latest_contacts_ack());
    const Params extra = {{"method", "get_latest_contacts"}, {"extra", "1"}};
    // Even a root without children gets the parameter check to run, so the unknown name is refused
    // although there is nothing to convert.
    EXPECT_EQ(runConverter(textPacket("query 1 A 2", extra, emptyRoot), true), -3);
    EXPECT_EQ(runConverter(textPacket("query 1 A 2", extra, emptyRoot), false), 0);
    // Without a body the converter returns before the parameter check, and the same unknown
    // parameter passes in strict mode.
    EXPECT_EQ(runConverter(textPacket("query 1 A 2", extra), true), 0);

    struct Case {
        std::string body;
        int code;
    };
    // The rows cover an unknown attribute and an unknown child, each once on a contact and once on
    // the root: -5 for attributes and -4 for elements at both levels.
    for (const Case& f : {Case{"<latest_contacts><contact name=\"x\"/></latest_contacts>", -5},
                          Case{"<latest_contacts><contact><a/></contact></latest_contacts>", -4},
                          Case{"<latest_contacts><x/></latest_contacts>", -4},
                          Case{"<latest_contacts a=\"1\"/>", -5}}) {
        KRIMProtocol partial;
        EXPECT_EQ(
            runConverter(textPacket("query 1 A 2", {{"method", "get_latest_contacts"}}, f.body),
                         true, partial),
            f.code)
            << f.body;
        // The same bodies succeed outside strict mode, so the codes above come from the name
        // checks and not from malformed XML.
        EXPECT_EQ(
            runConverter(textPacket("query 1 A 2", {{"method", "get_latest_contacts"}}, f.body),
                         false),
            0)
            << f.body;
    }
}

TEST(QueryListOutbound, OpListAckReadsItsOperations) {
    // Two op_set roots follow each other, and their operations are gathered into one list. The
    // line breaks and indentation around the elements are ignored, even in strict mode.
    KRIMProtocol envelope = converted(
        textPacket("query 1 A 2",
                   {{"method", "get_op_list"},
                    {"list_type", "1"},
                    {"code", "200"},
                    {"next_start", "3"},
                    {"timestamp", "4294967296"}},
                   "<op_set>\n    <op op_time=\"1\" chat_type=\"2\" chat_id=\"3\" s_msgid2=\"4\" "
                   "s_basemsgid=\"5\" />\n</op_set>\n<op_set><op/></op_set>"));
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::QUERY, 2, "1");
    auto* ack = queryFamily(expected, FamilyQuery::GET_OP_LIST_ACK).mutable_get_op_list_ack();
    ack->mutable_header()->set_list_type(1);
    ack->mutable_header()->set_code(200);
    ack->mutable_header()->set_next_start(3);
    ack->mutable_header()->set_timestamp(4294967296ULL);
    auto* op = ack->add_op_set();
    op->set_op_time(1);
    op->set_chat_type(2);
    op->set_chat_id(3);
    op->set_s_msgid2(4);
    op->set_s_basemsgid(5);
    // The op element without attributes in the second root still counts as an operation and gives
    // an entry with no field set.
    ack->add_op_set();
    EXPECT_SAME_ENVELOPE(envelope, expected);
    EXPECT_EQ(runConverter(textPacket("query 1 A 2", {{"method", "get_op_list"}},
                                      "<op_set><op x=\"1\"/></op_set>"),
                           true),
              -5);
}

TEST(QueryListOutbound, ListChangeAckReadsTheFirstResultSet) {
    // A nested text packet that converts comes back binary; one that does not stays text.
    const std::string nested = "msg 1 A 2\r\nmethod:msg_cancel\r\ncode:200\r\n\r\n";
    // The latest_msg attribute carries the packet in this encoded form. Both literals have to
    // change together, or the expected bytes built from the nested envelope no longer match.
    const std::string nestedBase64 = "bXNnIDEgQSAyDQptZXRob2Q6bXNnX2NhbmNlbA0KY29kZToyMDANCg0K";
    // The first line has the usual shape, but no converter is registered for this family and
    // method, so the text must come through unconverted.
    const std::string unknown = "foo 1 N 1\r\nmethod:bar\r\n\r\n";
    const std::string unknownBase64 = "Zm9vIDEgTiAxDQptZXRob2Q6YmFyDQoNCg==";
    // The two encoded packets are spliced into the literal as attribute values. The second
    // result_set at the end holds an info with id 99, which must not turn up in the result: unlike
    // the contact and operation lists, this converter stops at the first root.
    const std::string body =
        "<result_set>\n"
        "    <change_set>\n"
        "        <info id=\"4294967296\" team=\"1\" root=\"2\" validated=\"3\" monicker=\"m\" "
        "nickname=\"n\" head=\"h\" sign=\"line\nbreak\" corp=\"4\" name=\"nm\" owner=\"5\" "
        "remark=\"r\" msg_scheme=\"6\" is_auto_name=\"0\" last_recv_time=\"7\" last_read=\"8\" "
        "last_recv=\"9\" unread_count=\"10\" type=\"11\" at_msgids=\"10,11,12\" at_me=\"false\" "
        "last_read_s_basemsgid=\"13\">\n"
        "            <latest_msg body=\"" +
        nestedBase64 +
        "\" />\n"
        "            <latest_msg body=\"" +
        unknownBase64 +
        "\" />\n"
        "            <latest_msg body=\"\" />\n"
        "            <latest_msg />\n"
        "            <offline_msg s_basemsgid=\"14\" s_msgid2=\"15\" />\n"
        "        </info>\n"
        "    </change_set>\n"
        "    <delete_set>7;9</delete_set>\n"
        "    <unknown_set />\n"
        "</result_set>\n"
        "<result_set><change_set><info id=\"99\"/></change_set></result_set>\n";
    KRIMProtocol envelope = converted(textPacket("query 1 A 2",
                                                 {{"method", "get_list_change"},
                                                  {"code", "200"},
                                                  {"list_type", "1"},
                                                  {"mode", "a;b"},
                                                  {"timestamp", "4294967296"},
                                                  {"page_start", "0"},
                                                  {"page_size", "50"}},
                                                 body));

    // The sequence number 2 and version "1" belong to the nested packet's own first line. They
    // happen to equal those of the outer packet, so changing one of the two does not change the
    // other.
    KRIMProtocol nestedEnvelope = makeEnvelope(KRIMProtocol::MSG, 2, "1");
    msgFamily(nestedEnvelope, FamilyMsg::MSG_CANCEL_ACK)
        .mutable_msg_cancel_ack()
        ->mutable_header()
        ->set_code(200);

    KRIMProtocol expected = makeEnvelope(KRIMProtocol::QUERY, 2, "1");
    auto* ack =
        queryFamily(expected, FamilyQuery::GET_LIST_CHANGE_ACK).mutable_get_list_change_ack();
    auto* h = ack->mutable_header();
    h->set_code(200);
    h->set_list_type(1);
    h->set_mode("a;b");
    h->set_timestamp(4294967296ULL);
    h->set_page_start(0);
    h->set_page_size(50);
    auto* resultSet = ack->mutable_result_set();
    // As with contact_set, the change_set element is only a wrapper: every info inside it becomes
    // one entry of the repeated change_set field.
    auto* info = resultSet->add_change_set();
    info->set_id(4294967296ULL);
    info->set_team(1);
    info->set_root(2);
    info->set_validated(3);
    info->set_monicker("m");
    info->set_nickname("n");
    info->set_head("h");
    info->set_sign("line\nbreak");
    info->set_corp(4);
    info->set_name("nm");
    info->set_owner(5);
    info->set_remark("r");
    info->set_msg_scheme(6);
    // Zero and false values are set explicitly, here and for at_me, because the attributes were
    // sent and the fields must therefore be present.
    info->set_is_auto_name(0);
    info->set_last_recv_time(7);
    info->set_last_read(8);
    info->set_last_recv(9);
    info->set_unread_count(10);
    info->set_type(11);
    // The ids in at_msgids are separated by commas, whereas the text of delete_set uses
    // semicolons; each list is split into single numbers in its given order.
    info->add_at_msgids(10);
    info->add_at_msgids(11);
    info->add_at_msgids(12);
    info->set_at_me(false);
    info->set_last_read_s_basemsgid(13);
    // A converted body is the serialized envelope followed by one marker byte, 1 for binary. A
    // reader must take off that last byte before parsing.
    info->add_latest_msg()->set_body(nestedEnvelope.SerializeAsString() + "\x01"s);
    // The marker for text is a zero byte. The s suffix is essential: a plain "\x00" would be read
    // as an empty C string and append nothing, so the expected body would be one byte short.
    info->add_latest_msg()->set_body(unknown + "\x00"s);
    // An empty body attribute stays present and empty and gets no marker byte, so code that strips
    // the marker must handle length 0. The entry after it has no attribute at all and leaves body
    // absent.
    info->add_latest_msg()->set_body("");
    info->add_latest_msg();
    auto* offline = info->add_offline_msg();
    offline->set_s_basemsgid(14);
    offline->set_s_msgid2(15);
    resultSet->mutable_delete_set()->add_id_list(7);
    resultSet->mutable_delete_set()->add_id_list(9);
    // Calling the mutable accessor is what makes the message present; the element was in the
    // packet, so its empty counterpart must exist.
    resultSet->mutable_unknown_set();
    EXPECT_SAME_ENVELOPE(envelope, expected);
}

TEST(QueryListOutbound, ListChangeAckStrictChecks) {
    struct Case {
        std::string body;
        int strictCode;
    };
    // The codes follow the level at which the unknown name is found, from the root down to
    // latest_msg and offline_msg. A second delete_set in one result set is treated like an unknown
    // child and gives -4, although the name itself is known.
    const Case cases[] = {
        {"<result_set><delete_set>7;9</delete_set><delete_set>1</delete_set></result_set>", -4},
        {"<result_set><delete_set a=\"1\"/></result_set>", -5},
        {"<result_set><unknown_set><x/></unknown_set></result_set>", -4},
        {"<result_set><change_set><info><other/></info></change_set></result_set>", -4},
        {"<result_set><change_set><info bad=\"1\"/></change_set></result_set>", -5},
        {"<result_set><change_set><info><latest_msg x=\"1\"/></info></change_set></result_set>",
         -5},
        {"<result_set><change_set><info><offline_msg><y/></offline_msg></info></change_set>"
         "</result_set>",
         -4},
        {"<result_set><change_set k=\"1\"/></result_set>", -5},
        {"<result_set><change_set><x/></change_set></result_set>", -4},
        {"<result_set x=\"1\"/>", -5},
        {"<result_set><x/></result_set>", -4},
        // Further result sets are passed over, also in strict mode.
        {"<result_set/><result_set x=\"1\"><x/></result_set>", 0},
    };
    for (const Case& c : cases) {
        const std::string text = textPacket("query 1 A 2", {{"method", "get_list_change"}}, c.body);
        // Every row is converted twice from the same text. The second run must return 0, so no row
        // may contain broken XML, which would fail in both modes.
        EXPECT_EQ(runConverter(text, true), c.strictCode) << c.body;
        EXPECT_EQ(runConverter(text, false), 0) << c.body;
    }
    // Outside strict mode only the first delete set is read.
    KRIMProtocol lenient;
    EXPECT_EQ(
        runConverter(textPacket("query 1 A 2", {{"method", "get_list_change"}}, cases[0].body),
                     false, lenient),
        0);
    // The first delete set holds 7 and 9 and the second holds 1. A size of 2 shows that the later
    // set is not added, and a size of 3 would mean the sets had been joined.
    EXPECT_EQ(lenient.family_query().get_list_change_ack().result_set().delete_set().id_list_size(),
              2);
    // An empty delete set is present without ids.
    KRIMProtocol empty = converted(textPacket("query 1 A 2", {{"method", "get_list_change"}},
                                              "<result_set><delete_set/></result_set>"));
    const auto& rs = empty.family_query().get_list_change_ack().result_set();
    // Presence follows the element and not its content: the empty delete_set is there with zero
    // ids, while unknown_set, which the packet does not mention, stays absent.
    EXPECT_TRUE(rs.has_delete_set());
    EXPECT_EQ(rs.delete_set().id_list_size(), 0);
    EXPECT_FALSE(rs.has_unknown_set());
}

}  // namespace
}  // namespace quenda::engine::test
