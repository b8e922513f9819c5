/*
 * Pins down the text form of a packet header in both directions: parameters are set and written
 * out as lines, and a buffer is parsed back into first-line fields, parameters and the position
 * where the body begins. Header calls that can fail answer 0 for success and -1 for refusal, while
 * inserting a key that exists answers 1. The tokenizer's splitting rules and the sequence number
 * generator are checked as well. Headers are local to their test, but the sequence counter is
 * shared by the process, so its test measures from the first number it draws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/engine/IMPacket.h"
#include "core/engine/IMPacketHeader.h"
#include "core/engine/TokenVector.h"

namespace quenda::engine {
namespace {

// The parameters are set in the reverse of their key order to show that writing sorts them. The
// output ends after the last parameter; the empty line that separates a body is not part of it.
TEST(IMPacketHeaderTest, WritesFirstLineAndParamsInKeyOrder) {
    IMPacketHeader header("msg", IMPacketHeader::kKindAcknowledge, 7, "1.0");
    EXPECT_EQ(header.setParam("method", "msg_ack"), 0);
    EXPECT_EQ(header.setParam("content-length", 12), 0);

    const std::string expected =
        "msg 1.0 A 7\r\n"
        "content-length:12\r\n"
        "method:msg_ack\r\n";
    // Formatting replaces what the string held, unlike appendTo, which keeps it.
    std::string text = "previous";
    ASSERT_EQ(header.formatToString(text), 0);
    EXPECT_EQ(text, expected);

    std::ostringstream stream;
    stream << header;
    EXPECT_EQ(stream.str(), expected);
}

TEST(IMPacketHeaderTest, SetParamReplacesAndFormatsValues) {
    // The sequence number here and the id below are the largest 32-bit and 64-bit unsigned values;
    // a detour through a signed type would print them as negative.
    IMPacketHeader header("user", IMPacketHeader::kKindRequest, 4294967295u, "2");
    header.setParam("method", "first");
    header.setParam("method", std::string("second"));
    header.setParam("id", UINT64_C(18446744073709551615));
    header.setParam("count", -3);
    header.setParam("Key", "");  // keys are written as they stand; an empty value is allowed

    EXPECT_EQ(header.params().size(), 4u);
    EXPECT_EQ(header.getParam("method"), "second");
    // An absent key reads as an empty string, just like a key with an empty value. Telling the two
    // apart takes findParam, which answers null for an absent key.
    EXPECT_EQ(header.getParam("absent"), "");

    std::string text;
    ASSERT_EQ(header.formatToString(text), 0);
    // "Key" comes before "count" because the order is by character code, where upper case precedes
    // lower case.
    EXPECT_EQ(text,
              "user 2 R 4294967295\r\n"
              "Key:\r\n"
              "count:-3\r\n"
              "id:18446744073709551615\r\n"
              "method:second\r\n");
}

TEST(IMPacketHeaderTest, ParamsReadInKeyOrderWhateverOrderTheyCameIn) {
    // Keys that are prefixes of others, upper case before lower, in a scrambled order.
    const std::vector<std::string> keys = {
        "to_sub",   "t",       "method",         "Z",   "to", "a", "time",
        "s_msgid2", "s_msgid", "content-length", "uid", "tt"};
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (int round = 0; round < 20; ++round) {
        // Starting from 0 to 11 in order, twenty steps stay within the 4! = 24 arrangements of the
        // last four entries, so those keys change places while the first eight keep the order of
        // the list.
        std::next_permutation(order.begin(), order.end());
        IMPacketHeader header("msg", IMPacketHeader::kKindRequest, 1, "1.0");
        // A std::map serves as the model: it sorts by the same rule, so comparing both as lists of
        // pairs checks order and content together.
        std::map<std::string, std::string> expected;
        for (size_t i : order) {
            ASSERT_EQ(header.insertParam(keys[i], "v" + keys[i]), 0);
            expected[keys[i]] = "v" + keys[i];
        }
        // Inserting does not overwrite: the answer is 1, and the comparison that follows still
        // expects "vto".
        EXPECT_EQ(header.insertParam("to", "again"), 1);
        EXPECT_EQ(
            (std::vector<std::pair<std::string, std::string>>(header.params().begin(),
                                                              header.params().end())),
            (std::vector<std::pair<std::string, std::string>>(expected.begin(), expected.end())));
        for (const std::string& key : keys) {
            ASSERT_NE(header.findParam(key), nullptr) << key;
            EXPECT_EQ(*header.findParam(key), "v" + key);
            EXPECT_EQ(header.params().find(key)->second, "v" + key);
        }
        // The probes fall before, between and after the stored keys. "s" and "to_" are prefixes of
        // stored keys, so a lookup that accepted a partial match or merely the nearest position
        // would show up here.
        for (std::string_view absent : {"", "s", "to_", "z", "tu", "~"}) {
            EXPECT_EQ(header.findParam(absent), nullptr) << absent;
            EXPECT_EQ(header.params().count(absent), 0u) << absent;
            EXPECT_TRUE(header.params().find(absent) == header.params().end()) << absent;
        }
        // Appending keeps what the text held, and the size is known before writing.
        std::string text = "kept";
        ASSERT_EQ(header.appendTo(text), 0);
        // The 4 is the length of "kept"; the rest must be exactly the size announced by
        // formattedSize.
        EXPECT_EQ(text.size(), 4 + header.formattedSize());
        std::string alone;
        ASSERT_EQ(header.formatToString(alone), 0);
        EXPECT_EQ(text, "kept" + alone);
    }
}

TEST(IMPacketHeaderTest, RefusesLineBreaksInKeysAndValues) {
    IMPacketHeader header("msg", IMPacketHeader::kKindRequest, 1, "1.0");
    header.setParam("method", "safe");
    // A reader would take a line break inside a value as the start of another parameter, here a
    // "from" line. CR or LF alone is refused too, in keys as in values.
    EXPECT_EQ(header.setParam("method", "x\r\nfrom:attacker"), -1);
    EXPECT_EQ(header.setParam("to", "a\nb"), -1);
    EXPECT_EQ(header.setParam("bad\rkey", "v"), -1);
    EXPECT_EQ(header.insertParam("x\nfrom", "v"), -1);
    EXPECT_EQ(header.getParam("method"), "safe");  // the old value stays
    // The refused new keys left no entry behind, not even an empty one.
    EXPECT_EQ(header.params().size(), 1u);

    std::string text;
    ASSERT_EQ(header.formatToString(text), 0);
    EXPECT_EQ(text, "msg 1.0 R 1\r\nmethod:safe\r\n");

    // A first line that would break is not written at all.
    IMPacketHeader broken("msg", IMPacketHeader::kKindRequest, 1, "1.0\r\nfrom:x");
    text = "previous";
    // The constructor accepts the version as it is, and the refusal comes when writing. The string
    // is emptied rather than left at "previous", so old text cannot be mistaken for a header.
    EXPECT_EQ(broken.formatToString(text), -1);
    EXPECT_EQ(text, "");
    std::ostringstream stream;
    stream << broken;
    // A stream has no return code, so the refusal is reported through its fail state, with nothing
    // written.
    EXPECT_TRUE(stream.fail());
    EXPECT_EQ(stream.str(), "");
}

TEST(IMPacketHeaderTest, KindLetters) {
    std::string out = "keep";
    // 0 and 4 lie just outside the valid kinds 1 to 3. On refusal the output string stays
    // untouched.
    EXPECT_EQ(IMPacketHeader::formatType(0, out), -1);
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(IMPacketHeader::formatType(4, out), -1);
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(IMPacketHeader::formatType(1, out), 0);
    EXPECT_EQ(out, "R");
    EXPECT_EQ(IMPacketHeader::formatType(2, out), 0);
    EXPECT_EQ(out, "A");
    EXPECT_EQ(IMPacketHeader::formatType(3, out), 0);
    EXPECT_EQ(out, "N");

    // Parsing answers 0 for whatever is not exactly one of the three letters, so 0 means "no kind"
    // in both directions.
    EXPECT_EQ(IMPacketHeader::parseType("R"), 1);
    EXPECT_EQ(IMPacketHeader::parseType("A"), 2);
    EXPECT_EQ(IMPacketHeader::parseType("N"), 3);
    EXPECT_EQ(IMPacketHeader::parseType("r"), 0);  // parse_first_line upper-cases first
    EXPECT_EQ(IMPacketHeader::parseType("RA"), 0);
    EXPECT_EQ(IMPacketHeader::parseType(""), 0);

    // Kind 0 is never written.
    IMPacketHeader noKind("msg", 0, 1, "1.0");
    std::string text;
    EXPECT_EQ(noKind.formatToString(text), -1);
}

// One row of the parse table. For rows that expect -1 the fields after the result are mere
// fillers, and params must be listed in key order because they are compared with the header's
// sorted list.
struct ParseCase {
    const char* name;
    std::string input;
    int result;
    std::string family;
    int32_t kind;
    uint32_t seq;
    std::vector<std::pair<std::string, std::string>> params;
    size_t position;  // checked on success
};

TEST(IMPacketHeaderTest, ParsesTable) {
    // The two packets differ only in their line ends and must parse alike. Keys are lower-cased
    // and blanks around keys and values are dropped, so "Content-Type :  text " becomes
    // "content-type" with "text".
    const std::string crlfPacket = "msg 1.0 A 7\r\nContent-Type :  text \r\nmethod:msg_ack\r\n\r\n";
    const std::string lfPacket = "msg 1.0 A 7\nContent-Type :  text \nmethod:msg_ack\n\n";
    // Positions count the bytes up to the body: in "no empty line" the first line takes 11 + 2 and
    // "method:x" takes 8 + 2, giving 23. A value starts after the first colon, so later colons
    // belong to it. The family keeps its case, while keys that become equal once lower-cased are
    // refused. 4294967296 is one more than a 32-bit sequence number can hold.
    const std::vector<ParseCase> cases = {
        {"kind letter in lower case", "MSG 1.0 r 5\r\n", 0, "MSG", 1, 5, {}, 13},
        {"first line without line end", "MSG 1.0 r 5", 0, "MSG", 1, 5, {}, 11},
        {"extra first-line fields ignored", "msg 1.0 N 9 extra\r\n", 0, "msg", 3, 9, {}, 19},
        {"digits then letters", "msg 1.0 R 5abc\r\n", 0, "msg", 1, 5, {}, 16},
        {"crlf lines",
         crlfPacket + "<body/>",
         0,
         "msg",
         2,
         7,
         {{"content-type", "text"}, {"method", "msg_ack"}},
         crlfPacket.size()},
        {"lf lines",
         lfPacket + "<body/>",
         0,
         "msg",
         2,
         7,
         {{"content-type", "text"}, {"method", "msg_ack"}},
         lfPacket.size()},
        {"no empty line", "msg 1.0 A 7\r\nmethod:x\r\n", 0, "msg", 2, 7, {{"method", "x"}}, 23},
        {"colons in the value and an empty value",
         "msg 1.0 A 7\r\nurl: http://h:80/a \r\nempty:\r\n\r\n",
         0,
         "msg",
         2,
         7,
         {{"empty", ""}, {"url", "http://h:80/a"}},
         44},
        {"unknown kind", "msg 1.0 X 5\r\n", -1, "", 0, 0, {}, 0},
        {"three fields", "msg 1.0 R\r\n", -1, "", 0, 0, {}, 0},
        {"no number", "msg 1.0 R abc\r\n", -1, "", 0, 0, {}, 0},
        {"number too large", "msg 1.0 R 4294967296\r\n", -1, "", 0, 0, {}, 0},
        {"empty buffer", "", -1, "", 0, 0, {}, 0},
        {"keys differ only in case",
         "msg 1.0 A 7\r\nMethod:a\r\nmethod:b\r\n\r\n",
         -1,
         "",
         0,
         0,
         {},
         0},
        {"no colon", "msg 1.0 A 7\r\nnocolon\r\n\r\n", -1, "", 0, 0, {}, 0},
        {"spaces only", "msg 1.0 A 7\r\n   \r\n\r\n", -1, "", 0, 0, {}, 0},
        {"line break inside a value", "msg 1.0 A 7\r\nkey:a\rb\r\n\r\n", -1, "", 0, 0, {}, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        IMPacketHeader header;
        // No row expects 99, so a successful parse has to have set the position itself.
        size_t position = 99;
        ASSERT_EQ(header.parse(c.input.data(), c.input.size(), position), c.result);
        // What the header and the position hold after a failed parse is left open.
        if (c.result != 0) {
            continue;
        }
        EXPECT_EQ(header.family(), c.family);
        EXPECT_EQ(header.version(), "1.0");
        EXPECT_EQ(header.kind(), c.kind);
        EXPECT_EQ(header.seq(), c.seq);
        EXPECT_EQ((std::vector<std::pair<std::string, std::string>>(header.params().begin(),
                                                                    header.params().end())),
                  c.params);
        EXPECT_EQ(position, c.position);
    }
}

TEST(IMPacketHeaderTest, BodyIsTheRestOfTheBuffer) {
    // Bytes after the empty line are the body, whatever they hold (NUL and CR LF included);
    // content-length is not consulted.
    const std::string head = "msg 1.0 R 3\r\ncontent-length:1\r\n\r\n";
    // The explicit length is needed because the body contains a NUL, where a plain literal would
    // end. The body also has an empty line of its own, and only the first one in the packet ends
    // the header.
    const std::string body("x\0\r\n\r\ny", 7);
    const std::string packet = head + body;
    IMPacketHeader header;
    size_t position = 0;
    ASSERT_EQ(header.parse(packet.data(), packet.size(), position), 0);
    EXPECT_EQ(position, head.size());
    EXPECT_EQ(packet.substr(position), body);
}

// The round trip is exact because the keys are already in lower case and no value has blanks at
// its ends, both of which parsing would change. The colon and blank inside "a: b" survive.
TEST(IMPacketHeaderTest, ParsedHeaderWritesBackTheSameText) {
    IMPacketHeader original("topic", IMPacketHeader::kKindNotification, 123456, "3.1");
    original.setParam("method", "member_add");
    original.setParam("from", "100200");
    original.setParam("note", "a: b");
    std::string text;
    ASSERT_EQ(original.formatToString(text), 0);

    IMPacketHeader parsed;
    size_t position = 0;
    ASSERT_EQ(parsed.parse(text.data(), text.size(), position), 0);
    // The written text has no empty line, so parsing runs to the end of the buffer.
    EXPECT_EQ(position, text.size());
    std::string again;
    ASSERT_EQ(parsed.formatToString(again), 0);
    EXPECT_EQ(again, text);
}

// A header can be used again for another packet: parsing drops the parameters set before instead
// of merging them.
TEST(IMPacketHeaderTest, ParseReplacesEarlierParams) {
    IMPacketHeader header("old", 1, 1, "0");
    header.setParam("stale", "1");
    const std::string packet = "msg 1.0 A 2\r\nfresh:1\r\n\r\n";
    size_t position = 0;
    ASSERT_EQ(header.parse(packet.data(), packet.size(), position), 0);
    EXPECT_EQ(header.getParam("stale"), "");
    EXPECT_EQ(header.getParam("fresh"), "1");
}

TEST(TokenVectorTest, SplitsAsTheResponseParserUsesIt) {
    // Each character of the first argument is a delimiter, and the run "\r\n\r\n" cuts once. The
    // line ends that close the text add no empty token, unlike the trailing colon further down.
    TokenVector lines("\r\n", "first line\r\n\r\nsecond\r\n\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "first line");
    EXPECT_EQ(lines[1], "second");

    TokenVector words(" \t");
    EXPECT_EQ(words.load(" word  42\t"), 2u);
    EXPECT_EQ(words[0], "word");
    EXPECT_EQ(words[1], "42");

    // A fresh load discards the previous tokens.
    EXPECT_EQ(words.load("one"), 1u);
    EXPECT_EQ(words[0], "one");

    TokenVector fields(":");
    EXPECT_EQ(fields.load("key:"), 2u);  // a trailing delimiter yields an empty last token
    EXPECT_EQ(fields[0], "key");
    EXPECT_EQ(fields[1], "");
    EXPECT_EQ(fields.load(":key"), 2u);  // and a leading one an empty first token
    EXPECT_EQ(fields[0], "");
    // The tokens are "url", "http", "//h" and "80", so a caller who wants the whole value cannot
    // simply take the second token.
    EXPECT_EQ(fields.load("url:http://h:80"), 4u);  // a value with colons is cut too
    EXPECT_EQ(fields[3], "80");
    EXPECT_EQ(fields.load("a::b"), 2u);  // adjacent delimiters are one separator
    // Blanks are not delimiters for this splitter, yet they are dropped from the token, and the
    // count is 1 rather than 0.
    EXPECT_EQ(fields.load("   "), 1u);   // an empty text is one empty token
    EXPECT_EQ(fields[0], "");
}

TEST(IMPacketTest, SequenceNumbersAreConsecutiveAndNeverShared) {
    // Other code in the process may have drawn numbers already, so the start is read rather than
    // assumed. The exact checks hold only while nothing else draws at the same time.
    const uint32_t first = IMPacket::generateSeqNum();
    EXPECT_EQ(IMPacket::generateSeqNum(), first + 1);
    EXPECT_EQ(IMPacket::generateSeqNum(), first + 2);

    constexpr int kThreads = 8;
    constexpr int kEach = 2000;
    // The outer vector gets its full size before the threads start, and a thread appends only to
    // its own inner vector, so the collecting needs no lock.
    std::vector<std::vector<uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing t while the thread
        // runs.
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kEach; ++i) {
                drawn[t].push_back(IMPacket::generateSeqNum());
            }
        });
    }
    // The joins must come before the merge below, which reads what the threads wrote.
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<uint32_t> all;
    for (const auto& part : drawn) {
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    for (size_t i = 0; i < all.size(); ++i) {
        // The three numbers drawn at the start are first to first + 2, so the 8 * 2000 = 16000
        // sorted ones must run from first + 3 to first + 16002. A duplicate or a gap shifts the
        // sequence and fails at that index.
        ASSERT_EQ(all[i], first + 3 + i);  // every number once, none skipped
    }
}

}  // namespace
}  // namespace quenda::engine
