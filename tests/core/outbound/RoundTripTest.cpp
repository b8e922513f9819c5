// Both converters together: a packet converted to protobuf and back (or the other way) comes
// back unchanged, nested packets included.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/engine/MemoryRecorder.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

using namespace std::string_literals;

// A text packet as the inbound side writes it: parameters in key order, the content
// parameters of an XML body.
std::string canonicalPacket(const std::string& firstLine, std::map<std::string, std::string> params,
                            const std::string& body) {
    // The length counts bytes, not characters, so the two Chinese characters of the font name
    // weigh more than two. Both assignments overwrite a value the caller may have passed under the
    // same key.
    params["content-length"] = std::to_string(body.size());
    params["content-type"] = "text";
    // Walking the std::map yields the keys in ascending order, which is what puts the parameters
    // in key order whatever order the caller lists them in.
    return textPacket(firstLine, Params(params.begin(), params.end()), body);
}

// Envelope -> text -> envelope -> text: both forms come back unchanged.
void expectEnvelopeRoundTrip(const KRIMProtocol& envelope) {
    // The first conversion gives the reference text. That text then goes to protobuf and back to
    // text, so a loss in either direction shows up in one of the two comparisons below.
    const std::string text = textOf(envelope.SerializeAsString());
    const std::string bytes = protobufOf(text);
    KRIMProtocol back;
    // ASSERT_TRUE leaves just this helper, not the calling test, and works here because the helper
    // returns void.
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_SAME_ENVELOPE(back, envelope);
    EXPECT_EQ(textOf(bytes), text);
}

// Starts from text instead of an envelope, so the literal itself fixes the expected spelling:
// attribute order, spacing, escapes and the order of the mixed elements.
TEST(RoundTrip, MessageRequestKeepsItsCompactBodyAndOrder) {
    // The o_size value is 2^32, one more than 32 bits can hold. The line feed in the first text is
    // raw and has to return as a line feed, although XML attribute normalisation would make it a
    // space.
    const std::string body =
        "<msg>"
        "<img md5=\"abc\" t=\"jpg\" n=\"p.jpg\" o_md5=\"om\" o_size=\"4294967296\" o_t=\"png\">"
        "<thumb thumbdata=\"td\" /><image imagedata=\"id\" />"
        "<shareinfo src=\"s\" srcinfo=\"si\" appkey=\"ak\"><title c=\"T\" /><digest c=\"D\" />"
        "<thumb data=\"d\" url=\"u\" />"
        "<content ctype=\"ct\" md5=\"m\" t=\"t\" url=\"cu\" param=\"p\" /></shareinfo></img>"
        "<font c=\"255\" b=\"0\" i=\"1\" n=\"宋体\" ul=\"0\" s=\"12\" cs=\"134\" />"
        "<text c=\"see\nthe to-do &amp; &lt;reply&gt;\">"
        "<todomsg src=\"1\" target=\"2\" tdid=\"3\"><creator uid=\"5\" name=\"c\" />"
        "<info create_time=\"6\" title=\"ti\" content=\"co\" deadline=\"8\" />"
        "<recipients><recipient uid=\"10\" /><recipient uid=\"11\" /></recipients></todomsg>"
        "</text>"
        "<face n=\"smile\" id=\"1\" md5=\"fm\" t=\"gif\" />"
        "<url ref=\"r\" c=\"http://x?a=1&amp;b=2\" t=\"0\" />"
        "<text c=\"end\" />"
        "</msg>";
    // Listed by topic here and sorted by canonicalPacket: ack2 and at_uids come first, then the
    // two content parameters, then from, method and the rest.
    const std::string text = canonicalPacket("msg 1.0 R 42",
                                             {{"method", "msg_request"},
                                              {"uid", "1001"},
                                              {"type", "1"},
                                              {"from", "1001"},
                                              {"to", "2002"},
                                              {"time", "1700000000000"},
                                              {"msgid", "99"},
                                              {"ack2", "5;6"},
                                              {"at_uids", "7,8"},
                                              {"sys_sess", "sess"}},
                                             body);
    const std::string bytes = protobufOf(text);
    EXPECT_EQ(textOf(bytes), text);

    KRIMProtocol envelope;
    ASSERT_TRUE(envelope.ParseFromString(bytes));
    const auto& msg = envelope.family_msg().msg_request_req().msg();
    // Positions count from 0 over the children of the body: img is 0, font is 1, and the two text
    // elements stand at 2 and 5. These indexes are what lets separate protobuf lists return in
    // their mixed order.
    EXPECT_EQ(msg.font_index(), 1U);
    EXPECT_EQ(msg.text_index_size(), 2);
    EXPECT_EQ(msg.text(0).todomsg().recipients_size(), 2);
    EXPECT_EQ(msg.img(0).thumb().thumbdata(), "td");
    expectEnvelopeRoundTrip(envelope);
}

// A nested packet whose text converts back: a message notice with one text part.
KRIMProtocol nestedNotice() {
    KRIMProtocol nested = makeEnvelope(KRIMProtocol::MSG, 5, "1.0");
    auto* notice = msgFamily(nested, FamilyMsg::MSG_NOTIFY).mutable_msg_notify();
    notice->mutable_header()->set_uid(7);
    notice->mutable_header()->set_s_msgid2(4294967296ULL);
    notice->mutable_msg()->add_text()->set_c("hello\nworld, a long enough text to wrap the Base64");
    // The single text is the first element of the message, hence index 0.
    notice->mutable_msg()->add_text_index(0);
    return nested;
}

// A packet of a family the converters do not know, with no body after the empty line. It therefore
// travels as text inside another packet.
const std::string kNestedText = "foo 1 N 1\r\nmethod:bar\r\n\r\n";

TEST(RoundTrip, ListChangeAckWithNestedPacketsOfBothKinds) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::QUERY, 17, "2.0");
    auto* ack =
        queryFamily(envelope, FamilyQuery::GET_LIST_CHANGE_ACK).mutable_get_list_change_ack();
    ack->mutable_header()->set_code(200);
    ack->mutable_header()->set_mode("full;x");
    ack->mutable_header()->set_timestamp(4294967296ULL);
    auto* resultSet = ack->mutable_result_set();
    auto* info = resultSet->add_change_set();
    info->set_id(1);
    // Line feed, tab, carriage return, markup characters and quotes in one value: a missing escape
    // on the way out would change or break the attribute.
    info->set_sign("two\nlines\tand\rmore & <so> \"on\"");
    info->set_owner(3);
    info->add_at_msgids(10);
    info->add_at_msgids(11);
    info->set_at_me(true);
    info->set_last_read_s_basemsgid(12);
    // The last byte of a nested body tells its kind: 1 after protobuf, 0 after text. The s suffix
    // matters for the 0, since a plain literal would end before it and append nothing.
    info->add_latest_msg()->set_body(nestedNotice().SerializeAsString() + "\x01"s);
    info->add_latest_msg()->set_body(kNestedText + "\x00"s);
    auto* offline = info->add_offline_msg();
    offline->set_s_basemsgid(13);
    offline->set_s_msgid2(14);
    // An entry with nothing but its id, so fields that were never set must not come back as set.
    resultSet->add_change_set()->set_id(2);
    resultSet->mutable_delete_set()->add_id_list(7);
    resultSet->mutable_delete_set()->add_id_list(9);
    // Calling the mutable accessor is enough to make the message present though empty, and that
    // presence has to survive the text form.
    resultSet->mutable_unknown_set();
    expectEnvelopeRoundTrip(envelope);
}

TEST(RoundTrip, RecallNoticeWithTwoNestedPackets) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::MSG, 8, "1.0");
    auto* notice = msgFamily(envelope, FamilyMsg::MSG_CANCEL_NOTIFY).mutable_msg_cancel_notify();
    notice->mutable_header()->set_from(1001);
    auto* cancel = notice->add_msg_cancel();
    cancel->set_type(1);
    cancel->set_chat_id(2002);
    cancel->set_s_msgid2(4294967296ULL);
    cancel->set_s_basemsgid(5);
    // The same two kinds of nested body as in the list change, this time below a recall entry.
    cancel->add_canceled_msg()->set_body(nestedNotice().SerializeAsString() + "\x01"s);
    cancel->add_canceled_msg()->set_body(kNestedText + "\x00"s);
    expectEnvelopeRoundTrip(envelope);
}

TEST(RoundTrip, QueriesAndReadAcks) {
    KRIMProtocol batch = makeEnvelope(KRIMProtocol::QUERY, 3, "1");
    auto* contact = queryFamily(batch, FamilyQuery::BATCH_GET_DIFF_MSGS_ACK)
                        .mutable_batch_get_diff_msgs_ack()
                        ->add_contact_set();
    // A negative type and, below it, the largest unsigned 32-bit value guard the sign and the
    // range of the number conversions.
    contact->set_chat_type(-1);
    contact->set_stop_s_msgid2(4294967295U);
    contact->add_msgs()->set_body("a\nb\tc");
    // A message without a body still counts as an item; dropping it would shorten the list from
    // two to one.
    contact->add_msgs();
    expectEnvelopeRoundTrip(batch);

    KRIMProtocol readAck = makeEnvelope(KRIMProtocol::MSG, 4, "1");
    auto* item = msgFamily(readAck, FamilyMsg::MSG_READ_ACK_NOTIFY)
                     .mutable_msg_read_ack_notify()
                     ->add_msg_read_ack();
    // The largest unsigned 64-bit value, which a signed conversion could not hold.
    item->set_chat_id(18446744073709551615ULL);
    item->set_from(1);
    item->set_to(2);
    expectEnvelopeRoundTrip(readAck);
}

}  // namespace
}  // namespace quenda::engine::test
