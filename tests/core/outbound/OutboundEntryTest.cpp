// The outbound entry and the converter frame: header failures and their log lines, the
// disable list, strict mode, the size ceiling, required fields, the number and bool readers,
// the strict-mode counters, the reverse name tables and nested packets.

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/engine/Base64Code.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/inbound/FieldTypeNames.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "core/outbound/FieldTypeValues.h"
#include "core/outbound/OutboundEnvelope.h"
#include "core/outbound/OutboundPacket.h"
#include "core/schema/DebugText.h"
#include "tests/core/ConverterTestSupport.h"
#include "tests/core/engine/EngineLogCapture.h"

namespace quenda::engine::test {
namespace {

using namespace std::string_literals;

// The configuration is process-wide: every test that changes it puts the default back.
class ConfigGuard {
  public:
    // The JSON must load, or the test would run on whatever settings were there before. EXPECT is
    // used because gtest's ASSERT macros return from the function, which a constructor does not
    // allow.
    explicit ConfigGuard(const std::string& json) {
        EXPECT_TRUE(ZuCoreConfig::instance().load(json));
    }
    // This loads an empty object instead of a saved copy, so guards must not be nested: the inner
    // one would already drop the outer one's settings. As a destructor it also runs when an ASSERT
    // leaves the test early.
    ~ConfigGuard() { ZuCoreConfig::instance().load("{}"); }
};

// The outcome of one call to the entry. When the conversion fails, bytes stays empty, so tests
// look at converted first.
struct Sent {
    bool converted = false;
    std::string bytes;
    int32_t length = -1;
};

// Runs the entry and takes over its buffer.
Sent send(const std::string& text) {
    // Both out parameters start from values a successful call must replace: a null buffer and a
    // length of -1.
    Sent sent;
    uint8_t* buffer = nullptr;
    int32_t length = -1;
    sent.converted = ConvertXMPP2PB(text.data(), static_cast<int32_t>(text.size()), buffer, length);
    sent.length = length;
    if (sent.converted) {
        EXPECT_NE(buffer, nullptr);
        // The bytes are copied by length, since serialized data may hold zero bytes, and copied
        // before the buffer is released on the next line.
        sent.bytes.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
        // On success the buffer belongs to the caller and goes back through RecordFreeFunction,
        // the same way the other tests here release it.
        RecordFreeFunction(buffer);
    } else {
        // A failed call must leave no buffer behind, which is why nothing is freed on this path.
        EXPECT_EQ(buffer, nullptr);
    }
    return sent;
}

// Parsing also fails when a required field is missing, so this checks completeness as well as wire
// format. After a failure the test goes on with whatever was read.
KRIMProtocol parsed(const std::string& bytes) {
    KRIMProtocol envelope;
    EXPECT_TRUE(envelope.ParseFromString(bytes));
    return envelope;
}

// --- values ------------------------------------------------------------------------------------

TEST(OutboundValues, StringToValueReadsLikeStreamExtraction) {
    // One text with the value expected from each of the three integer widths, so a row shows where
    // they part.
    struct Case {
        const char* text;
        uint32_t u32;
        uint64_t u64;
        int32_t i32;
    };
    constexpr uint32_t maxU32 = std::numeric_limits<uint32_t>::max();
    constexpr uint64_t maxU64 = std::numeric_limits<uint64_t>::max();
    constexpr int32_t maxI32 = std::numeric_limits<int32_t>::max();
    constexpr int32_t minI32 = std::numeric_limits<int32_t>::min();
    // Leading white space and a plus sign are skipped, reading stops at the first non-digit, and
    // no digits give 0. Too large a number sticks at the type's maximum. A minus sign on an
    // unsigned type wraps instead: "-1" becomes 4294967295 in 32 bits, and "-2147483649" becomes
    // 4294967296 - 2147483649 = 2147483647. The signed reader holds that same text at its minimum.
    const Case cases[] = {
        {"", 0, 0, 0},
        {" ", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"-", 0, 0, 0},
        {"  12abc", 12, 12, 12},
        {"\t+7", 7, 7, 7},
        {"99999999999", maxU32, 99999999999ULL, maxI32},
        {"4294967296", maxU32, 4294967296ULL, maxI32},
        {"18446744073709551616", maxU32, maxU64, maxI32},
        {"-1", maxU32, maxU64, -1},
        {"-2147483648", 2147483648U, 18446744071562067968ULL, minI32},
        {"-2147483649", 2147483647U, 18446744071562067967ULL, minI32},
        {"2147483647", 2147483647U, 2147483647ULL, maxI32},
        {"2147483648", 2147483648U, 2147483648ULL, maxI32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(string_to_value<uint32_t>(c.text), c.u32);
        EXPECT_EQ(string_to_value<uint32_t>(std::string(c.text)), c.u32);
        EXPECT_EQ(string_to_value<uint64_t>(c.text), c.u64);
        EXPECT_EQ(string_to_value<int32_t>(c.text), c.i32);
    }
    // A null pointer reads as 0, like an empty text. The cast makes the argument a C string
    // pointer, which a bare nullptr is not.
    EXPECT_EQ(string_to_value<uint32_t>(static_cast<const char*>(nullptr)), 0U);
}

// The whole text must match. Unlike the number reader, this one skips no white space, so " true"
// and "true " are both false, and "1" does not count as true.
TEST(OutboundValues, OnlyTheWordTrueInAnyCaseIsTrue) {
    for (const char* text : {"true", "True", "TRUE", "tRuE"}) {
        EXPECT_TRUE(string_to_bool(text)) << text;
    }
    for (const char* text : {"1", "", "false", "yes", "true ", " true", "truex"}) {
        EXPECT_FALSE(string_to_bool(text)) << text;
    }
    EXPECT_FALSE(string_to_bool(static_cast<const char*>(nullptr)));
}

// --- strict-mode counters ------------------------------------------------------------------------

TEST(OutboundCounters, ParameterCheckAccountsForMethodAndContentParameters) {
    // The second argument is how many parameters the converter used. Here three are set: method
    // and content-length are accounted for by the check itself, which leaves uid, so 1 passes and
    // 0 fails.
    IMPacketHeader header("msg", 1, 1, "1");
    header.setParam("method", "msg_request");
    header.setParam("uid", "5");
    header.setParam("content-length", "7");
    EXPECT_TRUE(is_convert_param_success(header, 1));
    EXPECT_FALSE(is_convert_param_success(header, 0));
    // A fourth parameter that no one accounts for: one used plus the two known ones makes three,
    // so the check fails.
    header.setParam("other", "x");
    EXPECT_FALSE(is_convert_param_success(header, 1));
    // content-type is accounted for too, so it neither helps nor hurts: of five parameters three
    // are known, which leaves uid and other, and only the count of 2 passes.
    header.setParam("content-type", "text");
    EXPECT_FALSE(is_convert_param_success(header, 1));
    EXPECT_TRUE(is_convert_param_success(header, 2));
}

TEST(OutboundCounters, ElementPositionsCountElementsOnly) {
    TiXmlDocument document;
    // The text, the comment and the second root element are there to be miscounted. Among the
    // children of p, only a, b and c are elements, at positions 0, 1 and 2.
    document.Parse("<p> text <a/><!-- note --><b x='1' y='2'/>more<c/></p><q/>", nullptr,
                   TIXML_ENCODING_UTF8);
    ASSERT_FALSE(document.Error());
    const TiXmlElement* parent = document.FirstChildElement("p");
    const TiXmlElement* c = parent->FirstChildElement("c");
    EXPECT_EQ(get_xml_element_index(parent, c), 2);
    EXPECT_EQ(get_xml_element_index(parent, parent->FirstChildElement("a")), 0);
    // q is a sibling of p, not a child, so it has no position under p and the result is -1.
    EXPECT_EQ(get_xml_element_index(parent, document.FirstChildElement("q")), -1);
    EXPECT_EQ(get_child_element_count(parent), 3);
    EXPECT_EQ(get_child_element_count(c), 0);
    EXPECT_EQ(get_attribute_count(parent->FirstChildElement("b")), 2);
    EXPECT_EQ(get_attribute_count(parent), 0);
}

// --- name tables and registry
// ----------------------------------------------------------------------

TEST(OutboundTables, NameTablesAreTheExactReverseOfTheInboundOnes) {
    // An inbound table, its outbound counterpart and the entry count. The count is written out, so
    // adding a field type means changing the number here as well.
    struct Table {
        const FieldTypeNameMap& names;
        const FieldTypeValueMap& values;
        size_t size;
    };
    const Table tables[] = {
        {pb2xmpp_user_field_type_map(), xmpp2pb_user_field_type_map(), 36},
        {pb2xmpp_user_data_field_type_map(), xmpp2pb_user_data_field_type_map(), 6},
        {pb2xmpp_contact_field_type_map(), xmpp2pb_contact_field_type_map(), 28},
    };
    for (const Table& table : tables) {
        ASSERT_EQ(table.values.size(), table.size);
        // The walk goes from value to name and back. Two inbound values sharing one name would
        // fail here, because the reverse table can give only one of them.
        for (const auto& [value, name] : table.names) {
            // The name is checked with ASSERT first, since at() throws on a missing key and would
            // end the test without naming the entry.
            ASSERT_EQ(table.values.count(name), 1U) << name;
            EXPECT_EQ(table.values.at(name), value) << name;
        }
        EXPECT_EQ(table.values.count(""), 0U);
    }
    // The same name can stand for different numbers in different tables: "nickname" is 2 for a
    // user and 4 for a contact. A lookup must therefore use the table of its own family. These
    // lookups are case-sensitive, unlike those of the handler registry.
    EXPECT_EQ(xmpp2pb_contact_field_type_map().at("status"), 1);
    EXPECT_EQ(xmpp2pb_user_field_type_map().count("status"), 0U);
    EXPECT_EQ(xmpp2pb_user_field_type_map().at("nickname"), 2);
    EXPECT_EQ(xmpp2pb_contact_field_type_map().at("nickname"), 4);
    EXPECT_EQ(xmpp2pb_user_field_type_map().count("Nickname"), 0U);
    EXPECT_EQ(xmpp2pb_user_data_field_type_map().at("multi.online.time"), 6);
}

TEST(OutboundTables, RegistryHoldsEveryConverterOfTheseFamiliesUnderItsKey) {
    // A key is the packet's type, its method and its kind letter, joined by underscores. The type
    // msg with the method msg_request and the kind R gives msg_msg_request_r, hence the doubled
    // msg.
    const char* keys[] = {"query_get_latest_contacts_r",
                          "query_get_latest_contacts_a",
                          "query_get_offline_msg_r",
                          "query_get_offline_msg_a",
                          "query_offline_msg_count_r",
                          "query_offline_msg_count_a",
                          "query_get_diff_msgs_r",
                          "query_get_diff_msgs_a",
                          "query_get_last_messages_r",
                          "query_get_last_messages_a",
                          "query_offline_msg_notify_n",
                          "query_get_list_change_r",
                          "query_get_list_change_a",
                          "query_batch_get_diff_msgs_r",
                          "query_batch_get_diff_msgs_a",
                          "query_get_op_list_r",
                          "query_get_op_list_a",
                          "msg_msg_read_ack_r",
                          "msg_msg_read_ack_a",
                          "msg_msg_read_ack_notify_n",
                          "msg_msg_ack_notify_n",
                          "msg_msg_request_r",
                          "msg_msg_request_a",
                          "msg_msg_sync_n",
                          "msg_msg_notify_n",
                          "msg_msg_cancel_r",
                          "msg_msg_cancel_a",
                          "msg_msg_cancel_notify_n",
                          "cm_typ_r",
                          "cm_typ_a",
                          "conntest_tu_n"};
    for (const char* key : keys) {
        EXPECT_NE(get_xmpp2pb_handler(key), nullptr) << key;
    }
    // Every stored key is lower case; lookups ignore letter case.
    for (const auto& [key, handler] : xmpp_to_pb_handler_map()) {
        EXPECT_EQ(key.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << key;
    }
    EXPECT_EQ(get_xmpp2pb_handler("MSG_Msg_Request_R"), get_xmpp2pb_handler("msg_msg_request_r"));
    // The three-part form builds the key itself and must reach the same handler as the ready-made
    // key, here with a capital N for the kind.
    EXPECT_EQ(get_xmpp2pb_handler("msg", "msg_cancel_notify", "N"),
              get_xmpp2pb_handler("msg_msg_cancel_notify_n"));
    // An empty method or a missing kind finds no handler. There is no fallback to a shorter key.
    EXPECT_EQ(get_xmpp2pb_handler("msg", "", "R"), nullptr);
    EXPECT_EQ(get_xmpp2pb_handler("msg_msg_cancel_notify"), nullptr);
}

// --- the entry -----------------------------------------------------------------------------------

TEST(OutboundEntry, ConvertsAPacketIntoExactlyItsEnvelope) {
    // The first line gives type, version, kind and sequence number, and the expected envelope
    // repeats 2.1 and 77. The s_msgid2 value is 2 to the power of 32, which a 32-bit reader would
    // not carry through.
    const std::string text = textPacket(
        "msg 2.1 A 77",
        {{"method", "msg_request"}, {"code", "200"}, {"s_msgid2", "4294967296"}, {"to", "9"}});
    Sent sent = send(text);
    ASSERT_TRUE(sent.converted);

    KRIMProtocol expected = makeEnvelope(KRIMProtocol::MSG, 77, "2.1");
    auto* h =
        msgFamily(expected, FamilyMsg::MSG_REQUEST_ACK).mutable_msg_request_ack()->mutable_header();
    h->set_code(200);
    h->set_s_msgid2(4294967296ULL);
    h->set_to(9);
    // Comparing whole serialized envelopes also catches a field that was set in addition to the
    // expected ones, which separate field checks would miss.
    EXPECT_EQ(sent.bytes, expected.SerializeAsString());
    EXPECT_EQ(sent.length, static_cast<int32_t>(expected.ByteSizeLong()));
}

TEST(OutboundEntry, RefusesWhatItCannotConvertWithItsLogLine) {
    EngineLogCapture log;
    struct Case {
        std::string text;
        std::string logLine;
    };
    // The rows follow the stages of the entry: reading the header, finding the handler, running
    // the converter. Each stage has its own log line. The last row needs its <msg/> body, because
    // with an empty body this converter stops before it looks at the header and the packet would
    // pass.
    const Case cases[] = {
        {"", "(zucore)convert: 94 parse xml fail."},
        {"msg 1 X 1\r\nmethod:msg_request\r\n\r\n", "(zucore)convert: 94 parse xml fail."},
        // A header line that would break the packet's line structure is refused outright.
        {"msg 1 A 1\r\nmethod:msg_request\r\ncode:2\r00\r\n\r\n",
         "(zucore)convert: 94 parse xml fail."},
        {"msg 1 A 1\r\nmethod:msg_request\r\ncode:2\n00\r\n\r\n",
         "(zucore)convert: 94 parse xml fail."},
        {"cm 1 R 1\r\nmethod:typ\r\nsys_sess:a\rb\r\n\r\n", "(zucore)convert: 94 parse xml fail."},
        {"msg 1 A 1\r\nmethod:msg_request\r\ncode:200\r\ncode:201\r\n\r\n",
         "(zucore)convert: 94 parse xml fail."},
        // Without "method" the key has an empty middle part.
        {"msg 1 A 1\r\ncode:200\r\n\r\n", "(zucore)convert: 123: no support: msg "},
        {"user 1 R 1\r\nmethod:nothing\r\n\r\n", "(zucore)convert: 123: no support: user nothing"},
        {"msg 1 R 1\r\nmethod:msg_request\r\nbogus:1\r\n\r\n<msg/>",
         "(zucore) convert: 145: transfer error: ret=-3, msg 1 R 1\r\nmethod:msg_request\r\n"
         "bogus:1\r\n\r\n<msg/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without this, a line logged for an earlier row could satisfy the check of a later one,
        // as several rows expect the same text.
        log.clear();
        EXPECT_FALSE(send(c.text).converted);
        EXPECT_TRUE(log.contains(c.logLine)) << log.all();
    }
    // The pointer starts out non-null, so the null check below proves that the entry resets it
    // even when it refuses the call.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
    int32_t length = 0;
    // A negative length and, below, a null text are refused as arguments. The text given here is
    // never a valid packet.
    EXPECT_FALSE(ConvertXMPP2PB("msg", -1, buffer, length));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_FALSE(ConvertXMPP2PB(nullptr, 5, buffer, length));
}

// Elements nested deeper than the bound are found before any parser walks them; what is not an
// element (comments, sections, declarations, quoted values, empty elements) adds no level.
TEST(OutboundEntry, ABodyNestedTooDeepIsRefusedBeforeParsing) {
    // Builds depth opening tags, the inner text and as many closing tags. A depth of 2 around "x"
    // gives <a><a>x</a></a>, so every level costs 7 bytes.
    auto nested = [](size_t depth, const std::string& inner = "") {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += "<a>";
        text += inner;
        for (size_t i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    };
    struct Case {
        const char* tag;
        std::string text;
        bool within;
    };
    // Several rows sit exactly at the bound, so a single miscounted level shows. With kMaxXmlDepth
    // - 1 levels outside, b takes the last one; counting the quoted <a> texts or the empty element
    // c as levels would go over. In the comments row m takes one level and nested() the rest.
    const std::vector<Case> cases = {
        {"flat", R"(<msg><text c="hi"/><face id="1"/></msg>)", true},
        {"at the bound", nested(kMaxXmlDepth), true},
        {"one over", nested(kMaxXmlDepth + 1), false},
        {"100 000 deep", nested(100000), false},
        {"empty elements", "<msg>" + std::string(100000, ' ') + [] {
             std::string t;
             for (int i = 0; i < 1000; ++i)
                 t += "<e/><f x='1' />";
             return t;
         }() + "</msg>", true},
        {"quoted '>' and '/>'", nested(kMaxXmlDepth - 1, R"(<b c="x/>" d='>/'></b>)"), true},
        {"quoted value hides no start",
         nested(kMaxXmlDepth - 1, R"(<b c="<a><a><a>"><c/></b>)"), true},
        {"comments, sections and declarations",
         "<?xml version='1.0'?><!DOCTYPE m [<!ELEMENT m ANY>]><m><!-- <a><a> --><![CDATA[<a><a>]]>" +
             nested(kMaxXmlDepth - 1) + "</m>",
         true},
        {"closings do not go below zero", "</a></a></a>" + nested(kMaxXmlDepth), true},
        {"an open tag cut at the end", [] {
             // The bound is already filled with open tags, and a final "<a" without its ">" counts
             // as one more level. A start cut off by the end of the text is therefore not
             // overlooked.
             std::string t;
             for (size_t i = 0; i < kMaxXmlDepth; ++i)
                 t += "<a>";
             return t + "<a";
         }(), false},
    };
    for (const Case& c : cases) {
        // The short tag is traced instead of the text, which reaches 700 000 bytes in one row.
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(xmlWithinDepth(c.text), c.within);
    }

    // A message whose body nests 100 000 deep (700 KB) is refused outright, not sent as text.
    EngineLogCapture log;
    const std::string body = nested(100000);
    const std::string text = textPacket("msg 1 R 5", {{"method", "msg_request"}}) + body;
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    // The result has to tell two failures apart: Refused means the packet is not sent at all,
    // while AsText lets it go out in its text form. Reporting AsText here would pass the deep body
    // on.
    EXPECT_EQ(convertOutbound(text.data(), static_cast<int32_t>(text.size()), buffer, length),
              OutboundConversion::Refused);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(log.contains("msg_msg_request_R body of 700000 bytes nests deeper than 128: refused"))
        << log.all().substr(0, 400);
    // Other failures still go out as text.
    const std::string bad = textPacket("msg 1 R 5", {{"method", "msg_request"}}) + "<msg>";
    // The unclosed <msg> is only one level deep, so it passes the depth check and fails later, in
    // parsing. That kind of failure is the one that still goes out as text.
    EXPECT_EQ(convertOutbound(bad.data(), static_cast<int32_t>(bad.size()), buffer, length),
              OutboundConversion::AsText);
}

TEST(OutboundEntry, DisableListMatchesTheLowerCaseKey) {
    ConfigGuard config(R"({"debug": {"disable_pb_list": ["msg_msg_request_a", "CM_TYP_A"]}})");
    EngineLogCapture log;
    // The header mixes letter cases, yet the packet matches, because its key is put in lower case
    // before the list is searched. The list entries are compared as they are written.
    EXPECT_FALSE(send("MSG 1 A 1\r\nmethod:Msg_Request\r\ncode:200\r\n\r\n").converted);
    EXPECT_TRUE(log.contains("(zucore)convert disabled: msg_msg_request_a, use xml transport. "))
        << log.all();
    // An entry with capitals never matches.
    EXPECT_TRUE(send("cm 1 A 1\r\nmethod:typ\r\ncode:200\r\n\r\n").converted);
}

TEST(OutboundEntry, StrictModeIsOnForMsgAndWhereTheSwitchSaysSo) {
    // An unknown parameter passes only a converter that is not strict.
    const std::string msgLower = "msg 1 A 1\r\nmethod:msg_request\r\nextra:1\r\n\r\n";
    const std::string msgUpper = "MSG 1 A 1\r\nmethod:msg_request\r\nextra:1\r\n\r\n";
    const std::string cm = "cm 1 A 1\r\nmethod:typ\r\nextra:1\r\n\r\n";
    const std::string query = "query 1 R 1\r\nmethod:get_op_list\r\nextra:1\r\n\r\n";
    struct Case {
        // The expected result of the same packet with the switch off and with it on. The texts are
        // held by reference, so the strings above must outlive the rows.
        const std::string& text;
        bool withSwitchOff;
        bool withSwitchOn;
    };
    const Case cases[] = {
        {msgLower, false, false},
        {msgUpper, true, false},
        {cm, true, false},
        {query, true, false},
    };
    // This loop runs on the default configuration. The upper-case MSG packet passes although its
    // handler is found without regard to case: the built-in strictness goes by the type exactly as
    // written, so only the lower-case form gets it.
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.text).converted, c.withSwitchOff) << c.text;
    }
    // The guard is created only now, because it would otherwise switch strict mode on for the
    // first loop too.
    ConfigGuard config(R"({"debug": {"checkxml2pb": 1}})");
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.text).converted, c.withSwitchOn) << c.text;
    }
}

TEST(OutboundEntry, HeaderThatFillsTheTextGivesNoBody) {
    // A body converter stops at once on an empty body, before its strict header test; a
    // converter of a body-less packet still makes it.
    EXPECT_TRUE(send("msg 1 R 1\r\nmethod:msg_request\r\nextra:1\r\n\r\n").converted);
    // The header may also end with the text: neither the last line's end nor the blank line is
    // needed, and the result is again an empty body.
    EXPECT_TRUE(send("msg 1 R 1\r\nmethod:msg_request\r\nextra:1").converted);
    // The acknowledgement is converted from its header alone, so the unknown parameter is noticed
    // and strict mode rejects it.
    EXPECT_FALSE(send("msg 1 A 1\r\nmethod:msg_request\r\nextra:1\r\n\r\n").converted);
}

// The conntest notice carries its body unchanged, so its size sets the envelope's size.
std::string conntestText(size_t bodySize) {
    return textPacket("conntest 1 N 1", {{"method", "TU"}}, std::string(bodySize, 'x'));
}

KRIMProtocol conntestEnvelope(size_t bodySize) {
    // The envelope expected for conntestText() of the same size, used both to find the limit and
    // to compare the bytes that were sent.
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::CONNTEST, 1, "1");
    auto* family = envelope.mutable_family_conntest();
    family->set_method_type(FamilyConntest::TU_NOTIFY);
    family->mutable_tu_notify()->set_binary_data(std::string(bodySize, 'x'));
    return envelope;
}

TEST(OutboundEntry, EnvelopeOf131072BytesIsSentAnd131073Refused) {
    // The search starts a little below the limit and adds one byte at a time, so the test need not
    // know how many bytes the envelope adds around the body.
    size_t body = kMaxEnvelopeSize - 32;
    while (conntestEnvelope(body).ByteSizeLong() < kMaxEnvelopeSize) {
        ++body;
    }
    // This catches a start that was already over the limit or a step that jumped past it. The next
    // line makes sure that one more body byte is exactly one more envelope byte, which holds while
    // the length prefixes keep their width.
    ASSERT_EQ(conntestEnvelope(body).ByteSizeLong(), kMaxEnvelopeSize);
    ASSERT_EQ(conntestEnvelope(body + 1).ByteSizeLong(), kMaxEnvelopeSize + 1);

    EngineLogCapture log;
    Sent largest = send(conntestText(body));
    ASSERT_TRUE(largest.converted);
    // The number is written out so that a change of kMaxEnvelopeSize is noticed here, where the
    // rest of the test would simply follow it.
    EXPECT_EQ(largest.length, 131072);
    EXPECT_EQ(largest.bytes, conntestEnvelope(body).SerializeAsString());

    Sent tooLarge = send(conntestText(body + 1));
    EXPECT_FALSE(tooLarge.converted);
    EXPECT_TRUE(log.contains("(zucore)convert: 152: too large")) << log.all();
}

TEST(OutboundEntry, EnvelopeMissingARequiredFieldIsRefusedNotSent) {
    // The topic delete-member request requires its header's uid and topic_id.
    KRIMProtocol incomplete = makeEnvelope(KRIMProtocol::TOPIC, 1, "1");
    auto* family = incomplete.mutable_family_topic();
    family->set_method_type(schema::FamilyTopic::DELETE_MEMBER_REQ);
    // Only uid is set and topic_id is left out, which makes the envelope incomplete. The assertion
    // below confirms that before the real checks rely on it.
    family->mutable_delete_member_req()->mutable_header()->set_uid(5);
    ASSERT_FALSE(incomplete.IsInitialized());

    EngineLogCapture log;
    // As above, a non-null start shows that the failed write resets the pointer.
    uint8_t* buffer = reinterpret_cast<uint8_t*>(1);
    int32_t length = 0;
    EXPECT_FALSE(writeEnvelope(incomplete, buffer, length));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_TRUE(log.contains("(zucore)convert: 171: serialize error")) << log.all();

    std::string out = "untouched";
    // The lower-level function reports the same failure as -5 and leaves the caller's string as it
    // was, so old content is not mixed with a partial result.
    EXPECT_EQ(serializeEnvelope(incomplete, out), -5);
    EXPECT_EQ(out, "untouched");

    // Filling in the one missing field makes the same object pass, which shows that it was the
    // only reason for the refusal.
    family->mutable_delete_member_req()->mutable_header()->set_topic_id(6);
    ASSERT_TRUE(writeEnvelope(incomplete, buffer, length));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(length)),
              incomplete.SerializeAsString());
    RecordFreeFunction(buffer);
}

TEST(OutboundEntry, DebugStringIsLoggedWhenItsSwitchIsOn) {
    const std::string text = "cm 3 A 4\r\nmethod:typ\r\ncode:200\r\n\r\n";
    EngineLogCapture log;
    // The first packet goes out with the switch at its default. The capture is not cleared
    // afterwards, so the absence has to be checked before the switch is turned on.
    ASSERT_TRUE(send(text).converted);
    EXPECT_FALSE(log.contains("send pb debug string:"));
    ConfigGuard config(R"({"debug": {"printsendpbstring": 1}})");
    Sent sent = send(text);
    ASSERT_TRUE(sent.converted);
    // The expected text is rebuilt from the bytes that were sent, so the log must describe the
    // final envelope. The space at the end belongs to the log line.
    EXPECT_TRUE(log.contains("send pb debug string:\n" + debugText(parsed(sent.bytes)) + " "))
        << log.all();
}

// --- nested packets ------------------------------------------------------------------------------

TEST(OutboundNested, BodyLengthComesFromContentLengthAndNeverReachesPastTheText) {
    const std::string body = "<msg_cancel><cancel type=\"1\" chat_id=\"2\"/></msg_cancel>";
    // The header stops right after "content-length:", so each case below adds its own number and
    // its own bytes behind the header.
    const std::string head = "msg 1 R 9\r\nmethod:msg_cancel\r\ncontent-length:";
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::MSG, 9, "1");
    auto* cancel =
        msgFamily(expected, FamilyMsg::MSG_CANCEL_REQ).mutable_msg_cancel_req()->add_msg_cancel();
    cancel->set_type(1);
    cancel->set_chat_id(2);

    // White space in front of the body is skipped while more than the length remains.
    const std::string exact = head + std::to_string(body.size()) + "\r\n\r\n\r\n \t" + body;
    std::string out;
    ASSERT_EQ(xml2pb(exact.data(), static_cast<uint32_t>(exact.size()), out, true), 0);
    EXPECT_EQ(out, expected.SerializeAsString());

    // Bytes after the counted body are not part of it.
    const std::string trailing = head + std::to_string(body.size()) + "\r\n\r\n" + body + "<x/>";
    ASSERT_EQ(xml2pb(trailing.data(), static_cast<uint32_t>(trailing.size()), out, true), 0);

    // A length larger than what follows the header is refused, whatever the strict flag.
    const std::string tooLong = head + std::to_string(body.size() + 1) + "\r\n\r\n" + body;
    out = "untouched";
    EXPECT_EQ(xml2pb(tooLong.data(), static_cast<uint32_t>(tooLong.size()), out, false), -1);
    EXPECT_EQ(out, "untouched");
    // A negative length gives the same result as one that is too long.
    const std::string negative = head + "-1\r\n\r\n" + body;
    EXPECT_EQ(xml2pb(negative.data(), static_cast<uint32_t>(negative.size()), out, false), -1);

    // A length that takes the white space in stops the skipping at once: the body then starts
    // with it and is still XML.
    const std::string whole = head + std::to_string(body.size() + 2) + "\r\n\r\n\r\n" + body;
    ASSERT_EQ(xml2pb(whole.data(), static_cast<uint32_t>(whole.size()), out, true), 0);
    EXPECT_EQ(out, expected.SerializeAsString());
}

// The codes name the stage that failed: -1 for the header, -2 for a missing handler, -3 for the
// converter, and 0 for success.
TEST(OutboundNested, ResultCodes) {
    std::string out;
    const std::string garbage = "no header";
    EXPECT_EQ(xml2pb(garbage.data(), static_cast<uint32_t>(garbage.size()), out, true), -1);
    const std::string unknown = "foo 1 N 1\r\nmethod:bar\r\n\r\n";
    EXPECT_EQ(xml2pb(unknown.data(), static_cast<uint32_t>(unknown.size()), out, true), -2);
    // The length matches the three bytes, so the header stage passes and the failure comes from
    // the body not being XML.
    const std::string notXml = "msg 1 R 1\r\nmethod:msg_cancel\r\ncontent-length:3\r\n\r\nabc";
    EXPECT_EQ(xml2pb(notXml.data(), static_cast<uint32_t>(notXml.size()), out, true), -3);
    const std::string extra = "cm 1 A 1\r\nmethod:typ\r\nextra:1\r\n\r\n";
    // The same packet gives -3 or 0 depending only on the strict flag, so the unknown parameter is
    // the sole cause.
    EXPECT_EQ(xml2pb(extra.data(), static_cast<uint32_t>(extra.size()), out, true), -3);
    EXPECT_EQ(xml2pb(extra.data(), static_cast<uint32_t>(extra.size()), out, false), 0);
}

TEST(OutboundNested, ProtocolToBytesFlagsTheFormItCarries) {
    // An empty packet gives an empty result without a flag byte, so a reader must not expect a
    // last byte in every case.
    EXPECT_EQ(protocol_to_bytes(""), "");

    const std::string convertible = "msg 5 A 6\r\nmethod:msg_cancel\r\ncode:200\r\n\r\n";
    KRIMProtocol expected = makeEnvelope(KRIMProtocol::MSG, 6, "5");
    msgFamily(expected, FamilyMsg::MSG_CANCEL_ACK)
        .mutable_msg_cancel_ack()
        ->mutable_header()
        ->set_code(200);
    // The last byte tells what comes before it: 1 for a converted envelope, 0 for the unchanged
    // text.
    EXPECT_EQ(protocol_to_bytes(convertible), expected.SerializeAsString() + "\x01"s);

    // Nested packets are always converted strictly: an unknown parameter keeps the text.
    const std::string strictFails = "cm 1 A 1\r\nmethod:typ\r\nextra:1\r\n\r\n";
    // The s suffix matters: "\x00" as a plain C string would be empty when appended, while the
    // string literal keeps its one zero byte.
    EXPECT_EQ(protocol_to_bytes(strictFails), strictFails + "\x00"s);
    EXPECT_EQ(protocol_to_bytes("abc"), "abc\x00"s);

    Base64Code coder;
    // The length goes in as the number of raw bytes and comes back as the number of encoded
    // characters, which the string below is built from.
    auto length = static_cast<int32_t>(convertible.size());
    const char* encoded =
        coder.Base64Encode(reinterpret_cast<const uint8_t*>(convertible.data()), length);
    EXPECT_EQ(base64_protocol_to_bytes(std::string(encoded, static_cast<size_t>(length))),
              expected.SerializeAsString() + "\x01"s);
    EXPECT_EQ(base64_protocol_to_bytes(""), "");
    // Text that cannot be decoded gives an empty result. It is not passed on with a 0 flag as
    // unconvertible packet text is.
    EXPECT_EQ(base64_protocol_to_bytes("!!!!"), "");
}

TEST(OutboundNested, CutAndMutatedPacketsNeverReadPastTheirBytes) {
    // The seeds take different paths: a body with nested elements, a packet carrying another one
    // in base64, a body with a stated length, and a body that is carried over unchanged.
    const std::string seeds[] = {
        textPacket("msg 1 R 1", {{"method", "msg_request"}, {"uid", "1"}, {"ack2", "1;2"}},
                   "<msg><font c=\"1\"/><text c=\"a\"><todomsg><recipients><recipient "
                   "uid=\"2\"/></recipients></todomsg></text><img><thumb thumbdata=\"x\"/>"
                   "</img></msg>"),
        textPacket("query 1 A 1", {{"method", "get_list_change"}, {"code", "200"}},
                   "<result_set><change_set><info id=\"1\"><latest_msg body=\""
                   "bXNnIDEgQSAyDQptZXRob2Q6bXNnX2NhbmNlbA0KY29kZToyMDANCg0K\"/></info>"
                   "</change_set><delete_set>1;2</delete_set></result_set>"),
        textPacket("msg 1 N 1", {{"method", "msg_cancel_notify"}, {"content-length", "60"}},
                   "<msg_cancel><cancel><canceled_msg body=\"Zm9v\"/></cancel></msg_cancel>"),
        textPacket("conntest 1 N 1", {{"method", "TU"}, {"content-length", "4"}}, "abcd"),
    };
    // A fixed seed gives the same 1600 inputs on every run, so a failure can be repeated.
    std::mt19937 random(20240601);
    for (const std::string& seed : seeds) {
        for (size_t round = 0; round < 400; ++round) {
            // The cut may keep anything from nothing to the whole seed, hence the + 1. Odd rounds
            // only cut; even rounds also replace one byte, which needs a non-empty text because of
            // the remainder by its size.
            std::string text = seed.substr(0, random() % (seed.size() + 1));
            if (!text.empty() && round % 2 == 0) {
                text[random() % text.size()] = static_cast<char>(random() % 256);
            }
            // Exactly the mutated bytes, with nothing readable behind them.
            std::vector<char> exact(text.begin(), text.end());
            uint8_t* buffer = nullptr;
            int32_t length = 0;
            // Most inputs may well be refused, and that is fine. Only a reported success is
            // checked: its bytes must parse as a complete envelope, and its buffer must be
            // released.
            if (ConvertXMPP2PB(exact.data(), static_cast<int32_t>(exact.size()), buffer, length)) {
                KRIMProtocol envelope;
                EXPECT_TRUE(envelope.ParseFromArray(buffer, length));
                RecordFreeFunction(buffer);
            }
            std::string out;
            // The results of these two calls are ignored on purpose. They run the nested-packet
            // paths over the same bytes, where a read past the end would show under a memory
            // checker.
            xml2pb(exact.data(), static_cast<uint32_t>(exact.size()), out, true);
            protocol_to_bytes(std::string_view(exact.data(), exact.size()));
        }
    }
}

}  // namespace
}  // namespace quenda::engine::test
