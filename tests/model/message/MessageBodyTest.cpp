/*
 * Checks the XML form of message bodies from both ends: contents are written, read back, sent
 * through the outbound and inbound packet converters, and compared by fields and as text. Further
 * tests pin the exact elements, the removal of characters XML does not allow, the reader's answer
 * to foreign or broken input, and two values derived from contents, the body type and the reply
 * label. The tests share helper functions but no state.
 */
#include <gtest/gtest.h>

#include "core/inbound/ConvertPB2XMPP.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageBody.h"
#include "tests/model/message/ContentFields.h"
#include "tests/model/message/ContentSamples.h"

namespace quenda {
namespace {

using test::fieldsOf;

// Records a failure without ending the test and then returns an empty list, so callers that index
// the result assert its size first. With self left at 0, the sample mentions count as somebody
// else's.
std::vector<ZuBMMessageContentPtr> parseOk(const std::string& xml, int64_t self = 0) {
    auto parsed = MessageBodyXml::parse(xml, self);
    EXPECT_TRUE(parsed.ok()) << xml;
    return parsed.ok() ? std::move(parsed).value() : std::vector<ZuBMMessageContentPtr>{};
}

// The body of a text packet: what follows the first blank line.
std::string packetBody(const std::string& packet) {
    // The separator is four characters long, so the body starts at + 4; a packet without it gives
    // an empty body, which the reader refuses.
    const size_t at = packet.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : packet.substr(at + 4);
}

// The body sent as a "msg_request" text packet, turned into its protobuf envelope by the
// outbound converter and back into a text packet by the inbound one.
std::string throughConverters(const std::string& body) {
    // size() counts bytes, not characters: 微笑 adds 6 to the length, not 2.
    const std::string packet = "msg 1.0 R 42\r\ncontent-length:" + std::to_string(body.size()) +
                               "\r\ncontent-type:text\r\nmethod:msg_request\r\nuid:1\r\nto:2\r\n"
                               "\r\n" +
                               body;
    std::string envelope;
    EXPECT_EQ(engine::xml2pb(packet.data(), static_cast<uint32_t>(packet.size()), envelope, true),
              0)
        << body;
    std::string text;
    EXPECT_EQ(engine::pb2xml(envelope.data(), static_cast<uint32_t>(envelope.size()), text), 0);
    return packetBody(text);
}

TEST(MessageBodyTest, EveryKindRoundTripsThroughXmlAndTheConverters) {
    for (const auto& [name, contents] : test::bodiesOfEveryKind()) {
        SCOPED_TRACE(name);
        const std::string xml = MessageBodyXml::write(contents);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        ASSERT_EQ(xml.rfind("<msg>", 0), 0u) << xml;
        const auto back = parseOk(xml);
        EXPECT_EQ(fieldsOf(back), fieldsOf(contents));
        // Writing again what was read must give the same bytes, which catches differences that the
        // field comparison might not list.
        EXPECT_EQ(MessageBodyXml::write(back), xml);

        // protobuf and back: the same contents.
        const std::string converted = throughConverters(xml);
        const auto again = parseOk(converted);
        EXPECT_EQ(fieldsOf(again), fieldsOf(contents)) << converted;
        EXPECT_EQ(MessageBodyXml::write(again), xml);
    }
}

TEST(MessageBodyTest, ElementsFollowTheBodyFormat) {
    struct Case {
        std::vector<ZuBMMessageContentPtr> contents;
        std::string xml;
    };
    // Compared as exact text, so attribute order and self-closing tags are part of the format. A
    // mention is a text element around an at element with the id, and an empty list still gives a
    // root element.
    const std::vector<Case> cases = {
        {{test::text("a"), test::face("微笑", "14"), test::text("b")},
         R"(<msg><text c="a"/><face n="微笑" id="14"/><text c="b"/></msg>)"},
        {{test::mention("Bob", 77)}, R"(<msg><text c="Bob" cf5="1"><at imid="77"/></text></msg>)"},
        {{test::picture("m", "jpg", "p")}, R"(<msg><img md5="m" t="jpg" n="p"/></msg>)"},
        {{}, "<msg/>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MessageBodyXml::write(c.contents), c.xml);
    }
}

TEST(MessageBodyTest, InvalidCharactersAreLeftOutAndSpecialOnesComeBack) {
    // Controls other than tab, LF and CR, U+FFFE, a lone surrogate (CESU bytes) and a byte
    // that begins no UTF-8 sequence.
    const std::string dirty = std::string("a\x01") + "b\x1F" + "c\xEF\xBF\xBE" + "d\xED\xA0\x80" +
                              "e\xFF" + "f\t\n\r<&\"'>g";
    // Each of the pieces a to e keeps its letter and loses the bytes after it. The pieces are
    // joined with + because a hex escape swallows the hex digits that follow: \x01b would be read
    // as one character.
    EXPECT_EQ(MessageBodyXml::removeInvalidCharacters(dirty), "abcdef\t\n\r<&\"'>g");
    EXPECT_EQ(MessageBodyXml::removeInvalidCharacters("中文 😀"), "中文 😀");

    const std::string xml = MessageBodyXml::write({test::text(dirty), test::mention(dirty, 9)});
    // The writer has already left the characters out, so another pass finds nothing to remove.
    EXPECT_EQ(MessageBodyXml::removeInvalidCharacters(xml), xml);
    const auto back = parseOk(xml);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(static_cast<const ZuBMMessageContentText&>(*back[0]).text, "abcdef\t\n\r<&\"'>g");
    EXPECT_EQ(static_cast<const ZuBMMessageContentGroupAt&>(*back[1]).username,
              "abcdef\t\n\r<&\"'>g");
    // The converters keep the line breaks and quotes too.
    EXPECT_EQ(MessageBodyXml::write(parseOk(throughConverters(xml))), xml);
}

TEST(MessageBodyTest, AMentionOfTheSignedInUserHasType1) {
    const std::string xml =
        MessageBodyXml::write({test::mention("me", 42), test::mention("you", 43)});
    // Both samples were made with type 2 and the XML does not carry the type, so the 1 below can
    // come only from the reader comparing imid with 42.
    const auto back = parseOk(xml, 42);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(static_cast<const ZuBMMessageContentGroupAt&>(*back[0]).type, 1);
    EXPECT_EQ(static_cast<const ZuBMMessageContentGroupAt&>(*back[1]).type, 2);
}

TEST(MessageBodyTest, ReadsBodiesOfOtherWritersAndRefusesNonBodies) {
    // The inbound converter's print: raw line feeds, a font, unknown elements, extra markers.
    const auto back = parseOk(
        "<msg><font c=\"255\" n=\"宋体\" /><text c=\"x\ny\" cf2=\"9\" /><unknown a=\"1\" />"
        "<reply t=\"2\" c=\"q\" n=\"\" /></msg>");
    // Four elements give two contents: the font and the unknown element are passed over without
    // failing the rest.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(static_cast<const ZuBMMessageContentText&>(*back[0]).text, "x\ny");
    EXPECT_EQ(static_cast<const ZuBMMessageContentReply&>(*back[1]).label(), "引用：");

    // In turn: no document, an unclosed root, a foreign root, and an undeclared entity with stray
    // text after the root. These must be reported as failures and not read as empty bodies.
    for (const char* bad : {"", "<msg>", "<other/>", "<msg><text c=\"&bogus;\"/></msg>x<"}) {
        EXPECT_FALSE(MessageBodyXml::parse(bad).ok()) << bad;
    }
}

TEST(MessageBodyTest, BodyTypeFollowsTheContents) {
    auto sys = std::make_shared<ZuBMMessageContentSys>();
    auto hd = std::make_shared<ZuBMMessageContentHdVoice>();
    auto video = std::make_shared<ZuBMMessageContentVideo>();
    auto card = std::make_shared<ZuBMMessageContentNameCardMsg>();
    auto cloud = std::make_shared<ZuBMMessageContentCloud>();
    // The mixed bodies fix which kind wins: text with a picture gives 2, a mention with a system
    // content 7, a picture with a mention 10.
    const std::vector<std::pair<std::vector<ZuBMMessageContentPtr>, int32_t>> cases = {
        {{test::text("a")}, 1},
        {{test::text("a"), test::picture("m", "t", "n")}, 2},
        {{cloud}, 6},
        {{test::mention("b", 1), sys}, 7},
        {{test::picture("m", "t", "n"), test::mention("b", 1)}, 10},
        {{hd}, 11},
        {{video}, 12},
        {{card}, 13},
    };
    for (const auto& [contents, type] : cases) {
        EXPECT_EQ(ZuBMMessageBody::bodyTypeOf(contents), type);
    }
}

TEST(MessageBodyTest, ReplyLabels) {
    ZuBMMessageContentReply reply;
    reply.nodeID = "Ann";
    // Type 1 puts nodeID into the label; 2 has a fixed word, and 0 and 5 share the plain one.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {1, "回复Ann:"}, {2, "引用："}, {0, "回复"}, {5, "回复"}};
    for (const auto& [type, label] : cases) {
        reply.type = type;
        EXPECT_EQ(reply.label(), label);
    }
}

}  // namespace
}  // namespace quenda
