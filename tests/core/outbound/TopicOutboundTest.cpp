// Topic family, outbound: member lists joined over several roots, creation and setting, the
// list acks and notices, lists in one value, the strict checks, and the delete-member request
// whose required fields decide whether it may go as protobuf at all.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/MemoryRecorder.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "tests/core/ConverterTestSupport.h"
#include "tests/core/engine/EngineLogCapture.h"

namespace quenda::engine::test {
namespace {

// The result refers into the envelope passed in. Calling it on a temporary is fine within one
// expression, as some checks below do, but keeping the reference longer needs an envelope that is
// still alive, hence the named variables.
const FamilyTopic& topicOf(const KRIMProtocol& envelope) {
    return envelope.family_topic();
}

// --- membership, creation and information
// ----------------------------------------------------------

TEST(TopicInfoOutbound, MemberListsJoinEveryWrapperAndEmptyOnesMakeNothing) {
    // The id of 2^32 shows that the header field is 64 bits wide. The body has a wrapper but no
    // members.
    KRIMProtocol withHeader = converted(textPacket(
        "topic 1 R 1", {{"method", "delete_member"}, {"uid", "100"}, {"topic_id", "4294967296"}},
        "<delete_member />\n"));
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::TOPIC, 1, "1");
    auto* family = expected.mutable_family_topic();
    family->set_method_type(FamilyTopic::DELETE_MEMBER_REQ);
    // Only the header is expected: the empty wrapper adds nothing to the request.
    family->mutable_delete_member_req()->mutable_header()->set_uid(100);
    family->mutable_delete_member_req()->mutable_header()->set_topic_id(4294967296ULL);
    EXPECT_SAME_ENVELOPE(withHeader, expected);
    // With no header parameter and no member, there is nothing to store and the request message
    // itself is never created, though the method type is set.
    EXPECT_FALSE(topicOf(converted(textPacket("topic 1 R 1", {{"method", "delete_member"}},
                                              "<delete_member />\n")))
                     .has_delete_member_req());

    // Two wrappers with one member each give a single list, in document order.
    KRIMProtocol created = converted(
        textPacket("topic 1 A 1", {{"method", "create"}},
                   "<member_set><member imid=\"1\"/></member_set><member_set><member imid=\"2\"/>"
                   "</member_set>"));
    const auto& members = topicOf(created).create_ack().member_set();
    // The size has to be asserted, not just expected, because the indexed reads below would go out
    // of range on a shorter list.
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(members.Get(0).imid(), 1U);
    EXPECT_EQ(members.Get(1).imid(), 2U);

    // Strict: a member's unknown attribute after its imid was stored; the wrapper's attribute
    // after all its members were read.
    KRIMProtocol partial;
    // A failed conversion does not roll back. The imid is written before the element's attributes
    // are checked, so 3 is still in the envelope after the -5.
    EXPECT_EQ(runConverter(textPacket("topic 1 A 1", {{"method", "get_member"}},
                                      "<member_set><member imid=\"3\" lid=\"x\"/></member_set>"),
                           true, partial),
              -5);
    EXPECT_EQ(topicOf(partial).get_member_ack().member_set(0).imid(), 3U);
    KRIMProtocol wrapper;
    EXPECT_EQ(runConverter(textPacket("topic 1 A 1", {{"method", "get_member"}},
                                      "<member_set a=\"1\"><member imid=\"1\"/>"
                                      "<member imid=\"2\"/></member_set>"),
                           true, wrapper),
              -5);
    // The wrapper's own attributes are checked last, so both members are stored by the time the -5
    // is returned.
    EXPECT_EQ(topicOf(wrapper).get_member_ack().member_set_size(), 2);
}

TEST(TopicInfoOutbound, DeleteMemberNoticeIsSeveralTopLevelElements) {
    // The body has no single root: two elements of the same name stand side by side, and each
    // becomes an entry of the notice.
    KRIMProtocol notice = converted(
        textPacket("topic 1 N 1",
                   {{"method", "delete_member_notify"}, {"s_basemsgid", "18446744073709551615"}},
                   "<delete_member_notify topic_id=\"4294967296\" manager_name=\"m\">"
                   "<member imid=\"1\" lid=\"l\" name=\"n\"/></delete_member_notify>"
                   "<delete_member_notify />"));
    const auto& n = topicOf(notice).delete_member_notify();
    // The largest unsigned 64-bit value must pass through the text parameter without loss.
    EXPECT_EQ(n.header().s_basemsgid(), 18446744073709551615ULL);
    ASSERT_EQ(n.delete_member_notify_size(), 2);
    EXPECT_EQ(n.delete_member_notify(0).topic_id(), 4294967296ULL);
    EXPECT_EQ(n.delete_member_notify(0).member(0).lid(), "l");
    // A size of 0 means that no field is set, yet the empty element still has its entry in the
    // list.
    EXPECT_EQ(n.delete_member_notify(1).ByteSizeLong(), 0U);
    // In strict mode a child other than a member gives -4.
    EXPECT_EQ(runConverter(textPacket("topic 1 N 1", {{"method", "delete_member_notify"}},
                                      "<delete_member_notify><other/></delete_member_notify>"),
                           true),
              -4);
}

TEST(TopicInfoOutbound, CreateAndSetInformationRequests) {
    // The member sets stand on both sides of the topic information, so the order of the children
    // must not matter and the second set must not replace the first.
    const std::string create =
        "<create_topic><member_set><member imid=\"1\" src_id=\"4294967296\" src_type=\"2\"/>"
        "</member_set><topic_info name=\"讨论 &amp; more\"/><member_set><member imid=\"3\"/>"
        "</member_set></create_topic>";
    KRIMProtocol created = converted(textPacket(
        "topic 1 R 1", {{"method", "create"}, {"uid", "1"}, {"v_time", "4294967296"}}, create));
    const auto& topic = topicOf(created).create_req();
    EXPECT_EQ(topic.header().v_time(), 4294967296ULL);
    EXPECT_EQ(topic.create_topic().topic_info().name(), "讨论 & more");
    // One member from each set, 1 and 3, joined into one list.
    ASSERT_EQ(topic.create_topic().member_set_size(), 2);
    EXPECT_EQ(topic.create_topic().member_set(0).src_id(), 4294967296ULL);
    // The topic information may occur once; a repeated one is treated as an unexpected element and
    // gives -4.
    EXPECT_EQ(runConverter(textPacket("topic 1 R 1", {{"method", "create"}},
                                      "<create_topic><topic_info/><topic_info/></create_topic>"),
                           true),
              -4);
    // Unlike the empty delete_member wrapper, an empty create_topic does create its message.
    EXPECT_TRUE(
        topicOf(converted(textPacket("topic 1 R 1", {{"method", "create"}}, "<create_topic/>")))
            .create_req()
            .has_create_topic());

    KRIMProtocol set =
        converted(textPacket("topic 1 R 2", {{"method", "set_info"}},
                             "<set_info topic_id=\"4294967296\"><topic name=\"n\"/></set_info>"));
    EXPECT_EQ(topicOf(set).set_info_req().set_info().topic_id(), 4294967296ULL);
    EXPECT_EQ(topicOf(set).set_info_req().set_info().topic().name(), "n");
    // A second topic and a foreign element end in the same -4, because anything beyond the first
    // topic counts as unexpected.
    for (const char* second : {"<topic/>", "<other/>"}) {
        EXPECT_EQ(
            runConverter(textPacket("topic 1 R 2", {{"method", "set_info"}},
                                    std::string("<set_info><topic/>") + second + "</set_info>"),
                         true),
            -4)
            << second;
    }
}

TEST(TopicInfoOutbound, HeaderOnlyPacketsAndBodyLengths) {
    // Header only: the body, any length, is never looked at.
    const Params scheme = {{"method", "get_msg_scheme"}, {"uid", "1"}, {"topic_id", "4294967296"}};
    KRIMProtocol plain = converted(textPacket("topic 1 R 1", scheme));
    EXPECT_EQ(topicOf(plain).get_msg_scheme_req().header().topic_id(), 4294967296ULL);
    // The unfinished element would be malformed XML for a converter that parses its body; here the
    // result equals that of the packet without a body.
    EXPECT_SAME_ENVELOPE(converted(textPacket("topic 1 R 1", scheme, "<x")), plain);
    KRIMProtocol negative;
    // Even a body length of -1 gives 0 here, where the converter with a body at the end of this
    // test returns -1.
    EXPECT_EQ(runConverter(textPacket("topic 1 R 1", scheme, "<x"), true, negative, -1, true), 0);
    EXPECT_SAME_ENVELOPE(negative, plain);
    // Works on a copy, so the shared parameters stay as they were. The unknown one gives -3
    // although there is no body, as no early return stands before the check.
    Params extra = scheme;
    extra.emplace_back("other", "1");
    EXPECT_EQ(runConverter(textPacket("topic 1 R 1", extra), true), -3);

    // With a body: a length of 0 ends before the header check, the known parameters stored; a
    // malformed body fails after them.
    KRIMProtocol empty;
    // The unknown parameter goes unnoticed, since an empty body ends the conversion first. The
    // known code has been stored by then.
    EXPECT_EQ(
        runConverter(textPacket("topic 1 A 1", {{"method", "get"}, {"code", "3"}, {"other", "1"}}),
                     true, empty),
        0);
    EXPECT_EQ(topicOf(empty).get_ack().header().code(), 3U);
    KRIMProtocol malformed;
    // Fails without strict mode too, but after the header was filled, so the code of 3 can be read
    // from the envelope below.
    EXPECT_EQ(runConverter(textPacket("topic 1 A 1", {{"method", "get"}, {"code", "3"}}, "<topic"),
                           false, malformed),
              -7);
    EXPECT_EQ(topicOf(malformed).get_ack().header().code(), 3U);
    KRIMProtocol below;
    // For a converter that reads a body, a negative length is an error of its own and is reported
    // before anything is parsed from the XML.
    EXPECT_EQ(runConverter(textPacket("topic 1 R 1", {{"method", "set_msg_scheme"}}, "<x/>"), true,
                           below, -1, true),
              -1);
}

// A delete-member request lacking a field the schema requires converts, but the envelope
// cannot be serialised: the entry refuses it and the packet goes as text.
TEST(TopicInfoOutbound, DeleteMemberRequestWithoutItsRequiredFieldsGoesAsText) {
    // One packet per case, with the answer to whether the resulting envelope can be serialised.
    struct Case {
        Params params;
        std::string body;
        bool asProtobuf;
    };
    const std::string member = "<delete_member><member imid=\"2\"/></delete_member>";
    // The header needs both uid and topic_id once it exists, and a member needs its imid. A single
    // header parameter creates a header that lacks the other field; topic_name creates one that
    // lacks both. With no header parameter the header is absent, and an absent message has no
    // missing fields. The last two cases fail on the member alone, with a complete header and with
    // none.
    const Case cases[] = {
        {{{"uid", "1"}, {"topic_id", "2"}}, member, true},
        {{{"uid", "1"}, {"topic_id", "2"}}, "", true},
        {{}, "", true},  // no header at all is allowed
        {{{"uid", "1"}}, member, false},
        {{{"topic_id", "2"}}, member, false},
        {{{"topic_name", "t"}}, member, false},
        {{{"uid", "1"}, {"topic_id", "2"}}, "<delete_member><member/></delete_member>", false},
        {{}, "<delete_member><member/></delete_member>", false},
    };
    for (const Case& c : cases) {
        Params params = {{"method", "delete_member"}};
        params.insert(params.end(), c.params.begin(), c.params.end());
        // A nested packet's body is as long as its "content-length" says.
        params.emplace_back("content-length", std::to_string(c.body.size()));
        const std::string text = textPacket("topic 1 R 9", params, c.body);
        SCOPED_TRACE(text);
        // The converter itself accepts each of them, strict or not.
        EXPECT_EQ(runConverter(text, true), 0);

        // Created anew for each case and before the call, so a message logged for an earlier case
        // cannot satisfy the check of a later one.
        EngineLogCapture log;
        // Starts as null, so the check in the refused branch shows that no buffer is handed out on
        // failure.
        uint8_t* buffer = nullptr;
        int32_t length = 0;
        const bool sent =
            ConvertXMPP2PB(text.data(), static_cast<int32_t>(text.size()), buffer, length);
        EXPECT_EQ(sent, c.asProtobuf);
        if (sent) {
            // On success the buffer belongs to the caller and is released here through the
            // matching free function; after a refusal there is nothing to release.
            RecordFreeFunction(buffer);
        } else {
            EXPECT_EQ(buffer, nullptr);
            // The log line tells that it was the serialising step that failed, not the lookup of a
            // converter or the parsing.
            EXPECT_TRUE(log.contains("(zucore)convert: 171: serialize error")) << log.all();
        }
        // Nested inside another packet it is carried as its own text.
        const std::string nested = protocol_to_bytes(text);
        // Must stop the test on an empty string, because reading its last byte would be undefined.
        ASSERT_FALSE(nested.empty());
        // The last byte is the kind marker, 1 for protobuf and 0 for text, so the receiver of the
        // nested packet can tell which form precedes it.
        EXPECT_EQ(nested.back(), c.asProtobuf ? '\x01' : '\x00');
        if (!c.asProtobuf) {
            // Without its marker the nested form is the original packet, byte for byte.
            EXPECT_EQ(nested.substr(0, nested.size() - 1), text);
            // Filled beforehand so that a write or a clear on the failing path would be noticed.
            std::string out = "untouched";
            // This -5 is the code of xml2pb for an envelope that cannot be serialised. It is not
            // the converters' -5 for an unknown attribute: the converter itself returned 0 for the
            // same text above.
            EXPECT_EQ(xml2pb(text.data(), static_cast<uint32_t>(text.size()), out, false), -5);
            EXPECT_EQ(out, "untouched");
        }
    }
}

// --- lists, batches and notices ------------------------------------------------------------------

TEST(TopicListOutbound, ListsInOneValueSkipEmptyPieces) {
    // "1,,2," splits into 1, empty, 2, empty, and the two empty pieces are dropped. The user
    // family's field name lists differ: there an empty piece is refused with -2.
    KRIMProtocol batch = converted(textPacket(
        "topic 1 R 1",
        {{"method", "batch_get"}, {"uid", "3"}, {"topic_ids", "1,,2,"}, {"timestamp", ""}}));
    const auto& h = topicOf(batch).batch_get_req().header();
    EXPECT_EQ(std::vector<uint64_t>(h.topic_ids().begin(), h.topic_ids().end()),
              (std::vector<uint64_t>{1, 2}));
    // An empty value gives no time stamp at all, not one of 0.
    EXPECT_EQ(h.timestamp_size(), 0);
    EXPECT_EQ(h.uid(), 3U);

    // A list without items creates nothing, and still counts as read.
    KRIMProtocol commas =
        converted(textPacket("topic 1 R 1", {{"method", "batch_get_members"}, {"topic_ids", ","}}));
    // The expected envelope has its method type and no request message, because a lone comma
    // yields no items and so nothing creates the header.
    KRIMProtocol commasExpected = makeEnvelope(KRIMProtocol::TOPIC, 1, "1");
    commasExpected.mutable_family_topic()->set_method_type(FamilyTopic::BATCH_GET_MEMBERS_REQ);
    EXPECT_SAME_ENVELOPE(commas, commasExpected);

    // Topic ids are 64-bit values, so 2^32 comes through unchanged.
    KRIMProtocol wide = converted(textPacket(
        "topic 1 R 1", {{"method", "batch_get_msg_scheme"}, {"topic_ids", "4294967296,5"}}));
    EXPECT_EQ(topicOf(wide).batch_get_msg_scheme_req().header().topic_ids(0), 4294967296ULL);
    // The time stamps are 32 bits wide. 4294967296 is one too large and is held at the maximum
    // 4294967295 instead of wrapping to 0, while "x" becomes 0 and stays in the list, unlike an
    // empty piece.
    KRIMProtocol narrow = converted(textPacket(
        "topic 1 R 1", {{"method", "batch_get_members"}, {"timestamp", "4294967296,x"}}));
    const auto& stamps = topicOf(narrow).batch_get_members_req().header().timestamp();
    EXPECT_EQ(std::vector<uint32_t>(stamps.begin(), stamps.end()),
              (std::vector<uint32_t>{4294967295U, 0}));

    KRIMProtocol members = converted(
        textPacket("topic 1 A 1", {{"method", "batch_get_members"}},
                   "<topic_members><topic topic_id=\"1\" members=\"10,20\"/><topic members=\"\"/>"
                   "</topic_members>"));
    // The first topic gets 10 and 20 from its comma list; the second has an empty list but is
    // still kept as an item.
    const auto& items = topicOf(members).batch_get_members_ack().topic_members();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(std::vector<uint32_t>(items.Get(0).members().begin(), items.Get(0).members().end()),
              (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(items.Get(1).members_size(), 0);

    KRIMProtocol ids = converted(textPacket("topic 1 A 1", {{"method", "get_all_topic_ids"}},
                                            "<get_topic_ids topic_ids=\",7,\"/>"));
    // The commas around the 7 produce empty pieces, which leaves one id.
    EXPECT_EQ(topicOf(ids).get_all_topic_ids_ack().get_topic_ids().topic_ids_size(), 1);
}

TEST(TopicListOutbound, ListAcksJoinRootsAndCheckEveryItem) {
    // The code parameter alone is enough to create the ack, although the list is empty. Its value
    // of 0 still counts as present.
    KRIMProtocol coded = converted(textPacket(
        "topic 1 A 1", {{"method", "get_latest_topics"}, {"code", "0"}}, "<topic_list />\n"));
    ASSERT_TRUE(topicOf(coded).has_get_latest_topics_ack());
    EXPECT_TRUE(topicOf(coded).get_latest_topics_ack().header().has_code());
    EXPECT_EQ(topicOf(coded).get_latest_topics_ack().topic_list_size(), 0);
    // With neither a code nor an item the ack is not created, the same rule as for the
    // delete-member request.
    EXPECT_FALSE(topicOf(converted(textPacket("topic 1 A 1", {{"method", "get_latest_topics"}},
                                              "<topic_list />\n")))
                     .has_get_latest_topics_ack());

    // The foreign element between the two roots does not end the search: the topic of the second
    // one is appended to the same list.
    KRIMProtocol joined =
        converted(textPacket("topic 1 A 1", {{"method", "batch_get"}},
                             "<topic_set><topic topic_id=\"4294967296\"/></topic_set><x/>"
                             "<topic_set><topic name=\"n\"/></topic_set>"));
    const auto& set = topicOf(joined).batch_get_ack().topic_set();
    ASSERT_EQ(set.size(), 2);
    EXPECT_EQ(set.Get(0).topic_id(), 4294967296ULL);
    EXPECT_EQ(set.Get(1).name(), "n");

    // Besides the return code, each case states how many items are left in the envelope after the
    // strict failure.
    struct Case {
        std::string body;
        int code;
        int itemsStored;
    };
    // An item is stored before its own attributes and children are checked, so the first two cases
    // keep one. In the third, both topics are stored although the foreign element stands between
    // them: the wrapper's children are checked after the items have been read. The fourth fails on
    // the wrapper's attribute, again with its item stored.
    const Case cases[] = {
        {"<msg_schemes><topic id=\"1\" topic_id=\"2\"/></msg_schemes>", -5, 1},
        {"<msg_schemes><topic id=\"1\"><x/></topic></msg_schemes>", -4, 1},
        {"<msg_schemes><topic id=\"1\"/><x/><topic id=\"2\"/></msg_schemes>", -4, 2},
        {"<msg_schemes a=\"1\"><topic id=\"1\"/></msg_schemes>", -5, 1},
    };
    for (const Case& c : cases) {
        KRIMProtocol partial;
        EXPECT_EQ(
            runConverter(textPacket("topic 1 A 1", {{"method", "batch_get_msg_scheme"}}, c.body),
                         true, partial),
            c.code)
            << c.body;
        const auto& schemes = topicOf(partial).batch_get_msg_scheme_ack().msg_schemes();
        // Asserted before the first item is read; the partial envelope must hold it even though
        // the conversion failed.
        ASSERT_EQ(schemes.size(), c.itemsStored) << c.body;
        EXPECT_EQ(schemes.Get(0).id(), 1U) << c.body;
        // Without strict mode none of these extras is an error.
        EXPECT_EQ(
            runConverter(textPacket("topic 1 A 1", {{"method", "batch_get_msg_scheme"}}, c.body),
                         false),
            0);
    }
}

TEST(TopicListOutbound, NoticesAndTheirKeys) {
    // An empty topic element still makes the topic present, but without a scheme, as the next two
    // checks show.
    KRIMProtocol personal = converted(textPacket(
        "topic 1 N 1", {{"method", "personal_notify"}, {"topic_id", "4294967296"}}, "<topic/>"));
    const auto& n = topicOf(personal).personal_notify_notify();
    EXPECT_TRUE(n.has_topic());
    EXPECT_FALSE(n.topic().has_scheme());
    EXPECT_EQ(n.header().topic_id(), 4294967296ULL);
    // No body, so the conversion ends before the parameter check and "x" passes; with a body the
    // same parameter gives -3 below.
    EXPECT_EQ(
        runConverter(textPacket("topic 1 N 1", {{"method", "personal_notify"}, {"x", "1"}}), true),
        0);
    EXPECT_EQ(runConverter(textPacket("topic 1 N 1", {{"method", "personal_notify"}, {"x", "1"}},
                                      "<topic/>"),
                           true),
              -3);

    KRIMProtocol modified = converted(
        textPacket("topic 1 N 1", {{"method", "server_modify_info_notify"}},
                   "<topic topic_id=\"1\" head=\"h\" name=\"n\"/><topic topic_id=\"2\"/>"));
    // The notice has room for one topic. With two in the body, the first is the one that is kept.
    EXPECT_EQ(topicOf(modified).server_modify_info_notify().topic().topic_id(), 1U);
    // The key is made of the method word the inbound side writes.
    EXPECT_EQ(get_xmpp2pb_handler("topic", "server_modify_info", "N"), nullptr);
    EXPECT_EQ(get_xmpp2pb_handler("topic", "delete_member", "N"), nullptr);
    EXPECT_NE(get_xmpp2pb_handler("topic", "set_info_notify", "N"), nullptr);
}

}  // namespace
}  // namespace quenda::engine::test
