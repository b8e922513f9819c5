// The inbound entry and registry: failures and their log lines, the first line and parameter
// order, nested packets, refusing header lines that would break the packet, and envelopes
// that are cut, mutated or nested without end.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "core/engine/Base64Code.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/inbound/FieldTypeNames.h"
#include "core/inbound/InboundPacket.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/DebugText.h"
#include "tests/core/ConverterTestSupport.h"
#include "tests/core/engine/EngineLogCapture.h"

namespace quenda::engine::test {
namespace {

namespace pb = google::protobuf;
using namespace std::string_literals;

TEST(InboundEntry, RefusesWhatIsNoConvertiblePacketWithItsLogLine) {
    EngineLogCapture log;
    std::string text = "untouched";

    const char garbage[] = "\xff\xff\xff";
    EXPECT_FALSE(ConvertPB2XMPP(garbage, 3, text));
    EXPECT_TRUE(log.contains("(zucore)convert: 31: parse pb fail")) << log.all();
    log.clear();

    // A negative length is no envelope; nothing is read.
    EXPECT_FALSE(ConvertPB2XMPP(garbage, -1, text));
    EXPECT_TRUE(log.contains("(zucore)convert: 31: parse pb fail"));
    log.clear();

    // Empty bytes parse as an envelope without a family.
    EXPECT_FALSE(ConvertPB2XMPP("", 0, text));
    EXPECT_TRUE(log.contains("(zucore)convert: 46: no support: family_type=0,  ")) << log.all();
    log.clear();

    // A known family without its family message, or with method 0, finds no handler.
    KRIMProtocol noFamilyMessage = makeEnvelope(KRIMProtocol::QUERY, 1, "v");
    std::string bytes = serialize(noFamilyMessage);
    EXPECT_FALSE(ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), text));
    EXPECT_TRUE(log.contains("(zucore)convert: 46: no support: family_type=3,  " +
                             debugText(noFamilyMessage)))
        << log.all();
    queryFamily(noFamilyMessage, FamilyQuery::DEFAULT);
    EXPECT_TRUE(refuses(noFamilyMessage));

    // A family number outside the enumeration reads as an absent family: "family_type=0".
    log.clear();
    bytes = std::string("\x08\x0c", 2);
    EXPECT_FALSE(ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), text));
    EXPECT_TRUE(log.contains("family_type=0,")) << log.all();
    EXPECT_EQ(text, "untouched");
}

TEST(InboundEntry, PrintsTheReceivedEnvelopeWhenSwitchedOn) {
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::QUERY, 3, "1");
    queryFamily(envelope, FamilyQuery::OFFLINE_MSG_NOTIFY);
    EngineLogCapture log;
    ASSERT_TRUE(ZuCoreConfig::instance().load(R"({"debug":{"printreceivedpbstring":1}})"));
    convert(envelope);
    ASSERT_TRUE(ZuCoreConfig::instance().load("{}"));
    EXPECT_TRUE(log.contains("(zucore) 38: receive pb: \n" + debugText(envelope))) << log.all();
    log.clear();
    convert(envelope);
    EXPECT_FALSE(log.contains("receive pb"));
}

// Every method of the families registered here converts, with the kind its name ends in, and
// every registered key names a real family and method.
TEST(InboundEntry, RegistryCoversEveryMethodOfItsFamilies) {
    const pb::Descriptor* envelopeType = KRIMProtocol::descriptor();
    for (const auto& [key, handler] : pb_to_xmpp_handler_map()) {
        auto familyType = static_cast<int>(key >> 32);
        auto method = static_cast<int32_t>(key & 0xffffffffU);
        const pb::FieldDescriptor* familyField = envelopeType->FindFieldByNumber(familyType + 3);
        ASSERT_NE(familyField, nullptr) << familyType;
        const pb::EnumDescriptor* methods =
            familyField->message_type()->FindFieldByName("method_type")->enum_type();
        EXPECT_NE(method, 0);
        EXPECT_NE(methods->FindValueByNumber(method), nullptr) << familyType << " " << method;
        EXPECT_NE(handler, nullptr);
    }

    struct Family {
        KRIMProtocol::FamilyType type;
        const char* word;
        const pb::EnumDescriptor* methods;
    };
    for (const Family& family :
         {Family{KRIMProtocol::QUERY, "query", FamilyQuery::MethodType_descriptor()},
          Family{KRIMProtocol::MSG, "msg", FamilyMsg::MethodType_descriptor()}}) {
        for (int i = 0; i < family.methods->value_count(); ++i) {
            const pb::EnumValueDescriptor* value = family.methods->value(i);
            KRIMProtocol envelope = makeEnvelope(family.type, 9, "v");
            if (family.type == KRIMProtocol::QUERY) {
                queryFamily(envelope, static_cast<FamilyQuery::MethodType>(value->number()));
            } else {
                msgFamily(envelope, static_cast<FamilyMsg::MethodType>(value->number()));
            }
            if (value->number() == 0) {
                EXPECT_EQ(get_pb2xmpp_handler(envelope), nullptr);
                continue;
            }
            const std::string& name = value->name();
            std::string kind = name.ends_with("_REQ") ? "R" : name.ends_with("_ACK") ? "A" : "N";
            std::string text = convert(envelope);
            EXPECT_TRUE(text.starts_with(std::string(family.word) + " v " + kind + " 9\r\n"))
                << name << ": " << text;
            EXPECT_NE(text.find("\r\nmethod:"), std::string::npos) << name;
        }
    }
}

TEST(InboundEntry, FirstLineParameterOrderAndEmptyBody) {
    // Without sequence and version: sequence 0 and two blanks in a row.
    KRIMProtocol bare;
    bare.set_family_type(KRIMProtocol::QUERY);
    queryFamily(bare, FamilyQuery::OFFLINE_MSG_NOTIFY);
    EXPECT_EQ(convert(bare), "query  N 0\r\nmethod:offline_msg_notify\r\n\r\n");

    // Parameters in ascending key order, whatever order they were set in.
    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::QUERY, 42, "3.1");
    auto& ack =
        *queryFamily(envelope, FamilyQuery::GET_LAST_MESSAGES_ACK).mutable_get_last_messages_ack();
    ack.mutable_header()->set_code(200);
    ack.set_binary_data("xyz");
    EXPECT_EQ(convert(envelope),
              "query 3.1 A 42\r\ncode:200\r\ncontent-length:3\r\ncontent-type:binary\r\n"
              "method:get_last_messages\r\n\r\nxyz");
}

TEST(InboundEntry, BytesToProtocol) {
    EXPECT_EQ(bytes_to_protocol(""), "");
    EXPECT_EQ(bytes_to_protocol(std::string(1, '\x00')), "");
    EXPECT_EQ(bytes_to_protocol(std::string(1, '\x01')), "");  // the empty envelope has no handler
    EXPECT_EQ(bytes_to_protocol("abc\x02"), "abc");            // bit 0 clear: a text packet

    KRIMProtocol envelope = makeEnvelope(KRIMProtocol::QUERY, 1, "v");
    queryFamily(envelope, FamilyQuery::OFFLINE_MSG_NOTIFY);
    const std::string expected = "query v N 1\r\nmethod:offline_msg_notify\r\n\r\n";
    EXPECT_EQ(bytes_to_protocol(nestedEnvelope(envelope)), expected);
    EXPECT_EQ(bytes_to_protocol(serialize(envelope) + '\x03'), expected);  // only bit 0 counts

    // A cut envelope is no envelope: empty, and nothing past the bytes is read.
    std::string cut = serialize(envelope);
    cut.resize(cut.size() - 1);
    EXPECT_EQ(bytes_to_protocol(cut + '\x01'), "");

    std::string text;
    EXPECT_EQ(pb2xml("\xff", 1, text), -1);
    EXPECT_EQ(pb2xml("", 0, text), -2);
    EXPECT_EQ(text, "");

    EXPECT_EQ(bytes_to_base64_protocol(std::string(1, '\x00')), "");
    EXPECT_EQ(bytes_to_base64_protocol("abc\0"s), "YWJj");
}

// Header values come from the server; one holding CR or LF would add lines to the packet, so
// the whole packet is refused. The same holds for the version in the first line.
TEST(InboundEntry, RefusesLineBreaksInHeaderValues) {
    for (const std::string bad : {"a\r\nuid:1", "a\nb", "a\rb"}) {
        KRIMProtocol request = makeEnvelope(KRIMProtocol::QUERY, 1, "v");
        queryFamily(request, FamilyQuery::GET_LATEST_CONTACTS_REQ)
            .mutable_get_latest_contacts_req()
            ->mutable_header()
            ->set_datas(bad);
        EXPECT_TRUE(refuses(request));

        KRIMProtocol message = makeEnvelope(KRIMProtocol::MSG, 1, "v");
        auto& notify = *msgFamily(message, FamilyMsg::MSG_NOTIFY).mutable_msg_notify();
        notify.mutable_header()->set_addon(bad);
        notify.mutable_msg();
        EXPECT_TRUE(refuses(message));

        KRIMProtocol recall = makeEnvelope(KRIMProtocol::MSG, 1, "v");
        msgFamily(recall, FamilyMsg::MSG_CANCEL_REQ)
            .mutable_msg_cancel_req()
            ->mutable_header()
            ->set_platform(bad);
        EXPECT_TRUE(refuses(recall));

        KRIMProtocol version = makeEnvelope(KRIMProtocol::QUERY, 1, bad);
        queryFamily(version, FamilyQuery::OFFLINE_MSG_NOTIFY);
        EXPECT_TRUE(refuses(version));
    }

    // Nested, the refused packet costs only its own value.
    KRIMProtocol inner = makeEnvelope(KRIMProtocol::MSG, 1, "v");
    msgFamily(inner, FamilyMsg::MSG_NOTIFY)
        .mutable_msg_notify()
        ->mutable_header()
        ->set_sys_sess("x\ny");
    EXPECT_EQ(bytes_to_protocol(nestedEnvelope(inner)), "");
}

// Each nesting level grows the text by a third; levels beyond four are left empty, so a crafted
// envelope cannot exhaust memory or stack.
TEST(InboundEntry, NestingDepthIsBounded) {
    KRIMProtocol level = makeEnvelope(KRIMProtocol::MSG, 0, "v");
    msgFamily(level, FamilyMsg::MSG_CANCEL_NOTIFY).mutable_msg_cancel_notify();
    for (int i = 0; i < 40; ++i) {
        KRIMProtocol outer = makeEnvelope(KRIMProtocol::MSG, 0, "v");
        msgFamily(outer, FamilyMsg::MSG_CANCEL_NOTIFY)
            .mutable_msg_cancel_notify()
            ->add_msg_cancel()
            ->add_canceled_msg()
            ->set_body(nestedEnvelope(level));
        level = outer;
    }
    std::string text = convert(level);
    ASSERT_LT(text.size(), 20000U);

    // Walk down through the nested texts: four levels are converted, the fifth is empty.
    int converted = 0;
    while (true) {
        const std::string marker = "body=\"";
        size_t begin = text.find(marker);
        ASSERT_NE(begin, std::string::npos) << text;
        begin += marker.size();
        std::string encoded = text.substr(begin, text.find('"', begin) - begin);
        if (encoded.empty()) {
            break;
        }
        std::string joined;
        for (size_t at = 0; at < encoded.size();) {
            if (encoded.compare(at, 6, "&#x0A;") == 0) {
                at += 6;
            } else {
                joined += encoded[at++];
            }
        }
        Base64Code coder;
        auto length = static_cast<int32_t>(joined.size());
        const uint8_t* decoded = coder.Base64Decode(joined.data(), length);
        ASSERT_NE(decoded, nullptr);
        text.assign(reinterpret_cast<const char*>(decoded), static_cast<size_t>(length));
        ++converted;
    }
    EXPECT_EQ(converted, 4);
}

// Mutated and cut envelopes of every packet shape are refused or converted, never read past
// their bytes (the sanitizer build checks that).
TEST(InboundEntry, SurvivesMutatedEnvelopes) {
    KRIMProtocol notify = makeEnvelope(KRIMProtocol::MSG, 7, "v");
    auto& cancel = *msgFamily(notify, FamilyMsg::MSG_CANCEL_NOTIFY).mutable_msg_cancel_notify();
    KRIMProtocol inner = makeEnvelope(KRIMProtocol::MSG, 8, "v");
    auto& message = *msgFamily(inner, FamilyMsg::MSG_NOTIFY).mutable_msg_notify();
    message.mutable_msg()->set_font_index(0);
    message.mutable_msg()->mutable_font()->set_n("f");
    message.mutable_msg()->add_text()->mutable_todomsg()->add_recipients()->set_uid(3);
    message.mutable_msg()->add_text_index(1);
    auto& item = *cancel.add_msg_cancel();
    item.set_chat_id(5);
    item.add_canceled_msg()->set_body(nestedEnvelope(inner));
    item.add_canceled_msg()->set_body(nestedText("msg 1 N 1\r\n\r\n"));
    const std::string original = serialize(notify);

    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = original;
        int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            size_t at = random() % bytes.size();
            switch (random() % 3) {
                case 0:
                    bytes[at] = static_cast<char>(random());
                    break;
                case 1:
                    bytes.resize(at);
                    break;
                default:
                    bytes.insert(at, 1, static_cast<char>(random()));
                    break;
            }
            if (bytes.empty()) {
                bytes = original;
            }
        }
        // Copy into an exactly sized buffer so a read past the end is seen.
        std::vector<char> buffer(bytes.begin(), bytes.end());
        std::string text;
        ConvertPB2XMPP(buffer.data(), static_cast<int32_t>(buffer.size()), text);
        if (!text.empty()) {
            // The header block holds line breaks only as the CR LF that end its lines.
            size_t headerEnd = text.find("\r\n\r\n");
            ASSERT_NE(headerEnd, std::string::npos);
            for (size_t at = 0; at < headerEnd + 2; ++at) {
                if (text[at] == '\r') {
                    ASSERT_EQ(text[at + 1], '\n') << text;
                } else if (text[at] == '\n') {
                    ASSERT_EQ(text[at - 1], '\r') << text;
                }
            }
        }
    }
}

// The restoring modes write LF, TAB and CR back in the one printing pass; that must be exactly
// what replacing the three references in the plainly printed text gives, whatever the values.
TEST(InboundConventions, RestoringWhilePrintingEqualsReplacingAfterwards) {
    auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
        return text;
    };
    const std::vector<std::string> values = {
        "plain",      "a\nb\tc\rd", "&#x0A;",       "&#x09;&#x0D;", "&#x0a;",
        "&#x0A",      "&#x00A;",    "&#x0&#x0A;A;", "x\x01y\x1f",   "<&>\"'",
        "\"quoted\"", "中文\n",     "&amp;#x0A;",   "&#x41;",       "",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        TiXmlDocument document;
        TiXmlElement* root = addElement(document, "root");
        setAttribute(*root, "a", std::string_view(value));
        addText(*addElement(*root, "only"), value);
        // Mixed content: a text among elements, each on a line of its own.
        TiXmlElement* mixed = addElement(*root, "mixed");
        addText(*mixed, value);
        addElement(*mixed, "child");
        const std::string plain = printXml(document, XmlPrintMode::Indented);
        const std::string restored = replaceAll(
            replaceAll(replaceAll(plain, "&#x0A;", "\n"), "&#x09;", "\t"), "&#x0D;", "\r");
        EXPECT_EQ(printXml(document, XmlPrintMode::IndentedRestored), restored);
    }
}

TEST(InboundConventions, FieldTypeNameTablesMatchTheSchema) {
    struct Table {
        const FieldTypeNameMap& names;
        const pb::EnumDescriptor* values;
        size_t count;
    };
    for (const Table& table :
         {Table{pb2xmpp_user_field_type_map(), schema::FamilyUser::FieldType_descriptor(), 36},
          Table{pb2xmpp_user_data_field_type_map(), schema::FamilyUser::DataFieldType_descriptor(),
                6},
          Table{pb2xmpp_contact_field_type_map(), schema::FamilyContact::FieldType_descriptor(),
                28}}) {
        EXPECT_EQ(table.names.size(), table.count);
        EXPECT_EQ(table.names.count(0), 0U);
        for (const auto& [value, name] : table.names) {
            const pb::EnumValueDescriptor* enumerator = table.values->FindValueByNumber(value);
            ASSERT_NE(enumerator, nullptr) << name;
            // The text name is the enumerator in lower case, dots where it has underscores in
            // the data field names.
            std::string expected;
            for (char c : enumerator->name()) {
                expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::string actual = name;
            std::replace(actual.begin(), actual.end(), '.', '_');
            EXPECT_EQ(actual, expected);
        }
    }
    EXPECT_EQ(pb2xmpp_user_data_field_type_map().at(3), "roaming.switcher");
    EXPECT_EQ(pb2xmpp_contact_field_type_map().at(4), "nickname");
    EXPECT_EQ(pb2xmpp_user_field_type_map().at(2), "nickname");

    std::string joined;
    EXPECT_EQ(joinFieldTypeNames(pb2xmpp_user_field_type_map(), std::vector<int>{21, 34}, joined),
              0);
    EXPECT_EQ(joined, "push_quarn_answer_switch;korvaer_info");
    EXPECT_EQ(joinFieldTypeNames(pb2xmpp_user_field_type_map(), std::vector<int>{0}, joined), -2);
    EXPECT_EQ(joinFieldTypeNames(pb2xmpp_contact_field_type_map(), std::vector<int>{1, 29}, joined),
              -2);
}

}  // namespace
}  // namespace quenda::engine::test
