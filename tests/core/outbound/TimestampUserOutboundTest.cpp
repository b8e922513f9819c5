// Timestamp and user families, outbound: the time stamps ack in its exact text form, the field
// name lists and their unknown names, the account records and the opaque batches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inbound/ConvertPB2XMPP.h"
#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

using namespace std::string_literals;

TEST(TimestampUserOutbound, TimestampAckOfTheWorkedExampleBothWays) {
    // The exact text the inbound side writes for this ack: parameters in key order, the body of
    // 50 bytes with its closing line feed.
    const std::string text =
        "timestamp 1.0 A 7\r\n"
        "code:0\r\n"
        "content-length:50\r\n"
        "content-type:text\r\n"
        "method:user\r\n"
        "\r\n"
        "<timestamp user_query=\"5\" friend_get_team=\"12\" />\n";
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::TIMESTAMP, 7, "1.0");
    auto* family = expected.mutable_family_timestamp();
    family->set_method_type(FamilyTimestamp::USER_ACK);
    // Setting the code to 0 is not the same as leaving it out: the field becomes present, matching
    // the "code:0" line of the text.
    family->mutable_user_ack()->mutable_header()->set_code(0);
    family->mutable_user_ack()->mutable_timestamp()->set_user_query(5);
    family->mutable_user_ack()->mutable_timestamp()->set_friend_get_team(12);
    EXPECT_SAME_ENVELOPE(converted(text), expected);

    const std::string bytes = expected.SerializeAsString();
    std::string back;
    // The way back starts from the expected envelope, not from the converted one, so each
    // direction is checked on its own against the same pair.
    ASSERT_TRUE(ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), back));
    EXPECT_EQ(back, text);

    // A child element fails strict mode even when every attribute is known.
    EXPECT_EQ(runConverter(textPacket("timestamp 1 A 1", {{"method", "user"}},
                                      "<timestamp user_query=\"5\"><x/></timestamp>"),
                           true),
              -4);
    // A number that is no number is stored as 0 and still counts as read.
    KRIMProtocol letter = converted(
        textPacket("timestamp 1 A 1", {{"method", "user"}}, "<timestamp shared_data=\"x\"/>"));
    ASSERT_TRUE(letter.family_timestamp().user_ack().timestamp().has_shared_data());
    EXPECT_EQ(letter.family_timestamp().user_ack().timestamp().shared_data(), 0U);
}

// Runs each list through the converter in both modes and compares the return code as well as the
// values stored before the failure.
TEST(TimestampUserOutbound, FieldNameListsRefuseEveryUnknownOrEmptyName) {
    struct Case {
        std::string method;
        std::string root;
        std::string attribute;
        std::string value;
        int code;  // strict or not
        std::vector<int> values;
    };
    // Names are split at semicolons and must match exactly, so a capital letter or a trailing
    // space is refused. Reading stops at the first bad piece and keeps what came before:
    // "korvaid;;nickname" stores 1, meets the empty piece, returns -2 and never reaches nickname.
    // An empty value counts as one empty piece, and a closing semicolon adds one. Dots belong to a
    // name, as in multi.online.time.
    const Case cases[] = {
        {"query", "query", "fields", "korvaid;nickname", 0, {1, 2}},
        {"query", "query", "fields", "korvaid", 0, {1}},
        {"query", "query", "fields", "korvaid;;nickname", -2, {1}},
        {"query", "query", "fields", "korvaid;", -2, {1}},
        {"query", "query", "fields", ";korvaid", -2, {}},
        {"query", "query", "fields", "", -2, {}},
        {"query", "query", "fields", "Korvaid", -2, {}},
        {"query", "query", "fields", "korvaid ", -2, {}},
        {"get_data", "data", "field", "voice;multi.online.time", 0, {1, 6}},
        {"get_data", "data", "field", "voice;", -2, {1}},
        {"get_data", "data", "field", "", -2, {}},
        {"get_data", "data", "field", "Voice", -2, {}},
    };
    for (const Case& c : cases) {
        // The expected code is the same in both modes, because an unknown name is an error of its
        // own and not one of the extra strict checks.
        for (bool strict : {true, false}) {
            SCOPED_TRACE(c.method + " \"" + c.value + "\"" + (strict ? " strict" : ""));
            KRIMProtocol envelope;
            const std::string text =
                textPacket("user 1 R 1", {{"method", c.method}},
                           "<" + c.root + " " + c.attribute + "=\"" + c.value + "\"/>");
            // The envelope is handed in so that it can be examined after a failure too; the values
            // read before the error stay in it.
            EXPECT_EQ(runConverter(text, strict, envelope), c.code);
            std::vector<int> values;
            const auto& family = envelope.family_user();
            // The two methods fill different requests of the family, so the list has to be taken
            // from the one that belongs to the case.
            if (c.method == "query") {
                values.assign(family.query_req().query().fields().begin(),
                              family.query_req().query().fields().end());
            } else {
                values.assign(family.get_data_req().data().field().begin(),
                              family.get_data_req().data().field().end());
            }
            EXPECT_EQ(values, c.values);
        }
    }

    // The data ack names each item; an unknown or empty name is refused the same way.
    for (const char* name : {"Voice", "", "7"}) {
        SCOPED_TRACE(name);
        // The first item is valid, so the refusal can come just from the second. The s suffix
        // makes the literal a std::string; without it this would be an addition of two pointers,
        // which does not compile.
        const std::string text =
            textPacket("user 1 A 1", {{"method", "get_data"}},
                       "<data><field name=\"voice\"/><field name=\""s + name + "\"/></data>");
        EXPECT_EQ(runConverter(text, false), -2);
        EXPECT_EQ(runConverter(text, true), -2);
    }
}

// The items of both "data" roots land in one list in document order, and the foreign root between
// them adds nothing to it.
TEST(TimestampUserOutbound, DataAckJoinsEveryRootAndKeepsEmptyItems) {
    const std::string text =
        textPacket("user 1 A 2", {{"method", "get_data"}, {"code", "0"}},
                   "<data><field name=\"roaming.time\" value=\"1\" result=\"ok\"/></data><other/>"
                   "<data><field/></data>");
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::USER, 2, "1");
    auto* family = expected.mutable_family_user();
    family->set_method_type(FamilyUser::GET_DATA_ACK);
    auto* ack = family->mutable_get_data_ack();
    ack->mutable_header()->set_code(0);
    auto* first = ack->add_data();
    first->set_name(FamilyUser::ROAMING_TIME);
    first->set_value("1");
    first->set_result("ok");
    // The bare "field" element gives an item with no field set. A missing name is accepted here,
    // whereas a name that is present but empty is refused with -2.
    ack->add_data();
    EXPECT_SAME_ENVELOPE(converted(text), expected);

    // An unknown attribute on the root gives -5 in strict mode; the next check puts an unknown
    // element beside the item and gets -4.
    EXPECT_EQ(runConverter(textPacket("user 1 A 2", {{"method", "get_data"}},
                                      "<data x=\"1\"><field/></data>"),
                           true),
              -5);
    EXPECT_EQ(runConverter(textPacket("user 1 A 2", {{"method", "get_data"}},
                                      "<data><field/><value/></data>"),
                           true),
              -4);
}

TEST(TimestampUserOutbound, AccountsAndTheirStrictChecks) {
    // A query ack whose "user" carries an attribute of another name.
    const std::string odd =
        textPacket("user 1 A 3", {{"method", "query"}},
                   "<user uid=\"5\" other=\"1\"><account korvaid=\"k\"/></user>");
    // Without strict mode the odd attribute is passed over and the known ones around it are still
    // read; the same text then fails with -5 when strict.
    KRIMProtocol loose = converted(odd, false);
    EXPECT_EQ(loose.family_user().query_ack().user().uid(), 5U);
    EXPECT_EQ(loose.family_user().query_ack().user().account().korvaid(), "k");
    EXPECT_EQ(runConverter(odd, true), -5);
    // The account is checked before its parent.
    EXPECT_EQ(runConverter(textPacket("user 1 A 3", {{"method", "query"}},
                                      "<user other=\"1\"><account bogus=\"1\"/></user>"),
                           true),
              -5);
    // A single account is expected below "user", so a second one counts as an unexpected child
    // element and gives -4.
    EXPECT_EQ(runConverter(textPacket("user 1 A 3", {{"method", "query"}},
                                      "<user><account/><account/></user>"),
                           true),
              -4);

    // The update request: "user" is only the holder of the account.
    KRIMProtocol empty =
        converted(textPacket("user 1 R 4", {{"method", "set"}, {"uid", "9"}}, "<user />\n"));
    // With no account inside, the empty "user" element leaves no trace: the expected request holds
    // its header and nothing else.
    KRIMProtocol emptyExpected = makeEnvelope(KRIMProtocol::USER, 4, "1");
    emptyExpected.mutable_family_user()->set_method_type(FamilyUser::SET_REQ);
    emptyExpected.mutable_family_user()->mutable_set_req()->mutable_header()->set_uid(9);
    EXPECT_SAME_ENVELOPE(empty, emptyExpected);

    KRIMProtocol changed = converted(textPacket(
        "user 1 R 4", {{"method", "set"}}, "<user><account krsid=\"s&amp;1\" sex=\"0\"/></user>"));
    // The account's attributes go straight into the request's user message, with no account level
    // between them, and the escaped ampersand arrives decoded.
    EXPECT_EQ(changed.family_user().set_req().user().krsid(), "s&1");
    // A value of 0 is stored as present, so that setting the field to 0 can be told from not
    // sending it.
    EXPECT_TRUE(changed.family_user().set_req().user().has_sex());
    // The method parameter alone does not create a header; a header parameter such as uid does.
    EXPECT_FALSE(changed.family_user().set_req().has_header());
    // The uid attribute is known on the "user" of a query ack but not on this one, which only
    // holds the account.
    EXPECT_EQ(
        runConverter(textPacket("user 1 R 4", {{"method", "set"}}, "<user uid=\"1\"/>"), true), -5);
}

TEST(TimestampUserOutbound, BatchesCarryTheBodyByteForByte) {
    // Eight bytes with three nulls, a line break and a stray angle bracket. The s suffix keeps the
    // nulls; built from a plain literal the string would stop after its first byte.
    const std::string body = "\x05\x00\x00\x00\r\n<x"s;
    KRIMProtocol notice = converted(
        textPacket("user 1 N 5",
                   {{"method", "batch_notify"}, {"uid", "3"}, {"content-type", "binary"}}, body));
    EXPECT_EQ(notice.family_user().batch_notify().binary_data(), body);
    EXPECT_EQ(notice.family_user().batch_notify().header().uid(), 3U);

    // No body: the bytes are there and empty.
    KRIMProtocol none =
        converted(textPacket("user 1 R 5", {{"method", "batch_request"}, {"uid", "3"}}));
    // Presence is checked apart from the value, since reading an unset bytes field would give an
    // empty string as well.
    ASSERT_TRUE(none.family_user().batch_req().has_binary_data());
    EXPECT_EQ(none.family_user().batch_req().binary_data(), "");
    EXPECT_EQ(none.family_user().batch_req().header().uid(), 3U);

    KRIMProtocol envelope;
    // A body length of -1 is refused with -1: this converter copies the body, so it needs a usable
    // length.
    EXPECT_EQ(runConverter(textPacket("user 1 N 5", {{"method", "batch_notify"}}), true, envelope,
                           -1, true),
              -1);
    // The body is opaque, but the parameters are still checked in strict mode: "x" is unknown and
    // gives -3.
    EXPECT_EQ(
        runConverter(textPacket("user 1 N 5", {{"method", "batch_notify"}, {"x", "1"}}), true), -3);
}

// Shows when a converter checks for unknown parameters, which depends on whether it reads a body
// and whether that body is empty.
TEST(TimestampUserOutbound, StrictParameterCheckOfEachShape) {
    struct Case {
        std::string firstLine;
        std::string method;
        std::string known;  // a parameter the converter reads
        std::string body;
        int extra;  // strict result with one unknown parameter more
    };
    // A converter that reads XML returns early on an empty body, before the parameter check, so
    // the extra parameter passes with 0. Header-only requests and the opaque batch have no such
    // early return and give -3 even without a body. The "set" ack is header only as well, which is
    // why its broken body does no harm.
    const Case cases[] = {
        {"timestamp 1 R 1", "user", "uid", "", -3},
        {"timestamp 1 R 1", "user", "uid", "<not xml", -3},  // header only: body never read
        {"timestamp 1 A 1", "user", "code", "", 0},          // XML, empty body: no check
        {"timestamp 1 A 1", "user", "code", "<timestamp/>", -3},
        {"user 1 R 1", "query", "uid", "<query/>", -3},
        {"user 1 A 1", "query", "code", "<user/>", -3},
        {"user 1 R 1", "set", "uid", "<user/>", -3},
        {"user 1 A 1", "set", "code", "<x", -3},
        {"user 1 R 1", "get_data", "subid", "<data/>", -3},
        {"user 1 A 1", "get_data", "code", "<data/>", -3},
        {"user 1 R 1", "batch_request", "uid", "", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine + " " + c.method + " " + c.body);
        // The packet must first pass with its known parameter alone; only then does a failure
        // below prove that the extra parameter caused it.
        EXPECT_EQ(
            runConverter(textPacket(c.firstLine, {{"method", c.method}, {c.known, "1"}}, c.body),
                         true),
            0);
        const std::string extra =
            textPacket(c.firstLine, {{"method", c.method}, {c.known, "1"}, {"extra", "1"}}, c.body);
        EXPECT_EQ(runConverter(extra, true), c.extra);
        // The same extra parameter is accepted when strict mode is off.
        EXPECT_EQ(runConverter(extra, false), 0);
    }
    // Malformed or white-space bodies of the XML converters.
    for (const char* body : {" ", "abc", "<query>"}) {
        // These bodies are not empty, so the early return for a length of 0 does not apply. White
        // space alone, plain text and an unclosed element each fail with -7, even without strict
        // mode.
        EXPECT_EQ(runConverter(textPacket("user 1 R 1", {{"method", "query"}}, body), false), -7)
            << body;
    }
}

}  // namespace
}  // namespace quenda::engine::test
