// The text packet codec: the bytes it writes, what it accepts and refuses when parsing, header
// look-ups and the XML filter.
#include <gtest/gtest.h>

#include "model/protocol/PacketXml.h"
#include "model/protocol/ZUIMSPacket.h"

namespace quenda {
namespace {

TEST(PacketCodec, GoldenConfigRequest) {
    ZUIMSPacket packet;
    packet.addCmdLine("config", 5, false, 1);
    EXPECT_TRUE(packet.addHeader("method", "get_dynamic_config"));
    EXPECT_TRUE(packet.addLonglongHeader("uid", 1234567890123));
    EXPECT_TRUE(packet.endHeader());
    EXPECT_EQ(packet.getPacketBuffer(),
              "config 1.0 R 5\r\nmethod:get_dynamic_config\r\nuid:1234567890123\r\n\r\n");
    // The head is the packet without its final blank line, which is the only difference while
    // there is no body.
    EXPECT_EQ(packet.getPacketHeadBuffer(),
              "config 1.0 R 5\r\nmethod:get_dynamic_config\r\nuid:1234567890123\r\n");
}

TEST(PacketCodec, VersionPrintsMajorThenMinor) {
    // The low 16 bits are the major number and the high 16 bits the minor, so 0x000A0002 reads as
    // major 2, minor 10. A plain 1 is 1.0, and 0x20001 below is 1.2.
    EXPECT_EQ(versionText(0x000A0002), "2.10");
    EXPECT_EQ(versionText(0x00010003), "3.1");
    EXPECT_EQ(versionText(1), "1.0");
    ZUIMSPacket ack;
    ack.addCmdLine("msg", 9, true, 0x20001);
    EXPECT_EQ(ack.wsFirstLine, "msg 1.2 A 9");
}

TEST(PacketCodec, TextBodyCountsUtf8BytesAndComesLast) {
    ZUIMSPacket packet;
    packet.addCmdLine("msg", 1, false, 1);
    packet.addHeader("method", "msg_request");
    ASSERT_TRUE(packet.addTextContent("你好"));
    // addTextContent adds its two headers itself, after the one already there. Each of the two
    // characters takes three bytes in UTF-8, hence the length of 6.
    ASSERT_EQ(packet.headers.size(), 3u);
    EXPECT_EQ(packet.headers[1], "Content-Length:6");
    EXPECT_EQ(packet.headers[2], "Content-Type:text");
    EXPECT_TRUE(packet.getPacketBuffer().ends_with("\r\n\r\n你好"));
    EXPECT_FALSE(packet.addTextContent(""));
}

TEST(PacketCodec, HeaderValuesCannotStartALineOfTheirOwn) {
    struct Case {
        std::string value;
        bool added;
        std::string line;
    };
    // CR, LF and NUL are taken out and the rest is joined up, so a value holding a whole header
    // line stays inside its own. The NUL row gives its length because a plain literal would end at
    // the NUL.
    const Case cases[] = {
        {"", false, ""},
        {"a\r\nb", true, "n:ab"},
        {"a\rb", true, "n:ab"},
        {"a\nb", true, "n:ab"},
        {std::string("a\0b", 3), true, "n:ab"},
        {"a\r\n\r\nmethod:evil", true, "n:amethod:evil"},
    };
    for (const auto& c : cases) {
        ZUIMSPacket packet;
        EXPECT_EQ(packet.addHeader("n", c.value), c.added);
        if (c.added) {
            ASSERT_EQ(packet.headers.size(), 1u);
            EXPECT_EQ(packet.headers[0], c.line);
        } else {
            EXPECT_TRUE(packet.headers.empty());
        }
    }
    ZUIMSPacket packet;
    EXPECT_FALSE(packet.addHeader("", "v"));
    // A name with a line break is refused outright, not cleaned as a value is.
    EXPECT_FALSE(packet.addHeader("a\r\nb", "v"));
    EXPECT_TRUE(packet.addHeaderValueCanbeNull("bind_key", ""));
    EXPECT_EQ(packet.headers.back(), "bind_key:");
    EXPECT_TRUE(packet.addIntHeader("n", 4294967295u));
    EXPECT_EQ(packet.headers.back(), "n:4294967295");
}

// One row of the parser table. What follows ok is compared only when the packet is accepted, so in
// the refused rows those values do not matter.
struct ParseCase {
    const char* name;
    std::string bytes;
    bool ok;
    bool ack;
    uint32_t seq;
    size_t headers;
    std::string body;
};

TEST(PacketCodec, ParseTable) {
    const std::string thirtyOne(31, 'c');
    // The length of 39 is that of the whole packet: 13 bytes of first line, 19 of header, 2 of
    // blank line and 5 of body. It is refused like one past the end. In 2ab the leading blanks are
    // skipped and reading stops at the letters, so the body is two bytes. A header that lacks its
    // line end, such as b:2, is not counted.
    const ParseCase cases[] = {
        {"notice without headers", "msg 1.0 N 7\r\n\r\n", true, false, 7, 0, ""},
        {"lower-case ack", "msg 1.0 a 7\r\n\r\n", true, true, 7, 0, ""},
        {"request kind r", "msg 1.0 r 8\r\nx:1\r\n\r\n", true, false, 8, 1, ""},
        {"unknown kind", "msg 1.0 X 7\r\n\r\n", false, false, 0, 0, ""},
        {"three fields", "msg 1.0 N\r\n\r\n", false, false, 0, 0, ""},
        {"namespace of 31 bytes", thirtyOne + " 1.0 N 7\r\n\r\n", false, false, 0, 0, ""},
        {"no line end", "msg 1.0 N 7", false, false, 0, 0, ""},
        {"body", "msg 1.0 A 3\r\nCode:200\r\ncontent-length:5\r\n\r\nhello", true, true, 3, 2,
         "hello"},
        {"zero length", "msg 1.0 A 3\r\ncontent-length:0\r\n\r\n", true, true, 3, 1, ""},
        {"length equal to the packet", "msg 1.0 A 3\r\ncontent-length:39\r\n\r\nhello", false, true,
         3, 0, ""},
        {"length past the received bytes", "msg 1.0 A 3\r\ncontent-length:9\r\n\r\nhello", false,
         true, 3, 0, ""},
        {"length of 31 digits",
         "msg 1.0 A 3\r\ncontent-length:" + std::string(31, '1') + "\r\n\r\nhello", false, true, 3,
         0, ""},
        {"length with trailing letters", "msg 1.0 A 3\r\ncontent-length:  2ab\r\n\r\nhello", true,
         true, 3, 1, "he"},
        {"no empty line after the length", "msg 1.0 A 3\r\ncontent-length:1\r\nx", false, true, 3,
         0, ""},
        {"last fragment dropped", "msg 1.0 N 4\r\na:1\r\nb:2", true, false, 4, 1, ""},
        {"tab belongs to the field", "msg\t1.0 1.0 N 7 x\r\n\r\n", true, false, 7, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZUIMSPacket packet;
        EXPECT_EQ(packet.parseFromBuffer(c.bytes), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(packet.bAck, c.ack);
        if (c.seq != 0) {
            EXPECT_EQ(packet.iSeq, c.seq);
        }
        EXPECT_EQ(packet.headers.size(), c.headers);
        EXPECT_EQ(std::string(packet.getContent().begin(), packet.getContent().end()), c.body);
        // An empty body reads as no text at all, not as an empty string.
        if (c.body.empty()) {
            EXPECT_FALSE(packet.getTextContent());
        }
    }
}

TEST(PacketCodec, RefusedLengthKeepsTheFirstLine) {
    ZUIMSPacket packet;
    // 99 bytes are announced and two are there. The first line has been taken in by then and
    // stays, so the sequence number can still be read, but the method header is not kept.
    EXPECT_FALSE(packet.parseFromBuffer("msg 1.0 A 3\r\nmethod:x\r\ncontent-length:99\r\n\r\nab"));
    EXPECT_EQ(packet.wsCmd, "msg");
    EXPECT_TRUE(packet.bAck);
    EXPECT_EQ(packet.iSeq, 3u);
    EXPECT_TRUE(packet.headers.empty());
    EXPECT_TRUE(packet.getContent().empty());
}

TEST(PacketCodec, HeaderLookUpIgnoresCaseAndTrims) {
    ZUIMSPacket packet;
    ASSERT_TRUE(packet.parseFromBuffer(
        "msg 1.0 A 3\r\ncode:  12\r\nFlag:12abc\r\nCode\r\nok:Yes\r\nzero:000\r\nneg:-5\r\n\r\n"));
    // The bare Code line has no colon and is passed over. Numbers are read up to the first other
    // character, so 12abc gives 12, and 000 is a real false that overrides the default of true.
    EXPECT_EQ(packet.getResponseCode(), 12);
    EXPECT_EQ(packet.getIntHeader("flag", 0), 12);
    EXPECT_TRUE(packet.getBoolHeader("ok", false));
    EXPECT_FALSE(packet.getBoolHeader("zero", true));
    EXPECT_EQ(packet.getLonglongHeader("neg", 0), -5);
    EXPECT_EQ(packet.getLonglongHeader("missing", 42), 42);
    EXPECT_EQ(packet.getSourceI(), 0);
    EXPECT_FALSE(packet.getHeader(""));
    ZUIMSPacket noCode;
    ASSERT_TRUE(noCode.parseFromBuffer("msg 1.0 A 3\r\nCode\r\n\r\n"));
    EXPECT_EQ(noCode.getResponseCode(), -1) << "a line without a colon is no header";
}

TEST(PacketCodec, FilterXmlTable) {
    // References to control characters are resolved or removed: a line feed becomes a real one, a
    // tab becomes four spaces, the others go; a reference to a blank stays as written. A raw tab
    // or line break is kept. The literals are split because a hex escape would otherwise swallow a
    // following letter such as b.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\x01"
         "b\x7f"
         "c\xc2\x85"
         "d",
         "abcd"},
        {"\xc2\xa0", "\xc2\xa0"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // a pair of surrogates in UTF-16
        {"\xef\xbf\xbe\xef\xbf\xbf", ""},          // U+FFFE, U+FFFF
        {"x&#X0A;y", "x\ny"},
        {"x&#x09;y", "x    y"},
        {"x&#x1F;y&#x0d;z", "xyz"},
        {"x&#x20;y", "x&#x20;y"},
        {"\t\r\n", "\t\r\n"},
        {"bad\xff\xfe"
         "bytes",
         "badbytes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZUIMSPacket::filterXML(c.in), c.out) << c.in;
    }
}

TEST(PacketCodec, BinaryBodyIsHandedOverUnfiltered) {
    const std::string body(
        "a\x01"
        "b",
        3);
    ZUIMSPacket packet;
    ASSERT_TRUE(packet.parseFromBuffer(
        "user 1.0 N 1\r\ncontent-type:Binary\r\ncontent-length:3\r\n\r\n" + body));
    // The content type is matched without regard to case. The same three bytes without that header
    // go through the filter and lose the 0x01.
    EXPECT_TRUE(packet.isBinaryPacket());
    EXPECT_EQ(packet.getTextContent().value_or(""), body);
    ZUIMSPacket text;
    ASSERT_TRUE(text.parseFromBuffer("user 1.0 N 1\r\ncontent-length:3\r\n\r\n" + body));
    EXPECT_EQ(text.getTextContent().value_or(""), "ab");
}

TEST(PacketCodec, RoundTripThroughTheParser) {
    ZUIMSPacket out;
    // 4000000000 is above the largest signed 32-bit number, 2147483647, so a signed step on the
    // way would show.
    out.addCmdLine("msg", 4000000000u, false, 0x10001);
    out.addHeader("method", "msg_request");
    out.addTextContent("<msg>é</msg>");
    ZUIMSPacket in;
    ASSERT_TRUE(in.parseFromBuffer(out.getPacketBuffer()));
    EXPECT_EQ(in.iSeq, 4000000000u) << "the sequence keeps its 32 bits";
    EXPECT_EQ(in.getHeader("method").value_or(""), "msg_request");
    EXPECT_EQ(in.getTextContent().value_or(""), "<msg>é</msg>");
}

TEST(PacketXml, CompactStringAndGetters) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("acks");
    pugi::xml_node child = root.append_child("ack");
    PacketXml::addAttribute(child, "id", int64_t{-3});
    PacketXml::addAttribute(child, "text", "a>b");
    root.append_child("empty");
    EXPECT_EQ(PacketXml::compactXMLString(root),
              R"(<acks><ack id="-3" text="a&gt;b"/><empty/></acks>)");
    EXPECT_EQ(PacketXml::attributeIntValue(child, "id", 9), -3);
    // A missing attribute gives the default, but one that is there and holds no number gives 0, so
    // the default cannot be used to detect bad text.
    EXPECT_EQ(PacketXml::attributeIntValue(child, "text", 9), 0) << "present, not a number";
    EXPECT_EQ(PacketXml::attributeIntValue(child, "none", 9), 9);
    EXPECT_EQ(PacketXml::attributeStringValue(child, "none", "d"), "d");
    EXPECT_FALSE(PacketXml::elementForName(root, "nothing"));
}

}  // namespace
}  // namespace quenda
