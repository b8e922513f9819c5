// Friend, group, contact and config families, outbound: lists joined over several roots, empty
// containers, number widths, the contact field names and lists, and the strict checks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inbound/ConvertPB2XMPP.h"
#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

// --- friend --------------------------------------------------------------------------------------

TEST(FriendOutbound, ListAckIsMadeOnlyWhenAParameterOrAFriendIsThere) {
    // Apart from "method" the packet has no parameter, and its root holds no friend, so the
    // expected envelope has the method type and no get_friend_ack at all.
    KRIMProtocol bare =
        converted(textPacket("friend 1 A 2", {{"method", "get_friend"}}, "<friend_set />\n"));
    KRIMProtocol bareExpected = makeEnvelope(KRIMProtocol::FRIEND, 2, "1");
    bareExpected.mutable_family_friend()->set_method_type(FamilyFriend::GET_FRIEND_ACK);
    EXPECT_SAME_ENVELOPE(bare, bareExpected);

    // The code is 0, which an unset number reads as too, so presence is asserted before the value.
    // It is the parameter being there, not its value, that makes the ack.
    KRIMProtocol coded = converted(
        textPacket("friend 1 A 2", {{"method", "get_friend"}, {"code", "0"}}, "<friend_set />\n"));
    ASSERT_TRUE(coded.family_friend().has_get_friend_ack());
    EXPECT_EQ(coded.family_friend().get_friend_ack().header().code(), 0U);
    EXPECT_EQ(coded.family_friend().get_friend_ack().friend_set_size(), 0);

    // Two roots of two friends each make one list of four, in document order; the attributes
    // may stand in any order.
    KRIMProtocol joined = converted(textPacket(
        "friend 1 A 3", {{"method", "get_multi_friend"}, {"tid", "4"}},
        "<friend_set><friend imid=\"1\"/><friend monicker=\"m\" imid=\"2\"/></friend_set>"
        "<other x=\"1\"/>"
        "<friend_set><friend imid=\"3\"/><friend imid=\"4\" team=\"5\" validated=\"6\"/>"
        "</friend_set>"));
    // The reference points into joined, which lives to the end of the test. Bound to the result of
    // a temporary converted() call, it would dangle.
    const auto& list = joined.family_friend().get_multi_friend_ack().friend_set();
    // Two friends from the first root plus two from the last make four; the "other" root between
    // them adds nothing. The ASSERT keeps Get(i) below from reading past a shorter list.
    ASSERT_EQ(list.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // The imids were written as 1 to 4 in document order, so comparing with i + 1 checks the
        // order as well as the content.
        EXPECT_EQ(list.Get(i).imid(), static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(list.Get(1).monicker(), "m");
    EXPECT_EQ(list.Get(3).validated(), 6U);
    EXPECT_EQ(joined.family_friend().get_multi_friend_ack().header().tid(), 4U);
}

TEST(FriendOutbound, StrictChecksAndNumberWidths) {
    const std::string odd = textPacket("friend 1 A 1", {{"method", "get_friend"}},
                                       "<friend_set><friend imid=\"1\" x=\"2\"/></friend_set>");
    // Throughout these tests -5 answers an unexpected attribute, -4 an unexpected element and -3
    // an unexpected parameter. Here "x" on the friend is the only stranger, and the same text
    // converts once strict is false.
    EXPECT_EQ(runConverter(odd, true), -5);
    KRIMProtocol loose = converted(odd, false);
    EXPECT_EQ(loose.family_friend().get_friend_ack().friend_set(0).imid(), 1U);
    EXPECT_EQ(runConverter(textPacket("friend 1 A 1", {{"method", "get_friend"}},
                                      "<friend_set><friend/><team/></friend_set>"),
                           true),
              -4);
    // The extra attribute now sits on the set itself, so the root is checked as well as the
    // friends inside it.
    EXPECT_EQ(runConverter(textPacket("friend 1 A 1", {{"method", "get_friend"}},
                                      "<friend_set a=\"1\"><friend/></friend_set>"),
                           true),
              -5);

    // "tid" is 64 bits wide in the friend request and 32 in the multi-friend request.
    KRIMProtocol wide =
        converted(textPacket("friend 1 R 1", {{"method", "get_friend"}, {"tid", "4294967296"}}));
    // 4294967296 is 2^32, the smallest value that 32 bits cannot hold, so reading it back
    // unchanged proves the wider field.
    EXPECT_EQ(wide.family_friend().get_friend_req().header().tid(), 4294967296ULL);
    KRIMProtocol narrow = converted(
        textPacket("friend 1 R 1", {{"method", "get_multi_friend"}, {"tid", "4294967296"}}));
    // The same text in a 32-bit field gives 2^32 - 1, the largest value, and does not wrap to 0.
    // Standard stream extraction treats overflow the same way.
    EXPECT_EQ(narrow.family_friend().get_multi_friend_req().header().tid(), 4294967295U);

    // The type ack ignores a body; the type request knows only "uid" and "q".
    const std::string plain =
        textPacket("friend 1 A 1", {{"method", "q_type"}, {"code", "0"}, {"q", "1"}, {"t", "2"}});
    // The packet without a body ends where a body would begin, so text appended to it becomes the
    // body. Both sides must give the same envelope although "x" is no friend.
    EXPECT_SAME_ENVELOPE(converted(plain + "<friend_set><x/></friend_set>"), converted(plain));
    EXPECT_EQ(runConverter(textPacket("friend 1 R 1", {{"method", "q_type"},
                                                       {"uid", "1"},
                                                       {"q", "2"},
                                                       {"content-length", "0"},
                                                       {"content-type", "text"}}),
                           true),
              0);
    // "t" was accepted in the ack above but is a stranger in the request, so the permitted
    // parameters depend on the direction, not just on the method.
    EXPECT_EQ(runConverter(textPacket("friend 1 R 1", {{"method", "q_type"}, {"t", "2"}}), true),
              -3);
}

// --- group ---------------------------------------------------------------------------------------

TEST(GroupOutbound, ListAckJoinsRootsAndIsMadeOnlyWhenSomethingIsThere) {
    // The root is empty, so "code" alone has to bring the ack into being. Its value 0 equals the
    // default, hence the has_code() test.
    KRIMProtocol coded = converted(
        textPacket("group 1 A 1", {{"method", "get_list"}, {"code", "0"}}, "<group_set />\n"));
    ASSERT_TRUE(coded.family_group().has_get_list_ack());
    EXPECT_TRUE(coded.family_group().get_list_ack().header().has_code());
    EXPECT_EQ(coded.family_group().get_list_ack().group_set_size(), 0);
    KRIMProtocol bare =
        converted(textPacket("group 1 A 1", {{"method", "get_list"}}, "<group_set />\n"));
    // The ack is missing but the method type is still set, so the type is what tells a reader
    // which packet this was.
    EXPECT_FALSE(bare.family_group().has_get_list_ack());
    EXPECT_EQ(bare.family_group().method_type(), FamilyGroup::GET_LIST_ACK);

    KRIMProtocol joined =
        converted(textPacket("group 1 A 1", {{"method", "get_list"}},
                             "<group_set><group gid=\"4294967296\" name=\"a\"/></group_set>"
                             "<group_set><group gid=\"2\" remark=\"r\"/></group_set>"));
    const auto& groups = joined.family_group().get_list_ack().group_set();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups.Get(0).gid(), 4294967296ULL);
    EXPECT_EQ(groups.Get(1).remark(), "r");

    // Strict failures come after the group's own attributes were stored.
    for (const char* item : {"<group gid=\"7\" x=\"1\"/>", "<group gid=\"7\"><x/></group>"}) {
        // A fresh envelope for each item keeps the gid stored by the first from satisfying the
        // check on the second. It is passed in so that what was stored before the failure can be
        // looked at.
        KRIMProtocol partial;
        const int code =
            runConverter(textPacket("group 1 A 1", {{"method", "get_list"}},
                                    std::string("<group_set>") + item + "</group_set>"),
                         true, partial);
        // The expected code follows from the item: the one with the child "<x/>" gives -4, the one
        // with the attribute x gives -5.
        EXPECT_EQ(code, std::string(item).find("<x/>") != std::string::npos ? -4 : -5) << item;
        // The gid is there although the conversion failed, so a filled envelope is no sign of
        // success; only the returned code is.
        EXPECT_EQ(partial.family_group().get_list_ack().group_set(0).gid(), 7U) << item;
    }
}

TEST(GroupOutbound, InformationAckReadsManagersOfEverySetAndTheRequestsTheirWidths) {
    KRIMProtocol info = converted(textPacket(
        "group 1 A 1", {{"method", "get"}, {"code", "0"}, {"timestamp", "5"}},
        "<group gid=\"4294967296\" name=\"n\" ban=\"1\"><manager_set><manager imid=\"1\"/>"
        "</manager_set><manager_set><manager imid=\"2\"/><manager imid=\"3\"/></manager_set>"
        "</group><group gid=\"9\"/>"));
    // The body has two group roots and the ack holds a single group. The expected gid 4294967296
    // belongs to the first, so the second root, with gid 9, does not overwrite it.
    const auto& group = info.family_group().get_ack().group();
    EXPECT_EQ(group.gid(), 4294967296ULL);
    EXPECT_EQ(group.ban(), 1U);
    // One manager from the first set and two from the second make three, so index 2 is the last
    // manager of the second set.
    ASSERT_EQ(group.manager_set_size(), 3);
    EXPECT_EQ(group.manager_set(2).imid(), 3U);
    EXPECT_EQ(info.family_group().get_ack().header().timestamp(), 5U);

    // A group without managers is read; one with an element of another name fails strict.
    EXPECT_TRUE(converted(textPacket("group 1 A 1", {{"method", "get"}}, "<group/>"))
                    .family_group()
                    .get_ack()
                    .has_group());
    EXPECT_EQ(runConverter(textPacket("group 1 A 1", {{"method", "get"}},
                                      "<group><manager_set/><members/></group>"),
                           true),
              -4);
    EXPECT_EQ(runConverter(textPacket("group 1 A 1", {{"method", "get"}},
                                      "<group><manager_set><manager imid=\"1\" n=\"2\"/>"
                                      "</manager_set></group>"),
                           true),
              -5);
    EXPECT_EQ(runConverter(textPacket("group 1 A 1", {{"method", "get_msg_scheme"}},
                                      "<msg_scheme gid=\"1\" scheme=\"2\" topic_id=\"3\"/>"),
                           true),
              -5);

    // The request's "gid" is 32 bits wide, the bodies' 64.
    const Params request = {
        {"method", "get"}, {"uid", "1"}, {"gid", "4294967296"}, {"timestamp", "3"}};
    KRIMProtocol narrow = converted(textPacket("group 1 R 1", request));
    // The value that the group element kept whole above is cut to the 32-bit maximum here, because
    // this "gid" comes from the request's parameters.
    EXPECT_EQ(narrow.family_group().get_req().header().gid(), 4294967295U);
    // The copy differs from the accepted request by one parameter, which leaves "other" as the
    // only possible cause of the -3.
    Params extra = request;
    extra.emplace_back("other", "1");
    EXPECT_EQ(runConverter(textPacket("group 1 R 1", extra), true), -3);
    // An ack with no body ends before the header check.
    EXPECT_EQ(runConverter(textPacket("group 1 A 1", {{"method", "get"}, {"other", "1"}}), true),
              0);
}

// --- contact -------------------------------------------------------------------------------------

std::vector<int> fieldsOf(const KRIMProtocol& envelope) {
    // Repeated enum fields iterate as plain integers, so the copy can be compared with a list of
    // numbers in one step. If the envelope has no query, the getters return empty defaults and the
    // result is an empty vector.
    const auto& fields = envelope.family_contact().query_req().query().fields();
    return {fields.begin(), fields.end()};
}

TEST(ContactOutbound, QueryRequestNamesAndLists) {
    struct Case {
        std::string fields;
        int code;
        // These are the enum numbers expected in the envelope, on failure as well: names read
        // before the bad one stay stored.
        std::vector<int> values;
    };
    // Names are read from left to right until one fails. In "status;;name" the 1 for "status" is
    // stored, the empty name behind it gives -2, and the 8 for "name" is not reached. A trailing
    // separator also leaves an empty name, and "Status" fails because case counts.
    for (const Case& c :
         {Case{"status;nickname;name", 0, {1, 4, 8}}, Case{"status;", -2, {1}}, Case{"", -2, {}},
          Case{"Status", -2, {}}, Case{"status;;name", -2, {1}}}) {
        // The code is the same in both modes, so a bad field name is an error in its own right and
        // not one of the strict checks.
        for (bool strict : {true, false}) {
            SCOPED_TRACE(c.fields);
            KRIMProtocol envelope;
            EXPECT_EQ(runConverter(textPacket("contact 1 R 1", {{"method", "query"}},
                                              "<query fields=\"" + c.fields + "\"/>"),
                                   strict, envelope),
                      c.code);
            EXPECT_EQ(fieldsOf(envelope), c.values);
        }
    }

    // Unlike "fields", these lists skip empty pieces: "10;;20" gives 10 and 20, and "a;;b c;"
    // gives "a" and "b c", the space being no separator. "phones" is a single string and keeps its
    // semicolon.
    KRIMProtocol lists = converted(textPacket(
        "contact 1 R 1", {{"method", "query"}, {"uid", "1"}},
        "<query id=\"10;;20\" timestamp=\"\" staff_timestamp=\";5;\" korvaid=\"a;;b c;\" "
        "phones=\"1;2\" is_phone=\"True\" is_uname=\"1\"/>"));
    const auto& query = lists.family_contact().query_req().query();
    // Copying into a vector allows a comparison of whole lists. The parentheses around the
    // expected vector are needed, because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(std::vector<uint32_t>(query.id().begin(), query.id().end()),
              (std::vector<uint32_t>{10, 20}));
    // An attribute with empty text adds no element; in particular it does not add a 0.
    EXPECT_EQ(query.timestamp_size(), 0);
    EXPECT_EQ(std::vector<uint32_t>(query.staff_timestamp().begin(), query.staff_timestamp().end()),
              (std::vector<uint32_t>{5}));
    EXPECT_EQ(std::vector<std::string>(query.korvaid().begin(), query.korvaid().end()),
              (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(query.phones(), "1;2");
    EXPECT_TRUE(query.is_phone());
    // "1" makes the field present but false, while "True" gave true just above. Presence has to be
    // checked separately, since an absent field would read as false too.
    EXPECT_TRUE(query.has_is_uname());
    EXPECT_FALSE(query.is_uname());
    EXPECT_EQ(runConverter(
                  textPacket("contact 1 R 1", {{"method", "query"}}, "<query id=\"1\" ids=\"2\"/>"),
                  true),
              -5);
}

TEST(ContactOutbound, QueryAckRecordsAndNotice) {
    KRIMProtocol ack = converted(
        textPacket("contact 1 A 1", {{"method", "query"}},
                   "<contact_set><contact imid=\"1\" code=\"-1\"><resource time=\"4294967296\"/>"
                   "<staff_detail type=\"3\"/><resource platform=\"2\"/></contact></contact_set>"
                   "<contact_set><contact imid=\"2\"/></contact_set>"));
    const auto& records = ack.family_contact().query_ack().contact_set();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records.Get(0).code(), -1);
    EXPECT_EQ(records.Get(0).staff_detail().type(), 3U);
    // The two resources are collected although a staff_detail stands between them.
    ASSERT_EQ(records.Get(0).resource_size(), 2);
    EXPECT_EQ(records.Get(0).resource(0).time(), 4294967296ULL);
    EXPECT_EQ(records.Get(1).imid(), 2U);
    // A contact may repeat "resource" but not "staff_detail": the second one is treated like an
    // unexpected element.
    EXPECT_EQ(runConverter(textPacket("contact 1 A 1", {{"method", "query"}},
                                      "<contact_set><contact><staff_detail/><staff_detail/>"
                                      "</contact></contact_set>"),
                           true),
              -4);
    // "has_camera" is refused in a contact of the query ack, yet the notice below reads it, so the
    // two contacts have different attribute lists.
    EXPECT_EQ(runConverter(textPacket("contact 1 A 1", {{"method", "query"}},
                                      "<contact_set><contact has_camera=\"1\"/></contact_set>"),
                           true),
              -5);
    KRIMProtocol bare =
        converted(textPacket("contact 1 A 1", {{"method", "query"}}, "<contact_set />\n"));
    EXPECT_FALSE(bare.family_contact().has_query_ack());

    // The notice reads no parameter at all.
    const std::string notice = "<contact imid=\"5\" has_camera=\"1\" custom_status=\"c\"/>";
    KRIMProtocol n = converted(textPacket("contact 1 N 1", {{"method", "notify"}}, notice));
    EXPECT_EQ(n.family_contact().contact_notify().contact().has_camera(), 1U);
    EXPECT_FALSE(n.family_contact().contact_notify().has_header());
    EXPECT_EQ(runConverter(
                  textPacket("contact 1 N 1", {{"method", "notify"}, {"uid", "1"}}, notice), true),
              -3);
    EXPECT_EQ(
        runConverter(textPacket("contact 1 N 1", {{"method", "notify"}}, "<contact camera=\"1\"/>"),
                     true),
        -5);
    KRIMProtocol empty = converted(textPacket("contact 1 N 1", {{"method", "notify"}}));
    // Without a body there is no payload, not even an empty one, and only the method type
    // identifies the notice.
    EXPECT_FALSE(empty.family_contact().has_contact_notify());
    EXPECT_EQ(empty.family_contact().method_type(), FamilyContact::CONTACT_NOTIFY);
}

// --- config --------------------------------------------------------------------------------------

TEST(ConfigOutbound, EmptyConfigurationBodyAndAnswerWithoutBody) {
    // The text the inbound side prints for a present, empty configuration, and back.
    const std::string body = "<config>\n    <media />\n    <menuConfig />\n</config>\n";
    // The length is taken from the body, so editing the body cannot make it wrong. The order of
    // the three parameters matters, because the printed text is compared with this one character
    // by character.
    const std::string text = textPacket("config 1 A 1",
                                        {{"content-length", std::to_string(body.size())},
                                         {"content-type", "text"},
                                         {"method", "get_dynamic_config"}},
                                        body);
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::CONFIG, 1, "1");
    expected.mutable_family_config()->set_method_type(FamilyConfig::GET_DYNAMIC_CONFIG_ACK);
    // Calling mutable_config() without setting anything makes the configuration present but empty.
    // The empty "media" and "menuConfig" elements must leave no trace in it.
    expected.mutable_family_config()->mutable_get_dynamic_config_ack()->mutable_config();
    EXPECT_SAME_ENVELOPE(converted(text), expected);
    // Going back starts from the serialized bytes. Their size is passed along because such data
    // may contain zero bytes and cannot be measured like a C string.
    const std::string bytes = expected.SerializeAsString();
    std::string printed;
    ASSERT_TRUE(ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), printed));
    EXPECT_EQ(printed, text);

    KRIMProtocol coded =
        converted(textPacket("config 1 A 1", {{"method", "get_dynamic_config"}, {"code", "0"}}));
    EXPECT_TRUE(coded.family_config().get_dynamic_config_ack().header().has_code());
    EXPECT_FALSE(coded.family_config().get_dynamic_config_ack().has_config());

    KRIMProtocol request = converted(textPacket(
        "config 1 R 1", {{"method", "get_dynamic_config"}, {"uid", "7"}}, "<anything/>"));
    EXPECT_EQ(request.family_config().get_dynamic_config_req().header().uid(), 7U);
    // The request has no body and still fails on "x", whereas the group ack without a body passed
    // with an unknown parameter.
    EXPECT_EQ(runConverter(textPacket("config 1 R 1",
                                      {{"method", "get_dynamic_config"}, {"uid", "7"}, {"x", "1"}}),
                           true),
              -3);
}

TEST(ConfigOutbound, SettingsValuesAndStrictChecks) {
    // Wraps the given body in a configuration ack and hands the expected code on to converted().
    // The deduced return type is a value, so the configuration is copied out before the local
    // envelope is destroyed.
    auto configOf = [](const std::string& inner, bool strict = true, int code = 0) {
        KRIMProtocol envelope = converted(
            textPacket("config 1 A 1", {{"method", "get_dynamic_config"}}, inner), strict, code);
        return envelope.family_config().get_dynamic_config_ack().config();
    };
    EXPECT_TRUE(
        configOf("<config><voiceconfig visible=\"True\"/></config>").voiceconfig().visible());
    const auto one = configOf("<config><voiceconfig visible=\"1\"/></config>");
    // As with is_phone and is_uname, "1" is stored as a present false, so both presence and value
    // are checked.
    EXPECT_TRUE(one.voiceconfig().has_visible());
    EXPECT_FALSE(one.voiceconfig().visible());

    const auto group = configOf(
        "<config><groupfile switch=\"4294967296\" max_file_size=\"4294967296\"/>"
        "<ImgHead Upload_MaxSpeed=\"3\"/><file_forward nAPGapTime=\"4\"/>"
        "<nNatDirtConGap nNatDirtConGap=\"5\"/><mchat switch=\"6\"/></config>");
    // Both attributes of "groupfile" carry 2^32. The 64-bit size keeps it, while the 32-bit switch
    // stops at 4294967295.
    EXPECT_EQ(group.groupfile().max_file_size(), 4294967296ULL);
    // "switch" is a C++ keyword, so the generated accessor has a trailing underscore. Accessors
    // are also lower case, although the element and attribute names in the text keep their
    // capitals.
    EXPECT_EQ(group.groupfile().switch_(), 4294967295U);
    EXPECT_EQ(group.imghead().upload_maxspeed(), 3U);
    EXPECT_EQ(group.file_forward().napgaptime(), 4U);
    EXPECT_EQ(group.nnatdirtcongap().nnatdirtcongap(), 5U);
    EXPECT_EQ(group.mchat().switch_(), 6U);

    // The holders make their setting only when it is there.
    const auto held =
        configOf("<config><media><forward max_count=\"2\"/></media><menuConfig/></config>");
    // The "forward" element has no message of its own here: its max_count is read directly from
    // media().
    EXPECT_EQ(held.media().max_count(), 2U);
    EXPECT_FALSE(held.has_menuconfig());

    // Strict: the nine names are read first, then the rest of "config" fails.
    const auto stranger = configOf("<config><mchat switch=\"1\"/><other/></config>", true, -4);
    EXPECT_EQ(stranger.mchat().switch_(), 1U);
    // The calls from here on matter only for their code, so the returned configuration is dropped.
    // A second "mchat" or "forward" gives -4, just like an unknown element.
    configOf("<config a=\"1\"><mchat/></config>", true, -5);
    configOf("<config><mchat/><mchat/></config>", true, -4);
    configOf("<config><media><forward/><forward/></media></config>", true, -4);
    configOf("<config><media><x/></media></config>", true, -4);
    configOf("<config><menuConfig a=\"1\"/></config>", true, -5);
    configOf("<config><windowhandle reboot=\"1\"/></config>", true, -5);
    // Not strict: the same bodies convert.
    configOf("<config a=\"1\"><mchat/><other/><media><forward/><x/></media></config>", false, 0);
}

}  // namespace
}  // namespace quenda::engine::test
